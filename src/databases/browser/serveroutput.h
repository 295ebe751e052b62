// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"
#include "databases/browser/serverclients.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the clients print, read back into rows and the browser's records. mysql runs in batch
// mode (a row per line, tab-separated, with \t \n \\ \0 escaped inside values) and psql prints
// CSV, so a value keeps its tabs and line breaks. Both print a database NULL as "NULL".
namespace ServerOutput {

QList<QStringList> splitCommandOutput(DatabaseEngineType engine, const QString &output);
// The two halves of splitCommandOutput.
QList<QStringList> splitMySqlBatch(const QString &output);
QList<QStringList> splitCsv(const QString &output);

// Rows of (name, count) of the table-list statements. PostgreSQL names lose surrounding blanks;
// a count that is missing or not an integer is 0.
QList<DbTable> parseMySQLTables(const QString &output);
QList<DbTable> parsePostgresTables(const QString &output);
QList<DbTable> parseTables(DatabaseEngineType engine, const QString &output);

// Rows of (name, type, key, nullable[, default]) and (column, target table, target column).
QList<DbColumn> parseServerColumns(DatabaseEngineType engine, const QString &output);
QMap<QString, DbForeignKey> parseServerForeignKeys(DatabaseEngineType engine,
                                                   const QString &output);
// Output with a header line: the first row names the columns, "NULL" is a database NULL.
DbQueryResult parseServerQueryResult(DatabaseEngineType engine,
                                     const DatabaseCommandResult &result);

// Parsers of rows already split, for outputs that carry several tables' rows.
QList<DbColumn> columnsFromRows(const QList<QStringList> &rows);
QMap<QString, DbForeignKey> foreignKeysFromRows(const QList<QStringList> &rows);

} // namespace ServerOutput
