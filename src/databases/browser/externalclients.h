// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

class DatabaseManager;
class Desktop;
class ErrorPresenter;

// The desktop clients the open-in-application button hands a MySQL or PostgreSQL connection to:
// a title per service kind, and the hand-off with its toast. The database services own the full
// set of these actions; this covers the two kinds the browser hands over.
namespace ExternalClients {

QString actionTitle(DatabaseKind kind);
// The client's link for the service at `port`.
QUrl actionUrl(DatabaseKind kind, qint64 port);
// Opens the link with the application registered for it, for the service's current port, and
// shows one toast about the outcome.
QCoro::Task<void> performAction(DatabaseKind kind, DatabaseManager &databases, Desktop &desktop,
                                ErrorPresenter &presenter);

} // namespace ExternalClients
