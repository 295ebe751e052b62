// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the servers answer to the browser's own statements, read into its records. Rows are the
// values as the client library gives them; a value the reader needs but finds NULL counts as
// empty.
namespace ServerOutput {

using Rows = QList<QList<DbValue>>;

// Rows of (name, estimated count). A count that is missing or not a whole number is 0; a row
// without a name is skipped.
QList<DbTable> tables(const Rows &rows);
// Rows of (name, type, key, nullable[, default]): a key of "PRI" (any case) is the primary key,
// "YES" (any case) nullable, an empty default none.
QList<DbColumn> columns(const Rows &rows);
// Rows of (column, target table, target column); the last row of a column wins.
QMap<QString, DbForeignKey> foreignKeys(const Rows &rows);
// Rows led by a table's name, grouped by that name (which they lose).
QHash<QString, Rows> byTable(const Rows &rows);
// The first value of every row that has one, in order.
QStringList firstValues(const Rows &rows);
// Rows of the browse pane: a NULL is the text "NULL" there.
QList<QStringList> withNullText(const Rows &rows);

} // namespace ServerOutput
