// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appconfig.h"
#include "core/site.h"
#include "core/supportedide.h"
#include "platform/desktop.h"
#include "platform/linux/linuxdesktop.h"
#include "platform/userdefaults.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Answers from a fixed set of installed entries and programs, and records
// every request instead of acting on it.
class FakeDesktop final : public Desktop
{
public:
    // Entries are matched on the whole id, suffix included, so a row must say "code.desktop" and
    // not "code".
    QSet<QString> applications;
    QSet<QString> executables; // found as /opt/editors/bin/<name>
    // What openUrl and launchDetached return. The request is recorded before the answer is given,
    // so a refused call still shows up in the lists below.
    bool openAnswer = true;
    bool launchAnswer = true;

    QList<QUrl> opened;
    QList<QStringList> launched; // program followed by its arguments

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return openAnswer;
    }
    bool revealInFileManager(const QString &) override { return true; }
    // The returned path is only text built from the id. No such file has to exist on the machine
    // running the tests.
    std::optional<QString> findApplication(const QString &desktopId) const override
    {
        if (!applications.contains(desktopId))
            return std::nullopt;
        return QStringLiteral("/usr/share/applications/") + desktopId;
    }
    std::optional<QString> findExecutable(const QString &name) const override
    {
        if (!executables.contains(name))
            return std::nullopt;
        return QStringLiteral("/opt/editors/bin/") + name;
    }
    // Program and arguments are joined into one flat list so that a table row can describe the
    // complete command line in a single QStringList column.
    bool launchDetached(const QString &program, const QStringList &arguments) override
    {
        launched.append(QStringList {program} + arguments);
        return launchAnswer;
    }
};

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv
{
public:
    // The old state is read by the member initialisers, before the body overwrites the variable.
    // The name is kept as a pointer and not copied, so it must outlive the object; the string
    // literals passed below do.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    // An unset variable and an empty one both read back as an empty array from qgetenv, so the
    // separate flag decides between writing the old value back and removing the variable again.
    ~ScopedEnv()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// Creates missing parent folders, writes a tiny PHP file and then sets permissions if some were
// given. Empty permissions mean "leave them as created". False means one of the steps failed, so
// callers wrap the call in QVERIFY.
bool makeFile(const QString &path, QFile::Permissions permissions = {})
{
    // mkpath also succeeds when the folder is already there, which lets several files be created
    // under one site.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !TestFiles::write(path, "<?php\n"))
        return false;
    return permissions == QFile::Permissions() || QFile::setPermissions(path, permissions);
}

// Passed to deepLink purely as text; the tests never create it. The expected links below spell the
// same path out, so both must change together.
const QString vsCodeExample
    = QStringLiteral("/Users/developer/Sites/my-app/app/Http/Controllers/HomeController.php");

} // namespace

// Lets the type be stored in the test tables through addColumn and read back with QFETCH. It has
// to stand outside the anonymous namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(SupportedIDE)

class TstSupportedide : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls initTestCase once before the other slots. A slot ending in _data fills the
    // table for the slot of the same name without that ending, which then runs once per row.
    void initTestCase();
    void rawValuesAreTheStoredNames();
    void deepLink_data();
    void deepLink();
    void deepLinkQueryKeepsHostileNamesInsideTheirValue();
    void isInstalled_data();
    void isInstalled();
    void open_data();
    void open();
    void openNeverHandsTheFileToItsDefaultApplication();
    void resolveSourceFile_data();
    void resolveSourceFile();
    void linuxDesktopFollowsXdgLookupRules();

private:
    // Holds the site folders for the whole run and deletes them with the test object. The paths in
    // m_sites point into it.
    QTemporaryDir m_sitesRoot;
    // Order matters: blog, shop, my.app. Rows whose host matches no site expect the first site
    // holding the file.
    QList<Site> m_sites;
};

// Builds the folder tree and the site list used by resolveSourceFile. If a check fails here, Qt
// Test does not go on to run the test functions.
void TstSupportedide::initTestCase()
{
    QVERIFY(m_sitesRoot.isValid());
    const QString root = m_sitesRoot.path();
    // app/x.php exists in each of the three sites, so the resolved path shows which site was
    // picked. The only-* files exist in one site each. The last two lie outside the site folders
    // but are real files, so rejecting them cannot be explained by a missing file.
    for (const QString &file : {
             QStringLiteral("sites/blog/app/x.php"),
             QStringLiteral("sites/blog/only-blog.php"),
             QStringLiteral("sites/shop/app/x.php"),
             QStringLiteral("sites/shop/only-shop.php"),
             QStringLiteral("sites/my.app/app/x.php"),
             QStringLiteral("sites/secret.php"),
             QStringLiteral("sites/blog-private/key.php"),
         }) {
        QVERIFY(makeFile(root + QLatin1Char('/') + file));
    }
    for (const QString &name :
         {QStringLiteral("blog"), QStringLiteral("shop"), QStringLiteral("my.app")}) {
        m_sites.append(Site {QUuid::createUuid(),
                             name,
                             root + QStringLiteral("/sites/") + name,
                             PhpVersion(8, 3),
                             80,
                             false,
                             {},
                             {}});
    }
}

// Checks that each name survives the trip to text and back, and then that the stored preference
// uses the same text.
void TstSupportedide::rawValuesAreTheStoredNames()
{
    QStringList names;
    for (SupportedIDE ide : SupportedIDEs::allCases()) {
        names.append(SupportedIDEs::rawValue(ide));
        QCOMPARE(SupportedIDEs::displayName(ide), SupportedIDEs::rawValue(ide));
        QCOMPARE(SupportedIDEs::fromRawValue(SupportedIDEs::rawValue(ide)), std::optional(ide));
    }
    // Comparing the full list fixes spelling, order and number of names. The spelling matters
    // beyond display: it is what gets saved, so a renamed case would make an older saved choice
    // fall back to VS Code.
    QCOMPARE(names,
             (QStringList {QStringLiteral("PhpStorm"), QStringLiteral("VS Code"),
                           QStringLiteral("Cursor"), QStringLiteral("Sublime Text")}));
    // Lookup is exact: neither the enumerator's spelling nor a different letter case is accepted.
    QCOMPARE(SupportedIDEs::fromRawValue(QStringLiteral("vscode")), std::nullopt);
    QCOMPARE(SupportedIDEs::fromRawValue(QStringLiteral("vs code")), std::nullopt);

    // The stored choice: VS Code until one is made, and for a value that is no name.
    QTemporaryDir dir;
    // The settings file sits in a new temporary folder, so nothing is stored yet and the first
    // read must give the default.
    UserDefaults defaults(dir.filePath(QStringLiteral("Calvora.conf")));
    QCOMPARE(SupportedIDEs::preferred(defaults), SupportedIDE::vscode);
    SupportedIDEs::setPreferred(SupportedIDE::sublime, defaults);
    QCOMPARE(defaults.string(QStringLiteral("preferredIDE")), QStringLiteral("Sublime Text"));
    QCOMPARE(SupportedIDEs::preferred(defaults), SupportedIDE::sublime);
    // "sublime" is not the stored name "Sublime Text", so reading it back gives the default
    // instead of a near match.
    defaults.setValue(QStringLiteral("preferredIDE"), QStringLiteral("sublime"));
    QCOMPARE(SupportedIDEs::preferred(defaults), SupportedIDE::vscode);
}

// Each row gives an editor, a path and a line with the exact encoded link expected. The groups
// cover the link shapes, line limits, paths that give no link, relative paths and escaping.
void TstSupportedide::deepLink_data()
{
    QTest::addColumn<SupportedIDE>("ide");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected"); // empty: no link

    const QString file = vsCodeExample;
    // Three link shapes: PhpStorm takes path and line as query items, VS Code and Cursor append
    // ":42" to the path, and Sublime Text wraps a complete file URL inside a query item.
    QTest::newRow("phpstorm") << SupportedIDE::phpstorm << file << 42
                              << QStringLiteral(
                                     "phpstorm://open?file=/Users/developer/Sites/my-app/"
                                     "app/Http/Controllers/HomeController.php&line=42");
    QTest::newRow("vscode") << SupportedIDE::vscode << file << 42
                            << QStringLiteral("vscode://file/Users/developer/Sites/my-app/app/Http/"
                                              "Controllers/HomeController.php:42");
    QTest::newRow("cursor") << SupportedIDE::cursor << file << 42
                            << QStringLiteral("cursor://file/Users/developer/Sites/my-app/app/Http/"
                                              "Controllers/HomeController.php:42");
    QTest::newRow("sublime") << SupportedIDE::sublime << file << 42
                             << QStringLiteral("subl://open?url=file:///Users/developer/Sites/"
                                               "my-app/app/Http/Controllers/HomeController.php"
                                               "&line=42");

    QTest::newRow("phpstorm line 0") << SupportedIDE::phpstorm << QStringLiteral("/srv/a.php") << 0
                                     << QStringLiteral("phpstorm://open?file=/srv/a.php&line=1");
    QTest::newRow("vscode line 0") << SupportedIDE::vscode << QStringLiteral("/srv/a.php") << 0
                                   << QStringLiteral("vscode://file/srv/a.php:1");
    QTest::newRow("cursor negative line") << SupportedIDE::cursor << QStringLiteral("/srv/a.php")
                                          << -7 << QStringLiteral("cursor://file/srv/a.php:1");
    QTest::newRow("sublime negative line")
        << SupportedIDE::sublime << QStringLiteral("/srv/a.php") << -1
        << QStringLiteral("subl://open?url=file:///srv/a.php&line=1");

    // Surrounding whitespace is removed before the path is judged, so "  \t " counts as empty and
    // " unknown\n" as "unknown". Neither gives a link, while a padded real path does.
    QTest::newRow("blank") << SupportedIDE::phpstorm << QStringLiteral("  \t ") << 3 << QString();
    QTest::newRow("empty") << SupportedIDE::sublime << QString() << 3 << QString();
    QTest::newRow("unknown") << SupportedIDE::vscode << QStringLiteral("unknown") << 3 << QString();
    QTest::newRow("unknown padded")
        << SupportedIDE::sublime << QStringLiteral(" unknown\n") << 3 << QString();
    QTest::newRow("padded path") << SupportedIDE::vscode << QStringLiteral("  /srv/a.php \n") << 3
                                 << QStringLiteral("vscode://file/srv/a.php:3");

    // In these links the path directly follows the authority "file", so it must start with a slash
    // and a relative path gives no link. PhpStorm carries the path as a query value, where a
    // relative one is passed on unchanged.
    QTest::newRow("vscode relative")
        << SupportedIDE::vscode << QStringLiteral("app/a.php") << 3 << QString();
    QTest::newRow("cursor relative")
        << SupportedIDE::cursor << QStringLiteral("app/a.php") << 3 << QString();
    QTest::newRow("phpstorm relative") << SupportedIDE::phpstorm << QStringLiteral("app/a.php") << 3
                                       << QStringLiteral("phpstorm://open?file=app/a.php&line=3");

    // Characters that would end or alter the query value are escaped: "&" becomes %26, "+" %2B,
    // "#" %23 and "%" %25. The "=" may stay, because only the first one in an item separates key
    // from value.
    QTest::newRow("phpstorm special characters")
        << SupportedIDE::phpstorm << QStringLiteral("/srv/a b&line=9+c#d%e.php") << 5
        << QStringLiteral("phpstorm://open?file=/srv/a%20b%26line=9%2Bc%23d%25e.php&line=5");
    // Here the path is part of the URL path itself, so "#" and "?" need escaping or they would
    // start a fragment or a query.
    QTest::newRow("vscode special characters")
        << SupportedIDE::vscode << QStringLiteral("/srv/a b#c?.php") << 5
        << QStringLiteral("vscode://file/srv/a%20b%23c%3F.php:5");
    // The space is escaped twice. The inner file URL turns it into %20, and the outer query then
    // escapes that percent sign, giving %2520. Decoding the query value once yields a valid file
    // URL again.
    QTest::newRow("sublime space")
        << SupportedIDE::sublime << QStringLiteral("/srv/a b.php") << 2
        << QStringLiteral("subl://open?url=file:///srv/a%2520b.php&line=2");
}

void TstSupportedide::deepLink()
{
    QFETCH(SupportedIDE, ide);
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, expected);

    const std::optional<QUrl> link = SupportedIDEs::deepLink(ide, file, line);
    if (expected.isEmpty()) {
        // The message reads the link only when there is one, since an empty optional must not be
        // dereferenced.
        QVERIFY2(!link, link ? link->toEncoded().constData() : "");
        return;
    }
    // QVERIFY returns from the function on failure, so the dereferences below are reached only
    // with a link present.
    QVERIFY(link);
    QVERIFY(link->isValid());
    // The encoded form is compared because a display form may decode some escapes and hide a
    // difference.
    QCOMPARE(QString::fromLatin1(link->toEncoded()), expected);
}

// Uses a file name that itself looks like further query items and a fragment, then parses the link
// as a receiver would to show that the name comes back whole.
void TstSupportedide::deepLinkQueryKeepsHostileNamesInsideTheirValue()
{
    const QString file = QStringLiteral("/srv/x.php&line=999&file=/etc/passwd+%41#frag");
    const std::optional<QUrl> link = SupportedIDEs::deepLink(SupportedIDE::phpstorm, file, 7);
    QVERIFY(link);
    const QUrlQuery query(*link);
    // If the "&" signs were left bare, the name would split into file, line and file, and the item
    // count would no longer be two.
    QCOMPARE(query.queryItems().size(), 2);
    // Full decoding is needed to get the literal text back: the "%41" in the name must return as
    // those three characters and not as "A".
    QCOMPARE(query.queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded), file);
    QCOMPARE(query.queryItemValue(QStringLiteral("line")), QStringLiteral("7"));
    QVERIFY(!link->hasFragment());
}

// Either a known desktop entry or a known command is enough to count as installed, and an editor
// may have several of each entry id, as the two PhpStorm rows show.
void TstSupportedide::isInstalled_data()
{
    QTest::addColumn<SupportedIDE>("ide");
    QTest::addColumn<QStringList>("applications");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<bool>("expected");

    QTest::newRow("nothing") << SupportedIDE::vscode << QStringList() << QStringList() << false;
    QTest::newRow("phpstorm entry")
        << SupportedIDE::phpstorm << QStringList {QStringLiteral("jetbrains-phpstorm.desktop")}
        << QStringList() << true;
    QTest::newRow("phpstorm second entry")
        << SupportedIDE::phpstorm << QStringList {QStringLiteral("phpstorm.desktop")}
        << QStringList() << true;
    QTest::newRow("insiders entry")
        << SupportedIDE::vscode << QStringList {QStringLiteral("code-insiders.desktop")}
        << QStringList() << true;
    QTest::newRow("cursor entry") << SupportedIDE::cursor
                                  << QStringList {QStringLiteral("cursor.desktop")} << QStringList()
                                  << true;
    QTest::newRow("sublime command only")
        << SupportedIDE::sublime << QStringList() << QStringList {QStringLiteral("subl")} << true;
    // VS Code is fully present here, yet Cursor must still be reported as missing: one editor's
    // ids and commands do not count for another.
    QTest::newRow("another editor's entry")
        << SupportedIDE::cursor << QStringList {QStringLiteral("code.desktop")}
        << QStringList {QStringLiteral("code")} << false;
}

void TstSupportedide::isInstalled()
{
    QFETCH(SupportedIDE, ide);
    QFETCH(QStringList, applications);
    QFETCH(QStringList, executables);
    QFETCH(bool, expected);

    FakeDesktop desktop;
    desktop.applications = QSet<QString>(applications.begin(), applications.end());
    desktop.executables = QSet<QString>(executables.begin(), executables.end());
    QCOMPARE(SupportedIDEs::isInstalled(ide, desktop), expected);
}

// The rows follow the order in which open tries things: is the editor installed, can its launcher
// be started, and if not, can its link be opened. Each row states the result and exactly which
// requests the desktop should have received.
void TstSupportedide::open_data()
{
    QTest::addColumn<SupportedIDE>("ide");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("applications");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<bool>("launchAnswer");
    QTest::addColumn<bool>("openAnswer");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("expectedLaunch"); // program and arguments; empty: none
    QTest::addColumn<QString>("expectedUrl"); // empty: nothing opened

    const QString file = QStringLiteral("/srv/blog/app/x.php");
    const QStringList none;
    // Builds the path that FakeDesktop::findExecutable returns, so both must use the same folder.
    const auto bin = [](const char *name) -> QString {
        return QStringLiteral("/opt/editors/bin/") + QLatin1String(name);
    };

    // Both answers are true in these rows, so the false result and the empty records can only come
    // from the editor not being found.
    for (SupportedIDE ide : SupportedIDEs::allCases()) {
        QTest::addRow("%s not installed", qPrintable(SupportedIDEs::rawValue(ide)))
            << ide << file << 42 << none << none << true << true << false << none << QString();
    }

    // With a launcher, no link is opened. VS Code and Cursor get "--goto" and "file:line",
    // PhpStorm gets "--line", the number and then the file, and Sublime Text gets just
    // "file:line".
    QTest::newRow("code launcher")
        << SupportedIDE::vscode << file << 42 << none << QStringList {QStringLiteral("code")}
        << true << true << true
        << QStringList {bin("code"), QStringLiteral("--goto"), file + QStringLiteral(":42")}
        << QString();
    QTest::newRow("cursor launcher")
        << SupportedIDE::cursor << file << 42 << QStringList {QStringLiteral("cursor.desktop")}
        << QStringList {QStringLiteral("cursor")} << true << true << true
        << QStringList {bin("cursor"), QStringLiteral("--goto"), file + QStringLiteral(":42")}
        << QString();
    QTest::newRow("phpstorm launcher")
        << SupportedIDE::phpstorm << file << 42 << none << QStringList {QStringLiteral("phpstorm")}
        << true << true << true
        << QStringList {bin("phpstorm"), QStringLiteral("--line"), QStringLiteral("42"), file}
        << QString();
    QTest::newRow("sublime launcher, line 0")
        << SupportedIDE::sublime << QStringLiteral(" ") + file << 0 << none
        << QStringList {QStringLiteral("subl")} << true << true << true
        << QStringList {bin("subl"), file + QStringLiteral(":1")} << QString();

    // A desktop entry proves the editor is installed but gives no program to start, so the link is
    // used and nothing is launched.
    QTest::newRow("entry only: link")
        << SupportedIDE::vscode << file << 42 << QStringList {QStringLiteral("code.desktop")}
        << none << true << true << true << none
        << QStringLiteral("vscode://file/srv/blog/app/x.php:42");
    // The answer from openUrl becomes the result of open. The URL is still expected because the
    // attempt was made.
    QTest::newRow("link refused") << SupportedIDE::phpstorm << file << 42
                                  << QStringList {QStringLiteral("jetbrains-phpstorm.desktop")}
                                  << none << true << false << false << none
                                  << QStringLiteral(
                                         "phpstorm://open?file=/srv/blog/app/x.php&line=42");
    // A failed launch is not final: the link is tried next and its success makes the result true,
    // so both requests are recorded.
    QTest::newRow("launcher fails: link")
        << SupportedIDE::cursor << file << 42 << none << QStringList {QStringLiteral("cursor")}
        << false << true << true
        << QStringList {bin("cursor"), QStringLiteral("--goto"), file + QStringLiteral(":42")}
        << QStringLiteral("cursor://file/srv/blog/app/x.php:42");

    // The launcher never sees a path it would take against our working folder
    // or read as one of its options.
    QTest::newRow("relative path, no link")
        << SupportedIDE::vscode << QStringLiteral("app/x.php") << 42 << none
        << QStringList {QStringLiteral("code")} << true << true << false << none << QString();
    // The name is not absolute, so the launcher is skipped even though it is available. Sublime
    // Text's link holds the name resolved against the current folder, where the leading dashes no
    // longer come first.
    QTest::newRow("option-like path")
        << SupportedIDE::sublime << QStringLiteral("--command=exit") << 1 << none
        << QStringList {QStringLiteral("subl")} << true << true << true << none
        << QStringLiteral("subl://open?url=file://") + QDir::currentPath()
            + QStringLiteral("/--command=exit&line=1");
    // Both entry and command are available, so the refusal comes from the path alone.
    QTest::newRow("unknown") << SupportedIDE::vscode << QStringLiteral("unknown") << 42
                             << QStringList {QStringLiteral("code.desktop")}
                             << QStringList {QStringLiteral("code")} << true << true << false
                             << none << QString();
}

void TstSupportedide::open()
{
    QFETCH(SupportedIDE, ide);
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QStringList, applications);
    QFETCH(QStringList, executables);
    QFETCH(bool, launchAnswer);
    QFETCH(bool, openAnswer);
    QFETCH(bool, expected);
    QFETCH(QStringList, expectedLaunch);
    QFETCH(QString, expectedUrl);

    // A new desktop for each row keeps the recorded requests of one row out of the next.
    FakeDesktop desktop;
    desktop.applications = QSet<QString>(applications.begin(), applications.end());
    desktop.executables = QSet<QString>(executables.begin(), executables.end());
    desktop.launchAnswer = launchAnswer;
    desktop.openAnswer = openAnswer;

    QCOMPARE(SupportedIDEs::open(ide, file, line, desktop), expected);

    // An empty expectation means no launch was even attempted. Otherwise the comparison with a
    // one-element list also proves that there was exactly one.
    if (expectedLaunch.isEmpty())
        QVERIFY(desktop.launched.isEmpty());
    else
        QCOMPARE(desktop.launched, QList<QStringList> {expectedLaunch});
    if (expectedUrl.isEmpty()) {
        QVERIFY(desktop.opened.isEmpty());
    } else {
        // The size is checked first, and a failure returns, so first() is not called on an empty
        // list.
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(QString::fromLatin1(desktop.opened.first().toEncoded()), expectedUrl);
    }
}

// Gives open relative names that really exist in the working folder and checks that no file URL
// goes to the desktop, since openUrl on such a URL would bring in whatever program is registered
// for the file.
void TstSupportedide::openNeverHandsTheFileToItsDefaultApplication()
{
    // Files a dump payload could name, present where a relative reference
    // would find them.
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    QVERIFY(makeFile(workDir.filePath(QStringLiteral("evil.desktop")),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(makeFile(workDir.filePath(QStringLiteral("unknown"))));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    // Restores the folder even when a failing check returns early. Declared after workDir, it runs
    // before that folder is deleted, so the process has left it by then.
    const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

    for (SupportedIDE ide : SupportedIDEs::allCases()) {
        // All desktop ids of the editor are present but no commands, so it counts as installed and
        // the link is the only way left to open anything.
        FakeDesktop desktop;
        for (const QString &id : SupportedIDEs::desktopIds(ide))
            desktop.applications.insert(id);

        for (const QString &file : {QStringLiteral("unknown"), QStringLiteral(" unknown "),
                                    QStringLiteral("evil.desktop")}) {
            const bool opened = SupportedIDEs::open(ide, file, 1, desktop);
            // deepLink serves as the reference. For "evil.desktop" VS Code has no link, so open
            // must fail; PhpStorm has one, so open must succeed.
            const bool linkExists = SupportedIDEs::deepLink(ide, file, 1).has_value();
            // Only the editor's own link may go out; without one nothing does.
            QCOMPARE(opened, linkExists);
            // The desktop is shared by the three names of one editor, so this loop also looks
            // again at the URLs recorded for earlier names.
            for (const QUrl &url : std::as_const(desktop.opened))
                QVERIFY2(!url.isLocalFile(), url.toEncoded().constData());
            QVERIFY(desktop.launched.isEmpty());
        }
    }
}

// Rows give the path as reported, the host it came from and the file it should lead to. They cover
// the choice of site, staying inside a site's folder, and absolute paths.
void TstSupportedide::resolveSourceFile_data()
{
    QTest::addColumn<QString>("reported"); // "{root}" stands for the temporary folder
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected"); // relative to the temporary folder; empty: none

    const QString blog = QStringLiteral("blog.test");
    QTest::newRow("blank") << QStringLiteral(" \n ") << blog << QString();
    QTest::newRow("unknown") << QStringLiteral("unknown") << blog << QString();

    QTest::newRow("host's site") << QStringLiteral("app/x.php") << blog
                                 << QStringLiteral("sites/blog/app/x.php");
    // blog comes first in the list and also has app/x.php, so only a preference for the host's own
    // site gives shop.
    QTest::newRow("host's site before earlier sites")
        << QStringLiteral("app/x.php") << QStringLiteral("shop.test")
        << QStringLiteral("sites/shop/app/x.php");
    QTest::newRow("host compared without case")
        << QStringLiteral("app/x.php") << QStringLiteral("SHOP.Test")
        << QStringLiteral("sites/shop/app/x.php");
    // Without a dot the whole host is its first label, which matches the site name directly.
    QTest::newRow("host without dot") << QStringLiteral("app/x.php") << QStringLiteral("shop")
                                      << QStringLiteral("sites/shop/app/x.php");
    // The first label "my" names no site; the whole host is the site's domain.
    QTest::newRow("dotted name found by domain")
        << QStringLiteral("app/x.php") << QStringLiteral("MY.APP.test")
        << QStringLiteral("sites/my.app/app/x.php");
    // The host's site is tried first but lacks the file, so the other sites are searched.
    QTest::newRow("falls back to another site")
        << QStringLiteral("only-shop.php") << blog << QStringLiteral("sites/shop/only-shop.php");
    QTest::newRow("unknown host keeps list order")
        << QStringLiteral("app/x.php") << QStringLiteral("elsewhere.test")
        << QStringLiteral("sites/blog/app/x.php");
    QTest::newRow("no host") << QStringLiteral("app/x.php") << QString()
                             << QStringLiteral("sites/blog/app/x.php");
    QTest::newRow("trimmed") << QStringLiteral("  app/x.php\n") << QStringLiteral("shop.test")
                             << QStringLiteral("sites/shop/app/x.php");
    QTest::newRow("standardised inside the site") << QStringLiteral("app/../only-blog.php") << blog
                                                  << QStringLiteral("sites/blog/only-blog.php");

    // From sites/blog this leads to sites/secret.php, which exists, so the row fails if only
    // existence is checked. The next row reaches the same file by first going down into app.
    QTest::newRow("climbs out") << QStringLiteral("../secret.php") << blog << QString();
    QTest::newRow("climbs out from below")
        << QStringLiteral("app/../../secret.php") << blog << QString();
    // Resolves to sites/blog-private/key.php, whose text begins with "sites/blog". A plain prefix
    // test would accept it; the comparison has to end at a folder boundary.
    QTest::newRow("sibling sharing the prefix")
        << QStringLiteral("../blog-private/key.php") << blog << QString();

    // An absolute path is used as it stands, even though the host belongs to blog and the file to
    // shop.
    QTest::newRow("absolute") << QStringLiteral("{root}/sites/shop/app/x.php") << blog
                              << QStringLiteral("sites/shop/app/x.php");
    QTest::newRow("absolute standardised")
        << QStringLiteral("{root}/sites/shop/app/../only-shop.php") << blog
        << QStringLiteral("sites/shop/only-shop.php");
    // The path is not retried below a site folder: blog holds app/x.php, but the leading slash
    // makes this a different file.
    QTest::newRow("absolute missing, though a site holds it")
        << QStringLiteral("/app/x.php") << blog << QString();
}

void TstSupportedide::resolveSourceFile()
{
    QFETCH(QString, reported);
    QFETCH(QString, host);
    QFETCH(QString, expected);

    const QString root = m_sitesRoot.path();
    reported.replace(QStringLiteral("{root}"), root);
    AppConfig config;
    // The top-level domain has to be "test" for the rows to work: it turns the site name my.app
    // into the domain my.app.test, which the dotted host is compared with.
    config.tld = LocalDomain::parse(QStringLiteral("test")).value();

    const std::optional<QString> resolved
        = SupportedIDEs::resolveSourceFile(reported, host, m_sites, config);
    if (expected.isEmpty()) {
        QVERIFY2(!resolved, qPrintable(resolved.value_or(QString())));
        return;
    }
    QCOMPARE(resolved, std::optional<QString>(root + QLatin1Char('/') + expected));
}

// Runs the real desktop class against a private set of folders, once with the XDG variables filled
// and once with them empty.
void TstSupportedide::linuxDesktopFollowsXdgLookupRules()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    // The same ids are placed in several folders on purpose. The copy that is found shows the
    // search order: code in first and second, cursor in second and home.
    QVERIFY(makeFile(first + QStringLiteral("/applications/code.desktop")));
    QVERIFY(makeFile(second + QStringLiteral("/applications/code.desktop")));
    QVERIFY(makeFile(second + QStringLiteral("/applications/cursor.desktop")));
    QVERIFY(makeFile(home + QStringLiteral("/applications/cursor.desktop")));
    QVERIFY(makeFile(bin + QStringLiteral("/subl"),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Created without the execute bit, to show that a matching name on PATH is not enough.
    QVERIFY(makeFile(bin + QStringLiteral("/phpstorm"), QFile::ReadOwner | QFile::WriteOwner));

    // Constructed before the variables change, so the lookups below succeed only if the
    // environment is read at call time.
    LinuxDesktop desktop;
    {
        const ScopedEnv dataHome("XDG_DATA_HOME", home.toLocal8Bit());
        // The relative entry must be left out of the directory list, as the comparison below
        // shows.
        const ScopedEnv dataDirs("XDG_DATA_DIRS",
                                 QByteArrayLiteral("relative/share:") + first.toLocal8Bit() + ':'
                                     + second.toLocal8Bit());
        // PATH holds just this one folder, so editors installed on the machine cannot affect the
        // results.
        const ScopedEnv path("PATH", bin.toLocal8Bit());

        QCOMPARE(LinuxDesktop::applicationDirectories(),
                 (QStringList {home + QStringLiteral("/applications"),
                               first + QStringLiteral("/applications"),
                               second + QStringLiteral("/applications")}));
        QCOMPARE(desktop.findApplication(QStringLiteral("code.desktop")),
                 std::optional(first + QStringLiteral("/applications/code.desktop")));
        QCOMPARE(desktop.findApplication(QStringLiteral("cursor.desktop")),
                 std::optional(home + QStringLiteral("/applications/cursor.desktop")));
        QCOMPARE(desktop.findApplication(QStringLiteral("sublime_text.desktop")), std::nullopt);
        // Joined to a data folder's applications directory, this name would reach the real
        // code.desktop. It is still not found, because an id must not carry a path.
        QCOMPARE(desktop.findApplication(QStringLiteral("../applications/code.desktop")),
                 std::nullopt);

        QCOMPARE(desktop.findExecutable(QStringLiteral("subl")),
                 std::optional(bin + QStringLiteral("/subl")));
        QCOMPARE(desktop.findExecutable(QStringLiteral("phpstorm")), std::nullopt);

        // VS Code is found by its entry, Sublime Text by its command. PhpStorm has no entry, and
        // its only command file cannot be executed.
        QVERIFY(SupportedIDEs::isInstalled(SupportedIDE::vscode, desktop));
        QVERIFY(SupportedIDEs::isInstalled(SupportedIDE::sublime, desktop));
        QVERIFY(!SupportedIDEs::isInstalled(SupportedIDE::phpstorm, desktop));
    }
    {
        // The variables are set but empty, which has to count the same as unset and give the
        // default folders, with the user's own first.
        const ScopedEnv dataHome("XDG_DATA_HOME", QByteArray());
        const ScopedEnv dataDirs("XDG_DATA_DIRS", QByteArray());
        QCOMPARE(LinuxDesktop::applicationDirectories(),
                 (QStringList {QDir::homePath() + QStringLiteral("/.local/share/applications"),
                               QStringLiteral("/usr/local/share/applications"),
                               QStringLiteral("/usr/share/applications")}));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSupportedide)
#include "tst_supportedide.moc"
