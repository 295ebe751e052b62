// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/databaseservicemodel.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <optional>

class ConfigStore;

// Owns the records of the local database and search services: their ports and whether each
// one is up. It launches no server of its own yet; a service counts as running when the
// launcher says so (setRunning) or when discovery finds its server answering on the service's
// port. Confined to the main thread.
class DatabaseManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<DatabaseServiceModel> services READ services NOTIFY servicesChanged)

public:
    // `systemRoot` prefixes every path outside the application's folder ("/" normally; a
    // temporary folder in tests).
    explicit DatabaseManager(ConfigStore &store, const QString &systemRoot = QStringLiteral("/"),
                             QObject *parent = nullptr);
    static DatabaseManager &shared();

    // One record per kind, in declaration order; records are never added or removed.
    const QList<DatabaseServiceModel> &services() const { return m_services; }

    // The first record of the kind says running; false without a record.
    bool isRunning(DatabaseKind kind) const;
    // The record's port, else the kind's default.
    qint64 port(DatabaseKind kind) const;

    // The command-line client that creates a project database: mysql for MySQL and MariaDB,
    // psql for PostgreSQL; none for other kinds or when no executable client is found.
    std::optional<QString> databaseClientPath(DatabaseKind kind) const;
    // Where databaseClientPath looks, in order.
    QStringList clientCandidatePaths(DatabaseKind kind) const;

    // For the launcher: a service it started (true) or saw end (false). A service marked
    // running this way stays running through discovery.
    void setRunning(DatabaseKind kind, bool running);
    void setPort(DatabaseKind kind, qint64 port);

    // Looks, off the main thread, for servers already answering on each kind's port (the port
    // is taken and a process of the kind's server program runs) and publishes what it found.
    QCoro::Task<void> discoverServices();
    // Whether a TCP port on 127.0.0.1 is taken by a listener.
    static bool isPortInUse(quint16 port);
    // The full-command-line pattern that recognises the kind's server process.
    static QString processPattern(DatabaseKind kind);

    // Ends the servers this manager started. It starts none yet, so there is nothing to end.
    void stopAllProcesses();

Q_SIGNALS:
    void servicesChanged();

private:
    DatabaseServiceModel *record(DatabaseKind kind);
    const DatabaseServiceModel *record(DatabaseKind kind) const;
    QString system(const QString &absolutePath) const;

    ConfigStore &m_store;
    QString m_systemRoot;
    QList<DatabaseServiceModel> m_services;
    QSet<DatabaseKind> m_managedRunning;
};
