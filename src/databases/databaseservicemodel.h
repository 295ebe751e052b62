// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QList>
#include <QString>
#include <QUuid>

// The per-kind constants that the database services and their callers share.
namespace DatabaseKinds {
// Every kind, in declaration order: the order of the service list and of every loop over kinds.
QList<DatabaseKind> all();
// The display name; also the key of per-service texts.
QString displayName(DatabaseKind kind);
// The display name lower-cased: the kind's folder under the data and bin folders.
QString lowercaseName(DatabaseKind kind);
qint64 defaultPort(DatabaseKind kind);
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
};
