// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/sqlitejobs.h"

#include "databases/browser/serverstatements.h"
#include "databases/browser/sqlitedatabase.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

const QString confirmationRequired
    = u"This query changes data or schema and requires confirmation."_s;

// Pragmas that take a name or a count to report on, not a value to set.
bool reportsOnItsArgument(const QString &pragma)
{
    static const QStringList reporting {
        u"table_info"_s,      u"table_xinfo"_s, u"table_list"_s,       u"index_info"_s,
        u"index_xinfo"_s,     u"index_list"_s,  u"foreign_key_list"_s, u"foreign_key_check"_s,
        u"integrity_check"_s, u"quick_check"_s};
    return reporting.contains(pragma, Qt::CaseInsensitive);
}

// Why the authorizer refused a statement, and whether the user's confirmation lets it run.
struct Refusal
{
    QString reason;
    bool confirmable = true;
};

// SQLite's own verdict on each statement of a run, asked while it is compiled, also inside the
// views and triggers it reaches. fts3_tokenizer hands out the address of a tokenizer, and takes
// one as a value to call later: no run may call it, confirmed or not. An unconfirmed run also
// stops, beside sqlite3_stmt_readonly(), what that one calls read-only yet changes what the
// connection does with its files: a pragma that sets a value, ATTACH, DETACH and a transaction's
// control (after PRAGMA locking_mode=EXCLUSIVE the next read keeps the file locked against the
// site), and PRAGMA optimize, which writes statistics. Reads and pragmas that only report pass.
// Installed for one run only: the browser's own statements are not asked.
class RunAuthorizer final
{
public:
    RunAuthorizer(SqliteDatabase &database, bool confirmed)
        : m_database(database)
        , m_confirmed(confirmed)
    {
        m_database.setAuthorizer(&authorize, this);
    }
    ~RunAuthorizer() { m_database.setAuthorizer(nullptr, nullptr); }
    RunAuthorizer(const RunAuthorizer &) = delete;
    RunAuthorizer &operator=(const RunAuthorizer &) = delete;

    // Why a statement was refused, once one was.
    const std::optional<Refusal> &refusal() const { return m_refusal; }
    // Before each statement is compiled.
    void nextStatement() { m_readsSetting = false; }
    // The statement compiled last is a pragma that only reports a setting which SQLite does not
    // call read-only, because the same pragma with a value changes it (journal_mode).
    bool readsSetting() const { return m_readsSetting; }

private:
    static int authorize(void *context, int action, const char *first, const char *second,
                         const char *, const char *)
    {
        auto *self = static_cast<RunAuthorizer *>(context);
        if (action == SQLITE_PRAGMA && !second && first)
            self->m_readsSetting = isReportedSetting(first);
        std::optional<Refusal> refusal = self->refusalOf(action, first, second);
        if (!refusal)
            return SQLITE_OK;
        // The first refusal is the one the user reads.
        if (!self->m_refusal)
            self->m_refusal = std::move(refusal);
        return SQLITE_DENY;
    }

    std::optional<Refusal> refusalOf(int action, const char *first, const char *second) const
    {
        // The function's name comes second.
        if (action == SQLITE_FUNCTION && second && qstricmp(second, "fts3_tokenizer") == 0)
            return Refusal {u"fts3_tokenizer passes memory addresses as values; the browser "
                            "does not run it."_s,
                            false};
        if (m_confirmed)
            return std::nullopt;
        switch (action) {
        case SQLITE_FUNCTION:
            if (second && qstricmp(second, "load_extension") == 0)
                return Refusal {u"This query loads an extension and requires confirmation."_s,
                                true};
            return std::nullopt;
        case SQLITE_PRAGMA: {
            // The pragma's name, then its value or argument (none when it only reports).
            const QString pragma = QString::fromUtf8(first);
            if (pragma.compare(u"optimize", Qt::CaseInsensitive) == 0)
                return Refusal {confirmationRequired, true};
            if (!second || reportsOnItsArgument(pragma))
                return std::nullopt;
            return Refusal {u"This query sets PRAGMA %1 and requires confirmation."_s.arg(pragma),
                            true};
        }
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return Refusal {
                u"This query attaches or detaches a database and requires confirmation."_s, true};
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            return Refusal {confirmationRequired, true};
        default:
            // What writes, sqlite3_stmt_readonly() knows.
            return std::nullopt;
        }
    }

    static bool isReportedSetting(const char *pragma)
    {
        return qstricmp(pragma, "journal_mode") == 0 || qstricmp(pragma, "locking_mode") == 0;
    }

    SqliteDatabase &m_database;
    const bool m_confirmed;
    std::optional<Refusal> m_refusal;
    bool m_readsSetting = false;
};

QString quoted(const QString &name)
{
    return ServerStatements::quotedIdentifier(DatabaseEngineType::sqlite, name);
}

QList<DbColumn> readColumns(SqliteDatabase &database, const QString &table)
{
    QList<DbColumn> columns;
    SqliteStatement info = database.prepare(u"SELECT * FROM pragma_table_info(?)"_s);
    info.bind(1, table);
    while (info.step() == SqliteStatement::Step::row) {
        DbColumn column;
        column.name = info.text(1).value_or(QString());
        column.type = info.text(2).value_or(QString());
        column.isNullable = info.integer(3) == 0;
        column.defaultValue = info.text(4);
        column.isPrimaryKey = info.integer(5) > 0;
        columns << column;
    }
    return columns;
}

QMap<QString, DbForeignKey> readForeignKeys(SqliteDatabase &database, const QString &table)
{
    QMap<QString, DbForeignKey> keys;
    SqliteStatement list = database.prepare(u"SELECT * FROM pragma_foreign_key_list(?)"_s);
    list.bind(1, table);
    while (list.step() == SqliteStatement::Step::row) {
        // A reference to the implicit primary key names no column: it is not shown.
        if (list.isNull(2) || list.isNull(3) || list.isNull(4))
            continue;
        keys.insert(
            list.text(3).value_or(QString()),
            DbForeignKey {list.text(2).value_or(QString()), list.text(4).value_or(QString())});
    }
    return keys;
}

QList<QStringList> readRows(SqliteDatabase &database, const QString &table, int limit)
{
    QList<QStringList> rows;
    SqliteStatement select = database.prepare(u"SELECT * FROM "_s + quoted(table) + u" LIMIT ?"_s);
    select.bind(1, qint64(ServerStatements::clampedLimit(limit)));
    const int width = select.columnCount();
    // Errors while stepping end the list quietly.
    while (select.step() == SqliteStatement::Step::row) {
        QStringList row;
        row.reserve(width);
        for (int column = 0; column < width; ++column) {
            if (select.isNull(column))
                row << u"NULL"_s;
            else
                row << select.text(column).value_or(u"?"_s);
        }
        rows << row;
    }
    return rows;
}

QList<DbValue> readQueryRow(const SqliteStatement &statement, int width)
{
    QList<DbValue> row;
    row.reserve(width);
    for (int column = 0; column < width; ++column) {
        if (statement.isNull(column))
            row << std::nullopt;
        else
            row << statement.text(column).value_or(u"?"_s);
    }
    return row;
}

} // namespace

namespace SqliteJobs {

std::optional<QStringList> tableNames(SqliteDatabase &database)
{
    SqliteStatement list
        = database.prepare(u"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"_s);
    if (!list.isValid())
        return std::nullopt;
    QStringList names;
    while (list.step() == SqliteStatement::Step::row)
        names << list.text(0).value_or(QString());
    return names;
}

OpenOutcome open(SqliteDatabase &database, const QString &path)
{
    OpenOutcome outcome;
    if (!database.open(path)) {
        outcome.error = database.errorMessage();
        return outcome;
    }
    const std::optional<QStringList> names = tableNames(database);
    if (!names) {
        outcome.error = database.errorMessage();
        database.close();
        return outcome;
    }
    outcome.isOpen = true;
    outcome.tables = *names;
    return outcome;
}

qint64 countRows(SqliteDatabase &database, const QString &table)
{
    SqliteStatement count = database.prepare(u"SELECT COUNT(*) FROM "_s + quoted(table));
    if (count.step() != SqliteStatement::Step::row)
        return 0;
    return count.integer(0);
}

TableDetails tableDetails(SqliteDatabase &database, const QString &table, bool loadRows, int limit)
{
    TableDetails details;
    if (!database.isOpen())
        return details;
    details.columns = readColumns(database, table);
    details.foreignKeys = readForeignKeys(database, table);
    if (loadRows && !details.columns.isEmpty())
        details.rows = readRows(database, table, limit);
    return details;
}

QueryOutcome runQuery(SqliteDatabase &database, const QString &query, bool confirmed,
                      const std::stop_token &stop)
{
    QueryOutcome outcome;
    DbQueryResult &result = outcome.result;
    if (!database.isOpen()) {
        result.error = u"No database connection. Pick a site first."_s;
        return outcome;
    }
    RunAuthorizer authorizer(database, confirmed);
    // The authorizer's refusal, else the library's message.
    const auto fail = [&] {
        if (const std::optional<Refusal> &refusal = authorizer.refusal()) {
            result.error = refusal->reason;
            result.needsConfirmation = refusal->confirmable;
        } else {
            result.error = database.errorMessage();
        }
    };
    const QByteArray sql = query.toUtf8();
    qsizetype offset = 0;
    bool lastHadColumns = false;
    qint64 changedRows = 0;
    while (offset < sql.size()) {
        if (stop.stop_requested()) {
            result.error = u"interrupted"_s;
            break;
        }
        // A statement confirmed before (this run's or an earlier one's) may have turned a
        // setting off that every statement runs under.
        if (const std::optional<QString> unsafe = database.keepUntrustedFileSettings()) {
            result.error = *unsafe;
            break;
        }
        authorizer.nextStatement();
        qsizetype tail = offset;
        bool failed = false;
        SqliteStatement statement = database.prepare(sql, offset, &tail, &failed);
        if (failed) {
            fail();
            break;
        }
        if (tail <= offset && !statement.isValid())
            break;
        offset = tail;
        if (!statement.isValid())
            continue; // only white space or a comment
        // The text check passed already; the library's own verdict is the second guard.
        const bool readOnly = statement.isReadOnly() || authorizer.readsSetting();
        if (!confirmed && !readOnly) {
            result.error = confirmationRequired;
            result.needsConfirmation = true;
            break;
        }
        const int width = statement.columnCount();
        const qint64 changesBefore = database.totalChanges();
        if (width > 0) {
            result.columns.clear();
            result.rows.clear();
            for (int column = 0; column < width; ++column) {
                // A column without a name is left out of the list.
                if (const std::optional<QString> name = statement.columnName(column))
                    result.columns << *name;
            }
        }
        SqliteStatement::Step step = statement.step();
        while (step == SqliteStatement::Step::row && width > 0
               && result.rows.size() < maximumQueryRows) {
            result.rows << readQueryRow(statement, width);
            step = statement.step();
        }
        if (step == SqliteStatement::Step::error) {
            fail();
            break;
        }
        lastHadColumns = width > 0;
        if (width == 0)
            changedRows += database.totalChanges() - changesBefore;
        if (!readOnly)
            outcome.mayHaveChanged = true;
    }
    if (!result.error && !lastHadColumns) {
        result.columns.clear();
        result.rows.clear();
        result.affectedRows = changedRows;
        result.message = u"Query completed successfully. "_s + QString::number(changedRows)
            + u" row(s) affected."_s;
    }
    return outcome;
}

} // namespace SqliteJobs
