// SPDX-License-Identifier: GPL-3.0-or-later
// A restart of the application while the distribution's MariaDB, PostgreSQL and Redis that it
// started run on: they were left running at the last quit on purpose, and the next start takes
// them over instead of reporting their ports as held by another application.
#include "childprocess.h"
#include "databases/databasetestbed.h"
#include "servicestack.h"
#include "testenvironment.h"

#include "databases/serverprocess.h"

#include <QDir>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int serverStartMs = 90000;

// Ends whatever still runs in or on these folders when the test ends, however it ends: the
// servers must not outlive their folders.
struct ServersInFolders
{
    QStringList folders;
    ~ServersInFolders() { killProcessesIn(folders); }
};

} // namespace

class TstOwnServersRestart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theNextStartAdoptsTheServersLeftRunning();
};

void TstOwnServersRestart::theNextStartAdoptsTheServersLeftRunning()
{
    for (const QString &program :
         {u"/usr/sbin/mariadbd"_s, u"/usr/bin/mariadb-install-db"_s,
          u"/usr/lib/postgresql/15/bin/postgres"_s, u"/usr/lib/postgresql/15/bin/initdb"_s,
          u"/usr/bin/redis-server"_s}) {
        if (!requireProgram(program))
            QSKIP(qPrintable(program + u" is not installed on this machine"_s));
    }
    const QList<DatabaseKind> kinds
        = {DatabaseKind::mariadb, DatabaseKind::postgresql, DatabaseKind::redis};
    ServiceStack stack;
    // As root, PostgreSQL runs as its own user, which must enter this folder too.
    QTemporaryDir shared(TestFiles::sharedTempPath() + u"/calvora-shared-XXXXXX"_s);
    QVERIFY(QFile::setPermissions(shared.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ExeGroup | QFile::ExeOther));
    const ServersInFolders cleanup {{stack.app.base(), shared.path()}};

    // The run before this one starts the three servers and quits, leaving them running.
    QMap<DatabaseKind, quint16> ports;
    {
        BinaryManager programs(stack.app.store());
        FakeDesktop desktop;
        DatabaseManager earlierRun(DatabaseManager::Collaborators {stack.app.store(), programs,
                                                                   stack.downloads, stack.defaults,
                                                                   desktop, stack.presenter});
        earlierRun.setSharedDataRoot(shared.path());
        // All ports are found before the first server starts: a program started from another
        // thread holds a copy of a port's probe socket from its fork until its exec, which on a
        // loaded machine is long enough for the next server to find its port taken.
        for (DatabaseKind kind : kinds)
            ports.insert(kind, TestPorts::freePort());
        for (DatabaseKind kind : kinds) {
            earlierRun.setPort(kind, ports.value(kind));
            earlierRun.toggle(kind);
        }
        for (DatabaseKind kind : kinds) {
            const QString name = DatabaseKinds::displayName(kind);
            QTRY_VERIFY2_WITH_TIMEOUT(earlierRun.isRunning(kind)
                                          || earlierRun.errors().contains(name),
                                      qPrintable(name), serverStartMs);
            // The server's whole reason: a check's message is cut at a thousand characters.
            if (!earlierRun.isRunning(kind))
                QFAIL(qPrintable(name + u": "_s + earlierRun.errors().value(name)));
        }
    }
    // The application folder stayed private all the same.
    QCOMPARE(TestFiles::mode(stack.app.store().appSupportDir()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The next run checks their ports as it checks the ports of the stack's own programs.
    QList<std::pair<int, QString>> checked;
    for (DatabaseKind kind : kinds) {
        stack.databases.setPort(kind, ports.value(kind));
        checked.append({ports.value(kind), DatabaseKinds::displayName(kind)});
    }
    stack.databases.setSharedDataRoot(shared.path());
    // The earlier run was this test process, so its servers are this process's children, as
    // they are not after a real restart: the process itself does not vouch for them here.
    stack.portCheck = [checked](const AppConfig &, int,
                                const std::function<QSet<qint64>()> &ownPids) {
        QSet<qint64> own = ownPids();
        own.remove(QCoreApplication::applicationPid());
        QList<PortConflict> conflicts;
        for (const auto &[port, name] : checked) {
            if (const std::optional<PortConflict> conflict
                = PortConflictDetector::checkExcept(port, name, own))
                conflicts.append(*conflict);
        }
        return conflicts;
    };
    // Held as they are, the ports would be conflicts if the servers were somebody else's.
    QCOMPARE(stack.portCheck(stack.config(), 0, [] { return QSet<qint64>(); }).size(),
             kinds.size());

    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    QVERIFY2(stack.systemLog().contains(u"No port conflicts found."_s),
             qPrintable(stack.systemLog().join(u'\n')));
    for (const QString &title : stack.notifier.titles())
        QVERIFY2(!title.startsWith(u"Calvora Port Conflict"_s), qPrintable(title));

    // The servers are this run's own: watched, running, and no card calls them external.
    for (DatabaseKind kind : kinds) {
        QTRY_VERIFY_WITH_TIMEOUT(stack.databases.process(kind), 10000);
        QVERIFY(stack.databases.process(kind)->isAdopted());
        QVERIFY(stack.databases.isRunning(kind));
        QVERIFY(!stack.databases.externallyRunningKinds().contains(kind));
    }

    // Stop All ends them.
    manager.stopAll();
    for (DatabaseKind kind : kinds)
        QTRY_VERIFY_WITH_TIMEOUT(!DatabaseManager::isPortInUse(ports.value(kind)), 30000);
}

QTEST_GUILESS_MAIN(TstOwnServersRestart)
#include "tst_ownserversrestart.moc"
