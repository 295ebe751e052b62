// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectsessionmanager.h"

#include "projects/projectworkermanager.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

// Keeps the state of each site's session, keyed by site id, and drives it from start to end. start
// registers a shared Attempt and hands it to the runStart coroutine; cancelling only sets the flag
// in that Attempt, which the coroutine reads at its next check. Once a session is active,
// observeWorkers ends it as soon as one of its launched workers is gone. setStatus and setActive
// are the one way into the status texts and the active set, so their signals match real changes.
ProjectSessionManager::ProjectSessionManager(QObject *parent)
    : ProjectSessionManager(ProjectWorkerManager::shared(),
                            ProjectSessionServices::fromSharedManagers(), parent)
{ }

ProjectSessionManager::ProjectSessionManager(ProjectWorkerManager &workers,
                                             ProjectSessionServices services, QObject *parent)
    : QObject(parent)
    , m_workers(workers)
    , m_services(std::move(services))
{
    connect(&m_workers, &ProjectWorkerManager::activeWorkersChanged, this,
            &ProjectSessionManager::observeWorkers);
}

// The flag outlives this object because the coroutine shares it. A suspended start throws
// Cancelled on resuming, and runStart then finds its QPointer null and returns before touching a
// member.
ProjectSessionManager::~ProjectSessionManager()
{
    // A start still under way holds no pointer to us past its next step.
    for (const std::shared_ptr<Attempt> &attempt : std::as_const(m_tasks))
        attempt->cancelled = true;
}

ProjectSessionManager &ProjectSessionManager::shared()
{
    static ProjectSessionManager instance;
    return instance;
}

void ProjectSessionManager::setSharedServices(
    std::function<void()> startAll, std::function<bool()> isProvisioning,
    std::function<std::optional<QString>()> provisioningError,
    std::function<QStringList(const QString &)> declaredServices)
{
    // Only declaredServices may be empty: plan and makePlan test it, while runSteps calls the
    // other three directly and would get std::bad_function_call.
    m_services.startSharedServices = std::move(startAll);
    m_services.isProvisioning = std::move(isProvisioning);
    m_services.provisioningError = std::move(provisioningError);
    m_services.declaredServices = std::move(declaredServices);
}

void ProjectSessionManager::setStatus(const QUuid &siteId, const QString &text)
{
    const auto it = m_statusTexts.constFind(siteId);
    if (it != m_statusTexts.cend() && *it == text)
        return;
    m_statusTexts.insert(siteId, text);
    Q_EMIT statusTextsChanged();
}

void ProjectSessionManager::setActive(const QUuid &siteId, bool active)
{
    // A call that changes nothing also leaves m_sessionWorkers alone, so a start that is cancelled
    // before it became active can still find the workers it has to stop.
    if (active == m_active.contains(siteId))
        return;
    if (active) {
        m_active.insert(siteId);
    } else {
        m_active.remove(siteId);
        m_sessionWorkers.remove(siteId);
    }
    Q_EMIT activeProjectsChanged();
}

ProjectLaunchPlan ProjectSessionManager::makePlan(const QString &projectFolder) const
{
    const QStringList declared =
        m_services.declaredServices ? m_services.declaredServices(projectFolder) : QStringList();
    return ProjectLaunchPlan::make(projectFolder, declared);
}

QCoro::Task<ProjectLaunchPlan> ProjectSessionManager::plan(Site site)
{
    // The hook runs here on the calling thread. The pool thread gets copies of the folder and the
    // names and never touches this object.
    const QString folder = site.path;
    const QStringList declared =
        m_services.declaredServices ? m_services.declaredServices(folder) : QStringList();
    QFuture<ProjectLaunchPlan> future = QtConcurrent::run(
        [folder, declared] { return ProjectLaunchPlan::make(folder, declared); });
    co_return co_await future;
}

void ProjectSessionManager::observeWorkers(const QUuid &projectId)
{
    // A site that is still starting is not active yet, so a worker lost during start-up is left to
    // the check in runSteps.
    if (!m_active.contains(projectId))
        return;
    const QList<QUuid> launched = m_sessionWorkers.value(projectId);
    const QList<ProjectWorker> workers = m_workers.workers(projectId);
    for (const QUuid &id : launched) {
        const auto it = std::find_if(workers.begin(), workers.end(),
                                     [&](const ProjectWorker &worker) { return worker.id == id; });
        // A worker missing from the list counts as stopped. Going inactive first makes later
        // notifications return at the top, so the text is set once; the other workers keep
        // running.
        if (it == workers.end() || !it->isRunning) {
            setActive(projectId, false);
            setStatus(projectId, workerStoppedText);
            return;
        }
    }
}

void ProjectSessionManager::start(const Site &site, const ProjectLaunchOptions &options)
{
    // A cancelled start stays in m_tasks until its coroutine ends, so a restart right after stop
    // is ignored until then.
    if (m_tasks.contains(site.id) || m_active.contains(site.id))
        return;
    const QList<ProjectWorker> workers = m_workers.workers(site.id);
    if (std::any_of(workers.begin(), workers.end(),
                    [](const ProjectWorker &worker) { return worker.isRunning; })) {
        setStatus(site.id, QStringLiteral(
                               "Stop the existing project workers before starting a new session."));
        return;
    }
    m_lastOptions.insert(site.id, options);
    m_starting.insert(site.id);
    Q_EMIT startingProjectsChanged();
    setStatus(site.id, QStringLiteral("Checking project requirements\u2026"));
    auto attempt = std::make_shared<Attempt>();
    // Must come before runStart, which runs at once up to its first wait and removes this entry
    // when it ends.
    m_tasks.insert(site.id, attempt);
    // Not kept: the start ends on its own, and catches everything it meets.
    runStart(site, options, attempt);
}

std::optional<ProjectLaunchOptions> ProjectSessionManager::lastOptions(const QUuid &siteId) const
{
    const auto found = m_lastOptions.constFind(siteId);
    if (found == m_lastOptions.cend())
        return std::nullopt;
    return *found;
}

void ProjectSessionManager::stop(const QUuid &siteId)
{
    if (const std::shared_ptr<Attempt> attempt = m_tasks.value(siteId))
        attempt->cancelled = true;
    // Inactive before the workers stop, otherwise observeWorkers would put workerStoppedText in
    // place. A start under way still replaces the text below with its own when it ends.
    setActive(siteId, false);
    m_workers.stopWorkers(siteId);
    setStatus(siteId, stoppedStatusText);
}

void ProjectSessionManager::stopAllSessions()
{
    for (const std::shared_ptr<Attempt> &attempt : std::as_const(m_tasks))
        attempt->cancelled = true;
    // Sessions with workers of their own leave through the worker observer, with its text.
    m_workers.stopAll(false);
    // A copy, because setActive removes from m_active during the loop.
    const QSet<QUuid> active = m_active;
    for (const QUuid &siteId : active)
        setActive(siteId, false);
}

void ProjectSessionManager::discardSession(const QUuid &siteId)
{
    if (const std::shared_ptr<Attempt> attempt = m_tasks.value(siteId))
        attempt->cancelled = true;
    setActive(siteId, false);
    for (const ProjectWorker &worker : m_workers.workers(siteId))
        m_workers.stopWorker(siteId, worker.id, false);
}

void ProjectSessionManager::forceStopAllWorkers()
{
    // Flagged before the sweep, so that a suspended start cannot launch a worker after it.
    for (const std::shared_ptr<Attempt> &attempt : std::as_const(m_tasks))
        attempt->cancelled = true;
    m_workers.stopAll(true);
}
