// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serveroutput.h"

using namespace Qt::StringLiterals;

namespace {

const QString nullMarker = u"NULL"_s;

QString unescapedBatchField(QStringView field)
{
    if (!field.contains(u'\\'))
        return field.toString();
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
    QList<QStringList> rows;
    QStringView text(output);
    // Every row ends with a line feed; a final one starts no further row. Inside values the client
    // escapes line feeds, so any other line-break character is part of a value.
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (text.isEmpty())
        return rows;
    for (const QStringView line : text.split(u'\n')) {
        QStringList fields;
        for (const QStringView field : line.split(u'\t'))
            fields << unescapedBatchField(field);
        rows << fields;
    }
    return rows;
}

QList<QStringList> splitCsv(const QString &output)
{
    QList<QStringList> rows;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool rowStarted = false;
    const qsizetype size = output.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = output.at(i);
        if (quoted) {
            if (c != u'"') {
                field += c;
            } else if (i + 1 < size && output.at(i + 1) == u'"') {
                field += c;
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
            fields << std::exchange(field, QString());
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < size && output.at(i + 1) == u'\n')
                ++i;
            fields << std::exchange(field, QString());
            rows << std::exchange(fields, QStringList());
            rowStarted = false;
        } else {
            field += c;
        }
    }
    // Output cut short (by the output cap) still gives what it holds.
    if (rowStarted || quoted) {
        fields << field;
        rows << fields;
    }
    return rows;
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
    const QList<QStringList> rows = splitCommandOutput(engine, result.stdOut);
    if (rows.isEmpty() || rows.constFirst().isEmpty()) {
        parsed.message = u"Query completed successfully."_s;
        return parsed;
    }
    parsed.columns = rows.constFirst();
    const qsizetype width = parsed.columns.size();
    parsed.rows.reserve(rows.size() - 1);
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList &fields = rows.at(r);
        QList<DbValue> values;
        values.reserve(width);
        for (qsizetype i = 0; i < width; ++i) {
            if (i < fields.size() && fields.at(i) != nullMarker)
                values << fields.at(i);
            else
                values << std::nullopt;
        }
        parsed.rows << std::move(values);
    }
    return parsed;
}

} // namespace ServerOutput
