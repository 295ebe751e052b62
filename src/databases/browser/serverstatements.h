// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The connection parameters a project's .env file gives, the check a server connection must pass
// before it is opened, and the statements the browser sends: names and values as parameters, a
// table's name in the text only as a quoted identifier.
namespace ServerStatements {

// Reads DB_CONNECTION and the other DB_* keys of a parsed .env file; none for an engine the
// browser does not know. Missing values fall back to the engine's defaults.
std::optional<ProjectDatabaseConnection> connectionFromEnv(const QMap<QString, QString> &env);
// A server engine, a port in 1 to 65535, and a host, database and user name that are not blank
// and hold no line feed. The password is not examined.
bool isValidServerConnection(const ProjectDatabaseConnection &connection);

// Double quotes for SQLite and PostgreSQL, backticks for MySQL, the quote doubled inside. (A
// server session quotes PostgreSQL names with libpq's own rule.)
QString quotedIdentifier(DatabaseEngineType engine, const QString &name);
// Row limits of table browsing: 1 to 500.
int clampedLimit(int limit);

// A statement whose values travel as bound parameters (? for MySQL, $1... for PostgreSQL).
struct Statement
{
    QString text;
    QStringList parameters;
};

// Names and row estimates of the connection's tables, sorted by name; -1 where the server has
// no estimate.
Statement tableList(const ProjectDatabaseConnection &connection);
// One table's columns (name, type, key, nullable, default) and foreign keys (column, target
// table, target column).
Statement columns(const ProjectDatabaseConnection &connection, const QString &table);
Statement foreignKeys(const ProjectDatabaseConnection &connection, const QString &table);
// The same for every table at once, each row led by its table's name: a schema of many tables
// costs two statements instead of two per table.
Statement allColumns(const ProjectDatabaseConnection &connection);
Statement allForeignKeys(const ProjectDatabaseConnection &connection);
// The first rows of a table whose name is already quoted by the engine's rule; the limit is
// clamped first.
QString firstRows(const QString &quotedTable, int limit);

} // namespace ServerStatements
