// SPDX-License-Identifier: GPL-3.0-or-later
// The service records, the client lookup and the discovery of servers already listening.
#include "testenvironment.h"

#include "core/configstore.h"
#include "databases/databasemanager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

using namespace Qt::StringLiterals;

class TstDatabaseManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void freshManagerListsEveryKindWithItsDefaultPort();
    void runningAndPortFollowTheRecords();
    void clientPathTakesTheFirstExecutableCandidate_data();
    void clientPathTakesTheFirstExecutableCandidate();
    void portInUse();
    void discoveryNeedsTheServerProgramOnThePort();

private:
    QString root(const QString &path) const { return m_app->path(u"root"_s) + path; }
    void placeExecutable(const QString &path, bool executable = true);

    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<DatabaseManager> m_manager;
};

void TstDatabaseManager::init()
{
    m_app = std::make_unique<TempAppSupport>();
    QVERIFY(m_app->isValid());
    QVERIFY(QDir().mkpath(m_app->path(u"root"_s)));
    m_manager = std::make_unique<DatabaseManager>(m_app->store(), m_app->path(u"root"_s));
}

void TstDatabaseManager::cleanup()
{
    m_manager.reset();
    m_app.reset();
}

void TstDatabaseManager::placeExecutable(const QString &path, bool executable)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(TestFiles::write(path, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(
        path, executable ? TestFiles::mode0755 : QFile::ReadOwner | QFile::WriteOwner));
}

void TstDatabaseManager::freshManagerListsEveryKindWithItsDefaultPort()
{
    const QList<DatabaseServiceModel> services = m_manager->services();
    QStringList listed;
    for (const DatabaseServiceModel &service : services) {
        listed << DatabaseKinds::displayName(service.kind) + u' ' + QString::number(service.port);
        QVERIFY(!service.isRunning);
        QVERIFY(!service.id.isNull());
    }
    QCOMPARE(listed,
             (QStringList {u"MySQL 3306"_s, u"PostgreSQL 5432"_s, u"Redis 6379"_s,
                           u"MariaDB 3307"_s, u"Typesense 8108"_s, u"Meilisearch 7700"_s,
                           u"MinIO 9000"_s, u"Reverb 8080"_s}));
    QVERIFY(services.at(0).id != services.at(1).id);
    // Nothing to end: no server was started by this manager.
    m_manager->stopAllProcesses();
}

void TstDatabaseManager::runningAndPortFollowTheRecords()
{
    QSignalSpy changed(m_manager.get(), &DatabaseManager::servicesChanged);
    m_manager->setRunning(DatabaseKind::postgresql, true);
    m_manager->setRunning(DatabaseKind::postgresql, true);
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_manager->isRunning(DatabaseKind::postgresql));
    QVERIFY(!m_manager->isRunning(DatabaseKind::mysql));

    m_manager->setPort(DatabaseKind::mysql, 3310);
    QCOMPARE(m_manager->port(DatabaseKind::mysql), 3310);
    QCOMPARE(m_manager->services().at(0).port, 3310);
    QCOMPARE(changed.count(), 2);
}

void TstDatabaseManager::clientPathTakesTheFirstExecutableCandidate_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("notExecutable");
    QTest::addColumn<QString>("expected"); // relative to the root; "bin:" for the app's bin

    QTest::newRow("nothing installed")
        << DatabaseKind::mysql << QStringList() << QStringList() << QString();
    QTest::newRow("distribution MariaDB client")
        << DatabaseKind::mysql << QStringList {u"/usr/bin/mysql"_s, u"/usr/bin/mariadb"_s}
        << QStringList() << u"/usr/bin/mariadb"_s;
    QTest::newRow("own copy first")
        << DatabaseKind::mariadb << QStringList {u"bin:/mysql"_s, u"/usr/bin/mariadb"_s}
        << QStringList() << u"bin:/mysql"_s;
    QTest::newRow("Homebrew before the distribution")
        << DatabaseKind::postgresql
        << QStringList {u"/home/linuxbrew/.linuxbrew/opt/postgresql@15/bin/psql"_s,
                        u"/usr/bin/psql"_s}
        << QStringList() << u"/home/linuxbrew/.linuxbrew/opt/postgresql@15/bin/psql"_s;
    QTest::newRow("not executable is skipped")
        << DatabaseKind::postgresql << QStringList {u"/usr/bin/psql"_s}
        << QStringList {u"bin:/psql"_s} << u"/usr/bin/psql"_s;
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
    const QString bin = m_app->store().binaryDir();
    auto resolve = [&](const QString &path) {
        return path.startsWith(u"bin:"_s) ? bin + path.mid(4) : root(path);
    };
    for (const QString &path : present)
        placeExecutable(resolve(path));
    for (const QString &path : notExecutable)
        placeExecutable(resolve(path), false);

    const std::optional<QString> found = m_manager->databaseClientPath(kind);
    if (expected.isEmpty())
        QCOMPARE(found, std::nullopt);
    else
        QCOMPARE(found, resolve(expected));
}

void TstDatabaseManager::portInUse()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QVERIFY(DatabaseManager::isPortInUse(listener.serverPort()));
    const quint16 port = listener.serverPort();
    listener.close();
    QVERIFY(!DatabaseManager::isPortInUse(port));
}

void TstDatabaseManager::discoveryNeedsTheServerProgramOnThePort()
{
    // A listener that is no Meilisearch server does not make Meilisearch running. (Not MySQL:
    // the database tests may run a real server beside this one.)
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    m_manager->setPort(DatabaseKind::meilisearch, listener.serverPort());
    m_manager->setRunning(DatabaseKind::redis, true);
    QCoro::waitFor(m_manager->discoverServices());
    QVERIFY(!m_manager->isRunning(DatabaseKind::meilisearch));
    // A service the launcher marked running stays so.
    QVERIFY(m_manager->isRunning(DatabaseKind::redis));

    QCOMPARE(DatabaseManager::processPattern(DatabaseKind::mariadb),
             u"(^|/)(mysqld|mariadbd)( |$)"_s);
}

QTEST_GUILESS_MAIN(TstDatabaseManager)
#include "tst_databasemanager.moc"
