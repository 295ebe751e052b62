// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serveroutput.h"

using namespace Qt::StringLiterals;

namespace {

const QString nullMarker = u"NULL"_s;

QString unescapedBatchField(QStringView field)
{
    QString value;
    value.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (c != u'\\' || i + 1 == field.size()) {
            value += c;
            continue;
        }
        switch (field.at(i + 1).unicode()) {
        case u't':
            value += u'\t';
            break;
        case u'n':
            value += u'\n';
            break;
        case u'0':
            value += QChar(0);
            break;
        case u'\\':
            value += u'\\';
            break;
        default:
            // Not one of the client's escapes: the backslash was the value's own.
            value += c;
            continue;
        }
        ++i;
    }
    return value;
}

// Hands every field of mysql's batch output to `field` and says where each row ends. Rows end at
// line feeds (a final one starts no further row), fields at tabs; the client escapes both inside
// values, so every other character is part of a value. One pass, no intermediate lists: a result
// of hundreds of thousands of rows is read as fast as it arrives.
template<typename Field, typename EndRow>
void forEachBatchField(QStringView text, Field &&field, EndRow &&endRow)
{
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (text.isEmpty())
        return;
    qsizetype start = 0;
    bool escaped = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i <= size; ++i) {
        const QChar c = i < size ? text.at(i) : QChar(u'\n');
        if (c == u'\\') {
            escaped = true;
        } else if (c == u'\t' || c == u'\n') {
            const QStringView value = text.sliced(start, i - start);
            field(escaped ? unescapedBatchField(value) : value.toString());
            escaped = false;
            start = i + 1;
            if (c == u'\n')
                endRow();
        }
    }
}

// The same for psql's CSV: fields end at commas outside quotes, rows at line breaks outside
// quotes; a doubled quote inside quotes is one quote. Output cut short (by the output cap) still
// gives what it holds.
template<typename Field, typename EndRow>
void forEachCsvField(QStringView text, Field &&field, EndRow &&endRow)
{
    QString value;
    bool quoted = false;
    bool rowStarted = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != u'"') {
                value += c;
            } else if (i + 1 < size && text.at(i + 1) == u'"') {
                value += c;
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        rowStarted = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            field(std::exchange(value, QString()));
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                ++i;
            field(std::exchange(value, QString()));
            endRow();
            rowStarted = false;
        } else {
            value += c;
        }
    }
    if (rowStarted || quoted) {
        field(std::move(value));
        endRow();
    }
}

template<typename Field, typename EndRow>
void forEachField(DatabaseEngineType engine, QStringView text, Field &&field, EndRow &&endRow)
{
    if (engine == DatabaseEngineType::postgresql)
        forEachCsvField(text, field, endRow);
    else
        forEachBatchField(text, field, endRow);
}

QList<QStringList> splitWith(DatabaseEngineType engine, const QString &output)
{
    QList<QStringList> rows;
    QStringList fields;
    forEachField(
        engine, output, [&fields](QString value) { fields << std::move(value); },
        [&] { rows << std::exchange(fields, QStringList()); });
    return rows;
}

qint64 parsedCount(const QStringList &row)
{
    if (row.size() < 2 || row.at(1).isEmpty())
        return 0;
    // Digits only after an optional sign: no blanks, no other bases.
    const QString &text = row.at(1);
    const qsizetype digitsFrom = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (digitsFrom == text.size())
        return 0;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 count = text.toLongLong(&ok, 10);
    return ok ? count : 0;
}

QList<DbTable> tablesFromRows(const QList<QStringList> &rows, bool trimNames)
{
    QList<DbTable> tables;
    for (const QStringList &row : rows) {
        if (row.isEmpty())
            continue;
        QString name = row.constFirst();
        if (trimNames) {
            qsizetype begin = 0;
            qsizetype end = name.size();
            const auto blank = [](QChar c) {
                return c == u' ' || c == u'\t';
            };
            while (begin < end && blank(name.at(begin)))
                ++begin;
            while (end > begin && blank(name.at(end - 1)))
                --end;
            name = name.mid(begin, end - begin);
        }
        if (name.isEmpty())
            continue;
        DbTable table;
        table.name = name;
        table.rowCount = parsedCount(row);
        tables << table;
    }
    return tables;
}

} // namespace

namespace ServerOutput {

QList<QStringList> splitMySqlBatch(const QString &output)
{
    return splitWith(DatabaseEngineType::mysql, output);
}

QList<QStringList> splitCsv(const QString &output)
{
    return splitWith(DatabaseEngineType::postgresql, output);
}

QList<QStringList> splitCommandOutput(DatabaseEngineType engine, const QString &output)
{
    return engine == DatabaseEngineType::postgresql ? splitCsv(output) : splitMySqlBatch(output);
}

QList<DbTable> parseMySQLTables(const QString &output)
{
    return tablesFromRows(splitMySqlBatch(output), false);
}

QList<DbTable> parsePostgresTables(const QString &output)
{
    return tablesFromRows(splitCsv(output), true);
}

QList<DbTable> parseTables(DatabaseEngineType engine, const QString &output)
{
    return engine == DatabaseEngineType::postgresql ? parsePostgresTables(output)
                                                    : parseMySQLTables(output);
}

QList<DbColumn> columnsFromRows(const QList<QStringList> &rows)
{
    QList<DbColumn> columns;
    for (const QStringList &row : rows) {
        if (row.size() < 4)
            continue;
        DbColumn column;
        column.name = row.at(0);
        column.type = row.at(1);
        column.isPrimaryKey = row.at(2).toUpper() == u"PRI";
        column.isNullable = row.at(3).toUpper() == u"YES";
        if (row.size() > 4 && !row.at(4).isEmpty())
            column.defaultValue = row.at(4);
        columns << column;
    }
    return columns;
}

QMap<QString, DbForeignKey> foreignKeysFromRows(const QList<QStringList> &rows)
{
    QMap<QString, DbForeignKey> keys;
    for (const QStringList &row : rows) {
        if (row.size() < 3)
            continue;
        keys.insert(row.at(0), DbForeignKey {row.at(1), row.at(2)});
    }
    return keys;
}

QList<DbColumn> parseServerColumns(DatabaseEngineType engine, const QString &output)
{
    return columnsFromRows(splitCommandOutput(engine, output));
}

QMap<QString, DbForeignKey> parseServerForeignKeys(DatabaseEngineType engine, const QString &output)
{
    return foreignKeysFromRows(splitCommandOutput(engine, output));
}

DbQueryResult parseServerQueryResult(DatabaseEngineType engine, const DatabaseCommandResult &result)
{
    DbQueryResult parsed;
    bool header = true;
    QList<DbValue> row;
    qsizetype width = 0;
    forEachField(
        engine, result.stdOut,
        [&](QString value) {
            if (header)
                parsed.columns << std::move(value);
            else if (row.size() < width)
                row << (value == nullMarker ? DbValue() : DbValue(std::move(value)));
        },
        [&] {
            if (header) {
                header = false;
                width = parsed.columns.size();
                row.reserve(width);
                return;
            }
            // A short row gets NULLs; fields beyond the header are dropped.
            while (row.size() < width)
                row << std::nullopt;
            parsed.rows << std::exchange(row, QList<DbValue>());
            row.reserve(width);
        });
    if (parsed.columns.isEmpty())
        parsed.message = u"Query completed successfully."_s;
    return parsed;
}

} // namespace ServerOutput
