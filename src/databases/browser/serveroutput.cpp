// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serveroutput.h"

using namespace Qt::StringLiterals;

namespace {

// Turns rows of optional text values into the browser's table, column and foreign key records by
// position. Names, types and counts go through field, which gives an empty string for a NULL and
// for an index past the row's end alike, so a short row is never read out of bounds. byTable
// splits a result that covers several tables into rows without the leading name, the shape columns
// and foreignKeys expect.
QString field(const QList<DbValue> &row, qsizetype index)
{
    return index < row.size() ? row.at(index).value_or(QString()) : QString();
}

qint64 parsedCount(const QString &text)
{
    // Digits only after an optional sign: no blanks, no other bases.
    const qsizetype digitsFrom = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    // An empty text or a lone sign leaves no digits to read.
    if (digitsFrom == text.size())
        return 0;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 count = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: 9223372036854775808 is one more than a qint64 holds and
    // gives 0.
    return ok ? count : 0;
}

} // namespace

namespace ServerOutput {

QList<DbTable> tables(const Rows &rows)
{
    QList<DbTable> tables;
    for (const QList<DbValue> &row : rows) {
        const QString name = field(row, 0);
        if (name.isEmpty())
            continue;
        DbTable table;
        table.name = name;
        table.rowCount = parsedCount(field(row, 1));
        table.rowCountIsEstimate = true;
        tables << table;
    }
    return tables;
}

QList<DbColumn> columns(const Rows &rows)
{
    QList<DbColumn> columns;
    for (const QList<DbValue> &row : rows) {
        if (row.size() < 4)
            continue;
        DbColumn column;
        column.name = field(row, 0);
        column.type = field(row, 1);
        column.isPrimaryKey = field(row, 2).toUpper() == u"PRI";
        column.isNullable = field(row, 3).toUpper() == u"YES";
        // The fifth value may be absent, as only four are required; absent, NULL and empty all
        // leave the default unset.
        if (const QString value = field(row, 4); !value.isEmpty())
            column.defaultValue = value;
        columns << column;
    }
    return columns;
}

QMap<QString, DbForeignKey> foreignKeys(const Rows &rows)
{
    QMap<QString, DbForeignKey> keys;
    for (const QList<DbValue> &row : rows) {
        if (row.size() < 3)
            continue;
        keys.insert(field(row, 0), DbForeignKey {field(row, 1), field(row, 2)});
    }
    return keys;
}

QHash<QString, Rows> byTable(const Rows &rows)
{
    QHash<QString, Rows> tables;
    for (const QList<DbValue> &row : rows) {
        // (users, id, int) is filed under "users" as (id, int); a NULL name groups under the empty
        // string.
        if (!row.isEmpty())
            tables[field(row, 0)] << row.mid(1);
    }
    return tables;
}

QStringList firstValues(const Rows &rows)
{
    QStringList values;
    for (const QList<DbValue> &row : rows) {
        // A NULL is left out but an empty string is kept, so the list can be shorter than the
        // rows.
        if (!row.isEmpty() && row.constFirst())
            values << *row.constFirst();
    }
    return values;
}

QList<QStringList> withNullText(const Rows &rows)
{
    QList<QStringList> texts;
    texts.reserve(rows.size());
    for (const QList<DbValue> &values : rows) {
        QStringList row;
        row.reserve(values.size());
        for (const DbValue &value : values)
            row << value.value_or(u"NULL"_s);
        texts << row;
    }
    return texts;
}

} // namespace ServerOutput
