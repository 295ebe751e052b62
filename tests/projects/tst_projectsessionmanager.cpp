// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectsessionmanager.h"
#include "projects/projectworkermanager.h"
#include "projects/sessiontexts.h"
#include "standinservices.h"
#include "testenvironment.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ProjectLaunchOptions)

// Sessions over stand-ins for the shared stack; the workers are real processes. The "PHP" of
// these projects is /bin/sh, so an `artisan` shell script plays the Laravel commands.
class TstProjectSessionManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startWithoutWorkersReportsEachStep();
    void checksFailBeforeAnythingStarts_data();
    void checksFailBeforeAnythingStarts();
    void stopDuringTheSharedStartUpCancels();
    void workerExitingAtStartFailsAndStopsTheOthers();
    void onlyTheSessionsOwnWorkersEndIt();
    void stopAllAndDiscard();

private:
    Site makeSite(const QByteArray &artisan, const QByteArray &env = {});
    QStringList statusesUntilIdle(const Site &site);

    // Shared by all tests of the run; makeSite gives each site a randomly named subfolder, which
    // keeps them apart.
    QTemporaryDir m_folder;
    std::unique_ptr<ProjectWorkerManager> m_workers;
    // Built with a reference to *m_workers, so it is declared after it and has to be destroyed
    // before it.
    std::unique_ptr<ProjectSessionManager> m_sessions;
    ProjectSessionServices m_services;
    // Read by the isProvisioning callback at each call, so a test can hold a session in the shared
    // start-up by setting it.
    bool m_provisioning = false;
    // Counts the requests to start the shared services; 0 proves that a session failed before
    // reaching that step.
    int m_sharedStarts = 0;
    QStringList m_statuses;
};

void TstProjectSessionManager::init()
{
    m_provisioning = false;
    m_sharedStarts = 0;
    m_services = standInServices();
    m_services.startSharedServices = [this] { ++m_sharedStarts; };
    m_services.isProvisioning = [this] { return m_provisioning; };
    m_workers = std::make_unique<ProjectWorkerManager>();
    m_sessions = std::make_unique<ProjectSessionManager>(*m_workers, m_services);
    m_statuses.clear();
    connect(m_sessions.get(), &ProjectSessionManager::statusTextsChanged, this, [this] {
        // Only a text that differs from the last one is added: A, A, B is recorded as A, B, while
        // a later return to A is recorded again.
        for (const QString &text : m_sessions->statuses())
            if (m_statuses.isEmpty() || m_statuses.last() != text)
                m_statuses.append(text);
    });
}

void TstProjectSessionManager::cleanup()
{
    // The session manager goes first because it refers to the worker manager.
    m_sessions.reset();
    m_workers.reset();
}

// vendor/autoload.php is always written, so the Composer issue cannot get in the way. An empty
// artisan or env argument means that the file is not created, and without artisan the site is not
// a Laravel project.
Site TstProjectSessionManager::makeSite(const QByteArray &artisan, const QByteArray &env)
{
    const QString path = m_folder.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(path + u"/vendor"_s);
    TestFiles::write(path + u"/vendor/autoload.php"_s, "<?php\n");
    if (!artisan.isEmpty())
        TestFiles::write(path + u"/artisan"_s, artisan);
    if (!env.isEmpty())
        TestFiles::write(path + u"/.env"_s, env);
    Site site;
    site.id = QUuid::createUuid();
    site.name = u"shop"_s;
    site.path = path;
    site.phpVersion = PhpVersion(8, 2);
    return site;
}

QStringList TstProjectSessionManager::statusesUntilIdle(const Site &site)
{
    // On failure QTRY_VERIFY runs a plain return, which would not compile in a function that
    // returns a list, so a lambda encloses it. After a timeout the test is marked as failed and
    // the texts gathered so far are still returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!m_sessions->startingProjects().contains(site.id), 15000); }();
    return m_statuses;
}

void TstProjectSessionManager::startWithoutWorkersReportsEachStep()
{
    const Site site = makeSite({});
    m_sessions->start(site, {});
    // A second start while the first is under way must have no effect: each text then appears once
    // and the shared services are requested once.
    m_sessions->start(site, {});
    QVERIFY(m_sessions->startingProjects().contains(site.id));
    QCOMPARE(statusesUntilIdle(site),
             (QStringList {u"Checking project requirements\u2026"_s,
                           u"Starting shared web services\u2026"_s,
                           u"Checking worker startup\u2026"_s, SessionTexts::started}));
    QCOMPARE(m_sharedStarts, 1);
    QVERIFY(m_sessions->activeProjects().contains(site.id));
    // An active session refuses a second start silently.
    m_sessions->start(site, {});
    // A start that was accepted would list the site at once, as the check after the first two
    // calls shows, so no waiting is needed here.
    QVERIFY(!m_sessions->startingProjects().contains(site.id));
}

void TstProjectSessionManager::checksFailBeforeAnythingStarts_data()
{
    QTest::addColumn<QByteArray>("artisan");
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<ProjectLaunchOptions>("options");
    QTest::addColumn<QString>("message");

    // Both issues arrive in one text, joined by a line break. The value comes from REVERB_PORT,
    // but the message names REVERB_SERVER_PORT.
    QTest::newRow("plan issues, one a line")
        << QByteArray() << QByteArray("VITE_PORT=1\nREVERB_PORT=2\n") << ProjectLaunchOptions()
        << u"VITE_PORT must be between 1024 and 65535.\nREVERB_SERVER_PORT must be between 1024 "
           "and 65535."_s;
    // The four flags stand for Vite, queue worker, scheduler and Reverb, in that order. Without an
    // artisan file the queue worker is refused.
    QTest::newRow("artisan workers need Laravel")
        << QByteArray() << QByteArray() << ProjectLaunchOptions {false, true, false, false}
        << u"Artisan workers require a Laravel project."_s;
    // The artisan file gets the project past the Laravel requirement, so the missing Reverb
    // package is what stops it.
    QTest::newRow("reverb not installed")
        << QByteArray("echo\n") << QByteArray() << ProjectLaunchOptions {false, false, false, true}
        << u"Install Laravel Reverb in this project first."_s;
    QTest::newRow("vite not installed")
        << QByteArray() << QByteArray() << ProjectLaunchOptions {true, false, false, false}
        << u"Install this project's Vite dependencies before starting Vite."_s;
    QTest::newRow("database port differs")
        << QByteArray() << QByteArray("DB_CONNECTION=pgsql\n") << ProjectLaunchOptions()
        << u"The project's PostgreSQL port differs from Calvora. Align the service port or .env "
           "before starting."_s;
}

void TstProjectSessionManager::checksFailBeforeAnythingStarts()
{
    QFETCH(QByteArray, artisan);
    QFETCH(QByteArray, env);
    QFETCH(ProjectLaunchOptions, options);
    const Site site = makeSite(artisan, env);
    m_sessions->start(site, options);
    QTEST(statusesUntilIdle(site).last(), "message");
    // The refusal must come before the shared services are requested, not merely before a worker
    // runs.
    QCOMPARE(m_sharedStarts, 0);
    QVERIFY(!m_sessions->activeProjects().contains(site.id));
}

void TstProjectSessionManager::stopDuringTheSharedStartUpCancels()
{
    // Never reset in this test, so the shared start-up cannot finish by itself and only the stop
    // can end the wait.
    m_provisioning = true;
    const Site site = makeSite({});
    m_sessions->start(site, {});
    // Makes sure the session has reached the shared step; an earlier stop would test a different
    // moment.
    QTRY_COMPARE(m_sharedStarts, 1);
    m_sessions->stop(site.id);
    // Stopping shows its text immediately, but the site stays in the starting set until the
    // pending start gives up, and only then does the cancelled text follow.
    QCOMPARE(m_sessions->statusText(site.id), SessionTexts::stopped);
    QVERIFY(m_sessions->startingProjects().contains(site.id));
    QCOMPARE(statusesUntilIdle(site).last(), SessionTexts::cancelled);
}

void TstProjectSessionManager::workerExitingAtStartFailsAndStopsTheOthers()
{
    // The queue worker stays alive while the scheduler prints a line and exits with 3. With exec,
    // sleep replaces the shell, so stopping the worker reaches the sleeping process itself.
    const Site site = makeSite(
        "case \"$1\" in queue:work) exec sleep 60;; schedule:work) echo crashed; exit 3;; esac\n");
    m_sessions->start(site, {false, true, true, false});
    QCOMPARE(statusesUntilIdle(site).last(),
             u"A worker exited during startup. Check its output below."_s);
    const QList<ProjectWorker> workers = m_workers->workers(site.id);
    // Both records remain after the failure, in start order: the queue worker that had to be
    // stopped, then the crashed scheduler with its exit code and output.
    QCOMPARE(workers.size(), 2);
    QVERIFY(!workers.at(0).isRunning);
    QCOMPARE(workers.at(1).exitCode, std::optional(3));
    QCOMPARE(workers.at(1).logs, QStringList {u"crashed"_s});
}

void TstProjectSessionManager::onlyTheSessionsOwnWorkersEndIt()
{
    const Site site = makeSite("case \"$1\" in queue:work) echo \"$PHP_INI_SCAN_DIR\"; exec sleep "
                               "60;; schedule:work) exit 0;; esac\n");
    // A stopped Scheduler record from an earlier session stays listed.
    m_workers->startWorker(site.id, site.path, u"Scheduler"_s, u"/bin/true"_s, {});
    // /bin/true ends asynchronously, and a worker that still runs would make the start below
    // refuse.
    QTRY_VERIFY(!m_workers->workers(site.id).first().isRunning);

    m_sessions->start(site, {false, true, false, false});
    QCOMPARE(statusesUntilIdle(site).last(), SessionTexts::started);
    QVERIFY(m_sessions->activeProjects().contains(site.id));
    // The old Scheduler record comes first in the list, so the session's own worker is the last
    // one. Its output shows that the scan directory reaches the worker through the environment.
    QTRY_VERIFY(!m_workers->workers(site.id).last().logs.isEmpty());
    QCOMPARE(m_workers->workers(site.id).last().logs, QStringList {u"/scan"_s});
    QVERIFY(m_sessions->activeProjects().contains(site.id));

    // Its own worker ending does end it.
    m_workers->stopWorker(site.id, m_workers->workers(site.id).last().id, false);
    QVERIFY(!m_sessions->activeProjects().contains(site.id));
    QCOMPARE(m_sessions->statusText(site.id), SessionTexts::workerStopped);
    // A running worker refuses the next start.
    m_workers->startWorker(site.id, site.path, u"Vite"_s, u"/bin/sleep"_s, {u"60"_s});
    m_sessions->start(site, {});
    QCOMPARE(m_sessions->statusText(site.id),
             u"Stop the existing project workers before starting a new session."_s);
}

void TstProjectSessionManager::stopAllAndDiscard()
{
    // The script ignores its arguments, so whichever Artisan command is run simply stays alive.
    const Site first = makeSite("exec sleep 60\n");
    const Site second = makeSite("exec sleep 60\n");
    m_sessions->start(first, {false, true, false, false});
    m_sessions->start(second, {false, true, false, false});
    statusesUntilIdle(first);
    statusesUntilIdle(second);
    QCOMPARE(m_sessions->activeProjects().size(), 2);

    m_sessions->stopAllSessions();
    QVERIFY(m_sessions->activeProjects().isEmpty());
    QCOMPARE(m_sessions->statusText(first.id), SessionTexts::workerStopped);
    QCOMPARE(m_sessions->statusText(second.id), SessionTexts::workerStopped);
    // The sessions are dropped at once, but an exit code exists only after the process has really
    // ended, so this needs a wait.
    QTRY_VERIFY(m_workers->workers(first.id).first().exitCode.has_value());

    m_sessions->start(first, {false, true, false, false});
    statusesUntilIdle(first);
    // Discarding ends the session and its worker but leaves the status text alone, unlike
    // stopAllSessions, which sets the worker-stopped text.
    const QString before = m_sessions->statusText(first.id);
    m_sessions->discardSession(first.id);
    QVERIFY(!m_sessions->activeProjects().contains(first.id));
    QCOMPARE(m_sessions->statusText(first.id), before);
    QVERIFY(!m_workers->workers(first.id).first().isRunning);
}

QTEST_GUILESS_MAIN(TstProjectSessionManager)
#include "tst_projectsessionmanager.moc"
