// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and the published state of the database services.
#include "databases/databasemanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/mainthread.h"
#include "databases/databasesecrets.h"
#include "databases/serverprocess.h"
#include "platform/desktop.h"
#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"

#include <QDir>

namespace {

// Sets up one record per service kind and holds the state the views observe. Setters for records,
// errors, installing flags and status texts compare with the stored value first and call
// announce() only on a real change; it emits the specific signal and then stateChanged. Errors,
// status texts, installing flags and processes are keyed by display name, records and discovery
// results by kind. The starting set is not stored by callers but derived in updateStarting() from
// records, launches and held processes.
const QString reverbSiteKey = QStringLiteral("calvora.reverbSitePath");

} // namespace

DatabaseManager::DatabaseManager(Collaborators c, QObject *parent)
    : QObject(parent)
    , m_config(c.config)
    , m_binaries(c.binaries)
    , m_downloads(c.downloads)
    , m_defaults(c.defaults)
    , m_desktop(c.desktop)
    , m_presenter(c.presenter)
    , m_systemRoot(QDir::cleanPath(c.systemRoot))
    , m_route(PhpDownloadManager::defaultPackageRoute(c.systemRoot))
    , m_secrets(std::make_unique<DatabaseSecrets>(
          c.config.configDir() + QStringLiteral("/database-keys.json"),
          c.config.appSupportDir() + QStringLiteral("/data/minio")))
{
    // This loop is what makes record() find each kind later. The ids are new in each manager, so
    // they do not identify a service across runs.
    for (DatabaseKind kind : DatabaseKinds::all())
        m_services.append({QUuid::createUuid(), kind, DatabaseKinds::defaultPort(kind), false});
    // Taken as stored: a folder that no site matches any more reads as no project.
    const QString stored = m_defaults.string(reverbSiteKey);
    // An empty stored value leaves m_reverbSitePath without a value, which means no project, not a
    // project with an empty path.
    if (!stored.isEmpty())
        m_reverbSitePath = stored;
}

DatabaseManager::DatabaseManager(ConfigStore &store, const QString &systemRoot, QObject *parent)
    : DatabaseManager(Collaborators {store, *new BinaryManager(store, systemRoot),
                                     BinaryDownloadManager::shared(), UserDefaults::shared(),
                                     Desktop::shared(), ErrorPresenter::shared(), systemRoot},
                      parent)
{
    // Takes ownership of the locator created in the initialiser above. With the other constructor
    // m_ownBinaries stays empty, and the caller's locator is not deleted.
    m_ownBinaries.reset(&m_binaries);
}

DatabaseManager::~DatabaseManager()
{
    // Blocks until the last probe has ended, and has to come before anything a probe might read is
    // destroyed.
    for (QFuture<void> &probe : m_probesInFlight)
        probe.waitForFinished();
    // Servers outlive the manager and the application; their handles let go of them.
    for (ServerProcess *process : std::as_const(m_processes))
        delete process;
    // A QPointer turns null when its object is deleted, so a handle already freed by the loop
    // above is not deleted twice.
    for (const QPointer<ServerProcess> &process : std::as_const(m_stopping))
        delete process.data();
}

DatabaseManager &DatabaseManager::shared()
{
    // The static holds a pointer, so leaving the program does not run the destructor through it.
    static DatabaseManager *instance = adoptedByMainThread(new DatabaseManager(
        Collaborators {ConfigStore::shared(), BinaryManager::shared(),
                       BinaryDownloadManager::shared(), UserDefaults::shared(), Desktop::shared(),
                       ErrorPresenter::shared()}));
    return *instance;
}

void DatabaseManager::setPackageRoute(const PhpDownloadManager::PackageRoute &route)
{
    m_route = route;
    // Announced without a comparison, because the route decides the formula choices, hints and
    // commands shown for the kinds.
    announce(&DatabaseManager::installationStatusChanged);
}

QString DatabaseManager::configFolder() const
{
    return m_config.configDir();
}

// The non-const loop detaches m_services from copies handed out earlier, so a change made through
// the returned pointer does not show in those copies.
DatabaseServiceModel *DatabaseManager::record(DatabaseKind kind)
{
    for (DatabaseServiceModel &service : m_services) {
        if (service.kind == kind)
            return &service;
    }
    return nullptr;
}

const DatabaseServiceModel *DatabaseManager::record(DatabaseKind kind) const
{
    for (const DatabaseServiceModel &service : m_services) {
        if (service.kind == kind)
            return &service;
    }
    return nullptr;
}

QString DatabaseManager::system(const QString &absolutePath) const
{
    // Prefixing "/" would double the slash. With the root "/tmp/root", "/usr/bin/apt-cache"
    // becomes "/tmp/root/usr/bin/apt-cache"; this relies on cleanPath() having removed a trailing
    // slash and on the argument starting with one.
    if (m_systemRoot == u"/")
        return absolutePath;
    return m_systemRoot + absolutePath;
}

QString DatabaseManager::homebrewPrefix() const
{
    return system(QStringLiteral("/home/linuxbrew/.linuxbrew"));
}

QString DatabaseManager::binDir() const
{
    return m_config.binaryDir();
}

bool DatabaseManager::isRunning(DatabaseKind kind) const
{
    const DatabaseServiceModel *service = record(kind);
    return service && service->isRunning;
}

qint64 DatabaseManager::port(DatabaseKind kind) const
{
    const DatabaseServiceModel *service = record(kind);
    return service ? service->port : DatabaseKinds::defaultPort(kind);
}

std::optional<QString> DatabaseManager::errorMessage(DatabaseKind kind) const
{
    // The stored text is hidden, not removed: it shows again once the kind stops, unless something
    // has cleared it.
    if (isRunning(kind))
        return std::nullopt;
    const auto it = m_errors.constFind(DatabaseKinds::displayName(kind));
    if (it == m_errors.constEnd())
        return std::nullopt;
    return *it;
}

bool DatabaseManager::isInstalling(DatabaseKind kind) const
{
    return m_installing.contains(DatabaseKinds::displayName(kind));
}

std::optional<QString> DatabaseManager::installationStatusText(DatabaseKind kind) const
{
    const auto it = m_installationStatus.constFind(DatabaseKinds::displayName(kind));
    if (it == m_installationStatus.constEnd())
        return std::nullopt;
    return *it;
}

void DatabaseManager::announce(void (DatabaseManager::*signal)())
{
    Q_EMIT(this->*signal)();
    Q_EMIT stateChanged();
}

void DatabaseManager::setRunning(DatabaseKind kind, bool running)
{
    setRecordRunning(kind, running);
}

void DatabaseManager::setRecordRunning(DatabaseKind kind, bool running)
{
    DatabaseServiceModel *service = record(kind);
    if (!service || service->isRunning == running)
        return;
    service->isRunning = running;
    announce(&DatabaseManager::servicesChanged);
    // Has to follow the change of the record, since running kinds are left out of the starting
    // set.
    updateStarting();
}

// Rebuilds the whole set on each call. Nothing watches m_launching or m_processes, so code that
// changes either has to call this for the views to notice.
void DatabaseManager::updateStarting()
{
    QSet<DatabaseKind> starting;
    for (const DatabaseServiceModel &service : std::as_const(m_services)) {
        if (service.isRunning)
            continue;
        const QString name = DatabaseKinds::displayName(service.kind);
        const ServerProcess *held = m_processes.value(name);
        // value() gives a null pointer when no process is held, hence the test before hasExited().
        if (m_launching.contains(name) || (held && !held->hasExited()))
            starting.insert(service.kind);
    }
    if (starting == m_starting)
        return;
    m_starting = starting;
    announce(&DatabaseManager::startingChanged);
}

void DatabaseManager::setPort(DatabaseKind kind, qint64 port)
{
    DatabaseServiceModel *service = record(kind);
    if (!service || service->port == port)
        return;
    service->port = port;
    announce(&DatabaseManager::servicesChanged);
}

void DatabaseManager::setError(DatabaseKind kind, const std::optional<QString> &text)
{
    setErrorByName(DatabaseKinds::displayName(kind), text);
}

void DatabaseManager::setErrorByName(const QString &name, const std::optional<QString> &text)
{
    if (text) {
        // contains() is needed because value() also gives an empty string for a missing name;
        // without it a first error with empty text would pass for one already stored.
        if (m_errors.value(name) == *text && m_errors.contains(name))
            return;
        m_errors.insert(name, *text);
    } else if (!m_errors.remove(name)) {
        // Clearing an error that was not there changes nothing on screen, so no signal goes out.
        return;
    }
    announce(&DatabaseManager::errorsChanged);
}

void DatabaseManager::setInstalling(const QString &name, bool installing)
{
    if (installing == m_installing.contains(name))
        return;
    if (installing)
        m_installing.insert(name);
    else
        m_installing.remove(name);
    announce(&DatabaseManager::installingServicesChanged);
}

void DatabaseManager::setStatus(const QString &name, const std::optional<QString> &text)
{
    if (text) {
        if (m_installationStatus.contains(name) && m_installationStatus.value(name) == *text)
            return;
        m_installationStatus.insert(name, *text);
    } else if (!m_installationStatus.remove(name)) {
        return;
    }
    announce(&DatabaseManager::installationStatusChanged);
}

void DatabaseManager::publishLaunched(DatabaseKind kind, const QString &program)
{
    // Collects the four possible changes so that discoveryChanged is emitted at most once.
    bool changed = false;
    if (!m_installedKinds.contains(kind)) {
        m_installedKinds.insert(kind);
        changed = true;
    }
    if (m_binaryPaths.value(kind) != program) {
        m_binaryPaths.insert(kind, program);
        changed = true;
    }
    // remove() stands on the left of the || on purpose: with changed first, a true value would
    // short-circuit and the old issue would stay. The next line follows the same order.
    changed = m_discoveryIssues.remove(kind) > 0 || changed;
    changed = m_externallyRunning.remove(kind) || changed;
    if (changed)
        announce(&DatabaseManager::discoveryChanged);
}

// Drops only the installed mark and the program path; an issue or an externally running mark stays
// as it is.
void DatabaseManager::forgetInstallation(DatabaseKind kind)
{
    bool changed = m_installedKinds.remove(kind);
    // Here too remove() comes first, so the path goes even when the mark has already set changed.
    changed = m_binaryPaths.remove(kind) > 0 || changed;
    if (changed)
        announce(&DatabaseManager::discoveryChanged);
}
