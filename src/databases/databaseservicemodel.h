// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The per-kind constants that the database services and their callers share.
namespace DatabaseKinds {
// Every kind, in declaration order: the order of the service list and of every loop over kinds.
QList<DatabaseKind> all();
// The display name; also the key of per-service texts.
QString displayName(DatabaseKind kind);
// Exact, case-sensitive match of a display name.
std::optional<DatabaseKind> fromDisplayName(const QString &name);
// The display name lower-cased: the kind's folder under the data and bin folders.
QString lowercaseName(DatabaseKind kind);
// Reverb's default stays clear of the web server's own listen ports (8080 and 8443 for the
// default settings), on which it could never bind.
qint64 defaultPort(DatabaseKind kind);
// The file name of the program that serves the kind. MySQL and MariaDB share "mysqld"; Reverb
// runs as an Artisan command of a project, so its name is only a label.
QString serverProgram(DatabaseKind kind);
// The symbol that marks the kind wherever a view shows it.
QString symbol(DatabaseKind kind);
// MinIO serves its web console on the port after its service port.
qint64 consolePort(qint64 servicePort);
// The kinds whose data directory needs a one-time initialisation before the first start.
bool needsInitialisation(DatabaseKind kind);

// A kind in JSON is its display name; any other text decodes to nothing.
QJsonValue toJson(DatabaseKind kind);
std::optional<DatabaseKind> fromJson(const QJsonValue &value);
} // namespace DatabaseKinds

// One managed service as the views and the other subsystems see it.
struct DatabaseServiceModel
{
    QUuid id;
    DatabaseKind kind = DatabaseKind::mysql;
    // The TCP port on 127.0.0.1 the service listens on.
    qint64 port = 0;
    // Up, whether the application started it or found it running outside.
    bool isRunning = false;

    // {"id", "kind", "port", "isRunning"}; all four are required when decoding.
    QJsonObject toJson() const;
    static std::optional<DatabaseServiceModel> fromJson(const QJsonObject &object);
};
