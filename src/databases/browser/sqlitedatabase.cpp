// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/sqlitedatabase.h"

#include "databases/browser/libsqliteondemand.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace {

// What a connection to a file this program did not write allows, in SQLite's own settings:
// no tokenizer registered from a pointer passed as a value (fts3_tokenizer), no change that
// damages the file on purpose (writable_schema, the shadow tables), no function with side
// effects run from a view or trigger the file holds, no extension loaded. They hold for every
// statement, also those the user confirmed.
struct Setting
{
    // Must be an option that takes an int and a pointer to int, since that is how the loop below
    // passes its arguments.
    int operation;
    int value;
};
constexpr Setting untrustedFile[] = {
    {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
    {SQLITE_DBCONFIG_DEFENSIVE, 1},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
};

// None when every setting is in force, else the reason.
std::optional<QString> applyUntrustedFileSettings(sqlite3 *handle)
{
    for (const Setting &setting : untrustedFile) {
        // Neither 0 nor 1, so a setting the library does not report back counts as not in force.
        int inForce = -1;
        // A success code alone is not enough: the value reported back must equal the one asked
        // for.
        if (sqlite3_db_config(handle, setting.operation, setting.value, &inForce) != SQLITE_OK
            || inForce != setting.value)
            return QStringLiteral("The SQLite library cannot open the file with the settings "
                                  "for a file it did not write.");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> SqliteDatabase::keepUntrustedFileSettings()
{
    // Without a connection there is nothing to set, and that is reported as a reason, not as
    // success.
    if (!m_handle)
        return QStringLiteral("No database connection.");
    return applyUntrustedFileSettings(m_handle);
}

SqliteStatement::~SqliteStatement()
{
    finalize();
}

// The source is left empty, so only one object finalises the statement.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
{ }

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Without this test, assigning an object to itself would finalise the statement it is meant to
    // keep.
    if (this != &other) {
        finalize();
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

void SqliteStatement::finalize()
{
    // The pointer is cleared as it is handed over, so an explicit finalize() followed by the
    // destructor releases the statement once.
    if (m_statement)
        sqlite3_finalize(std::exchange(m_statement, nullptr));
}

bool SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes the library copy the bytes, which is needed because utf8 ends with
    // this function. The length is in bytes, not characters: "é" counts 2.
    return m_statement
        && sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                               SQLITE_TRANSIENT, SQLITE_UTF8)
        == SQLITE_OK;
}

bool SqliteStatement::bind(int index, qint64 number)
{
    return m_statement && sqlite3_bind_int64(m_statement, index, number) == SQLITE_OK;
}

SqliteStatement::Step SqliteStatement::step()
{
    if (!m_statement)
        return Step::error;
    switch (sqlite3_step(m_statement)) {
    case SQLITE_ROW:
        return Step::row;
    case SQLITE_DONE:
        return Step::done;
    // A busy database, an interrupt and a broken constraint all end here; the connection's
    // errorMessage() tells them apart.
    default:
        return Step::error;
    }
}

int SqliteStatement::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

std::optional<QString> SqliteStatement::columnName(int column) const
{
    const char *name = m_statement ? sqlite3_column_name(m_statement, column) : nullptr;
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(name);
}

bool SqliteStatement::isNull(int column) const
{
    // Needs a valid statement standing on a row. Ask before text(), whose conversion may leave the
    // column's type undefined.
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::optional<QString> SqliteStatement::text(int column) const
{
    // Read before sqlite3_column_text(), which may convert the value and so lose its original
    // type.
    const int type = sqlite3_column_type(m_statement, column);
    if (type == SQLITE_NULL)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!bytes)
        return std::nullopt;
    // The library ends the converted text with a zero byte, so strlen() stops in time: the bytes
    // 41 42 00 43 give "AB".
    if (type == SQLITE_BLOB)
        return QString::fromUtf8(bytes, qsizetype(std::strlen(bytes)));
    // The size is asked for after the conversion, so it is that of the UTF-8 text; zero bytes
    // inside a text are kept.
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

qint64 SqliteStatement::integer(int column) const
{
    // NULL reads as 0, so only isNull() can tell the two apart. Text is converted from its leading
    // digits: "12abc" gives 12.
    return sqlite3_column_int64(m_statement, column);
}

bool SqliteStatement::isReadOnly() const
{
    // An empty statement counts as not read-only, so a caller that lets only readers pass stops
    // it.
    return m_statement && sqlite3_stmt_readonly(m_statement) != 0;
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

bool SqliteDatabase::open(const QString &path)
{
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
}

bool SqliteDatabase::open(const QString &path, int flags)
{
    // Also clears the message of an earlier failed open.
    close();
    // Has to come before the first call into the library, which may be unavailable.
    if (const std::optional<QString> &unloadable = LibSqlite::loadError()) {
        m_failedOpen = true;
        m_openError = *unloadable;
        return false;
    }
    sqlite3 *handle = nullptr;
    const int result
        = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, flags, nullptr);
    if (result == SQLITE_OK) {
        // The handle is stored only once the settings hold, so no statement can be prepared
        // through this object without them.
        if (std::optional<QString> refusal = applyUntrustedFileSettings(handle)) {
            sqlite3_close(handle);
            m_failedOpen = true;
            m_openError = *refusal;
            return false;
        }
        m_handle = handle;
        return true;
    }
    // The message belongs to the handle the library returned, which must go right after.
    m_failedOpen = true;
    // The handle is null when the library could not allocate one; the text for the result code
    // then has to do.
    m_openError = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                         : QString::fromUtf8(sqlite3_errstr(result));
    if (handle)
        sqlite3_close(handle);
    return false;
}

void SqliteDatabase::close()
{
    m_failedOpen = false;
    m_openError.clear();
    // Statements must be finalised before this point: sqlite3_close() refuses a connection that
    // still has some, and the pointer is given up either way.
    if (m_handle)
        sqlite3_close(std::exchange(m_handle, nullptr));
}

QString SqliteDatabase::errorMessage() const
{
    // After a failed open there is no handle left to ask, so the message saved then is returned.
    if (m_failedOpen)
        return m_openError;
    return m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QString();
}

SqliteStatement SqliteDatabase::prepare(const QByteArray &sql, qsizetype offset, qsizetype *tail,
                                        bool *failed)
{
    // Both outputs are set before the early return. An offset at the end gives an empty statement,
    // no failure and a tail at the end, which lets a loop over several statements finish.
    if (tail)
        *tail = sql.size();
    if (failed)
        *failed = !m_handle;
    if (!m_handle || offset >= sql.size())
        return {};
    sqlite3_stmt *statement = nullptr;
    const char *start = sql.constData() + offset;
    const char *rest = nullptr;
    const int result
        = sqlite3_prepare_v2(m_handle, start, int(sql.size() - offset), &statement, &rest);
    if (failed)
        *failed = result != SQLITE_OK;
    // With "SELECT 1; SELECT 2" and offset 0 the tail becomes 9, just after the semicolon, and the
    // next call starts there.
    if (tail && rest)
        *tail = offset + (rest - start);
    return SqliteStatement(statement);
}

SqliteStatement SqliteDatabase::prepare(const QString &sql)
{
    // The temporary bytes may go after the call, as the library keeps its own copy of the
    // statement's text.
    return prepare(sql.toUtf8());
}

qint64 SqliteDatabase::changes() const
{
    return m_handle ? sqlite3_changes64(m_handle) : 0;
}

qint64 SqliteDatabase::totalChanges() const
{
    return m_handle ? sqlite3_total_changes64(m_handle) : 0;
}

void SqliteDatabase::interrupt()
{
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

void SqliteDatabase::setProgressHandler(int instructions, int (*handler)(void *), void *context)
{
    // Without a connection the call has no effect, and a handler ends with its connection, so it
    // must be set after each open(). The context must stay valid for as long as the handler is
    // set.
    if (m_handle)
        sqlite3_progress_handler(m_handle, instructions, handler, context);
}

void SqliteDatabase::setAuthorizer(Authorizer authorizer, void *context)
{
    // A connection has one authorizer, so a new one replaces the last; like the progress handler,
    // it must be set again after each open().
    if (m_handle)
        sqlite3_set_authorizer(m_handle, authorizer, context);
}
