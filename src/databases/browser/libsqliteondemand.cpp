// SPDX-License-Identifier: GPL-3.0-or-later
// The SQLite library's calls that this program makes, each handing over to the library itself,
// which is mapped when a database file is first opened rather than at every start. The
// declarations come from the library's own header, so that a call made here differs from the
// library's in nothing; the authorizer and progress callbacks pass through unchanged.
#include "databases/browser/libsqliteondemand.h"

#include "platform/ondemandlibrary.h"

#include <sqlite3.h>

#include <cstdarg>

namespace {

// Defines SQLite's C functions under their own names, so that code written against sqlite3.h calls
// these, and each goes on to the function of the same name obtained from one shared
// OnDemandLibrary. An entry looks its function up on its first call, keeps it in a static and
// passes arguments and result through as they are. sqlite3_db_config alone has to take its
// arguments apart first. LibSqlite::loadError() asks the same library object. Each name listed
// here has its entry below, so the two are kept in step.
OnDemandLibrary &sqlite()
{
    // Built by the first call that gets here; C++ makes other threads wait until that is done, and
    // every entry then shares the one object.
    static OnDemandLibrary library("libsqlite3.so.0", "The SQLite library",
                                   {"sqlite3_backup_finish",
                                    "sqlite3_backup_init",
                                    "sqlite3_backup_step",
                                    "sqlite3_bind_int64",
                                    "sqlite3_bind_text64",
                                    "sqlite3_busy_timeout",
                                    "sqlite3_changes64",
                                    "sqlite3_close",
                                    "sqlite3_column_bytes",
                                    "sqlite3_column_count",
                                    "sqlite3_column_int64",
                                    "sqlite3_column_name",
                                    "sqlite3_column_text",
                                    "sqlite3_column_type",
                                    "sqlite3_db_config",
                                    "sqlite3_errmsg",
                                    "sqlite3_errstr",
                                    "sqlite3_exec",
                                    "sqlite3_finalize",
                                    "sqlite3_interrupt",
                                    "sqlite3_open_v2",
                                    "sqlite3_prepare_v2",
                                    "sqlite3_progress_handler",
                                    "sqlite3_set_authorizer",
                                    "sqlite3_sleep",
                                    "sqlite3_step",
                                    "sqlite3_stmt_readonly",
                                    "sqlite3_total_changes64"});
    return library;
}

} // namespace

const std::optional<QString> &LibSqlite::loadError()
{
    // Goes through sqlite() too, so it can be asked before any SQLite call has been made.
    return sqlite().loadError();
}

extern "C" {

int sqlite3_backup_finish(sqlite3_backup *p)
{
    // The lookup happens once, on the first call. decltype only takes the type the header declares
    // and calls nothing, so naming this very function here is no recursion; the string is what
    // selects the library's function, and both must name the same one.
    static const auto real
        = sqlite().function<decltype(&sqlite3_backup_finish)>("sqlite3_backup_finish");
    return real(p);
}

sqlite3_backup *sqlite3_backup_init(sqlite3 *pDest, const char *zDestName, sqlite3 *pSource,
                                    const char *zSourceName)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_backup_init)>("sqlite3_backup_init");
    // Null means the backup could not start; the error is then kept on pDest, not on pSource.
    return real(pDest, zDestName, pSource, zSourceName);
}

int sqlite3_backup_step(sqlite3_backup *p, int nPage)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_backup_step)>("sqlite3_backup_step");
    // SQLITE_OK means pages remain, SQLITE_DONE that the copy is complete; a negative nPage copies
    // all that is left.
    return real(p, nPage);
}

int sqlite3_bind_int64(sqlite3_stmt *arg1, int arg2, sqlite3_int64 arg3)
{
    static const auto real = sqlite().function<decltype(&sqlite3_bind_int64)>("sqlite3_bind_int64");
    // arg2 counts parameters from 1, whereas the column functions count from 0.
    return real(arg1, arg2, arg3);
}

int sqlite3_bind_text64(sqlite3_stmt *arg1, int arg2, const char *arg3, sqlite3_uint64 arg4,
                        void (*arg5)(void *), unsigned char encoding)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_bind_text64)>("sqlite3_bind_text64");
    // arg5 may be SQLITE_STATIC or SQLITE_TRANSIENT, marker values and not functions to call, so
    // it is handed on untouched and never called here.
    return real(arg1, arg2, arg3, arg4, arg5, encoding);
}

int sqlite3_busy_timeout(sqlite3 *arg1, int ms)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_busy_timeout)>("sqlite3_busy_timeout");
    return real(arg1, ms);
}

sqlite3_int64 sqlite3_changes64(sqlite3 *arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_changes64)>("sqlite3_changes64");
    return real(arg1);
}

int sqlite3_close(sqlite3 *arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_close)>("sqlite3_close");
    // With statements not yet finalized or a backup unfinished, SQLite answers SQLITE_BUSY and the
    // connection stays open.
    return real(arg1);
}

int sqlite3_column_bytes(sqlite3_stmt *arg1, int iCol)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_bytes)>("sqlite3_column_bytes");
    // Asked after sqlite3_column_text, this gives the length of that text; a conversion between
    // the two calls could change it.
    return real(arg1, iCol);
}

int sqlite3_column_count(sqlite3_stmt *pStmt)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_count)>("sqlite3_column_count");
    return real(pStmt);
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt *arg1, int iCol)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_int64)>("sqlite3_column_int64");
    // NULL reads as 0 here, so only sqlite3_column_type tells the two apart.
    return real(arg1, iCol);
}

const char *sqlite3_column_name(sqlite3_stmt *arg1, int N)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_name)>("sqlite3_column_name");
    return real(arg1, N);
}

const unsigned char *sqlite3_column_text(sqlite3_stmt *arg1, int iCol)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_text)>("sqlite3_column_text");
    // The text belongs to the statement and lasts only until the next step or finalize, or a
    // conversion of the same column.
    return real(arg1, iCol);
}

int sqlite3_column_type(sqlite3_stmt *arg1, int iCol)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_column_type)>("sqlite3_column_type");
    return real(arg1, iCol);
}

// The library's own entry takes its arguments after the operation as C varargs, which cannot be
// handed on as they are: each operation's arguments are read here by the form the library
// documents for it.
int sqlite3_db_config(sqlite3 *db, int op, ...)
{
    static const auto real = sqlite().function<decltype(&sqlite3_db_config)>("sqlite3_db_config");
    va_list arguments;
    va_start(arguments, op);
    int result = SQLITE_MISUSE;
    switch (op) {
    case SQLITE_DBCONFIG_MAINDBNAME:
        result = real(db, op, va_arg(arguments, const char *));
        break;
    case SQLITE_DBCONFIG_LOOKASIDE: {
        // Read into locals one by one: inside the call's argument list the order of the va_arg
        // reads would be unspecified, and size and count could change places.
        void *buffer = va_arg(arguments, void *);
        const int size = va_arg(arguments, int);
        const int count = va_arg(arguments, int);
        result = real(db, op, buffer, size, count);
        break;
    }
    // An operation whose arguments have another form needs a case of its own above, since va_arg
    // with the wrong type is undefined behaviour.
    default: {
        // Every other operation is a flag: the new value (negative leaves it), then where to
        // report the value in force.
        const int value = va_arg(arguments, int);
        int *inForce = va_arg(arguments, int *);
        result = real(db, op, value, inForce);
        break;
    }
    }
    va_end(arguments);
    return result;
}

const char *sqlite3_errmsg(sqlite3 *arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_errmsg)>("sqlite3_errmsg");
    // The text may be overwritten by the next call on the same connection.
    return real(arg1);
}

const char *sqlite3_errstr(int arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_errstr)>("sqlite3_errstr");
    return real(arg1);
}

int sqlite3_exec(sqlite3 *arg1, const char *sql, int (*callback)(void *, int, char **, char **),
                 void *arg4, char **errmsg)
{
    static const auto real = sqlite().function<decltype(&sqlite3_exec)>("sqlite3_exec");
    // A callback that returns nonzero stops the run, and the result is then SQLITE_ABORT.
    return real(arg1, sql, callback, arg4, errmsg);
}

int sqlite3_finalize(sqlite3_stmt *pStmt)
{
    static const auto real = sqlite().function<decltype(&sqlite3_finalize)>("sqlite3_finalize");
    return real(pStmt);
}

void sqlite3_interrupt(sqlite3 *arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_interrupt)>("sqlite3_interrupt");
    // May come from another thread than the one running the statement, provided the connection
    // stays open until this returns.
    real(arg1);
}

int sqlite3_open_v2(const char *filename, sqlite3 **ppDb, int flags, const char *zVfs)
{
    static const auto real = sqlite().function<decltype(&sqlite3_open_v2)>("sqlite3_open_v2");
    // A failed open usually still sets *ppDb; that handle carries the error message and has to be
    // closed.
    return real(filename, ppDb, flags, zVfs);
}

int sqlite3_prepare_v2(sqlite3 *db, const char *zSql, int nByte, sqlite3_stmt **ppStmt,
                       const char **pzTail)
{
    static const auto real = sqlite().function<decltype(&sqlite3_prepare_v2)>("sqlite3_prepare_v2");
    // Compiles only the first statement of zSql and points pzTail at the rest; text holding just
    // blanks or a comment succeeds with a null statement.
    return real(db, zSql, nByte, ppStmt, pzTail);
}

void sqlite3_progress_handler(sqlite3 *arg1, int arg2, int (*arg3)(void *), void *arg4)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_progress_handler)>("sqlite3_progress_handler");
    // A nonzero return from arg3 interrupts the running statement; a null arg3 removes the
    // handler.
    real(arg1, arg2, arg3, arg4);
}

int sqlite3_set_authorizer(sqlite3 *arg1,
                           int (*xAuth)(void *, int, const char *, const char *, const char *,
                                        const char *),
                           void *pUserData)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_set_authorizer)>("sqlite3_set_authorizer");
    // SQLite consults xAuth while it compiles a statement, so it has to be set before
    // sqlite3_prepare_v2; null removes it.
    return real(arg1, xAuth, pUserData);
}

int sqlite3_sleep(int arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_sleep)>("sqlite3_sleep");
    return real(arg1);
}

int sqlite3_step(sqlite3_stmt *arg1)
{
    static const auto real = sqlite().function<decltype(&sqlite3_step)>("sqlite3_step");
    // SQLITE_ROW means a row is ready for the column functions, SQLITE_DONE that the statement has
    // finished.
    return real(arg1);
}

int sqlite3_stmt_readonly(sqlite3_stmt *pStmt)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_stmt_readonly)>("sqlite3_stmt_readonly");
    return real(pStmt);
}

sqlite3_int64 sqlite3_total_changes64(sqlite3 *arg1)
{
    static const auto real
        = sqlite().function<decltype(&sqlite3_total_changes64)>("sqlite3_total_changes64");
    // Counts since the connection was opened, whereas sqlite3_changes64 covers only the latest
    // INSERT, UPDATE or DELETE.
    return real(arg1);
}

} // extern "C"
