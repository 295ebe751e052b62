// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "projects/sessiontexts.h"
#include "provisioning/nodemanager.h"
#include "services/servicestack.h"

#include <QDir>
#include <QDirIterator>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

// A session over the real stack: nginx and PHP-FPM 8.2 on free high ports, the workers under the
// real PHP and Node.js, a fixture project whose artisan and vite.js play their parts.
class TstProjectSessionStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAndStopsEveryWorker();
    void aHeldPortNamesItsProcess();

private:
    QString copyProject(ServiceStack &stack, const QString &name, int vitePort, int reverbPort);
    std::unique_ptr<ProjectSessionManager> sessionsFor(ServiceStack &stack);

    // Shared by the session managers the tests create, which hold a reference to it and are
    // destroyed at the end of each test, before this object.
    ProjectWorkerManager m_workers;
    // A member rather than a local of sessionsFor, because the services handed to the session
    // manager refer to it after that function has returned.
    std::unique_ptr<NodeManager> m_nodes;
};

// Copies the fixture into the stack's sites folder, where it is found as a site under its folder
// name, and gives it ports of its own through .env.
QString TstProjectSessionStack::copyProject(ServiceStack &stack, const QString &name, int vitePort,
                                            int reverbPort)
{
    const QString source = TestFiles::sourcePath(u"data/projects/stackproject"_s);
    const QString target = stack.sitesDir() + u'/' + name;
    // Without QDir::Hidden the dot files would be left out. Only files are listed, so an empty
    // folder of the fixture is not carried over.
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path below the source is kept: a/b in the fixture becomes a/b in the target, with
        // the parent folder created first because QFile::copy does not create it.
        const QString copy = target + u'/' + QDir(source).relativeFilePath(file);
        QDir().mkpath(QFileInfo(copy).path());
        QFile::copy(file, copy);
    }
    // With a real Vite installed somewhere (npm install vite), the session runs that one.
    const QString realModules = qEnvironmentVariable("CALVORA_TEST_VITE_MODULES");
    if (!realModules.isEmpty()) {
        // A link cannot be created where a folder already exists, so the fixture's copy has to go
        // first.
        QDir(target + u"/node_modules"_s).removeRecursively();
        QFile::link(realModules, target + u"/node_modules"_s);
    }
    // Written after the copying, so these ports apply even if the fixture brings its own .env.
    TestFiles::write(target + u"/.env"_s,
                     u"VITE_PORT=%1\nREVERB_SERVER_PORT=%2\n"_s.arg(vitePort).arg(reverbPort)
                         .toUtf8());
    return target;
}

std::unique_ptr<ProjectSessionManager> TstProjectSessionStack::sessionsFor(ServiceStack &stack)
{
    // The manager's own first detection finishes before the test names the runtime it uses.
    m_nodes = std::make_unique<NodeManager>(stack.app.store(), stack.defaults, stack.presenter);
    // Lets a detection that is queued in the event loop begin, so that the wait below does not
    // pass before it has started.
    QCoreApplication::processEvents();
    // A timeout only prints a warning and the test goes on.
    if (!QTest::qWaitFor([this] { return !m_nodes->isScanning(); }, 30000))
        qWarning("Node.js detection is still running");
    // Has to follow the wait, since a detection that finished later could replace this entry.
    m_nodes->setInstalledVersions(
        {NodeVersion {u"20.0.0"_s, true, true, u"/usr/bin/node"_s, NodeVersionSource::system}});
    auto sessions = std::make_unique<ProjectSessionManager>(
        m_workers, ProjectSessionServices::from(stack.binary, stack.fpm, stack.nginx,
                                                stack.databases, stack.app.store(), *m_nodes));
    // The callbacks keep a plain pointer, so the stack must outlive the returned sessions. Both
    // tests ensure this by declaring the stack first.
    ServiceManager *manager = stack.manager.get();
    sessions->setSharedServices([manager] { manager->startAll(); },
                                [manager] { return manager->isProvisioning(); },
                                [manager] { return manager->provisioningError(); },
                                [](const QString &) { return QStringList(); });
    return sessions;
}

void TstProjectSessionStack::startsAndStopsEveryWorker()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s) || !requireProgram(u"/usr/bin/node"_s))
        QSKIP("PHP 8.2 or Node.js is not installed");
    ServiceStack stack;
    const int vitePort = freeLoopbackPort();
    const int reverbPort = freeLoopbackPort();
    // The project is in place before the stack starts, and its ports were chosen free, so the plan
    // does not use the defaults.
    const QString folder = copyProject(stack, u"shop"_s, vitePort, reverbPort);
    stack.start();
    // Sites are found asynchronously after the start, so the test polls for the name before it
    // copies the entry.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(stack.sites->sites().begin(), stack.sites->sites().end(),
                    [](const Site &site) { return site.name == u"shop"_s; }),
        20000);
    Site site;
    for (const Site &candidate : stack.sites->sites())
        if (candidate.name == u"shop"_s)
            site = candidate;

    const auto sessions = sessionsFor(stack);
    QStringList statuses;
    connect(sessions.get(), &ProjectSessionManager::statusTextsChanged, this, [&] {
        const QString text = sessions->statusText(site.id);
        if (statuses.isEmpty() || statuses.last() != text)
            statuses.append(text);
    });
    sessions->start(site, {true, true, true, true});
    QTRY_VERIFY_WITH_TIMEOUT(!sessions->startingProjects().contains(site.id), 120000);
    // Comparing the whole list also rules out any error text shown in between.
    QCOMPARE(statuses,
             (QStringList {u"Checking project requirements\u2026"_s,
                           u"Starting shared web services\u2026"_s,
                           u"Checking worker startup\u2026"_s, SessionTexts::started}));
    const QList<ProjectWorker> workers = m_workers.workers(site.id);
    QCOMPARE(workers.size(), 4);
    // The port in this line proves that the value from .env reached the Vite worker, which is
    // first in the list.
    const QString local = u"\u279c  Local:   http://127.0.0.1:%1/"_s.arg(vitePort);
    QTRY_VERIFY(m_workers.workers(site.id).at(0).logs.join(u'\n').contains(local));
    // The first output line is particular to the fixture's vite.js, so it is not checked when a
    // real Vite is used.
    if (qEnvironmentVariableIsEmpty("CALVORA_TEST_VITE_MODULES"))
        QCOMPARE(m_workers.workers(site.id).at(0).logs.first(), u"\u256d\u2500\u2500\u2500\u256e"_s);
    // PHP separates the entries of PHP_INI_SCAN_DIR with a colon on Linux. The queue worker must
    // get the same directories that the FPM side names for 8.2.
    const QString scanDirectories = stack.fpm.scanDirectories(PhpVersion(8, 2), false).join(u':');
    QTRY_COMPARE(m_workers.workers(site.id).at(1).logs,
                 QStringList {u"queue:work ready, PHP_INI_SCAN_DIR="_s + scanDirectories});

    // The site answers through nginx meanwhile.
    const ChildRun page = runChild(
        u"/usr/bin/curl"_s,
        {u"-s"_s, u"-H"_s, u"Host: shop.test"_s,
         u"http://127.0.0.1:%1/"_s.arg(stack.config().nginxPort)});
    QCOMPARE(page.stdOut, QByteArray("served by the session"));

    // Quitting ends every worker and whatever they started.
    sessions->forceStopAllWorkers();
    // pgrep -f searches whole command lines for the project folder and exits with a non-zero code
    // when nothing matches, so this also covers children the worker list does not know.
    QTRY_VERIFY_WITH_TIMEOUT(
        runChild(u"/usr/bin/pgrep"_s, {u"-f"_s, folder}).exitCode != 0, 5000);
    // Checked separately because an exit code is recorded through the event loop, possibly after
    // the process has gone.
    const auto allEnded = [&] {
        const QList<ProjectWorker> list = m_workers.workers(site.id);
        return std::all_of(list.begin(), list.end(),
                           [](const ProjectWorker &worker) { return worker.exitCode.has_value(); });
    };
    QTRY_VERIFY(allEnded());
}

void TstProjectSessionStack::aHeldPortNamesItsProcess()
{
    ServiceStack stack;
    QTcpServer holder;
    // Port 0 lets the system pick a free port, and the listening socket keeps it occupied until
    // the test ends.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    copyProject(stack, u"held"_s, freeLoopbackPort(), holder.serverPort());
    stack.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(stack.sites->sites().begin(), stack.sites->sites().end(),
                    [](const Site &site) { return site.name == u"held"_s; }),
        20000);
    Site site;
    for (const Site &candidate : stack.sites->sites())
        if (candidate.name == u"held"_s)
            site = candidate;
    const auto sessions = sessionsFor(stack);
    // Only Reverb is requested, the worker whose port is held.
    sessions->start(site, {false, false, false, true});
    QTRY_VERIFY_WITH_TIMEOUT(!sessions->startingProjects().contains(site.id), 30000);
    const QString status = sessions->statusText(site.id);
    // The full wording is left open; the port number and the worker label must both appear.
    QVERIFY2(status.contains(QString::number(holder.serverPort()))
                 && status.contains(u"Project worker"_s),
             qPrintable(status));
    // No worker record exists and no shared start-up is under way, so the held port was noticed
    // before any worker was launched.
    QVERIFY(m_workers.workers(site.id).isEmpty());
    QVERIFY(!stack.manager->isProvisioning());
}

QTEST_GUILESS_MAIN(TstProjectSessionStack)
#include "tst_projectsessionstack.moc"
