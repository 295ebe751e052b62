// SPDX-License-Identifier: GPL-3.0-or-later
// A site's audit (project type, issues in order, score) and the repairs its issues offer, run
// for real: files in the project, Artisan through PHP 8.2, Composer from a local repository.
#include "core/notificationmanager.h"
#include "platform/notifier.h"
#include "projects/laraveltoolsmanager.h"
#include "sitecare/sitedoctor.h"
#include "sites/servingrecord.h"
#include "sites/sitesfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs a real SiteDoctor over throwaway project folders and checks what diagnose() reports and
// what the offered repairs do to the disk. A test makes a Site record with site(), fills its
// folder with makeFiles(), calls diagnose() and reads type, issues and score from the doctor. A
// repair test then picks an issue by title, runs its fixAction() through await(), and looks at the
// files, the last repair error and the toasts. The doctor and its helpers are members that init()
// builds anew and cleanup() takes down, so results do not carry over between tests.
Q_DECLARE_METATYPE(SiteProjectType)

namespace {

// Drops what would go to the desktop. The tests read the fixture's presenter instead, where failed
// repairs leave their toasts.
class SilentNotifier final : public Notifier
{
public:
    void post(const QString &, const QString &) override { }
};

// Requiring laravel/framework is enough to make a folder a Laravel project, even with no artisan
// file in it.
const QByteArray laravelManifest = "{\"require\":{\"laravel/framework\":\"^11.0\"}}";
// The first line is exactly 20 bytes long, newline included, and audit_data() cuts there to get a
// .env with a key and no connection. A change to the key text has to change that cut as well.
const QByteArray goodEnv = "APP_KEY=base64:abc=\nDB_CONNECTION=sqlite\n";

// Files as "path=content"; a path ending in "/" is a folder.
void makeFiles(const QString &folder, const QStringList &files)
{
    QDir().mkpath(folder);
    for (const QString &file : files) {
        // Only the first "=" splits, so file contents may hold more of them: ".env.example=A=1"
        // writes "A=1" to .env.example. An entry without "=" is all path and gives an empty file,
        // as "artisan=" does too.
        const qsizetype eq = file.indexOf(u'=');
        const QString path = folder + u'/' + (eq < 0 ? file : file.left(eq));
        if (path.endsWith(u'/')) {
            QDir().mkpath(path);
            continue;
        }
        // The parent folder is made first, because a file cannot be written into a folder that is
        // not there. "database/database.sqlite" needs no separate "database/" entry for this
        // reason.
        QDir().mkpath(QFileInfo(path).path());
        TestFiles::write(path, eq < 0 ? QByteArray() : file.mid(eq + 1).toUtf8());
    }
}

// Drives a repair to its end from ordinary, non-coroutine test code and returns its result. A
// repair that does not end in time also gives false, and the warning is what tells that apart from
// a repair that failed.
bool await(QCoro::Task<bool> task)
{
    bool result = false;
    bool done = false;
    // The task and the two pointers are parameters, not captures: parameters live in the
    // coroutine's own frame, while the lambda object is gone at the end of this statement,
    // possibly with the coroutine still suspended.
    [](QCoro::Task<bool> task, bool *result, bool *done) -> QCoro::Task<void> {
        *result = co_await std::move(task);
        *done = true;
    }(std::move(task), &result, &done);
    // Spins the event loop so that processes and timers behind the repair can make progress. The
    // limit is four minutes, which leaves room for a Composer run; a repair that finished without
    // suspending passes at once.
    if (!QTest::qWaitFor([&done] { return done; }, 240000))
        qWarning("the repair did not end");
    return result;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so a row
// starts with a fresh fixture and a doctor that has diagnosed nothing.
class TstSiteAudit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void audit_data();
    void audit();
    void describesWhatItFound();
    void anUnservedSiteIsAuditedByItsVerdict_data();
    void anUnservedSiteIsAuditedByItsVerdict();
    void anotherSitesResultsAreDroppedAtOnce();
    void environmentRepairs_data();
    void environmentRepairs();
    void environmentFileThatAppearedIsNeverOverwritten_data();
    void environmentFileThatAppearedIsNeverOverwritten();
    void sqliteRepair();
    void wordpressRepair();
    void httpsRepairOfAGoneSiteReportsNothing();
    void applicationKeyThroughArtisan();
    void composerInstallsFromALocalRepository();

private:
    Site site(const QString &name, bool secured = true) const;
    DoctorIssue issueTitled(const QString &title) const;

    // Declared in the order they depend on each other. Members are destroyed in reverse, so the
    // doctor goes before the tools, the tools before the notifications, and the fixture last.
    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<SilentNotifier> m_notifier;
    std::unique_ptr<NotificationManager> m_notifications;
    std::unique_ptr<LaravelToolsManager> m_tools;
    std::unique_ptr<SiteDoctor> m_doctor;
};

// Builds from the bottom up, as the later objects are constructed from the earlier ones: tools
// from the notification manager, doctor from the registry, the tools and the presenter.
void TstSiteAudit::init()
{
    m_fixture = std::make_unique<SitesFixture>();
    m_fixture->installPhp(PhpVersion(8, 2), true);
    m_fixture->start();
    m_notifier = std::make_unique<SilentNotifier>();
    m_notifications = std::make_unique<NotificationManager>(*m_notifier, [](const QString &) {});
    // The Composer lookup is replaced by a fixed answer, so no search of the machine takes part.
    // It is the same path composerInstallsFromALocalRepository() requires before it starts.
    m_tools = std::make_unique<LaravelToolsManager>(
        m_fixture->binary, *m_notifications, []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(u"/usr/bin/composer"_s);
        });
    m_doctor = std::make_unique<SiteDoctor>(*m_fixture->manager, *m_tools, m_fixture->presenter);
}

// Reverse of init(). The notifier is left alone: the next init() replaces it, when the
// notification manager built on it is already gone.
void TstSiteAudit::cleanup()
{
    m_doctor.reset();
    m_tools.reset();
    m_notifications.reset();
    m_fixture.reset();
}

// Makes a bare record that is never added to the registry, and creates no folder. The id is new on
// each call, so two calls with the same name give two different sites in one folder; a test has to
// keep the record it diagnosed.
Site TstSiteAudit::site(const QString &name, bool secured) const
{
    Site record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.path = m_fixture->sitePath(name);
    record.phpVersion = PhpVersion(8, 2);
    record.isSecured = secured;
    return record;
}

// Returns a copy, so an issue and its repair can still be used after a later audit has replaced
// the doctor's list. If no issue has the title, the result is a default one with an empty title,
// which callers can test for.
DoctorIssue TstSiteAudit::issueTitled(const QString &title) const
{
    for (const DoctorIssue &issue : m_doctor->issues()) {
        if (issue.title == title)
            return issue;
    }
    return {};
}

void TstSiteAudit::audit_data()
{
    QTest::addColumn<QStringList>("files"); // a null list: no folder at all
    QTest::addColumn<bool>("secured");
    QTest::addColumn<SiteProjectType>("type");
    QTest::addColumn<QStringList>("issues"); // "title|repair button", "-" for none
    QTest::addColumn<int>("score");

    // This text and wpMissing stop after the bar because their button depends on whether there is
    // an example file to copy; the rows add the rest. The other texts already hold title and
    // button.
    const QString env = u"Missing Environment File (.env)|"_s;
    const QString key = u"Application Encryption Key Missing (APP_KEY)|Generate APP_KEY"_s;
    const QString artisan = u"Laravel Artisan Entry Point Missing|-"_s;
    const QString vendor = u"Composer Dependencies Missing (vendor/)|Run Composer Install"_s;
    const QString sqlite = u"Configured SQLite Database Missing|Create SQLite Database"_s;
    const QString https = u"Site Running Over Insecure HTTP|Enable HTTPS (SSL)"_s;
    const QString wpMissing = u"WordPress Configuration Missing|"_s;
    const QString manifest = u"composer.json="_s + QString::fromUtf8(laravelManifest);
    const QString dbFile = u"database/database.sqlite"_s;
    // A complete Laravel project in which only the .env text varies, so an issue in such a row can
    // only come from that text.
    const auto laravelWith = [&](const QString &envText) {
        return QStringList {u"artisan="_s, manifest, u"vendor/"_s, u".env="_s + envText, dbFile};
    };

    QTest::newRow("laravel, nothing missing")
        << laravelWith(QString::fromUtf8(goodEnv)) << true << SiteProjectType::laravel
        << QStringList() << 100;
    // The other rows put a missing .env at 35 points, a missing vendor/ at 35 and plain HTTP at 5,
    // which leaves 25; the missing artisan takes the rest. No key or database issue is expected,
    // since there is no .env to read them from.
    QTest::newRow("laravel by manifest only, every fault")
        << QStringList {manifest} << false << SiteProjectType::laravel
        << QStringList {env + u"Create Empty .env"_s, artisan, vendor, https} << 0;
    // Recognised by the artisan file alone. Having .env.example changes only the button offered;
    // the cost stays 35, so 100 becomes 65.
    QTest::newRow("env missing, example there")
        << QStringList {u"artisan="_s, u"vendor/"_s, u".env.example=A=1"_s} << true
        << SiteProjectType::laravel << QStringList {env + u"Copy from .env.example"_s} << 65;
    QTest::newRow("empty key line") << laravelWith(u"APP_KEY=\nDB_CONNECTION=sqlite\n"_s) << true
                                    << SiteProjectType::laravel << QStringList {key} << 65;
    QTest::newRow("no key line") << laravelWith(u"DB_CONNECTION=sqlite\n"_s) << true
                                 << SiteProjectType::laravel << QStringList {key} << 65;
    QTest::newRow("key in another form") << laravelWith(u"APP_KEY=plain\n"_s) << true
                                         << SiteProjectType::laravel << QStringList() << 100;
    QTest::newRow("empty key on the last line")
        << laravelWith(u"DB_CONNECTION=sqlite\nAPP_KEY="_s) << true << SiteProjectType::laravel
        << QStringList() << 100;
    // The cut leaves "APP_KEY=base64:abc=" and its newline. With no DB_CONNECTION the audit
    // assumes sqlite and looks for database/database.sqlite, which this list leaves out: 100 - 15
    // = 85. Nor is there a composer.json, so the absent vendor/ is no issue.
    QTest::newRow("no connection means sqlite, default file missing")
        << QStringList {u"artisan="_s, u".env="_s + QString::fromUtf8(goodEnv.left(20))} << true
        << SiteProjectType::laravel << QStringList {sqlite} << 85;
    // The default database file exists here, so the issue shows that DB_DATABASE wins over it and
    // that an absolute path is not looked up inside the project.
    QTest::newRow("absolute sqlite path")
        << laravelWith(u"APP_KEY=base64:x\nDB_CONNECTION=sqlite\nDB_DATABASE=/nowhere/x.db\n"_s)
        << true << SiteProjectType::laravel << QStringList {sqlite} << 85;
    // The connection name is matched without regard to case. DB_HOST alone is not enough, and no
    // button is offered, as the values can only come from the user.
    QTest::newRow("mysql incomplete")
        << laravelWith(u"APP_KEY=base64:x\nDB_CONNECTION=MySQL\nDB_HOST=127.0.0.1\n"_s) << true
        << SiteProjectType::laravel << QStringList {u"Database Configuration Incomplete|-"_s} << 85;
    QTest::newRow("sqlsrv is not checked")
        << laravelWith(u"APP_KEY=base64:x\nDB_CONNECTION=sqlsrv\n"_s) << true
        << SiteProjectType::laravel << QStringList() << 100;
    QTest::newRow("wordpress with sample")
        << QStringList {u"wp-settings.php="_s, u"wp-config-sample.php=<?php"_s} << true
        << SiteProjectType::wordpress << QStringList {wpMissing + u"Copy wp-config-sample.php"_s}
        << 65;
    QTest::newRow("wordpress without sample")
        << QStringList {u"wp-settings.php="_s} << true << SiteProjectType::wordpress
        << QStringList {wpMissing + u"-"_s} << 65;
    // Two costs add up here: 15 for the placeholder credentials and 5 for plain HTTP, 100 - 20 =
    // 80.
    QTest::newRow("wordpress placeholders")
        << QStringList {u"wp-config.php=define('DB_USER', 'username_here');"_s} << false
        << SiteProjectType::wordpress
        << QStringList {u"WordPress Database Credentials Are Placeholders|-"_s, https} << 80;
    // The vendor/ check is not tied to Laravel: a composer.json without vendor/ costs a WordPress
    // site the same 35 points.
    QTest::newRow("wordpress with composer, no vendor")
        << QStringList {u"wp-config.php=ok"_s, u"composer.json={}"_s} << true
        << SiteProjectType::wordpress << QStringList {vendor} << 65;
    QTest::newRow("plain php") << QStringList {u"index.php="_s, u"composer.json={}"_s} << false
                               << SiteProjectType::php << QStringList {vendor, https} << 60;
    QTest::newRow("static") << QStringList {u"index.html=<p>"_s} << false
                            << SiteProjectType::staticSite << QStringList {https} << 95;
    // A folder that is not there falls back to the static type, and no issue about its contents is
    // expected, only the one about the folder itself.
    QTest::newRow("missing folder, secured")
        << QStringList() << true << SiteProjectType::staticSite
        << QStringList {u"Site Folder Missing|-"_s} << 65;
    QTest::newRow("missing folder, not secured")
        << QStringList() << false << SiteProjectType::staticSite
        << QStringList {u"Site Folder Missing|-"_s, https} << 60;
}

void TstSiteAudit::audit()
{
    QFETCH(QStringList, files);
    QFETCH(bool, secured);
    QFETCH(SiteProjectType, type);
    QFETCH(QStringList, issues);
    QFETCH(int, score);

    const Site record = site(u"app"_s, secured);
    // An empty list must skip makeFiles(), which would create the project folder even with nothing
    // to put in it.
    if (!files.isEmpty())
        makeFiles(record.path, files);

    // The results are read right after the call with no event loop in between, so these tests rely
    // on diagnose() finishing before it returns.
    m_doctor->diagnose(record);
    QCOMPARE(m_doctor->projectType(), type);
    QStringList found;
    for (const DoctorIssue &issue : m_doctor->issues())
        found.append(issue.title + u'|' + issue.fixTitle.value_or(u"-"_s));
    // Comparing whole lists pins the order and catches extra issues, not just missing ones.
    QCOMPARE(found, issues);
    QCOMPARE(m_doctor->healthScore(), score);
    QCOMPARE(m_doctor->diagnosedSiteId(), std::optional<QUuid>(record.id));
    QVERIFY(!m_doctor->isDiagnosing());
}

void TstSiteAudit::describesWhatItFound()
{
    const Site record = site(u"app"_s);
    // "PgSQL" must come out as "pgsql" in the message, and DB_HOST holding only a blank must count
    // as missing. The password is not set either, yet the message does not name it.
    makeFiles(record.path, {u"artisan="_s, u"vendor/"_s,
                            u".env=APP_KEY=base64:x\nDB_CONNECTION=PgSQL\nDB_HOST= \n"_s});
    m_doctor->diagnose(record);
    QCOMPARE(issueTitled(u"Database Configuration Incomplete"_s).description,
             u"The pgsql connection is missing: DB_HOST, DB_DATABASE, DB_USERNAME."_s);

    const Site gone = site(u"gone"_s);
    m_doctor->diagnose(gone);
    QCOMPARE(issueTitled(u"Site Folder Missing"_s).description,
             u"The configured project folder no longer exists at "_s + gone.path + u'.');
}

// A site the registry keeps from its address is not healthy, and is offered no repair that works
// only there (HTTPS would fail beside it); one that only waits for the stack is audited as usual.
void TstSiteAudit::anUnservedSiteIsAuditedByItsVerdict_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("issues");
    QTest::addColumn<int>("score");
    const QString https = u"Site Running Over Insecure HTTP|Enable HTTPS (SSL)"_s;
    QTest::newRow("served") << QString() << QStringList {https} << 95;
    // The record is not secured, yet the HTTPS issue is left out: only the 35 points for not being
    // served are taken. With HTTPS as well the score would be 60.
    QTest::newRow("invalid host name")
        << Site::invalidHostNameReason << QStringList {u"Site Not Served|-"_s} << 65;
    QTest::newRow("PHP not installed") << ServingRecord::phpNotInstalledReason(PhpVersion(8, 9))
                                       << QStringList {u"Site Not Served|-"_s} << 65;
    QTest::newRow("nginx down") << ServingRecord::nginxDownReason() << QStringList {https} << 95;
    QTest::newRow("pool down") << ServingRecord::poolDownReason(PhpVersion(8, 2))
                               << QStringList {https} << 95;
}

void TstSiteAudit::anUnservedSiteIsAuditedByItsVerdict()
{
    QFETCH(QString, reason);
    QFETCH(QStringList, issues);
    QFETCH(int, score);
    Site record = site(u"app"_s, false);
    makeFiles(record.path, {u"index.html=<p>"_s});
    // The verdict is written straight into the record, so nginx or a PHP pool need not really be
    // down for these rows.
    record.unservedReason = reason;
    m_doctor->diagnose(record);
    QStringList found;
    for (const DoctorIssue &issue : m_doctor->issues())
        found.append(issue.title + u'|' + issue.fixTitle.value_or(u"-"_s));
    QCOMPARE(found, issues);
    QCOMPARE(m_doctor->healthScore(), score);
    // Only a verdict that does not merely wait for the stack produces this issue; for the other
    // rows the lookup would find nothing to compare.
    if (!record.isServed() && !ServingRecord::waitsForStack(record))
        QCOMPARE(issueTitled(u"Site Not Served"_s).description, record.unservedMessage());
}

void TstSiteAudit::anotherSitesResultsAreDroppedAtOnce()
{
    const Site a = site(u"a"_s, false);
    const Site b = site(u"b"_s, false);
    makeFiles(a.path, {u"index.html="_s});
    makeFiles(b.path, {u"index.html="_s});
    m_doctor->diagnose(a);
    QCOMPARE(m_doctor->issues().size(), 1);

    // What observers see while B's audit runs.
    QList<qsizetype> issueCounts;
    QList<int> scores;
    // The signal comes twice in an audit, at the start and at the end, so one diagnose() call adds
    // two entries to each list.
    connect(m_doctor.get(), &SiteDoctor::isDiagnosingChanged, this, [&]() {
        issueCounts.append(m_doctor->issues().size());
        scores.append(m_doctor->healthScore());
    });
    m_doctor->diagnose(b);
    // At the start of B's audit A's issue is already gone and the score is back at 100; at the end
    // B's own HTTPS issue is there, 100 - 5 = 95.
    QCOMPARE(issueCounts, (QList<qsizetype> {0, 1}));
    QCOMPARE(scores, (QList<int> {100, 95}));

    // The same site again: its old results stay until the new ones replace them.
    issueCounts.clear();
    m_doctor->diagnose(b);
    QCOMPARE(issueCounts, (QList<qsizetype> {1, 1}));
}

void TstSiteAudit::environmentRepairs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("example");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("copy of the example") << u"app"_s << true << QByteArray("A=1\nB='two'\n");
    QTest::newRow("default") << u"my-app.v2_x"_s << false
                             << QByteArray("APP_NAME=my-app.v2_x\nAPP_ENV=local\n");
    // Unquoted, the blank and the hash would not survive: in a .env file a hash after a blank
    // starts a comment. Names made of letters, digits, dots, dashes and underscores stay bare, as
    // the row above shows.
    QTest::newRow("default, name with a blank and a hash")
        << u"my app #1"_s << false << QByteArray("APP_NAME='my app #1'\nAPP_ENV=local\n");
    // The C++ escape hides one level: the file holds a single backslash before the inner quote,
    // which keeps it from ending the quoted value.
    QTest::newRow("default, name with a quote")
        << u"it's"_s << false << QByteArray("APP_NAME='it\\'s'\nAPP_ENV=local\n");
}

void TstSiteAudit::environmentRepairs()
{
    QFETCH(QString, name);
    QFETCH(bool, example);
    QFETCH(QByteArray, expected);

    const Site record = site(name);
    makeFiles(record.path, {u"artisan="_s, u"vendor/"_s});
    // The example gets the expected bytes themselves, so the comparison below passes only if the
    // copy is exact.
    if (example)
        QVERIFY(TestFiles::write(record.path + u"/.env.example"_s, expected));
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Missing Environment File (.env)"_s);
    QVERIFY(issue.hasFix());
    // An error left by an earlier repair must be cleared by one that succeeds, which the last
    // check confirms.
    m_doctor->setLastRepairError(u"earlier"_s);
    QVERIFY(await(issue.fixAction()));
    QCOMPARE(TestFiles::read(record.path + u"/.env"_s), expected);
    QCOMPARE(m_doctor->lastRepairError(), std::nullopt);
}

void TstSiteAudit::environmentFileThatAppearedIsNeverOverwritten_data()
{
    QTest::addColumn<bool>("example");
    QTest::newRow("copy") << true;
    QTest::newRow("default") << false;
}

void TstSiteAudit::environmentFileThatAppearedIsNeverOverwritten()
{
    QFETCH(bool, example);
    const Site record = site(u"app"_s);
    makeFiles(record.path, {u"artisan="_s, u"vendor/"_s});
    if (example)
        QVERIFY(TestFiles::write(record.path + u"/.env.example"_s, "FROM=example\n"));
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Missing Environment File (.env)"_s);
    // Written after the audit, so the issue in hand still believes the file is missing. The repair
    // has to look again when it runs, in the copying and in the default variant.
    QVERIFY(TestFiles::write(record.path + u"/.env"_s, "MINE=1\n"));

    QVERIFY(!await(issue.fixAction()));
    QCOMPARE(TestFiles::read(record.path + u"/.env"_s), QByteArray("MINE=1\n"));
    QVERIFY(!m_doctor->lastRepairError().value_or(QString()).isEmpty());
    // One failure gives exactly one toast, and it carries the same text as lastRepairError().
    QCOMPARE(m_fixture->presenter.activeToasts().size(), 1);
    QCOMPARE(m_fixture->presenter.activeToasts().first().title, u"Site Repair Failed"_s);
    QCOMPARE(m_fixture->presenter.activeToasts().first().message, *m_doctor->lastRepairError());
}

void TstSiteAudit::sqliteRepair()
{
    const Site record = site(u"app"_s);
    // With no DB_CONNECTION sqlite is assumed, and the relative path is taken from the project
    // folder. None of storage/db/deep exists, so the repair has to make the folders as well as the
    // file.
    makeFiles(record.path, {u"artisan="_s, u"vendor/"_s,
                            u".env=APP_KEY=base64:x\nDB_DATABASE=storage/db/deep/app.sqlite\n"_s});
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Configured SQLite Database Missing"_s);
    QVERIFY(issue.hasFix());
    QVERIFY(await(issue.fixAction()));
    // QFileInfo caches what it reads, so this object describes the first repair only. Later steps
    // use just its path and read the file itself.
    const QFileInfo created(record.path + u"/storage/db/deep/app.sqlite"_s);
    QVERIFY(created.isFile());
    QCOMPARE(created.size(), 0);

    // A database that appeared since the audit is what was asked for, and is kept as it is.
    QFile::remove(created.filePath());
    m_doctor->diagnose(record);
    const DoctorIssue again = issueTitled(u"Configured SQLite Database Missing"_s);
    QVERIFY(TestFiles::write(created.filePath(), "SQLite format 3"));
    // Unlike the .env and wp-config.php repairs, finding the file already there counts as success
    // here, and no toast is raised.
    QVERIFY(await(again.fixAction()));
    QCOMPARE(TestFiles::read(created.filePath()), QByteArray("SQLite format 3"));
    QVERIFY(m_fixture->presenter.activeToasts().isEmpty());
}

void TstSiteAudit::wordpressRepair()
{
    const Site record = site(u"press"_s);
    makeFiles(record.path, {u"wp-settings.php="_s, u"wp-config-sample.php=<?php // sample"_s});
    m_doctor->diagnose(record);
    DoctorIssue issue = issueTitled(u"WordPress Configuration Missing"_s);
    QVERIFY(await(issue.fixAction()));
    QCOMPARE(TestFiles::read(record.path + u"/wp-config.php"_s), QByteArray("<?php // sample"));

    QFile::remove(record.path + u"/wp-config.php"_s);
    m_doctor->diagnose(record);
    issue = issueTitled(u"WordPress Configuration Missing"_s);
    // The same race as for the .env: the file turns up between audit and repair, the repair fails,
    // and the user's content stays.
    QVERIFY(TestFiles::write(record.path + u"/wp-config.php"_s, "mine"));
    QVERIFY(!await(issue.fixAction()));
    QCOMPARE(TestFiles::read(record.path + u"/wp-config.php"_s), QByteArray("mine"));
    QVERIFY(m_doctor->lastRepairError().has_value());
}

void TstSiteAudit::httpsRepairOfAGoneSiteReportsNothing()
{
    // The record is unknown to the registry, which is what makes the site gone for the HTTPS
    // repair, although its folder exists. The repair returns false and leaves neither toast nor
    // error text.
    const Site record = site(u"nowhere"_s, false);
    makeFiles(record.path, {u"index.html="_s});
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Site Running Over Insecure HTTP"_s);
    QVERIFY(!await(issue.fixAction()));
    QVERIFY(m_fixture->presenter.activeToasts().isEmpty());
    QCOMPARE(m_doctor->lastRepairError(), std::nullopt);
}

void TstSiteAudit::applicationKeyThroughArtisan()
{
    QVERIFY(requireProgram(u"/usr/bin/php8.2"_s));
    const Site record = site(u"app"_s);
    // An artisan that does what key:generate does to the .env, and nothing else.
    makeFiles(record.path,
              {u"vendor/"_s, u"database/database.sqlite"_s, u".env=APP_KEY=\nDB_CONNECTION=sqlite\n"_s,
               u"artisan=<?php\nif (($argv[1] ?? '') !== 'key:generate') exit(2);\n"
               u"$env = file_get_contents('.env');\n"
               u"file_put_contents('.env', str_replace(\"APP_KEY=\\n\", 'APP_KEY=base64:'"
               u" . base64_encode(random_bytes(32)) . \"\\n\", $env));\n"
               u"echo \"Application key set successfully.\\n\";\n"_s});
    // The script opens .env by a relative path, so the repair works only if Artisan is started in
    // the project folder. Another command than key:generate would end with exit code 2.
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Application Encryption Key Missing (APP_KEY)"_s);
    QVERIFY(await(issue.fixAction()));
    QVERIFY(m_tools->lastOutput().contains(u"Application key set"_s));
    m_doctor->diagnose(record);
    QVERIFY(m_doctor->issues().isEmpty());

    // Without artisan the runner refuses, and its output says why.
    QFile::remove(record.path + u"/artisan"_s);
    // The issue is the copy from the first audit; the second audit found nothing and would offer
    // no repair to run.
    QVERIFY(!await(issue.fixAction()));
    QVERIFY(m_tools->lastOutput().startsWith(u"Error: artisan file not found in "_s));
}

void TstSiteAudit::composerInstallsFromALocalRepository()
{
    QVERIFY(requireProgram(u"/usr/bin/composer"_s));
    QVERIFY(requireProgram(u"/usr/bin/php8.2"_s));
    const Site record = site(u"shop"_s);
    const QString package = m_fixture->app.path(u"packages/hello"_s);
    // The version is stated in the package itself, so the exact "1.0.0" requirement below can
    // match a plain folder.
    makeFiles(package, {u"composer.json={\"name\":\"acme/hello\",\"version\":\"1.0.0\","
                        u"\"autoload\":{\"files\":[\"hello.php\"]}}"_s,
                        u"hello.php=<?php function hello() { return 'hi'; }"_s});
    // A path repository with packagist.org switched off keeps Composer off the network. Turning
    // symlinks off makes it copy the package, so vendor/ holds real files.
    makeFiles(record.path,
              {u"index.php="_s,
               u"composer.json={\"repositories\":[{\"type\":\"path\",\"url\":\""_s + package
                   + u"\",\"options\":{\"symlink\":false}},{\"packagist.org\":false}],"
                     u"\"require\":{\"acme/hello\":\"1.0.0\"}}"_s});
    m_doctor->diagnose(record);
    const DoctorIssue issue = issueTitled(u"Composer Dependencies Missing (vendor/)"_s);
    QVERIFY(issue.hasFix());
    // On failure the message is Composer's own output, without which only a false would be seen.
    QVERIFY2(await(issue.fixAction()), qPrintable(m_tools->lastOutput()));
    QVERIFY(QFileInfo::exists(record.path + u"/vendor/acme/hello/hello.php"_s));
    m_doctor->diagnose(record);
    // An empty title is how issueTitled() says that the issue is no longer there.
    QVERIFY(issueTitled(u"Composer Dependencies Missing (vendor/)"_s).title.isEmpty());
}

// Needs no GUI: the toasts are read as data from the presenter, and a core application gives
// await() its event loop.
QTEST_GUILESS_MAIN(TstSiteAudit)
#include "tst_siteaudit.moc"
