// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"
#include "core/phpversion.h"
#include "core/site.h"
#include "projects/projectlaunchplan.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BinaryManager;
class ConfigStore;
class DatabaseManager;
class NginxManager;
class NodeManager;
class PhpFpmManager;
class ProjectWorkerManager;

// What a session start needs of the rest of the application. The shared instance reaches the
// real managers; tests stand in for any of them.
struct ProjectSessionServices
{
    // The command-line PHP of a version when that file exists.
    std::function<std::optional<QString>(PhpVersion)> phpExecutable;
    // The active Node.js executable, after a fresh detection when `refresh` is set.
    std::function<QCoro::Task<std::optional<QString>>(bool refresh)> nodeExecutable;
    // The service names a project's settings file declares, as written.
    std::function<QStringList(const QString &projectFolder)> declaredServices;

    // The shared web stack's start-up.
    std::function<void()> startSharedServices;
    std::function<bool()> isProvisioning;
    std::function<std::optional<QString>()> provisioningError;

    // The database services.
    std::function<QCoro::Task<void>()> refreshDatabases;
    std::function<bool(DatabaseKind)> isDatabaseInstalled;
    std::function<bool(DatabaseKind)> isDatabaseRunning;
    // The port of the kind's service record, if there is one.
    std::function<std::optional<qint64>(DatabaseKind)> databasePort;
    std::function<QCoro::Task<void>(DatabaseKind)> launchDatabase;

    // Writes and starts the site's PHP-FPM pool, writes its nginx block and reloads.
    std::function<QCoro::Task<void>(Site)> prepareSiteWeb;
    // The pool of the version runs and nginx runs.
    std::function<bool(PhpVersion)> isWebReady;
    std::function<QStringList(PhpVersion)> phpScanDirectories;
    // The ports nginx actually listens on for HTTP and HTTPS.
    std::function<std::pair<qint64, qint64>()> webPorts;
    // The message naming the process that holds the port, when one does.
    std::function<std::optional<QString>(int port, QString serviceName)> portConflict;

    // Everything from the shared managers; the web stack's start-up does nothing until the
    // shell supplies it.
    static ProjectSessionServices fromSharedManagers();
    static ProjectSessionServices from(BinaryManager &binaries, PhpFpmManager &fpm,
                                       NginxManager &nginx, DatabaseManager &databases,
                                       ConfigStore &config, NodeManager &nodes);
};

// The project sessions of the sites, keyed by the site's id: the start of one (shared services,
// the site's pool and block, its databases, then its workers), stopping, and the text of where
// each stands. Failures are reported through the status texts only; a session never stops the
// shared services. Main thread only.
class ProjectSessionManager final : public QObject
{
    Q_OBJECT

public:
    static inline const QString stoppedStatusText = QStringLiteral(
        "Project workers stopped. Shared web and database services remain available.");
    static inline const QString workerStoppedText = QStringLiteral(
        "A project worker stopped. Review its output, stop the remaining workers, then retry.");
    static inline const QString cancelledText =
        QStringLiteral("Project start cancelled. Shared services remain available.");
    static inline const QString startedText = QStringLiteral(
        "Project processes started. Open the site to verify application health.");

    explicit ProjectSessionManager(QObject *parent = nullptr);
    ProjectSessionManager(ProjectWorkerManager &workers, ProjectSessionServices services,
                          QObject *parent = nullptr);
    ~ProjectSessionManager() override;
    static ProjectSessionManager &shared();

    // The shell hands over the web stack's start-up, which lives above this library.
    void setSharedServices(std::function<void()> startAll, std::function<bool()> isProvisioning,
                           std::function<std::optional<QString>()> provisioningError,
                           std::function<QStringList(const QString &)> declaredServices);

    ProjectWorkerManager &workers() const { return m_workers; }
    const QHash<QUuid, QString> &statuses() const { return m_statusTexts; }
    QString statusText(const QUuid &siteId) const { return m_statusTexts.value(siteId); }
    const QSet<QUuid> &startingProjects() const { return m_starting; }
    const QSet<QUuid> &activeProjects() const { return m_active; }

    // The project folder's launch plan, read off the main thread.
    QCoro::Task<ProjectLaunchPlan> plan(Site site);
    ProjectLaunchPlan makePlan(const QString &projectFolder) const;

    // Starts a session unless one is under way or active; returns at once.
    void start(const Site &site, const ProjectLaunchOptions &options);
    // The commands the site's last session was started with, while the application runs.
    std::optional<ProjectLaunchOptions> lastOptions(const QUuid &siteId) const;
    // Ends the site's start under way or its workers. Never fails.
    void stop(const QUuid &siteId);
    // Ends every session. Reports nothing.
    void stopAllSessions();
    // Forgets the session of a site that disappeared: no status.
    void discardSession(const QUuid &siteId);
    // At quit: every worker of every project, by force.
    void forceStopAllWorkers();

Q_SIGNALS:
    void statusTextsChanged();
    void startingProjectsChanged();
    void activeProjectsChanged();

private:
    struct Attempt
    {
        bool cancelled = false;
    };
    struct Cancelled
    { };

    void setStatus(const QUuid &siteId, const QString &text);
    void setActive(const QUuid &siteId, bool active);
    void observeWorkers(const QUuid &projectId);
    QCoro::Task<void> runStart(Site site, ProjectLaunchOptions options,
                               std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> runSteps(Site site, ProjectLaunchOptions options,
                               std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> pause(std::chrono::milliseconds duration, std::shared_ptr<Attempt> attempt);

    ProjectWorkerManager &m_workers;
    ProjectSessionServices m_services;
    QHash<QUuid, QString> m_statusTexts;
    QSet<QUuid> m_starting;
    QSet<QUuid> m_active;
    QHash<QUuid, std::shared_ptr<Attempt>> m_tasks;
    // The workers each active session launched: only these end it when they stop.
    QHash<QUuid, QList<QUuid>> m_sessionWorkers;
    QHash<QUuid, ProjectLaunchOptions> m_lastOptions;
};
