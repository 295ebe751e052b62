// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement of the SQLite C library, finalised with the object. Used on the thread
// of its connection only.
class SqliteStatement final
{
public:
    enum class Step { row, done, error };

    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    // Binds a value to the parameter at `index` (from 1); false when the statement has none there.
    bool bind(int index, const QString &text);
    bool bind(int index, qint64 number);
    Step step();
    void finalize();

    int columnCount() const;
    // None for a column the library gives no name.
    std::optional<QString> columnName(int column) const;
    bool isNull(int column) const;
    // The value as text: numbers in the library's own form, text as stored, a blob's bytes up to
    // its first zero byte (invalid UTF-8 replaced). None for NULL and for a value the library has
    // no text for (an empty blob).
    std::optional<QString> text(int column) const;
    qint64 integer(int column) const;
    // Whether the statement leaves the database unchanged.
    bool isReadOnly() const;

private:
    friend class SqliteDatabase;
    explicit SqliteStatement(sqlite3_stmt *statement)
        : m_statement(statement)
    { }

    sqlite3_stmt *m_statement = nullptr;
};

// One connection of the SQLite C library, closed with the object. Used on one thread at a time;
// only interrupt() may be called from another thread while it runs a statement.
class SqliteDatabase final
{
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Read-write on an existing file, serialised (the flags 0x10002): a missing file is an error,
    // never a new empty database. False with the library's message in errorMessage(). Every
    // connection is opened with SQLite's settings for a file this program did not write.
    bool open(const QString &path);
    // Opens with the caller's flags (SQLITE_OPEN_*).
    bool open(const QString &path, int flags);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // Puts the settings for a file this program did not write in force again (a statement may
    // turn one off, as PRAGMA trusted_schema does); the reason when they do not hold.
    std::optional<QString> keepUntrustedFileSettings();

    QString errorMessage() const;

    // Compiles the first statement of `sql` from byte `offset` of its UTF-8 form; `tail` receives
    // the offset of the text after it. On failure an invalid statement, `failed` set and the
    // reason in errorMessage(); an invalid statement without failure when only white space or
    // comments remain.
    SqliteStatement prepare(const QByteArray &sql, qsizetype offset = 0, qsizetype *tail = nullptr,
                            bool *failed = nullptr);
    SqliteStatement prepare(const QString &sql);

    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    qint64 changes() const;
    // Rows changed since the connection was opened.
    qint64 totalChanges() const;
    // Stops the statement that runs now, from any thread; it fails with SQLITE_INTERRUPT.
    void interrupt();
    // Called every `instructions` virtual-machine steps; a true result interrupts the statement.
    // None removes it.
    void setProgressHandler(int instructions, int (*handler)(void *), void *context);
    // Asked for every action of a statement while it is compiled, also when sqlite3_step()
    // compiles it again (sqlite3_set_authorizer()). None removes it.
    using Authorizer = int (*)(void *context, int action, const char *, const char *,
                               const char *database, const char *trigger);
    void setAuthorizer(Authorizer authorizer, void *context);

    sqlite3 *handle() const { return m_handle; }

private:
    sqlite3 *m_handle = nullptr;
    bool m_failedOpen = false;
    QString m_openError;
};
