// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The engines the browser reaches: a SQLite file in-process, MySQL (MariaDB) and PostgreSQL
// through their client libraries. The name is also the identity in pickers.
enum class DatabaseEngineType { sqlite, mysql, postgresql };

namespace DatabaseEngines {

// "SQLite", "MySQL", "PostgreSQL".
QString name(DatabaseEngineType engine);
// Exactly one of the three names (case-sensitive).
std::optional<DatabaseEngineType> fromName(const QString &name);
// In picker order.
const QList<DatabaseEngineType> &all();

} // namespace DatabaseEngines

// The parameters of one connection, as a project or the user gave them.
struct ProjectDatabaseConnection
{
    DatabaseEngineType engine = DatabaseEngineType::sqlite;
    QString host;
    qint64 port = 0;
    QString database;
    QString username;
    QString password;

    friend bool operator==(const ProjectDatabaseConnection &, const ProjectDatabaseConnection &)
        = default;
};

struct DbColumn
{
    QUuid id = QUuid::createUuid();
    QString name;
    QString type;
    bool isPrimaryKey = false;
    bool isNullable = true;
    std::optional<QString> defaultValue;
};

struct DbForeignKey
{
    QString targetTable;
    QString targetColumn;

    friend bool operator==(const DbForeignKey &, const DbForeignKey &) = default;
};

// One table of the connected database. A listing fills name and row count; columns, foreign keys
// and rows arrive when the table is loaded.
struct DbTable
{
    QUuid id = QUuid::createUuid();
    QString name;
    // Exact for SQLite, -1 while its count still runs. For a server its planner's estimate, -1
    // when it has none (a PostgreSQL table never analysed).
    qint64 rowCount = 0;
    QList<DbColumn> columns;
    // A database NULL is the text "NULL" here.
    QList<QStringList> rows;
    // Keyed by the referencing column of this table.
    QMap<QString, DbForeignKey> foreignKeys;
    // rowCount is the server's estimate, not a count of the rows.
    bool rowCountIsEstimate = false;
};

// A cell of a query result: none is a database NULL.
using DbValue = std::optional<QString>;

namespace DbValues {

// How a binary value (a blob, bytes) is shown: its bytes up to the first zero byte read as UTF-8
// (invalid sequences replaced), "?" for no bytes at all.
QString fromBinary(const char *data, qsizetype size);

// Lets go of rows on a pool thread: freeing the cells of a large result (hundreds of thousands of
// strings) would hold the main thread for tens of milliseconds. Rows still shared elsewhere are
// only released there.
void releaseElsewhere(QList<QList<DbValue>> rows);
void releaseElsewhere(QList<QStringList> rows);

} // namespace DbValues

// The outcome of one query typed by the user.
struct DbQueryResult
{
    QUuid id = QUuid::createUuid();
    QStringList columns;
    QList<QList<DbValue>> rows;
    std::optional<QString> error;
    std::optional<qint64> affectedRows;
    std::optional<QString> message;
    // Nothing ran: the query may run once the user confirms it, for the reason in `error`.
    bool needsConfirmation = false;

    static DbQueryResult failure(const QString &error)
    {
        DbQueryResult result;
        result.error = error;
        return result;
    }
    static DbQueryResult confirmationNeeded(const QString &reason)
    {
        DbQueryResult result = failure(reason);
        result.needsConfirmation = true;
        return result;
    }
};
