// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning a folder another local PHP tool serves, importing the projects found as linked sites,
// and undoing the last import.
#include "portholder.h"
#include "sitecare/sitemigrationmanager.h"
#include "sites/sitesfixture.h"
#include "webstack/portconflictdetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace {

// Drives SiteMigrationManager through scan, import and undo over a folder tree below the fixture's
// application path, and compares candidates, messages and settings. Each test lays out its
// projects first and then calls scanTree, which starts the site manager if needed and builds a
// migration manager on top of it. The operations are coroutines, so they go through await, which
// runs the event loop until they end. Imports name their projects by canonical path, the form in
// which candidates carry them.
const QString notCopied = u"Existing certificates and database data are not copied."_s;
const QString noPin = u"No PHP pin found. This preview uses Calvora default PHP 8.3."_s;
const QString notInstalled83
    = u"PHP 8.3 is not installed in Calvora. Install it in Settings before starting."_s;

// Runs a coroutine to its end from plain test code: a small wrapper awaits the task and sets a
// flag, while qWaitFor keeps the event loop turning for up to 60 seconds. A timeout only prints a
// warning, so the checks after the call have to notice that the work is not done.
void await(QCoro::Task<void> task)
{
    bool done = false;
    // The lambda captures nothing and takes both values as parameters, because parameters live in
    // the coroutine's frame. Captures would live in the temporary lambda object, which is gone
    // after this statement while the coroutine may still be suspended.
    [](QCoro::Task<void> task, bool *done) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), &done);
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        qWarning("the operation did not end");
}

// One line per candidate: "name php aliases | blocking reason | warning count".
QStringList summary(const QList<MigrationCandidate> &candidates)
{
    // A project without aliases gives for example "valet 8.3  | - | 3": the two blanks before the
    // bar enclose the empty alias list, and "-" stands for no blocking reason.
    QStringList lines;
    for (const MigrationCandidate &c : candidates)
        lines.append(c.settings.name + u' ' + c.settings.phpVersion + u' '
                     + c.settings.aliases.join(u',') + u" | " + c.blockingReason.value_or(u"-"_s)
                     + u" | "_s + QString::number(c.warnings.size()));
    return lines;
}

} // namespace

class TstSiteMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void scan_data();
    void scan();
    void warningsOfAnUnpinnedProject();
    void emptyFolderGivesTheScanMessage();
    void importAndUndoOnlyTheLastBatch();
    void refusedImportsLeaveTheSettings();
    void failedSaveLeavesThePublishedSettings();
    void foreignListenersAreListedOwnOnesAreNot();

private:
    QString tree() const { return m_fixture->app.path(u"valet"_s); }
    QString project(const QString &relative, const QStringList &files = {u"index.php"_s}) const;
    void scanTree();

    // Declared before the migration manager, which is built on the fixture's store, site manager
    // and sessions, so that members are destroyed in the right order too.
    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<SiteMigrationManager> m_manager;
};

// Installs PHP 8.2 but makes 8.3 the default. A project pinned to 8.2 therefore gets one warning,
// while an unpinned one falls back to 8.3 and gets three.
void TstSiteMigration::init()
{
    m_fixture = std::make_unique<SitesFixture>();
    m_fixture->installPhp(PhpVersion(8, 2), false);
    AppConfig config = m_fixture->config();
    config.defaultPhpVersion = PhpVersion(8, 3);
    config.phpVersions = {PhpVersion(8, 2)};
    m_fixture->setConfig(config);
    QDir().mkpath(tree());
}

// The migration manager goes first, since it works on objects the fixture owns.
void TstSiteMigration::cleanup()
{
    m_manager.reset();
    m_fixture.reset();
}

// Makes a project below the tree and returns its path as joined, not resolved; callers
// canonicalise it before they compare or select. An entry is "name" for an empty file or
// "name=content", split at the first "=". An empty relative path makes the tree itself the
// project.
QString TstSiteMigration::project(const QString &relative, const QStringList &files) const
{
    const QString path = tree() + u'/' + relative;
    QDir().mkpath(path);
    for (const QString &file : files) {
        const qsizetype eq = file.indexOf(u'=');
        const QString name = eq < 0 ? file : file.left(eq);
        QDir().mkpath(QFileInfo(path + u'/' + name).path());
        TestFiles::write(path + u'/' + name, eq < 0 ? QByteArray() : file.mid(eq + 1).toUtf8());
    }
    return path;
}

void TstSiteMigration::scanTree()
{
    // Folders laid out before the first scan are there when the site manager starts, which the
    // layout with an existing site relies on.
    if (!m_fixture->manager)
        m_fixture->start();
    m_manager = std::make_unique<SiteMigrationManager>(m_fixture->app.store(), *m_fixture->manager,
                                                       m_fixture->sessions, m_fixture->binary);
    // Reports no conflicts, so that listeners on the machine running the test have no part in the
    // result.
    m_manager->setPortCheck([]() { return QStringList(); });
    await(m_manager->scan(tree()));
}

// The expected lines have the form that summary writes, and their order counts as well.
void TstSiteMigration::scan_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("expected");

    const QString dup = u"Domain or alias conflicts with another site"_s;
    QTest::newRow("single project") << u"single"_s << QStringList {u"valet 8.3  | - | 3"_s};
    // Both names lead to one folder, so there is one candidate: "bar" gives the name and "foo"
    // becomes the alias foo.test. The broken link and the plain file give no line.
    QTest::newRow("folder and a link to it")
        << u"link"_s << QStringList {u"bar 8.2 foo.test | - | 1"_s};
    // "Zeta" comes before "alpha" because "Z" is 0x5A and "a" is 0x61. The first name wins and is
    // lower-cased, the other turns into an alias.
    QTest::newRow("upper-case link sorts first")
        << u"zeta"_s << QStringList {u"zeta 8.2 alpha.test | - | 1"_s};
    // "App" and "app" both become app: the first stays importable and the second is blocked. The
    // hidden folder and the one holding only a README are left out.
    QTest::newRow("underscore, case-only duplicate, hidden")
        << u"names"_s
        << QStringList {u"app 8.2  | - | 1"_s, u"app 8.2  | "_s + dup + u" | 1"_s,
                        u"my_app 8.2  | Invalid domain or alias. Rename the folder or correct its "
                        u"aliases before importing. | 1"_s};
    QTest::newRow("pins and project files")
        << u"pins"_s
        << QStringList {u"a 8.2 api.test,www.a.test | - | 1"_s,
                        u"b 8.3  | - | 2"_s,
                        u"c latest  | Invalid PHP version in the project configuration | 2"_s,
                        u"d 8.2  | - | 1"_s};
    // A link to a folder that is a site already stays in the list, but with a blocking reason.
    QTest::newRow("existing site") << u"site"_s
                                   << QStringList {u"blog 8.3  | Already managed by Calvora | 3"_s,
                                                   u"other 8.2  | - | 1"_s};
}

void TstSiteMigration::scan()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, expected);
    const QStringList pinned {u"index.php"_s, u".php-version=8.2\n"_s};

    if (layout == u"single") {
        // The tree itself is the project here, so its own name, valet, becomes the site name.
        project(QString(), {u"artisan"_s});
        QDir().mkpath(tree() + u"/sub/x"_s); // a project's own folders are not entries
    } else if (layout == u"link") {
        project(u"bar"_s, pinned);
        // QFile::link takes the target first and the name of the link second.
        QFile::link(tree() + u"/bar"_s, tree() + u"/foo"_s);
        QFile::link(tree() + u"/nowhere"_s, tree() + u"/broken"_s);
        TestFiles::write(tree() + u"/notes.txt"_s, "file");
    } else if (layout == u"zeta") {
        project(u"alpha"_s, pinned);
        QFile::link(tree() + u"/alpha"_s, tree() + u"/Zeta"_s);
    } else if (layout == u"names") {
        project(u"my_app"_s, pinned);
        project(u"App"_s, pinned);
        project(u"app"_s, pinned);
        project(u".old"_s, pinned);
        project(u"empty-folder"_s, {u"README.md"_s});
    } else if (layout == u"pins") {
        project(u"a"_s, {u"index.html"_s, u".php-version=php@8.2\n"_s,
                         u"calvora.yml=php: \"8.3\"\naliases:\n  - www.a.test\n  - api.test\n"_s});
        project(u"b"_s, {u"wp-config.php"_s, u"dozu.yml=php: 8.3\n"_s});
        project(u"c"_s, {u"public/index.php"_s, u"calvora.yml=php: latest\n"_s});
        project(u"d"_s, {u"composer.json"_s, u".valetphprc=8.2"_s});
    } else {
        // The folder is made where the fixture keeps its sites, and before scanTree starts the
        // site manager, so that it is a managed site by the time of the scan.
        const QString blog = m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
        TestFiles::write(blog + u"/index.php"_s, "");
        QFile::link(blog, tree() + u"/blog"_s);
        project(u"other"_s, pinned);
    }
    scanTree();
    QCOMPARE(summary(m_manager->candidates()), expected);
    QVERIFY(!m_manager->isScanning());
    // A scan that found something leaves no message; only the empty result has one.
    QCOMPARE(m_manager->message(), std::nullopt);
}

void TstSiteMigration::warningsOfAnUnpinnedProject()
{
    project(u"plain"_s);
    scanTree();
    QCOMPARE(m_manager->candidates().size(), 1);
    const MigrationCandidate &candidate = m_manager->candidates().first();
    // Compares the texts and their order, where the scan rows only count the warnings.
    QCOMPARE(candidate.warnings, (QStringList {notCopied, noPin, notInstalled83}));
    QCOMPARE(candidate.path, QFileInfo(tree() + u"/plain"_s).canonicalFilePath());
}

void TstSiteMigration::emptyFolderGivesTheScanMessage()
{
    project(u"docs"_s, {u"README.md"_s});
    scanTree();
    QVERIFY(m_manager->candidates().isEmpty());
    QCOMPARE(m_manager->messageText(),
             u"No PHP or web projects found. Choose a project, parked directory, or Dozu/Valet "
             u"Sites directory."_s);
}

// Imports one project and then two in a second batch, and undoes the import after a simulated
// restart. Only the second batch may go: the first link, its record and all project files have to
// stay.
void TstSiteMigration::importAndUndoOnlyTheLastBatch()
{
    const QStringList pinned {u"index.php"_s, u".php-version=8.2\n"_s};
    const QString first = QFileInfo(project(u"first"_s, pinned)).canonicalFilePath();
    scanTree();
    await(m_manager->importSelected({first}));
    QCOMPARE(m_manager->messageText(),
             u"Imported 1 project(s). Stop Dozu or Valet before starting Calvora web services. "
             u"Undo Import removes only these Calvora links."_s);
    QVERIFY(m_manager->candidates().isEmpty());
    QVERIFY(m_fixture->site(u"first"_s));

    const QString two = QFileInfo(project(u"two"_s, pinned)).canonicalFilePath();
    const QString three = QFileInfo(project(u"three"_s, pinned)).canonicalFilePath();
    // Scans again with the same manager, so that the two new folders become candidates.
    await(m_manager->scan(tree()));
    await(m_manager->importSelected({two, three}));
    QVERIFY(m_manager->messageText().startsWith(u"Imported 2 project(s)."_s));
    AppConfig config = m_fixture->config();
    // New links follow the existing one. Within the batch "three" comes before "two" by name,
    // since the selection is a QSet and has no order of its own.
    QCOMPARE(config.linkedSitePaths, (QStringList {first, three, two}));
    QCOMPARE(config.lastMigrationPaths, (QStringList {three, two}));
    QCOMPARE(config.importedSites.value(two), (ImportedSiteSettings {u"two"_s, u"8.2"_s, {}}));
    // The records cover both batches, while lastMigrationPaths names only the last one.
    QCOMPARE(config.importedSites.size(), 3);

    // After a restart, the undo still knows the last batch: the settings read back from the file
    // name it. They are read by a store of their own, since the registry and the stack of the
    // fixture keep the one they were given; the live store then takes on what was read.
    m_manager.reset();
    const AppConfig saved = ConfigStore(m_fixture->app.base()).config();
    QCOMPARE(saved.lastMigrationPaths, (QStringList {three, two}));
    m_fixture->setConfig(saved);
    m_manager = std::make_unique<SiteMigrationManager>(m_fixture->app.store(), *m_fixture->manager,
                                                       m_fixture->sessions, m_fixture->binary);
    await(m_manager->undoImport());
    QCOMPARE(m_manager->messageText(),
             u"Calvora import undone. Project files and the previous environment are unchanged."_s);
    config = m_fixture->app.store().config();
    QCOMPARE(config.linkedSitePaths, QStringList {first});
    QCOMPARE(config.importedSites.keys(), QStringList {first});
    QVERIFY(config.lastMigrationPaths.isEmpty());
    // The undo changes settings only; the project's files are still there.
    QVERIFY(QFileInfo::exists(two + u"/index.php"_s));

    // A second undo has nothing to do and says nothing.
    m_manager = std::make_unique<SiteMigrationManager>(m_fixture->app.store(), *m_fixture->manager,
                                                       m_fixture->sessions, m_fixture->binary);
    await(m_manager->undoImport());
    QCOMPARE(m_manager->message(), std::nullopt);
    QCOMPARE(m_fixture->app.store().config(), config);
}

// One blocked project refuses the whole selection, and so does an empty selection. "b_ad" is
// blocked for its underscore, which a host name cannot hold.
void TstSiteMigration::refusedImportsLeaveTheSettings()
{
    const QString good = QFileInfo(project(u"good"_s)).canonicalFilePath();
    const QString bad = QFileInfo(project(u"b_ad"_s)).canonicalFilePath();
    scanTree();
    const AppConfig before = m_fixture->config();
    for (const QSet<QString> &selection : {QSet<QString>(), QSet<QString> {good, bad}}) {
        await(m_manager->importSelected(selection));
        QCOMPARE(m_manager->messageText(), u"Select projects without conflicts."_s);
        QCOMPARE(m_fixture->config(), before);
    }

    // Taken since the scan: the whole import fails with the candidate's name.
    QDir(good).removeRecursively();
    // The candidate is still in the list from the scan, so the refusal has to come from a fresh
    // check at the time of the import.
    await(m_manager->importSelected({good}));
    QCOMPARE(m_manager->messageText(),
             u"good changed or conflicts with an existing site. Scan again before importing."_s);
    QCOMPARE(m_fixture->config(), before);
}

void TstSiteMigration::failedSaveLeavesThePublishedSettings()
{
    const QString one = QFileInfo(project(u"one"_s)).canonicalFilePath();
    scanTree();
    const AppConfig before = m_fixture->config();
    // A folder where the settings file goes: the atomic replace cannot succeed.
    const QString settingsFile = m_fixture->app.store().configPath();
    QFile::remove(settingsFile);
    // The file had to go first, as no folder can be made under a name in use. The child keeps the
    // folder from being empty.
    QVERIFY(QDir().mkpath(settingsFile + u"/blocker"_s));

    await(m_manager->importSelected({one}));
    // The settings in use must not run ahead of what could be saved.
    QCOMPARE(m_fixture->config(), before);
    QVERIFY(!m_manager->messageText().isEmpty());
    QVERIFY(!m_manager->messageText().startsWith(u"Imported"_s));
    // The candidate stays in the list, so the import can be tried again.
    QCOMPARE(m_manager->candidates().size(), 1);
}

void TstSiteMigration::foreignListenersAreListedOwnOnesAreNot()
{
    // A listener of another program on one of the web ports, which are fixed: one that another
    // program on this machine holds already leaves nothing to check here.
    if (!PortHolder::isInstalled())
        QSKIP("python3 is not installed");
    PortHolder listener;
    // start returns an empty text on success. A port already taken only skips the test; any other
    // reason fails it.
    if (const QString why = listener.start(8443); !why.isEmpty()) {
        if (listener.foundThePortTaken())
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    // Compares the start of the message only, as the rest is not fixed by this test.
    const auto holds8443 = [](const QStringList &messages) {
        return std::any_of(messages.cbegin(), messages.cend(),
                           [](const QString &m) { return m.startsWith(u"Port 8443 (Web serving)"_s); });
    };
    // The argument names the process ids that count as our own. With none given the listener is a
    // conflict; with its own id given the same listener is passed over.
    QVERIFY(holds8443(SiteMigrationManager::webPortConflicts({})));
    QVERIFY(!holds8443(SiteMigrationManager::webPortConflicts({listener.pid()})));
}

// Makes a QCoreApplication without a GUI, whose event loop await depends on.
QTEST_GUILESS_MAIN(TstSiteMigration)
#include "tst_sitemigration.moc"
