// SPDX-License-Identifier: GPL-3.0-or-later
// Installing services through the package route and from bottles, and Laravel Reverb in a
// project: a recording package manager, a fake Homebrew, bottles from a loopback server, and
// Debian's Composer and PHP on a fixture project.
#include "databasetestbed.h"
#include "missingtools.h"
#include "testenvironment.h"

#include "childprocess.h"
#include "core/notificationmanager.h"
#include "databases/serverprocess.h"
#include "fixtureserver.h"
#include "platform/notifier.h"
#include "projects/laraveltoolsmanager.h"
#include "provisioning/bottleinstaller.h"
#include "provisioning/filedigest.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Lets NotificationManager be built without a desktop to talk to: post() drops its title and
// message, so the Reverb test needs no notification service on the machine.
class SilentNotifier final : public Notifier
{
public:
    void post(const QString &, const QString &) override { }
};

// Gives the path under which a formula's metadata is served. The @ of a versioned name is
// percent-encoded, so openssl@3 becomes /api/formula/openssl%403.json, while a name such as redis
// passes unchanged. Publishing a bottle and counting requests both use this function, which keeps
// the two on the same path.
QString formulaPath(const QString &name)
{
    QString encoded = name;
    encoded.replace(u'@', u"%40"_s);
    return u"/api/formula/"_s + encoded + u".json"_s;
}

// The fixture project's artisan (tests/data/databases/reverb-artisan.php).
QByteArray artisanScript()
{
    return TestFiles::read(TestFiles::sourcePath(u"data/databases/reverb-artisan.php"_s));
}

} // namespace

// Runs the manager's install paths end to end against substitutes. Shell scripts placed under the
// testbed's system root play apt-get and brew, and the loopback server plays the formula API and
// the bottle registry. A test sets up the route it wants, calls install(), then reads the outcome
// from the manager: errors() for the message, installationStatusText() for progress, binaryPaths()
// for the program found. The servers that get started are copies of or links to one fake server
// program, so no real database is needed outside the test that asks for the real system.
class TstDatabaseInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void withoutARouteTheServersNeedHomebrew();
    void theRouteInstallsThePackageAndStartsIt();
    void aFailedRunSaysWhatToRunByHand();
    void homebrewInstallsAndStarts();
    void aFailedHomebrewRunFallsBackToTheBottle();
    void withoutARouteTheBottleIsDownloaded();
    void bottleFailuresSayWhatWentWrong();
    void aSecondRequestWhileInstallingIsIgnored();
    void realAptInstallsAMissingPackage();
    void reverbInstallsIntoTheProjectAndRuns();
    void reverbRefusesWhatCannotWork();

private:
    // Usable only between init() and cleanup(), because it goes through the testbed that these two
    // create and destroy.
    DatabaseManager &manager() { return m_bed->manager(); }
    void useRoute(const QString &name, const QString &program, const QStringList &leading);
    // A bottle tree <name>/<version>/bin/<program> holding the fake server.
    void publishBottle(const QString &name, const QString &program);
    void publishLibraryBottle();
    // Waits for the install to end, whether it worked or not. A failed installation still finishes
    // its task and leaves its message in errors(), so callers check that afterwards.
    void install(DatabaseKind kind, std::optional<QString> formula = std::nullopt);
    // Every status line the kind shows from now on, in order.
    const QStringList &recordStatuses(DatabaseKind kind);

    // A new set for each test. cleanup() resets them explicitly, because members left to the
    // destructor would go in the reverse order, with the work folder first and the testbed last.
    std::unique_ptr<DatabaseTestbed> m_bed;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<QTemporaryDir> m_work;
    // Filled by the connection made in recordStatuses(). It belongs to the test object, so the
    // reference handed to a test stays good while further lines arrive.
    QStringList m_statuses;
};

// Qt Test calls this before each test, so that no route, record or published bottle is carried
// over from the one before.
void TstDatabaseInstall::init()
{
    m_bed = std::make_unique<DatabaseTestbed>();
    QVERIFY(m_bed->isValid());
    m_bed->useFreePorts();
    m_work = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FixtureServer>();
    // The server has to be listening before its url() is used below, since the addresses handed to
    // the download code must carry the port it really got.
    QVERIFY(m_server->start());
    // Both bases point at the same loopback server. The paths keep them apart: /api/formula/ for
    // metadata, /v2/ for the archives.
    m_bed->downloads().setFormulaApiBase(m_server->url(QString()));
    m_bed->downloads().setRegistryBase(m_server->url(QString()));
    m_server->serve(u"/token"_s, "{\"token\":\"abc\"}");
    // No package manager unless a test provides one.
    useRoute(u"apt"_s, m_bed->system(u"/usr/bin/apt-get"_s), {u"install"_s, u"-y"_s});
}

// The testbed goes first, so that the manager is gone before the server it downloads from and the
// folder that holds its Reverb project.
void TstDatabaseInstall::cleanup()
{
    m_bed.reset();
    m_server.reset();
    m_work.reset();
}

// Sets the command that the manager completes with the package name. With apt-get as the program
// and install -y as the leading words, a Redis install runs apt-get install -y redis-server. The
// program need not exist yet: init() names an apt-get that is missing, and a test brings the route
// to life by placing a script at that path.
void TstDatabaseInstall::useRoute(const QString &name, const QString &program,
                                  const QStringList &leading)
{
    manager().setPackageRoute({name, QStringList {program} + leading, {}, {}});
}

// Builds the archive, puts it on the server, then publishes metadata that points to it. For redis
// and redis-server the archive holds redis/1.0/bin/redis-server. The name is the formula that is
// looked up and the program is the file inside, and the two may differ as they do here.
void TstDatabaseInstall::publishBottle(const QString &name, const QString &program)
{
    const QString tree = m_work->filePath(u"tree-"_s + name);
    const QString target = tree + u'/' + name + u"/1.0/bin/"_s + program;
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    // QFile::copy carries the permissions over and tar records them, so the program is still
    // executable after unpacking.
    QVERIFY(QFile::copy(DatabaseTestbed::fakeServerProgram(), target));
    const QString archive = m_work->filePath(name + u".tar.gz"_s);
    // With -C the entries are stored relative to the tree, so they begin with the formula's name
    // and not with the path of the temporary folder.
    QVERIFY(runChild(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, tree, name}).succeeded());
    const QString blob = u"/v2/homebrew/core/"_s + name + u"/blobs/sha256"_s;
    m_server->serveFile(blob, archive);
    // The digest is computed from the finished archive, because it has to match the bytes the
    // server hands out. The word sha256 at the end of the blob path is just a fixed path ending
    // and plays no part in that.
    const QJsonObject entry {{u"url"_s, m_server->url(blob).toString()},
                             {u"sha256"_s, FileDigest::sha256OfFile(archive).value()}};
    // The file entry is filed under the tag of the machine running the test, so the lookup finds a
    // bottle on whichever platform that is.
    const QJsonObject formula {
        {u"bottle"_s,
         QJsonObject {{u"stable"_s,
                       QJsonObject {{u"files"_s, QJsonObject {{Bottle::systemTag(), entry}}}}}}}};
    m_server->serve(formulaPath(name), QJsonDocument(formula).toJson());
}

// Publishes a second bottle that holds libraries and no program. The files contain a plain word,
// which is enough because the fake server does not need them; the test checks that they are put in
// place and that the library path is set.
void TstDatabaseInstall::publishLibraryBottle()
{
    // Redis's bottle needs OpenSSL's libraries beside it.
    const QString tree = m_work->filePath(u"tree-openssl"_s);
    for (const QString &library : {u"libssl.so.3"_s, u"libcrypto.so.3"_s})
        QVERIFY(TestFiles::write(tree + u"/openssl@3/3.0/lib/"_s + library, "library"));
    const QString archive = m_work->filePath(u"openssl.tar.gz"_s);
    QVERIFY(runChild(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, tree, u"openssl@3"_s})
                .succeeded());
    // The registry path writes the versioned name as openssl/3, while the metadata path keeps the
    // encoded @. The two are tied together by the url in the entry.
    const QString blob = u"/v2/homebrew/core/openssl/3/blobs/sha256"_s;
    m_server->serveFile(blob, archive);
    const QJsonObject entry {{u"url"_s, m_server->url(blob).toString()},
                             {u"sha256"_s, FileDigest::sha256OfFile(archive).value()}};
    m_server->serve(formulaPath(u"openssl@3"_s),
                    QJsonDocument(QJsonObject {
                                      {u"bottle"_s,
                                       QJsonObject {{u"stable"_s,
                                                     QJsonObject {{u"files"_s,
                                                                   QJsonObject {{Bottle::systemTag(),
                                                                                 entry}}}}}}}})
                        .toJson());
}

// Starts from an empty list and appends the kind's text at each status signal. A signal that finds
// no text, as when the status is cleared at the end, adds nothing. Call it before install(), or
// the first lines are missed, and once per test: a second call would add a second connection
// writing to the same list. The connection ends with the manager in cleanup().
const QStringList &TstDatabaseInstall::recordStatuses(DatabaseKind kind)
{
    m_statuses.clear();
    connect(&manager(), &DatabaseManager::installationStatusChanged, this, [this, kind] {
        if (const auto status = manager().installationStatusText(kind))
            m_statuses << *status;
    });
    return m_statuses;
}

// An empty formula leaves the choice to the manager, which takes its default for the kind. A
// QVERIFY that fails here marks the test as failed but returns only from this helper, so the
// caller goes on to its next line.
void TstDatabaseInstall::install(DatabaseKind kind, std::optional<QString> formula)
{
    QVERIFY(Waiting::succeeds(manager().install(kind, std::move(formula))));
}

void TstDatabaseInstall::withoutARouteTheServersNeedHomebrew()
{
    // These three have no bottle to fall back on, so with no usable route the install ends at once
    // with advice. The manager must also leave the installing state and clear its status, or a
    // retry would be taken for a second request.
    for (DatabaseKind kind : {DatabaseKind::mysql, DatabaseKind::postgresql, DatabaseKind::mariadb}) {
        install(kind);
        QCOMPARE(manager().errors().value(DatabaseKinds::displayName(kind)),
                 u"Installing "_s + DatabaseKinds::displayName(kind)
                     + u" requires Homebrew. Open a terminal and install Homebrew from "
                       "https://brew.sh, then retry Install via Homebrew. Existing databases are "
                       "unchanged."_s);
        QVERIFY(!manager().isInstalling(kind));
        QCOMPARE(manager().installationStatusText(kind), std::nullopt);
    }
    // The general install refuses Reverb, since it belongs to one project. That way in is
    // installReverb() with a site.
    install(DatabaseKind::reverb);
    QVERIFY(manager().errors().value(u"Reverb"_s).startsWith(
        u"Reverb is a Laravel project dependency"_s));
}

void TstDatabaseInstall::theRouteInstallsThePackageAndStartsIt()
{
    // The package manager writes down how it was called and "installs" the server.
    const QString aptGet = m_bed->system(u"/usr/bin/apt-get"_s);
    const QString calls = m_bed->base() + u"/apt-calls.txt"_s;
    // The script logs its arguments and the DEBIAN_FRONTEND it was given, then links the fake
    // server to where the real package would put redis-server. The manager therefore has to find
    // the program by itself after the run.
    QVERIFY(DatabaseTestbed::placeScript(
        aptGet, "#!/bin/sh\necho \"$* DEBIAN_FRONTEND=$DEBIAN_FRONTEND\" >> '" + calls.toUtf8()
                    + "'\nmkdir -p '" + m_bed->system(u"/usr/bin"_s).toUtf8() + "'\nln -sf '"
                    + DatabaseTestbed::fakeServerProgram().toUtf8() + "' '"
                    + m_bed->system(u"/usr/bin/redis-server"_s).toUtf8() + "'\n"));
    QVERIFY(manager().isPackageRouteAvailable());
    const QStringList &statuses = recordStatuses(DatabaseKind::redis);
    install(DatabaseKind::redis);
    // Comparing the whole log proves three things together: the right package name, the
    // noninteractive setting that keeps apt from asking questions, and that apt-get ran exactly
    // once.
    QCOMPARE(TestFiles::read(calls), QByteArray("install -y redis-server DEBIAN_FRONTEND=noninteractive\n"));
    QCOMPARE(statuses.constFirst(),
             u"⏳ Installing redis-server via apt... Please wait (1-2 mins)"_s);
    QVERIFY(statuses.contains(u"✅ Successfully installed Redis! Starting daemon..."_s));
    QVERIFY(!manager().isInstalling(DatabaseKind::redis));
    QCOMPARE(manager().installationStatusText(DatabaseKind::redis), std::nullopt);
    QCOMPARE(manager().errorMessage(DatabaseKind::redis), std::nullopt);
    // The test does not call toggle(), so a running server here shows that the install started it.
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::redis), 15000);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::redis),
             m_bed->system(u"/usr/bin/redis-server"_s));
}

void TstDatabaseInstall::aFailedRunSaysWhatToRunByHand()
{
    // Longer than the part of the output that is shown. The script writes 403 characters to its
    // error output, "E: " and 400 times x, and the size check below expects exactly 300 of them
    // after the fixed advice.
    const QByteArray detail(400, 'x');
    QVERIFY(DatabaseTestbed::placeScript(m_bed->system(u"/usr/bin/apt-get"_s),
                                         "#!/bin/sh\necho 'E: " + detail + "' >&2\nexit 100\n"));
    install(DatabaseKind::mariadb);
    const QString prefix = u"apt could not install mariadb-server. Run sudo apt-get install -y "
                           "mariadb-server in a terminal, then retry. "_s;
    const QString error = manager().errors().value(u"MariaDB"_s);
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QCOMPARE(error.size(), prefix.size() + 300);
    QVERIFY(!manager().isInstalling(DatabaseKind::mariadb));
    // No bottle is tried for a database server.
    QCOMPARE(m_server->requestCount(formulaPath(u"mariadb"_s)), 0);
}

void TstDatabaseInstall::homebrewInstallsAndStarts()
{
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    // The script accepts only "install meilisearch" and fails on other arguments, so a wrong
    // formula name shows up as a failed install. It links the server beside itself, in Homebrew's
    // bin folder, where the manager must then find it.
    QVERIFY(DatabaseTestbed::placeScript(
        brew, "#!/bin/sh\n[ \"$1 $2\" = 'install meilisearch' ] || exit 1\nln -sf '"
                  + DatabaseTestbed::fakeServerProgram().toUtf8() + "' \"$(dirname \"$0\")/meilisearch\"\n"));
    useRoute(u"Homebrew"_s, brew, {u"install"_s});
    install(DatabaseKind::meilisearch);
    QCOMPARE(manager().errorMessage(DatabaseKind::meilisearch), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::meilisearch), 15000);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::meilisearch),
             m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/meilisearch"_s));
}

void TstDatabaseInstall::aFailedHomebrewRunFallsBackToTheBottle()
{
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    QVERIFY(DatabaseTestbed::placeScript(brew, "#!/bin/sh\necho 'Error: no bottle' >&2\nexit 1\n"));
    useRoute(u"Homebrew"_s, brew, {u"install"_s});
    // The bottle is ready before the install begins, so the failing brew run is followed by a
    // download that can succeed. The program ends up in the application's own bin folder and not
    // in Homebrew's.
    publishBottle(u"minio"_s, u"minio"_s);
    const QStringList &statuses = recordStatuses(DatabaseKind::minio);
    install(DatabaseKind::minio);
    QVERIFY(statuses.contains(u"⏳ Homebrew install failed. Downloading standalone MinIO..."_s));
    QVERIFY(statuses.contains(u"✅ Standalone package installed! Starting MinIO..."_s));
    QCOMPARE(manager().errorMessage(DatabaseKind::minio), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::minio), 15000);
    QCOMPARE(manager().binaryPaths().value(DatabaseKind::minio), m_bed->bin() + u"/minio"_s);

    // A database server gets no bottle: Homebrew's words, its output when it wrote no errors.
    QVERIFY(DatabaseTestbed::placeScript(brew, "#!/bin/sh\necho 'Warning: " + QByteArray(400, 'y')
                                                   + "'\nexit 1\n"));
    install(DatabaseKind::postgresql);
    const QString error = manager().errors().value(u"PostgreSQL"_s);
    QVERIFY2(error.startsWith(u"Homebrew could not install postgresql@16. Run brew doctor and brew "
                              "install postgresql@16 in a terminal, then retry. Warning: yyy"_s),
             qPrintable(error));
    QVERIFY(error.endsWith(u"yyy"_s));
}

// The route from init() names a program that does not exist, so the manager goes straight to the
// download. Redis needs two bottles, its own and the one with OpenSSL's libraries, and both must
// be published before install() is called.
void TstDatabaseInstall::withoutARouteTheBottleIsDownloaded()
{
    publishLibraryBottle();
    publishBottle(u"redis"_s, u"redis-server"_s);
    const QStringList &statuses = recordStatuses(DatabaseKind::redis);
    install(DatabaseKind::redis);
    QCOMPARE(statuses.constFirst(),
             u"⏳ Homebrew not found. Downloading standalone redis package..."_s);
    QCOMPARE(manager().errorMessage(DatabaseKind::redis), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::redis), 15000);
    QVERIFY(QFileInfo::exists(m_bed->bin() + u"/lib/libssl.so.3"_s));
    // Our own program gets its libraries.
    QVERIFY(m_bed->recordedStarts().constLast().contains(u"LD_LIBRARY_PATH="_s + m_bed->bin()
                                                         + u"/lib"_s));
}

void TstDatabaseInstall::bottleFailuresSayWhatWentWrong()
{
    // Nothing published: the formula lookup fails.
    install(DatabaseKind::meilisearch);
    QCOMPARE(manager().errors().value(u"Meilisearch"_s),
             u"Download failed: Formula metadata request failed for meilisearch."_s);
    QVERIFY(!manager().isInstalling(DatabaseKind::meilisearch));

    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    QVERIFY(DatabaseTestbed::placeScript(brew, "#!/bin/sh\nexit 1\n"));
    useRoute(u"Homebrew"_s, brew, {u"install"_s});
    // The formula exists but lists no file for this or another system. Because Homebrew ran and
    // failed first, the message opens with "Install failed: " where the case above, without a
    // route, has "Download failed: ".
    m_server->serve(formulaPath(u"minio"_s), "{\"bottle\": {\"stable\": {\"files\": {}}}}");
    install(DatabaseKind::minio);
    const QString error = manager().errors().value(u"MinIO"_s);
    QVERIFY2(error.startsWith(u"Install failed: "_s), qPrintable(error));
    // The opening words are 16 characters long, which leaves at most 120 for the detail.
    QVERIFY(error.size() <= 16 + 120);
}

void TstDatabaseInstall::aSecondRequestWhileInstallingIsIgnored()
{
    const QString brew = m_bed->system(u"/home/linuxbrew/.linuxbrew/bin/brew"_s);
    const QString calls = m_bed->base() + u"/brew-calls.txt"_s;
    const QString release = m_bed->base() + u"/release"_s;
    // Keeps the first install open for as long as the test needs: the script logs its call, then
    // waits until the release file appears. It exits with 1 in the end, since the test is about
    // the number of calls and not about a finished install.
    QVERIFY(DatabaseTestbed::placeScript(
        brew, "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\nwhile [ ! -e '"
                  + release.toUtf8() + "' ]; do sleep 0.05; done\nexit 1\n"));
    useRoute(u"Homebrew"_s, brew, {u"install"_s});
    bool firstDone = false;
    // Starts the first install without waiting for it. A QCoro task runs at once up to its first
    // suspension, so isInstalling() is already true on the next line. The pointers are passed as
    // parameters and not captured: parameters live in the coroutine's frame, while the lambda
    // object is gone after this statement.
    [](DatabaseManager *databases, bool *done) -> QCoro::Task<void> {
        QCoro::Task<void> install = databases->install(DatabaseKind::mariadb);
        co_await std::move(install);
        *done = true;
    }(&manager(), &firstDone);
    QVERIFY(manager().isInstalling(DatabaseKind::mariadb));
    QTRY_VERIFY(QFileInfo::exists(calls));
    // Created after the first install has reached its script, so the changes that install made on
    // its way there are not counted. What the spy sees next would come from the second request,
    // and it must see nothing.
    QSignalSpy changes(&manager(), &DatabaseManager::stateChanged);
    install(DatabaseKind::mariadb);
    QCOMPARE(changes.count(), 0);
    QVERIFY(TestFiles::write(release, ""));
    QTRY_VERIFY_WITH_TIMEOUT(firstDone, 10000);
    // One line in the log means that brew was called once, although install() was called twice.
    QCOMPARE(TestFiles::read(calls), QByteArray("install mariadb\n"));
}

void TstDatabaseInstall::realAptInstallsAMissingPackage()
{
    // It installs a package on the machine: only when asked for by name, as root, with the
    // package not yet there.
    if (!qEnvironmentVariableIsSet("CALVORA_TEST_REAL_SYSTEM"))
        QSKIP("changes the machine: set CALVORA_TEST_REAL_SYSTEM to run it");
    // With redis-server already present the install would prove nothing, and without root apt-get
    // could not change the system. Both cases are skipped rather than reported as failures.
    if (::geteuid() != 0 || QFileInfo::exists(u"/usr/bin/redis-server"_s)
        || !QFileInfo::exists(u"/usr/bin/apt-get"_s))
        QSKIP("needs root, apt-get and a machine without redis-server");
    // A testbed of its own, working on the real system. The install() helper is not used below
    // because it acts on the manager in m_bed.
    DatabaseTestbed real(DatabaseTestbed::System::real);
    real.useFreePorts();
    real.manager().setPackageRoute(PhpDownloadManager::defaultPackageRoute());
    QVERIFY(Waiting::succeeds(real.manager().install(DatabaseKind::redis)));
    QCOMPARE(real.manager().errorMessage(DatabaseKind::redis), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(real.manager().isRunning(DatabaseKind::redis), 30000);
}

void TstDatabaseInstall::reverbInstallsIntoTheProjectAndRuns()
{
    const QString composer = QStandardPaths::findExecutable(u"composer"_s);
    const QString php = u"/usr/bin/php8.2"_s;
    if (composer.isEmpty() || !QFileInfo::exists(php)) {
        SKIP_OR_FAIL_MISSING_TOOL("Composer or PHP 8.2 is missing");
    }
    QVERIFY(QDir().mkpath(m_bed->system(u"/usr/bin"_s)));
    // The manager looks for PHP under the testbed's system root, so the machine's PHP is linked in
    // there.
    QVERIFY(QFile::link(php, m_bed->system(u"/usr/bin/php8.2"_s)));

    // The project and a local copy of the package; Packagist is never asked.
    const QString project = m_work->filePath(u"chat"_s);
    const QString package = m_work->filePath(u"packages/reverb"_s);
    QVERIFY(TestFiles::write(package + u"/composer.json"_s,
                             "{\"name\": \"laravel/reverb\", \"version\": \"1.0.0\"}"));
    // Composer copies the package from the local folder because symlink is false, and the
    // packagist.org entry switches off its default repository. The require list starts empty, so
    // laravel/reverb can only get into the project through the install under test.
    QVERIFY(TestFiles::write(project + u"/composer.json"_s,
                             "{\"name\": \"calvora/chat\", \"repositories\": [{\"type\": "
                             "\"path\", \"url\": \""
                                 + package.toUtf8()
                                 + "\", \"options\": {\"symlink\": false}}, "
                                   "{\"packagist.org\": false}], \"require\": {}}"));
    QVERIFY(TestFiles::write(project + u"/artisan"_s, artisanScript()));
    // A home folder of its own keeps the user's Composer settings and cache out of the test.
    qputenv("COMPOSER_HOME", m_work->filePath(u"composer-home"_s).toLocal8Bit());
    qputenv("COMPOSER_DISABLE_NETWORK", "1");

    SilentNotifier notifier;
    NotificationManager notifications(notifier);
    // The locator is a coroutine that answers with the path found above. The path goes in as a
    // parameter so that it is kept in the coroutine's frame.
    LaravelToolsManager tools(m_bed->binaries(), notifications, [composer] {
        return [](QString path) -> QCoro::Task<std::optional<QString>> {
            co_return path;
        }(composer);
    });
    const Site site {QUuid::createUuid(), u"chat"_s, project, PhpVersion(8, 2), 80, false, {}, {}};
    // Four hooks in a fixed order: the list of sites, the Composer runner, the artisan runner, and
    // the output of the last run. The manager reaches the project through these, here with the
    // real tools manager behind them.
    manager().setProjectHooks(
        {[site] { return QList<Site> {site}; },
         [&tools](QStringList arguments, QString folder, PhpVersion version) {
             return tools.runComposer(std::move(arguments), std::move(folder), version);
         },
         [&tools](QStringList arguments, QString folder, PhpVersion version) {
             return tools.runArtisan(std::move(arguments), std::move(folder), version);
         },
         [&tools] { return tools.lastOutput(); }});

    QCOMPARE(manager().reverbIssue(site), u"Laravel Reverb is not installed in chat. Install it "
                                          "in that project before starting the server."_s);
    const QStringList &statuses = recordStatuses(DatabaseKind::reverb);
    QVERIFY(Waiting::succeeds(manager().installReverb(site)));
    QVERIFY2(manager().errorMessage(DatabaseKind::reverb) == std::nullopt,
             qPrintable(manager().errorMessage(DatabaseKind::reverb).value_or(QString())));
    QCOMPARE(statuses, (QStringList {u"Installing laravel/reverb in chat…"_s,
                                     u"Publishing Reverb configuration…"_s}));
    QVERIFY(DatabaseManager::isReverbInstalled(project));
    // The stored path is the canonical one, with links resolved. Comparing with the plain project
    // path would fail on a machine whose temporary folder is itself reached through a link.
    QCOMPARE(manager().reverbSitePath(), QFileInfo(project).canonicalFilePath());
    QCOMPARE(m_bed->defaults().string(u"calvora.reverbSitePath"_s),
             QFileInfo(project).canonicalFilePath());
    QCOMPARE(manager().reverbIssue(site), std::nullopt);

    manager().toggle(DatabaseKind::reverb);
    QTRY_VERIFY_WITH_TIMEOUT(manager().isRunning(DatabaseKind::reverb), 15000);
    // The project cannot change under a running Reverb.
    manager().setReverbSite(std::nullopt);
    QCOMPARE(manager().errors().value(u"Reverb"_s),
             u"Stop the running Reverb server before changing its project."_s);
    QVERIFY(manager().reverbSitePath());
    // A requested stop is no failure, although PHP dies of the signal.
    const quint16 port = quint16(manager().port(DatabaseKind::reverb));
    const QPointer<ServerProcess> reverb = manager().process(DatabaseKind::reverb);
    QVERIFY(reverb);
    manager().toggle(DatabaseKind::reverb);
    QTRY_VERIFY_WITH_TIMEOUT(!DatabaseManager::isPortInUse(port), 10000);
    // Its exit handled: the manager lets go of the process only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!reverb, 10000);
    QVERIFY(!manager().errors().value(u"Reverb"_s).contains(u"exited"_s));

    // A start that fails points at the command to run by hand.
    QVERIFY(TestFiles::write(project + u"/fail-start"_s, ""));
    manager().toggle(DatabaseKind::reverb);
    QTRY_COMPARE_WITH_TIMEOUT(manager().errors().value(u"Reverb"_s),
                              u"Reverb exited with code 1. Run php artisan reverb:start in chat "
                              "for detailed Laravel output."_s,
                              10000);
    // The environment belongs to the whole test program, so the network switch is taken back for
    // the tests that follow.
    qunsetenv("COMPOSER_DISABLE_NETWORK");
}

void TstDatabaseInstall::reverbRefusesWhatCannotWork()
{
    // No project: the start asks for one.
    manager().toggle(DatabaseKind::reverb);
    QCOMPARE(manager().errors().value(u"Reverb"_s),
             u"Choose a Laravel project for Reverb. Reverb runs per project through php artisan "
             "reverb:start."_s);

    const QString project = m_work->filePath(u"blog"_s);
    QVERIFY(TestFiles::write(project + u"/artisan"_s, artisanScript()));
    // The lock file alone makes the project count as having Reverb; there is no vendor folder
    // here.
    QVERIFY(TestFiles::write(project + u"/composer.lock"_s,
                             "{\"packages\": [{\"name\":\"laravel/reverb\"}]}"));
    const Site site {QUuid::createUuid(), u"blog"_s, project, PhpVersion(8, 2), 80, false, {}, {}};
    // Only the list of sites is given. The runners stay empty because the starts in this test are
    // refused before artisan would be run.
    manager().setProjectHooks({[site] { return QList<Site> {site}; }, {}, {}, {}});
    manager().setReverbSite(site);
    QVERIFY(DatabaseManager::isReverbInstalled(project));
    // PHP 8.2 is not there under this system root.
    QCOMPARE(manager().reverbIssue(site), u"PHP 8.2 is not installed for blog."_s);
    manager().toggle(DatabaseKind::reverb);
    QCOMPARE(manager().errors().value(u"Reverb"_s), u"PHP 8.2 is not installed for blog."_s);
    QVERIFY(QDir().mkpath(m_bed->system(u"/usr/bin"_s)));
    QVERIFY(QFile::link(u"/usr/bin/php8.2"_s, m_bed->system(u"/usr/bin/php8.2"_s)));
    QCOMPARE(manager().reverbIssue(site), std::nullopt);

    // The web server's own port is refused, whatever is listening there.
    AppConfig config = m_bed->config().config();
    config.nginxPort = manager().port(DatabaseKind::reverb);
    m_bed->config().setConfig(config);
    manager().toggle(DatabaseKind::reverb);
    QCOMPARE(manager().errors().value(u"Reverb"_s),
             u"Reverb cannot start: port %1 is the web server's own port. Choose another port."_s
                 .arg(manager().port(DatabaseKind::reverb)));
    QCOMPARE(manager().process(DatabaseKind::reverb), nullptr);

    // A project folder that is gone reads as no project at all.
    QVERIFY(QDir(project).removeRecursively());
    // The site disappears from the list together with its folder. The choice made by
    // setReverbSite() above must then no longer yield a site.
    manager().setProjectHooks({[] { return QList<Site>(); }, {}, {}, {}});
    QCOMPARE(manager().reverbSite(), std::nullopt);
    QCOMPARE(manager().reverbIssue(manager().reverbSite()),
             u"Choose a Laravel project for Reverb. Reverb runs per project through php artisan "
             "reverb:start."_s);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstDatabaseInstall)
#include "tst_databaseinstall.moc"
