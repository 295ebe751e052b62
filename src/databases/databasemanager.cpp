// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/databasemanager.h"

#include "core/configstore.h"
#include "core/mainthread.h"
#include "core/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The client program of a kind; empty for kinds without one.
QString clientName(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return QStringLiteral("mysql");
    case DatabaseKind::postgresql:
        return QStringLiteral("psql");
    default:
        return {};
    }
}

// The distribution's programs. Its MariaDB names the client mariadb and keeps mysql as a link
// to it; the real name comes first.
QStringList distributionClients(DatabaseKind kind)
{
    if (kind == DatabaseKind::postgresql)
        return {QStringLiteral("/usr/bin/psql")};
    return {QStringLiteral("/usr/bin/mariadb"), QStringLiteral("/usr/bin/mysql")};
}

} // namespace

DatabaseManager::DatabaseManager(ConfigStore &store, const QString &systemRoot, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_systemRoot(QDir::cleanPath(systemRoot))
{
    for (DatabaseKind kind : DatabaseKinds::all())
        m_services.append({QUuid::createUuid(), kind, DatabaseKinds::defaultPort(kind), false});
}

DatabaseManager &DatabaseManager::shared()
{
    static DatabaseManager *instance
        = adoptedByMainThread(new DatabaseManager(ConfigStore::shared()));
    return *instance;
}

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

QString DatabaseManager::system(const QString &absolutePath) const
{
    if (m_systemRoot == u"/")
        return absolutePath;
    return m_systemRoot + absolutePath;
}

QStringList DatabaseManager::clientCandidatePaths(DatabaseKind kind) const
{
    const QString client = clientName(kind);
    if (client.isEmpty())
        return {};
    const QString bin = m_store.binaryDir();
    const QString folder = DatabaseKinds::lowercaseName(kind);
    const QString brew = system(QStringLiteral("/home/linuxbrew/.linuxbrew"));
    QStringList candidates;
    candidates << bin + u'/' + client << bin + u'/' + folder + QStringLiteral("/bin/") + client
               << brew + QStringLiteral("/opt/") + folder + QStringLiteral("/bin/") + client
               << brew + QStringLiteral("/opt/mysql/bin/") + client;
    for (const char16_t *version : {u"16", u"15", u"14"}) {
        candidates << brew + QStringLiteral("/opt/postgresql@") + QStringView(version)
                + QStringLiteral("/bin/") + client;
    }
    candidates << brew + QStringLiteral("/bin/") + client;
    for (const QString &path : distributionClients(kind))
        candidates << system(path);
    candidates << system(QStringLiteral("/usr/local/bin/") + client);
    return candidates;
}

std::optional<QString> DatabaseManager::databaseClientPath(DatabaseKind kind) const
{
    for (const QString &candidate : clientCandidatePaths(kind)) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void DatabaseManager::setRunning(DatabaseKind kind, bool running)
{
    if (running)
        m_managedRunning.insert(kind);
    else
        m_managedRunning.remove(kind);
    DatabaseServiceModel *service = record(kind);
    if (!service || service->isRunning == running)
        return;
    service->isRunning = running;
    Q_EMIT servicesChanged();
}

void DatabaseManager::setPort(DatabaseKind kind, qint64 port)
{
    DatabaseServiceModel *service = record(kind);
    if (!service || service->port == port)
        return;
    service->port = port;
    Q_EMIT servicesChanged();
}

QString DatabaseManager::processPattern(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        // The distribution's MariaDB server runs as mariadbd.
        return QStringLiteral("(^|/)(mysqld|mariadbd)( |$)");
    case DatabaseKind::postgresql:
        return QStringLiteral("(^|/)postgres( |$)");
    case DatabaseKind::redis:
        return QStringLiteral("(^|/)redis-server( |$)");
    case DatabaseKind::typesense:
        return QStringLiteral("(^|/)typesense-server( |$)");
    case DatabaseKind::meilisearch:
        return QStringLiteral("(^|/)meilisearch( |$)");
    case DatabaseKind::minio:
        return QStringLiteral("(^|/)minio( |$)");
    case DatabaseKind::reverb:
        return QStringLiteral("artisan reverb:start");
    }
    return {};
}

bool DatabaseManager::isPortInUse(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A connection of an ended server lingering in TIME_WAIT must not count as a listener.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool inUse = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

QCoro::Task<void> DatabaseManager::discoverServices()
{
    QMap<DatabaseKind, qint64> ports;
    for (const DatabaseServiceModel &service : std::as_const(m_services)) {
        // Reverb runs inside a chosen project and is examined by its own service.
        if (service.kind != DatabaseKind::reverb && !ports.contains(service.kind))
            ports.insert(service.kind, service.port);
    }
    QFuture<QMap<DatabaseKind, bool>> future = QtConcurrent::run([ports]() {
        QMap<DatabaseKind, bool> found;
        for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
            const bool listening
                = it.value() > 0 && it.value() <= 65535 && isPortInUse(quint16(it.value()));
            found.insert(it.key(),
                         listening && ProcessRunner::isProcessRunning(processPattern(it.key())));
        }
        return found;
    });
    QPointer<DatabaseManager> self(this);
    const QMap<DatabaseKind, bool> found = co_await future;
    if (!self)
        co_return;
    bool changed = false;
    for (DatabaseServiceModel &service : m_services) {
        if (!found.contains(service.kind))
            continue;
        const bool running = m_managedRunning.contains(service.kind) || found.value(service.kind);
        if (service.isRunning != running) {
            service.isRunning = running;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT servicesChanged();
}

void DatabaseManager::stopAllProcesses() { }
