// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QMap>
#include <QString>

// The connection parameters a project's .env file gives, the check a server connection must pass
// before a client runs, and the statements the browser sends: identifiers and literals quoted by
// doubling their quote character (backslashes are not special).
namespace ServerStatements {

// Reads DB_CONNECTION and the other DB_* keys of a parsed .env file; none for an engine the
// browser does not know. Missing values fall back to the engine's defaults.
std::optional<ProjectDatabaseConnection> connectionFromEnv(const QMap<QString, QString> &env);
// A server engine, a port in 1 to 65535, and a host, database and user name that are not blank
// and hold no line feed. The password is not examined.
bool isValidServerConnection(const ProjectDatabaseConnection &connection);

// Double quotes for SQLite and PostgreSQL, backticks for MySQL.
QString quotedIdentifier(DatabaseEngineType engine, const QString &name);
QString stringLiteral(const QString &text);
// Row limits of table browsing: 1 to 500.
int clampedLimit(int limit);

// Names and row estimates of the connection's tables, sorted by name.
QString tableListStatement(const ProjectDatabaseConnection &connection);

struct Command
{
    QString statement;
    bool includeHeaders = false;
};

// Columns, then foreign keys, then (with `loadRows`) the first rows of one table. None for SQLite.
QList<Command> serverMetadataCommands(const ProjectDatabaseConnection &connection,
                                      const QString &table, bool loadRows, int limit);

// One statement for the columns and foreign keys of every table: its rows start with "C" and the
// table name (then the fields of a column row) or "F" and the table name (then the fields of a
// foreign-key row). A schema of many tables costs one client run instead of two per table.
QString schemaStatement(const ProjectDatabaseConnection &connection);

} // namespace ServerStatements
