// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

class SqliteDatabase;

// The browser's work on its SQLite connection, run on the worker thread that owns it. Reading
// failures give empty parts (a table that cannot be read shows nothing); only queries report.
namespace SqliteJobs {

struct OpenOutcome
{
    bool isOpen = false;
    QString error;
    QStringList tables;
};

// Opens an existing file and lists its tables. A file that is not a database opens without
// complaint in the library; its schema is read here so that it fails with the library's message
// ("file is not a database") and is closed again.
OpenOutcome open(SqliteDatabase &database, const QString &path);
// Names of the tables (system ones such as sqlite_sequence included), sorted; none when the
// listing cannot be prepared.
std::optional<QStringList> tableNames(SqliteDatabase &database);
// 0 when the count cannot be made (a virtual table whose module is missing, say).
qint64 countRows(SqliteDatabase &database, const QString &table);

struct TableDetails
{
    QList<DbColumn> columns;
    QMap<QString, DbForeignKey> foreignKeys;
    // None when no rows were asked for or the table has no columns: the old rows stay.
    std::optional<QList<QStringList>> rows;
};
TableDetails tableDetails(SqliteDatabase &database, const QString &table, bool loadRows, int limit);

struct QueryOutcome
{
    DbQueryResult result;
    // A statement that may change data or schema ran to its end: the table list is read again.
    bool mayHaveChanged = false;
};
// Runs every statement of the query in order. Without `confirmed` each must leave the database
// unchanged and only read or report (the library's own verdicts: the statement's and its
// authorizer's); a statement that returns rows gives at most 500. The
// result shows the rows of the last statement that returned any columns, or the rows changed.
QueryOutcome runQuery(SqliteDatabase &database, const QString &query, bool confirmed,
                      const std::stop_token &stop);

inline constexpr int maximumQueryRows = 500;

} // namespace SqliteJobs
