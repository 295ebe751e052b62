// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"
#include "databases/browser/serversession.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

class ServerLink;

// The browser's work on its server connection, run on the worker thread that holds it. Every
// outcome carries the error text to show instead, when there is one.
namespace ServerJobs {

// Rows of a user's query are kept until their values come to this many bytes.
inline constexpr qsizetype queryByteBudget = 8 * 1024 * 1024;

struct TableList
{
    std::optional<QString> error;
    QList<DbTable> tables;
    // The reading login took the fresh password it was given, which is to be kept.
    bool tookFreshPassword = false;
};

// Opens the connection (replacing the one before), with the reading login beside it when one
// is given, and lists its tables. A job stopped before it began reports "interrupted" and runs
// nothing.
TableList connect(ServerLink &link, const ProjectDatabaseConnection &connection,
                  const SocketLookup &socketFor, const std::stop_token &stop,
                  const std::optional<ReadingLogin> &reading = std::nullopt);
TableList listTables(ServerLink &link, const std::stop_token &stop);

struct TableDetails
{
    std::optional<QString> error;
    QList<DbColumn> columns;
    QMap<QString, DbForeignKey> foreignKeys;
    // With rows asked for: the first rows, a NULL as the text "NULL".
    std::optional<QList<QStringList>> rows;
};
TableDetails tableDetails(ServerLink &link, const QString &table, bool loadRows, int limit,
                          const std::stop_token &stop);

struct Schema
{
    std::optional<QString> error;
    // By table name; only columns and foreign keys are filled.
    QHash<QString, TableDetails> tables;
};
Schema schema(ServerLink &link, const std::stop_token &stop);

struct QueryOutcome
{
    DbQueryResult result;
    // A confirmed change ran: the table list is read again.
    bool changed = false;
};
// The browser's own statements, Browse and every unconfirmed query run as the reading login where
// there is one; only a confirmed query runs as the login given.
// Without `confirmed` the query must be one statement, which runs inside a read-only transaction
// that is always rolled back. A confirmed query runs as it was typed, several statements at once
// (the result is that of the last that returned rows), and is committed (rolled back when it
// failed or was stopped).
// An unconfirmed query that ran with more than read rights says so in the result's message; one
// that reaches code the database holds does not run and needs confirmation.
QueryOutcome runQuery(ServerLink &link, const QString &query, bool confirmed,
                      const std::stop_token &stop);

} // namespace ServerJobs
