// SPDX-License-Identifier: GPL-3.0-or-later
// The records, discovery of programs, the client lookup, snippets, credentials and keys, the
// hand-off to desktop clients, and the package route's tables.
#include "databasetestbed.h"
#include "testenvironment.h"

#include "databases/databasesecrets.h"
#include "platform/linux/linuxdesktop.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

// Checks the manager piece by piece, for the most part without starting a server. Empty scripts
// placed under the testbed's system root stand for installed programs, and a fake desktop records
// links and clipboard text. A test with a _data partner runs once per row, and Qt Test calls
// init() and cleanup() around each row, so a program placed for one row is gone in the next. A new
// row therefore has to name everything it needs to be present.
class TstDatabaseManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void kindsCarryTheirConstants_data();
    void kindsCarryTheirConstants();
    void freshManagerListsEveryKindWithItsDefaultPort();
    void recordsDecodeOnlyWhenComplete_data();
    void recordsDecodeOnlyWhenComplete();
    void stateEmitsOnlyOnChangeAndHidesErrorsWhileRunning();
    void discoveryFindsProgramsInCandidateOrder_data();
    void discoveryFindsProgramsInCandidateOrder();
    void discoveryClearsAMissingProgramErrorOnceFound();
    void aListenerOfAnotherProgramIsNotAService();
    void clientPathTakesTheFirstExecutableCandidate_data();
    void clientPathTakesTheFirstExecutableCandidate();
    void snippetsFollowTheRecordPort();
    void credentialsAndTheirCopyRule();
    void keysAreRandomPrivateAndStable();
    void anOldMinioFolderKeepsItsPassword();
    void externalActionsPerKind_data();
    void externalActionsPerKind();
    void handOffReportsEachOutcomeInOneToast();
    void desktopEntriesAnswerForTheirScheme();
    void packageRouteTables_data();
    void packageRouteTables();
    void aptOffersOnlyTheVersionsItCarries();
    void routeNeedsItsPromptAndItsProgram();
    void libraryProblemsAreRecognised_data();
    void libraryProblemsAreRecognised();

private:
    // Places an absolute path under the testbed's system root, so that /usr/bin/psql means a file
    // in the test's own folder and not the machine's psql.
    QString root(const QString &path) const { return m_bed->system(path); }
    void placeExecutable(const QString &path, bool executable = true);
    DatabaseManager &manager() { return m_bed->manager(); }

    std::unique_ptr<DatabaseTestbed> m_bed;
};

// Unlike the install tests, this leaves the ports at their defaults, because several tests compare
// them literally. A test that wants free ports asks for them itself.
void TstDatabaseManager::init()
{
    m_bed = std::make_unique<DatabaseTestbed>();
    QVERIFY(m_bed->isValid());
}

void TstDatabaseManager::cleanup()
{
    m_bed.reset();
}

// Creates the folder, writes a script that does nothing, then sets the mode. The content does not
// matter to the tests that use it, which look at presence and the executable bit. With executable
// false the owner may read and write but no execute bit is set, and on Linux such a file is not
// executable for root either.
void TstDatabaseManager::placeExecutable(const QString &path, bool executable)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(TestFiles::write(path, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(
        path, executable ? TestFiles::mode0755 : QFile::ReadOwner | QFile::WriteOwner));
}

void TstDatabaseManager::kindsCarryTheirConstants_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("symbol");

    // MySQL and MariaDB name the same server program, mysqld, but have different ports, 3306 and
    // 3307, so that the two can be set up side by side.
    QTest::newRow("mysql") << DatabaseKind::mysql << u"MySQL"_s << qint64(3306) << u"mysqld"_s
                           << u"tablecells"_s;
    QTest::newRow("postgresql") << DatabaseKind::postgresql << u"PostgreSQL"_s << qint64(5432)
                                << u"postgres"_s << u"server.rack"_s;
    QTest::newRow("redis") << DatabaseKind::redis << u"Redis"_s << qint64(6379)
                           << u"redis-server"_s << u"bolt"_s;
    QTest::newRow("mariadb") << DatabaseKind::mariadb << u"MariaDB"_s << qint64(3307)
                             << u"mysqld"_s << u"tablecells"_s;
    QTest::newRow("typesense") << DatabaseKind::typesense << u"Typesense"_s << qint64(8108)
                               << u"typesense-server"_s << u"magnifyingglass"_s;
    QTest::newRow("meilisearch") << DatabaseKind::meilisearch << u"Meilisearch"_s << qint64(7700)
                                 << u"meilisearch"_s << u"magnifyingglass.circle"_s;
    QTest::newRow("minio") << DatabaseKind::minio << u"MinIO"_s << qint64(9000) << u"minio"_s
                           << u"externaldrive"_s;
    // Clear of the web server's 8080 and 8443.
    QTest::newRow("reverb") << DatabaseKind::reverb << u"Reverb"_s << qint64(8090) << u"reverb"_s
                            << u"waveform"_s;
}

void TstDatabaseManager::kindsCarryTheirConstants()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, name);
    QFETCH(qint64, port);
    QFETCH(QString, program);
    QFETCH(QString, symbol);
    QCOMPARE(DatabaseKinds::displayName(kind), name);
    QCOMPARE(DatabaseKinds::fromDisplayName(name), kind);
    // Names are matched with their case. The names in the table contain capitals, so the right
    // side is false for them, and looking up "mysql" must not give the kind called MySQL.
    QCOMPARE(DatabaseKinds::fromDisplayName(name.toLower()) == kind, name == name.toLower());
    QCOMPARE(DatabaseKinds::lowercaseName(kind), name.toLower());
    QCOMPARE(DatabaseKinds::defaultPort(kind), port);
    QCOMPARE(DatabaseKinds::serverProgram(kind), program);
    QCOMPARE(DatabaseKinds::symbol(kind), symbol);
    // MinIO's web console sits one port above its API, so 9100 gives 9101. The check does not
    // depend on the row.
    QCOMPARE(DatabaseKinds::consolePort(9100), 9101);
}

// Fixes the order of the list as well as its content. The order is relied on further down, where
// index 6 is taken to be MinIO.
void TstDatabaseManager::freshManagerListsEveryKindWithItsDefaultPort()
{
    QStringList listed;
    for (const DatabaseServiceModel &service : manager().services()) {
        listed << DatabaseKinds::displayName(service.kind) + u' ' + QString::number(service.port);
        QVERIFY(!service.isRunning);
    }
    QCOMPARE(listed,
             (QStringList {u"MySQL 3306"_s, u"PostgreSQL 5432"_s, u"Redis 6379"_s,
                           u"MariaDB 3307"_s, u"Typesense 8108"_s, u"Meilisearch 7700"_s,
                           u"MinIO 9000"_s, u"Reverb 8090"_s}));
    // Two records must not share an id, even when both were just created with their defaults.
    QVERIFY(manager().services().at(0).id != manager().services().at(1).id);
    QCOMPARE(manager().reverbSitePath(), std::nullopt);
    // A record survives its JSON form.
    const DatabaseServiceModel minio = manager().services().at(6);
    // The way back returns an optional, because decoding can fail. The id has to survive along
    // with kind and port, or a reloaded record would count as a new one.
    const std::optional<DatabaseServiceModel> back = DatabaseServiceModel::fromJson(minio.toJson());
    QVERIFY(back);
    QCOMPARE(back->id, minio.id);
    QCOMPARE(back->kind, DatabaseKind::minio);
    QCOMPARE(back->port, 9000);
}

void TstDatabaseManager::recordsDecodeOnlyWhenComplete_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("valid");
    // The one valid record. Each later row copies it and breaks a single field, so a row that
    // decodes by mistake points directly at the check that let it through.
    const QJsonObject good {{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {u"kind"_s, u"PostgreSQL"_s},
                            {u"port"_s, 5432},
                            {u"isRunning"_s, false}};
    QTest::newRow("complete") << good << true;
    QJsonObject unknownKind = good;
    // A plausible spelling, but the stored kind must be the exact display name, PostgreSQL.
    unknownKind[u"kind"_s] = u"Postgres"_s;
    QTest::newRow("unknown kind") << unknownKind << false;
    QJsonObject noRunning = good;
    noRunning.remove(u"isRunning"_s);
    QTest::newRow("no isRunning") << noRunning << false;
    QJsonObject fraction = good;
    // JSON has a single number type, so a port of 54.5 can be written down. It must be refused and
    // not rounded to a whole port.
    fraction[u"port"_s] = 54.5;
    QTest::newRow("fractional port") << fraction << false;
    QJsonObject badId = good;
    badId[u"id"_s] = u"not-a-uuid"_s;
    QTest::newRow("bad id") << badId << false;
}

// Tests acceptance only. The values of a decoded record are compared in the test of the fresh
// manager.
void TstDatabaseManager::recordsDecodeOnlyWhenComplete()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, valid);
    QCOMPARE(DatabaseServiceModel::fromJson(object).has_value(), valid);
}

void TstDatabaseManager::stateEmitsOnlyOnChangeAndHidesErrorsWhileRunning()
{
    // The second identical setRunning() must stay silent, which leaves the count at 1; the new
    // port raises it to 2. setRunning() sets the record alone, so no server is needed for this.
    QSignalSpy changed(&manager(), &DatabaseManager::servicesChanged);
    manager().setRunning(DatabaseKind::postgresql, true);
    manager().setRunning(DatabaseKind::postgresql, true);
    QCOMPARE(changed.count(), 1);
    manager().setPort(DatabaseKind::mysql, 3310);
    QCOMPARE(manager().port(DatabaseKind::mysql), 3310);
    QCOMPARE(changed.count(), 2);

    // A stored error is shown only while the kind is stopped.
    manager().toggle(DatabaseKind::redis);
    QVERIFY(manager().errors().value(u"Redis"_s).contains(u"binary not found"_s));
    QVERIFY(manager().errorMessage(DatabaseKind::redis));
    manager().setRunning(DatabaseKind::redis, true);
    QCOMPARE(manager().errorMessage(DatabaseKind::redis), std::nullopt);
    manager().setRunning(DatabaseKind::redis, false);
    QVERIFY(manager().errorMessage(DatabaseKind::redis));
}

// Paths are written as on a real machine and moved under the test's root later; a leading "bin:"
// stands for the application's own bin folder. A row gives the files to create, the kind to look
// up, and either the program expected or a part of the issue text.
void TstDatabaseManager::discoveryFindsProgramsInCandidateOrder_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("notExecutable");
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("expected"); // the program; empty: none
    QTest::addColumn<QString>("issue");    // a part of the issue text; empty: none

    const QString brew = u"/home/linuxbrew/.linuxbrew"_s;
    // The same file serves the next row, where it is accepted for MySQL. A mysqld in Homebrew's
    // MySQL folder must not be offered as MariaDB.
    QTest::newRow("Homebrew MySQL is not MariaDB's")
        << QStringList {brew + u"/opt/mysql/bin/mysqld"_s} << QStringList() << DatabaseKind::mariadb
        << QString() << u"MariaDB binary not found."_s;
    QTest::newRow("Homebrew MySQL")
        << QStringList {brew + u"/opt/mysql/bin/mysqld"_s} << QStringList() << DatabaseKind::mysql
        << brew + u"/opt/mysql/bin/mysqld"_s << QString();
    // The distribution's MariaDB is accepted for the MySQL kind too. With both names present,
    // mariadbd is taken before mysqld.
    QTest::newRow("distribution MariaDB serves MySQL")
        << QStringList {u"/usr/sbin/mariadbd"_s, u"/usr/sbin/mysqld"_s} << QStringList()
        << DatabaseKind::mysql << u"/usr/sbin/mariadbd"_s << QString();
    QTest::newRow("distribution MariaDB serves MariaDB")
        << QStringList {u"/usr/sbin/mariadbd"_s} << QStringList() << DatabaseKind::mariadb
        << u"/usr/sbin/mariadbd"_s << QString();
    // Version 14 is listed and created first, yet 15 is expected, so the choice follows the
    // version and not the order of creation.
    QTest::newRow("newest PostgreSQL first")
        << QStringList {u"/usr/lib/postgresql/14/bin/postgres"_s,
                        u"/usr/lib/postgresql/15/bin/postgres"_s}
        << QStringList() << DatabaseKind::postgresql << u"/usr/lib/postgresql/15/bin/postgres"_s
        << QString();
    QTest::newRow("own copy before the system's")
        << QStringList {u"bin:/redis-server"_s, u"/usr/bin/redis-server"_s} << QStringList()
        << DatabaseKind::redis << u"bin:/redis-server"_s << QString();
    // A program that is there but cannot be run gets its own message with the path after the
    // colon, so the user is not told to install something that already exists.
    QTest::newRow("not executable is named")
        << QStringList() << QStringList {u"/usr/bin/redis-server"_s} << DatabaseKind::redis
        << QString() << u"Redis binary exists but is not executable: "_s;
    QTest::newRow("nothing at all")
        << QStringList() << QStringList() << DatabaseKind::minio << QString()
        << u"MinIO binary not found. Install it from the Databases pane or place the binary in "
           "the Calvora bin directory."_s;
}

void TstDatabaseManager::discoveryFindsProgramsInCandidateOrder()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, notExecutable);
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, expected);
    QFETCH(QString, issue);
    // Cuts off the four characters of "bin:" and adds the rest to the bin folder, so
    // "bin:/redis-server" becomes the redis-server in that folder. Other paths go through root().
    // The expected value passes through it as well, so both sides of the comparison are full
    // paths.
    const auto resolve = [this](const QString &path) {
        return path.startsWith(u"bin:"_s) ? m_bed->bin() + path.mid(4) : root(path);
    };
    for (const QString &path : present)
        placeExecutable(resolve(path));
    for (const QString &path : notExecutable)
        placeExecutable(resolve(path), false);

    // Files have to be in place before this call, as discovery takes stock of what is there. It
    // also has to leave the discovering state when it ends.
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(!manager().isDiscovering());
    if (expected.isEmpty()) {
        QVERIFY(!manager().installedKinds().contains(kind));
        QVERIFY(!manager().binaryPaths().contains(kind));
    } else {
        QVERIFY(manager().installedKinds().contains(kind));
        QCOMPARE(manager().binaryPaths().value(kind), resolve(expected));
    }
    // A row without an issue must leave no entry at all for its kind. This line checks that; the
    // next one is about the text in the rows that do expect an issue.
    QCOMPARE(manager().discoveryIssues().contains(kind), !issue.isEmpty());
    QVERIFY2(manager().discoveryIssues().value(kind).contains(issue),
             qPrintable(manager().discoveryIssues().value(kind)));
}

// Goes from missing to found in one manager. The failed toggle stores the message, and the next
// discovery has to remove it once the program is there; otherwise the pane would go on asking for
// an install that is done.
void TstDatabaseManager::discoveryClearsAMissingProgramErrorOnceFound()
{
    m_bed->useFreePorts();
    manager().toggle(DatabaseKind::typesense);
    QCOMPARE(manager().errors().value(u"Typesense"_s),
             u"Typesense binary not found. Install it from the Databases pane or place the binary "
             "in the Calvora bin directory."_s);
    // A script that does nothing is enough here, since discovery must accept the program without
    // its ever being started by this test.
    placeExecutable(m_bed->bin() + u"/typesense-server"_s);
    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(!manager().errors().contains(u"Typesense"_s));
    QVERIFY(manager().installedKinds().contains(DatabaseKind::typesense));
}

void TstDatabaseManager::aListenerOfAnotherProgramIsNotAService()
{
    // Reverb's port held by something that is no Reverb, Meilisearch's by something that is no
    // Meilisearch: neither is running, inside or outside the application. Another project's
    // Reverb and a Meilisearch run meanwhile, each on a port of its own.
    QTcpServer first;
    QTcpServer second;
    QVERIFY(first.listen(QHostAddress::LocalHost, TestPorts::freePort()));
    QVERIFY(second.listen(QHostAddress::LocalHost, TestPorts::freePort()));
    // The record points at a free port while the other Meilisearch is started, and is then moved
    // to the port of the first plain listener. This way a real Meilisearch process exists, but not
    // on the port the manager has recorded for its own.
    manager().setPort(DatabaseKind::meilisearch, TestPorts::freePort());
    QVERIFY(m_bed->startOwnMeilisearch(m_bed->base() + u"/other-search"_s));
    manager().setPort(DatabaseKind::meilisearch, first.serverPort());
    manager().setPort(DatabaseKind::reverb, second.serverPort());
    QVERIFY(DatabaseManager::isPortInUse(first.serverPort()));

    const QString elsewhere = m_bed->base() + u"/elsewhere"_s;
    QVERIFY(QDir().mkpath(elsewhere));
    // A copy of the fixture's artisan in a folder that is not the manager's chosen project. The
    // process below therefore looks like a Reverb by its command line but belongs to somebody
    // else.
    QVERIFY(TestFiles::write(elsewhere + u"/artisan"_s,
                             TestFiles::read(TestFiles::sourcePath(
                                 u"data/databases/reverb-artisan.php"_s))));
    const quint16 otherPort = TestPorts::freePort();
    QProcess otherReverb;
    otherReverb.start(u"php"_s, {elsewhere + u"/artisan"_s, u"reverb:start"_s,
                                 u"--port=%1"_s.arg(otherPort)});
    QVERIFY(otherReverb.waitForStarted());
    // Waits until the other Reverb really listens. If discovery ran earlier, there would be
    // nothing to mistake for the manager's own server and the test would pass without showing
    // anything.
    QTRY_VERIFY_WITH_TIMEOUT(DatabaseManager::isPortInUse(otherPort), 20000);

    QVERIFY(Waiting::succeeds(manager().discoverServices()));
    QVERIFY(!manager().isRunning(DatabaseKind::meilisearch));
    QVERIFY(!manager().isRunning(DatabaseKind::reverb));
    // Checked besides isRunning(), because a server found outside the application is kept in a
    // separate list and could be wrongly entered there.
    QVERIFY(manager().externallyRunningKinds().isEmpty());
    first.close();
    QVERIFY(!DatabaseManager::isPortInUse(first.serverPort()));
    // Ends the PHP process and waits for it, so that it neither outlives the test nor is still
    // running when its QProcess is destroyed.
    otherReverb.kill();
    otherReverb.waitForFinished();
}

// The same layout as the discovery table, but for the command-line clients, which have their own
// list of candidates.
void TstDatabaseManager::clientPathTakesTheFirstExecutableCandidate_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("notExecutable");
    QTest::addColumn<QString>("expected"); // relative to the root; "bin:" for the app's bin

    QTest::newRow("nothing installed")
        << DatabaseKind::mysql << QStringList() << QStringList() << QString();
    // The mysql name is listed first in the row, but the distribution's mariadb client is
    // expected.
    QTest::newRow("distribution MariaDB client")
        << DatabaseKind::mysql << QStringList {u"/usr/bin/mysql"_s, u"/usr/bin/mariadb"_s}
        << QStringList() << u"/usr/bin/mariadb"_s;
    // In the application's bin folder the client for MariaDB goes by the name mysql, and it is
    // taken before the distribution's mariadb.
    QTest::newRow("own copy first")
        << DatabaseKind::mariadb << QStringList {u"bin:/mysql"_s, u"/usr/bin/mariadb"_s}
        << QStringList() << u"bin:/mysql"_s;
    QTest::newRow("Homebrew before the distribution")
        << DatabaseKind::postgresql
        << QStringList {u"/home/linuxbrew/.linuxbrew/opt/postgresql@15/bin/psql"_s,
                        u"/usr/bin/psql"_s}
        << QStringList() << u"/home/linuxbrew/.linuxbrew/opt/postgresql@15/bin/psql"_s;
    // The file in the bin folder comes first in the search but cannot be run. The search has to go
    // on to the next candidate and not stop there with nothing.
    QTest::newRow("not executable is skipped")
        << DatabaseKind::postgresql << QStringList {u"/usr/bin/psql"_s}
        << QStringList {u"bin:/psql"_s} << u"/usr/bin/psql"_s;
    // A redis-cli is present and still not returned, and neither is the mysql client in the bin
    // folder: a kind without a client must not borrow one from another kind.
    QTest::newRow("Redis has no client")
        << DatabaseKind::redis << QStringList {u"/usr/bin/redis-cli"_s, u"bin:/mysql"_s}
        << QStringList() << QString();
}

void TstDatabaseManager::clientPathTakesTheFirstExecutableCandidate()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QStringList, present);
    QFETCH(QStringList, notExecutable);
    QFETCH(QString, expected);
    auto resolve = [this](const QString &path) {
        return path.startsWith(u"bin:"_s) ? m_bed->bin() + path.mid(4) : root(path);
    };
    for (const QString &path : present)
        placeExecutable(resolve(path));
    for (const QString &path : notExecutable)
        placeExecutable(resolve(path), false);

    // Called without a discovery before it, so the lookup has to go to the files itself.
    const std::optional<QString> found = manager().databaseClientPath(kind);
    if (expected.isEmpty())
        QCOMPARE(found, std::nullopt);
    else
        QCOMPARE(found, resolve(expected));
}

void TstDatabaseManager::snippetsFollowTheRecordPort()
{
    const QString mysql = manager().envSnippet(DatabaseKind::mysql);
    // Compared in full, because the text is meant to be pasted into a project's .env file, where
    // each name and its place count.
    QCOMPARE(mysql,
             u"DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=laravel\n"
             "DB_USERNAME=root\nDB_PASSWORD="_s);
    // Not const, since replace() changes the string in place. Once 3307 is turned into 3306 the
    // two snippets must be equal, which also means that MariaDB's has DB_CONNECTION=mysql.
    QString mariadb = manager().envSnippet(DatabaseKind::mariadb);
    QCOMPARE(mariadb.replace(u"3307"_s, u"3306"_s), mysql);
    QCOMPARE(manager().envSnippet(DatabaseKind::reverb), u"REVERB_SERVER_PORT=8090"_s);

    // A port other than the default shows that the snippet reads the record and not the constant
    // of the kind.
    manager().setPort(DatabaseKind::minio, 9100);
    const QString minio = manager().envSnippet(DatabaseKind::minio);
    QVERIFY(minio.contains(u"AWS_ENDPOINT=http://127.0.0.1:9100\n"_s));
    QVERIFY(minio.startsWith(u"AWS_ACCESS_KEY_ID=objstore42\nAWS_SECRET_ACCESS_KEY="_s));
    // The snippet has to hold the same password the secrets hand out, or a project set up with it
    // could not log in.
    QVERIFY(minio.contains(u"AWS_SECRET_ACCESS_KEY="_s + manager().secrets().minioRootPassword()));
    QVERIFY(manager()
                .envSnippet(DatabaseKind::meilisearch)
                .endsWith(u"MEILISEARCH_KEY="_s + manager().secrets().meilisearchMasterKey()));
    QVERIFY(!manager().envSnippet(DatabaseKind::mysql).endsWith(u'\n'));
}

void TstDatabaseManager::credentialsAndTheirCopyRule()
{
    manager().setPort(DatabaseKind::postgresql, 5433);
    manager().setPort(DatabaseKind::minio, 9100);
    QStringList postgres;
    // Writes each field as label=value and adds a plus sign where it may be copied, so that a
    // single list comparison covers text, order and the copy rule. The password line has no plus:
    // "(empty)" is a notice for the reader and not a value to paste.
    for (const DatabaseCredential &field : manager().credentials(DatabaseKind::postgresql))
        postgres << field.label + u'=' + field.value + (field.isCopyable() ? u"+"_s : u""_s);
    QCOMPARE(postgres, (QStringList {u"Host=127.0.0.1:5433+"_s, u"User=postgres+"_s,
                                     u"Database=postgres+"_s, u"Password=(empty)"_s}));
    QStringList minio;
    // Here the star marks a secret field. The console address is derived from the changed port, so
    // 9100 leads to 9101 in the third line.
    for (const DatabaseCredential &field : manager().credentials(DatabaseKind::minio))
        minio << field.label + (field.isSecret ? u"*"_s : u""_s) + u'=' + field.value;
    QCOMPARE(minio.at(2), u"Console Web UI=http://127.0.0.1:9101"_s);
    QCOMPARE(minio.at(3), u"S3 API Port=9100"_s);
    // Takes the part before the first equals sign. The password after it is different in each run
    // and cannot be compared with a fixed text.
    QCOMPARE(minio.at(1).section(u'=', 0, 0), u"Password / Secret Key*"_s);
    // The last field of these two must not offer a copy button either.
    for (DatabaseKind kind : {DatabaseKind::redis, DatabaseKind::reverb}) {
        const QList<DatabaseCredential> fields = manager().credentials(kind);
        QVERIFY(!fields.last().isCopyable());
    }
}

void TstDatabaseManager::keysAreRandomPrivateAndStable()
{
    // Asking for the key is enough to create it and its file. The later call has to return the
    // same text, because a server already started with the key would refuse clients that use a new
    // one.
    const QString key = manager().secrets().typesenseApiKey();
    QCOMPARE(key.size(), 24);
    QVERIFY(QRegularExpression(u"^[A-Za-z0-9]{24}$"_s).match(key).hasMatch());
    QVERIFY(key != manager().secrets().meilisearchMasterKey());
    QVERIFY(key != u"tsdev-k7p2q"_s);
    QCOMPARE(manager().secrets().typesenseApiKey(), key);
    const QString file = m_bed->config().configDir() + u"/database-keys.json"_s;
    // Only the owner may read or write the file, since it holds the keys in a form that can be
    // read back.
    QCOMPARE(TestFiles::mode(file), QFile::ReadOwner | QFile::WriteOwner);
    // Another manager on the same folder starts its servers with the same keys.
    DatabaseSecrets again(file, m_bed->dataDirectory(DatabaseKind::minio));
    QCOMPARE(again.typesenseApiKey(), key);
    QVERIFY(DatabaseSecrets::randomKey() != DatabaseSecrets::randomKey());
    // So does the database browser's reading login, under the same name.
    const QString id = manager().secrets().readingLoginId();
    QVERIFY(QRegularExpression(u"^[a-z0-9]{6}$"_s).match(id).hasMatch());
    QCOMPARE(again.readingLoginId(), id);
}

void TstDatabaseManager::anOldMinioFolderKeepsItsPassword()
{
    // MinIO keeps its root credentials in its folder: one made with the old password needs it.
    const QString folder = m_bed->dataDirectory(DatabaseKind::minio);
    // This folder inside the data directory is the sign that MinIO has been set up there before.
    // The password is asked for only after it exists, so the decision sees an old installation.
    QVERIFY(QDir().mkpath(folder + u"/.minio.sys"_s));
    QCOMPARE(manager().secrets().minioRootPassword(), u"objstore42"_s);
    // Both steps are needed before asking again. Without forgetting, the remembered password would
    // be returned; without removing the folder, the old one would be chosen again. Only then does
    // a random key of 24 characters appear.
    manager().secrets().forgetMinioPassword();
    QVERIFY(QDir(folder).removeRecursively());
    const QString fresh = manager().secrets().minioRootPassword();
    QVERIFY(fresh != u"objstore42"_s);
    QCOMPARE(fresh.size(), 24);
}

// The target is a link to open or, for Reverb, a text to copy. MinIO's row shows the derived
// console port: the record says 9000 and the link goes to 9001.
void TstDatabaseManager::externalActionsPerKind_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("target");

    QTest::newRow("mysql") << DatabaseKind::mysql << qint64(3306) << u"Open in TablePlus"_s
                           << u"tableplus://?host=127.0.0.1&port=3306&user=root"_s;
    QTest::newRow("postgresql") << DatabaseKind::postgresql << qint64(5432)
                                << u"Open in Postico"_s
                                << u"postico://127.0.0.1:5432/postgres?user=postgres"_s;
    QTest::newRow("redis") << DatabaseKind::redis << qint64(6379) << u"Open in RedisInsight"_s
                           << u"redisinsight://127.0.0.1:6379"_s;
    QTest::newRow("minio console") << DatabaseKind::minio << qint64(9000)
                                   << u"Open MinIO Console"_s << u"http://127.0.0.1:9001"_s;
    QTest::newRow("reverb") << DatabaseKind::reverb << qint64(8090) << u"Copy Reverb Endpoint"_s
                            << u"ws://127.0.0.1:8090"_s;
}

void TstDatabaseManager::externalActionsPerKind()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(qint64, port);
    QFETCH(QString, title);
    QFETCH(QString, target);
    const DatabaseExternalAction action = DatabaseManager::externalAction(kind, port);
    QCOMPARE(action.title(), title);
    // The action is a variant. A copy action is compared by its text and otherwise a link is
    // expected; std::get throws if the action holds something else, so a wrong type cannot pass
    // unnoticed.
    if (const auto *copy = std::get_if<DatabaseExternalAction::CopyValue>(&action.action))
        QCOMPARE(copy->value, target);
    else
        QCOMPARE(std::get<DatabaseExternalAction::OpenUrl>(action.action).url.toString(), target);
}

// Walks through the outcomes in turn by changing what the fake desktop has and accepts: copied, no
// client, link refused, link opened, clipboard refused. The steps share one desktop, so a setting
// stays in force until a later step changes it.
void TstDatabaseManager::handOffReportsEachOutcomeInOneToast()
{
    FakeDesktop &desktop = m_bed->desktop();
    // Joins title and message of the newest toast. It needs at least one toast to be showing, so
    // call it after an action.
    const auto lastToast = [this]() -> QString {
        const AppToast toast = m_bed->presenter().activeToasts().constLast();
        return toast.title + u" | "_s + toast.message;
    };
    manager().performExternalAction(DatabaseKind::reverb);
    QCOMPARE(desktop.clipboard, u"ws://127.0.0.1:8090"_s);
    QCOMPARE(lastToast(),
             u"Copy Reverb Endpoint | Copied WebSocket base endpoint: ws://127.0.0.1:8090"_s);

    // No handler is registered for the tableplus scheme, so the link must not even be tried; the
    // list of opened links stays empty.
    manager().performExternalAction(DatabaseKind::mysql);
    QCOMPARE(lastToast(),
             u"TablePlus Not Found | Install TablePlus, then retry Open in TablePlus."_s);
    QVERIFY(desktop.opened.isEmpty());

    // Now a handler exists but the desktop refuses the link, which is a different failure with a
    // different text. The title puts "Could Not Open" before the action's own title, and that is
    // why "Open" appears twice.
    desktop.handlers.insert(u"postico"_s, u"postico.desktop"_s);
    desktop.acceptsOpen = false;
    manager().performExternalAction(DatabaseKind::postgresql);
    QCOMPARE(lastToast(),
             u"Could Not Open Open in Postico | Linux did not accept the postico URL. Verify that "
             "the required application is installed."_s);

    desktop.acceptsOpen = true;
    // The only handler registered is the one for postico, yet the console's http link is opened: a
    // web address does not need a client to be found first.
    manager().performExternalAction(DatabaseKind::minio);
    QCOMPARE(desktop.opened.constLast(), QUrl(u"http://127.0.0.1:9001"_s));
    QCOMPARE(lastToast(), u"Open MinIO Console | Opened http://127.0.0.1:9001"_s);

    desktop.acceptsClipboard = false;
    manager().performExternalAction(DatabaseKind::reverb);
    QCOMPARE(lastToast(), u"Could Not Copy Connection | The WebSocket base endpoint could not be "
                          "written to the clipboard."_s);
}

// Uses the real LinuxDesktop with a made-up desktop setup, and so covers what the fake desktop
// leaves out: finding the handler of a scheme and passing the link on unharmed.
void TstDatabaseManager::desktopEntriesAnswerForTheirScheme()
{
    // A desktop entry stands for the client: it writes down the link it was handed.
    const QString data = m_bed->base() + u"/xdg-data"_s;
    const QString config = m_bed->base() + u"/xdg-config"_s;
    const QString received = m_bed->base() + u"/received.txt"_s;
    // Appends its first argument and a line break to the file, so the test can see exactly what
    // was handed over, including the & characters that a shell would treat specially if the link
    // were not quoted.
    QVERIFY(DatabaseTestbed::placeScript(m_bed->base() + u"/recorder"_s,
                                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.toUtf8()
                                             + "'\n"));
    QVERIFY(QDir().mkpath(data + u"/applications"_s));
    QVERIFY(QDir().mkpath(config));
    // The desktop replaces %u in the Exec line with the link. The MimeType line declares the
    // scheme, and mimeapps.list below makes this entry the default for it.
    QVERIFY(TestFiles::write(data + u"/applications/fake-tableplus.desktop"_s,
                             "[Desktop Entry]\nType=Application\nName=Fake TablePlus\nExec="
                                 + (m_bed->base() + u"/recorder"_s).toUtf8()
                                 + " %u\nMimeType=x-scheme-handler/tableplus;\n"));
    QVERIFY(TestFiles::write(config + u"/mimeapps.list"_s,
                             "[Default Applications]\n"
                             "x-scheme-handler/tableplus=fake-tableplus.desktop\n"));
    // Set before LinuxDesktop is created, so its lookups see the test's folders. The two DIRS
    // variables name folders that do not exist, which keeps the machine's own entries out; a
    // client installed there could otherwise answer for postico.
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (m_bed->base() + u"/no-system-data"_s).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", (m_bed->base() + u"/no-system-config"_s).toLocal8Bit());
    // A desktop session: without a display the opener would look for a text browser instead.
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    qputenv("DISPLAY", ":99");
    // A browser named in the environment could be picked for the link instead of the desktop
    // entry.
    qunsetenv("BROWSER");

    LinuxDesktop desktop;
    QCOMPARE(desktop.defaultHandler(u"tableplus"_s), u"fake-tableplus.desktop"_s);
    QCOMPARE(desktop.defaultHandler(u"postico"_s), std::nullopt);
    // A scheme cannot contain a space. Such a name must give no handler.
    QCOMPARE(desktop.defaultHandler(u"bad scheme"_s), std::nullopt);
    const DatabaseExternalAction action = DatabaseManager::externalAction(DatabaseKind::mysql, 3306);
    QVERIFY(desktop.openUrl(std::get<DatabaseExternalAction::OpenUrl>(action.action).url));
    // The link is passed on by another process, so the file may appear some time after openUrl()
    // has returned.
    QTRY_COMPARE_WITH_TIMEOUT(TestFiles::read(received),
                              QByteArray("tableplus://?host=127.0.0.1&port=3306&user=root\n"),
                              15000);
}

// Lists how a formula name is translated for each package manager, and the command shown to the
// user. An empty package means the route does not carry that formula, and then there is no command
// either.
void TstDatabaseManager::packageRouteTables_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("package"); // empty: none
    QTest::addColumn<QString>("command");

    // Under apt both the plain and the versioned MySQL formula lead to mariadb-server.
    QTest::newRow("apt mysql") << u"apt"_s << u"mysql"_s << u"mariadb-server"_s
                               << u"sudo apt-get install -y mariadb-server"_s;
    QTest::newRow("apt mysql@8.0") << u"apt"_s << u"mysql@8.0"_s << u"mariadb-server"_s
                                   << u"sudo apt-get install -y mariadb-server"_s;
    // For PostgreSQL apt keeps the version and writes it as postgresql-15, while the dnf row for
    // postgresql@16 drops it and uses postgresql-server.
    QTest::newRow("apt postgresql@15") << u"apt"_s << u"postgresql@15"_s << u"postgresql-15"_s
                                       << u"sudo apt-get install -y postgresql-15"_s;
    QTest::newRow("apt redis") << u"apt"_s << u"redis"_s << u"redis-server"_s
                               << u"sudo apt-get install -y redis-server"_s;
    QTest::newRow("apt minio") << u"apt"_s << u"minio"_s << QString() << QString();
    QTest::newRow("dnf postgresql@16") << u"dnf"_s << u"postgresql@16"_s << u"postgresql-server"_s
                                       << u"sudo dnf install -y postgresql-server"_s;
    QTest::newRow("dnf redis") << u"dnf"_s << u"redis"_s << u"redis"_s
                               << u"sudo dnf install -y redis"_s;
    QTest::newRow("Homebrew formula as it is")
        << u"Homebrew"_s << u"mysql@8.0"_s << u"mysql@8.0"_s << u"brew install mysql@8.0"_s;
}

void TstDatabaseManager::packageRouteTables()
{
    QFETCH(QString, route);
    QFETCH(QString, formula);
    QFETCH(QString, package);
    QFETCH(QString, command);
    // The program is a placeholder and is not run. The translation depends on the route's name,
    // which is what the row varies.
    manager().setPackageRoute({route, {u"/usr/bin/true"_s}, {}, {}});
    QCOMPARE(manager().packageFor(formula).value_or(QString()), package);
    QCOMPARE(manager().manualInstallCommand(formula), command);
}

void TstDatabaseManager::aptOffersOnlyTheVersionsItCarries()
{
    // What the distribution's package index says about the versioned PostgreSQL packages.
    QVERIFY(DatabaseTestbed::placeScript(
        root(u"/usr/bin/apt-cache"_s),
        "#!/bin/sh\necho 'N: Unable to locate package postgresql-16' >&2\n"
        "printf 'postgresql-15:\\n  Installed: (none)\\n  Candidate: 15.18-0+deb12u1\\n"
        "  Version table:\\npostgresql-14:\\n  Installed: (none)\\n  Candidate: (none)\\n'\n"));
    manager().setPackageRoute({u"apt"_s, {root(u"/usr/bin/apt-get"_s)}, {}, {}});
    // The answers have to be in before the options are read, because this is where the package
    // index is asked.
    QVERIFY(Waiting::succeeds(manager().refreshPackageAvailability()));
    const auto options = manager().formulaOptions();
    QCOMPARE(options.value(DatabaseKind::postgresql),
             (QList<QPair<QString, QString>> {{u"postgresql@15"_s, u"postgresql-15 (Default)"_s}}));
    QCOMPARE(options.value(DatabaseKind::mysql),
             (QList<QPair<QString, QString>> {{u"mysql"_s, u"mariadb-server (Default)"_s}}));
    // The default follows what can be installed: 15 here, although the same call gives 16 under
    // Homebrew further down. MinIO has no apt package, so its formula name comes back as it is.
    QCOMPARE(manager().effectiveDefaultFormula(DatabaseKind::postgresql), u"postgresql@15"_s);
    QCOMPARE(manager().effectiveDefaultFormula(DatabaseKind::minio), u"minio"_s);

    // With Homebrew the choices do not depend on the apt answers gathered before. MySQL gets
    // three, and the third of them is MariaDB.
    manager().setPackageRoute({u"Homebrew"_s, {root(u"/brew"_s)}, {}, {}});
    QCOMPARE(manager().formulaOptions().value(DatabaseKind::mysql).size(), 3);
    QCOMPARE(manager().formulaOptions().value(DatabaseKind::mysql).at(2),
             (QPair<QString, QString> {u"mariadb"_s, u"MariaDB 11.4"_s}));
    QCOMPARE(manager().effectiveDefaultFormula(DatabaseKind::postgresql), u"postgresql@16"_s);
}

// Adds the pieces one at a time. The command begins with pkexec, which asks for the password, and
// then names apt-get; the route counts as available only when both can be found. An empty command
// is not available at all.
void TstDatabaseManager::routeNeedsItsPromptAndItsProgram()
{
    const QString aptGet = root(u"/usr/bin/apt-get"_s);
    const QString pkexec = root(u"/usr/bin/pkexec"_s);
    manager().setPackageRoute({u"apt"_s, {pkexec, aptGet, u"install"_s, u"-y"_s}, {}, {}});
    QVERIFY(!manager().isPackageRouteAvailable());
    placeExecutable(aptGet);
    QVERIFY(!manager().isPackageRouteAvailable());
    placeExecutable(pkexec);
    QVERIFY(manager().isPackageRouteAvailable());
    manager().setPackageRoute({u"apt"_s, {}, {}, {}});
    QVERIFY(!manager().isPackageRouteAvailable());
}

// Real-looking messages for three ways in which a program fails to load its libraries: a missing
// file, a missing symbol and a C library that is too old. The port message is the counterexample,
// so that an ordinary start failure is not taken for a library problem.
void TstDatabaseManager::libraryProblemsAreRecognised_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("library");
    QTest::newRow("loader") << u"mysqld: error while loading shared libraries: libicuuc.so.72: "
                               "cannot open shared object file: No such file or directory"_s
                            << true;
    QTest::newRow("symbol") << u"postgres: symbol lookup error: undefined symbol: ssl_x"_s << true;
    QTest::newRow("glibc") << u"/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found"_s
                           << true;
    QTest::newRow("port") << u"Redis cannot start: port 6379 on 127.0.0.1 is already in use."_s
                          << false;
}

void TstDatabaseManager::libraryProblemsAreRecognised()
{
    QFETCH(QString, text);
    QFETCH(bool, library);
    QCOMPARE(DatabaseManager::isLibraryLoadFailure(text), library);
}

// Needs no display, as it runs with a QCoreApplication. The included moc file belongs to the class
// defined in this source file.
QTEST_GUILESS_MAIN(TstDatabaseManager)
#include "tst_databasemanager.moc"
