// SPDX-License-Identifier: GPL-3.0-or-later
// The MariaDB client library's calls that this program makes, each handing over to the library
// itself. Linked directly, the library and its TLS library were mapped and relocated at every
// start, before the first window, for a server that most starts never reach. The declarations
// come from the library's own header, so that a call made here differs from the library's in
// nothing.
#include "databases/libmariadbondemand.h"

#include "platform/ondemandlibrary.h"

#include <mysql.h>

namespace {

// Defines the MariaDB client functions under their own names and forwards each call, arguments and
// result unchanged, to the shared library. All of them go through the single library object made
// here on first use, and each keeps the address it looked up in a static of its own. Callers are
// written as for the ordinary client library, while LibMariaDb::loadError tells them whether it
// could be loaded. The wrappers add no checks, locking or ownership, so the library's rules on
// call order, threads and freeing apply as they are.
OnDemandLibrary &mariadb()
{
    // The version in the file name matters: structures such as MYSQL_BIND are laid out by the
    // header at build time, and the loaded library must agree with that layout.
    static OnDemandLibrary library("libmariadb.so.3", "The MariaDB client library",
                                   {"mysql_close",
                                    "mysql_errno",
                                    "mysql_error",
                                    "mysql_fetch_fields",
                                    "mysql_fetch_lengths",
                                    "mysql_fetch_row",
                                    "mysql_field_count",
                                    "mysql_free_result",
                                    "mysql_get_socket",
                                    "mysql_get_timeout_value_ms",
                                    "mysql_init",
                                    "mysql_more_results",
                                    "mysql_next_result",
                                    "mysql_num_fields",
                                    "mysql_options",
                                    "mysql_ping",
                                    "mysql_real_connect",
                                    "mysql_real_connect_cont",
                                    "mysql_real_connect_start",
                                    "mysql_real_query",
                                    "mysql_server_init",
                                    "mysql_set_server_option",
                                    "mysql_sqlstate",
                                    "mysql_stmt_bind_param",
                                    "mysql_stmt_bind_result",
                                    "mysql_stmt_close",
                                    "mysql_stmt_errno",
                                    "mysql_stmt_error",
                                    "mysql_stmt_execute",
                                    "mysql_stmt_fetch",
                                    "mysql_stmt_fetch_column",
                                    "mysql_stmt_init",
                                    "mysql_stmt_prepare",
                                    "mysql_stmt_result_metadata",
                                    "mysql_stmt_sqlstate",
                                    "mysql_stmt_store_result",
                                    "mysql_thread_id",
                                    "mysql_use_result",
                                    "mysql_stmt_bind_param",
                                    "mysql_stmt_bind_result",
                                    "mysql_stmt_close",
                                    "mysql_stmt_errno",
                                    "mysql_stmt_error",
                                    "mysql_stmt_execute",
                                    "mysql_stmt_fetch",
                                    "mysql_stmt_fetch_column",
                                    "mysql_stmt_init",
                                    "mysql_stmt_prepare",
                                    "mysql_stmt_result_metadata",
                                    "mysql_stmt_sqlstate",
                                    "mysql_stmt_store_result"});
    return library;
}

} // namespace

// Lets a caller report a library that cannot be loaded as an ordinary error text; the mysql_
// functions below have no such way to tell it.
const std::optional<QString> &LibMariaDb::loadError()
{
    return mariadb().loadError();
}

extern "C" {

// C linkage and the library's exact name make calls elsewhere in the program bind to this
// definition. The other wrappers follow the same pattern.
void mysql_close(MYSQL *sock)
{
    // decltype takes the pointer's type from the header's declaration, so the signature cannot
    // drift. The string is not tied to that type: a wrong name would still compile. Being static,
    // the lookup runs once, on the first call, and C++ guards it against threads that arrive
    // together.
    static const auto real = mariadb().function<decltype(&mysql_close)>("mysql_close");
    real(sock);
}

// The code belongs to the latest call on this connection, so it has to be read before another call
// replaces it.
unsigned int mysql_errno(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_errno)>("mysql_errno");
    return real(mysql);
}

// The text lives in the connection's own memory; copy it before the handle is used again or
// closed.
const char *mysql_error(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_error)>("mysql_error");
    return real(mysql);
}

// The array has as many entries as mysql_num_fields reports and dies with the result, so it is not
// freed on its own.
MYSQL_FIELD *mysql_fetch_fields(MYSQL_RES *res)
{
    static const auto real
        = mariadb().function<decltype(&mysql_fetch_fields)>("mysql_fetch_fields");
    return real(res);
}

// Describes the row fetched last. The lengths are needed for values that contain zero bytes, where
// strlen would stop early.
unsigned long *mysql_fetch_lengths(MYSQL_RES *result)
{
    static const auto real
        = mariadb().function<decltype(&mysql_fetch_lengths)>("mysql_fetch_lengths");
    return real(result);
}

// A null row means the end of the rows or, for an unbuffered result, possibly an error;
// mysql_errno tells the two apart.
MYSQL_ROW mysql_fetch_row(MYSQL_RES *result)
{
    static const auto real = mariadb().function<decltype(&mysql_fetch_row)>("mysql_fetch_row");
    return real(result);
}

// Tells why mysql_use_result gave null: zero means the statement returns no rows, anything else
// that fetching the result failed.
unsigned int mysql_field_count(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_field_count)>("mysql_field_count");
    return real(mysql);
}

// Also reads off the rows still pending in an unbuffered result, which frees the connection for
// its next query.
void mysql_free_result(MYSQL_RES *result)
{
    static const auto real = mariadb().function<decltype(&mysql_free_result)>("mysql_free_result");
    real(result);
}

// The descriptor to watch between the steps of a non-blocking connect.
my_socket mysql_get_socket(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_get_socket)>("mysql_get_socket");
    return real(mysql);
}

// Applies when a non-blocking step asked for a timeout among the events to wait for.
unsigned int mysql_get_timeout_value_ms(const MYSQL *mysql)
{
    static const auto real
        = mariadb().function<decltype(&mysql_get_timeout_value_ms)>("mysql_get_timeout_value_ms");
    return real(mysql);
}

// Given null, the library allocates the handle itself, and mysql_close then releases it.
MYSQL *mysql_init(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_init)>("mysql_init");
    return real(mysql);
}

my_bool mysql_more_results(MYSQL *mysql)
{
    static const auto real
        = mariadb().function<decltype(&mysql_more_results)>("mysql_more_results");
    return real(mysql);
}

// Zero means another result is ready, -1 that there are none left, and a positive value an error;
// testing for non-zero alone would mix up the last two.
int mysql_next_result(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_next_result)>("mysql_next_result");
    return real(mysql);
}

unsigned int mysql_num_fields(MYSQL_RES *res)
{
    static const auto real = mariadb().function<decltype(&mysql_num_fields)>("mysql_num_fields");
    return real(res);
}

// The compiler cannot check `arg`: what it must point to depends on `option`. Connection options
// have to be set before connecting.
int mysql_options(MYSQL *mysql, enum mysql_option option, const void *arg)
{
    static const auto real = mariadb().function<decltype(&mysql_options)>("mysql_options");
    return real(mysql, option, arg);
}

int mysql_ping(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_ping)>("mysql_ping");
    return real(mysql);
}

// Blocks the calling thread until the connection stands or fails; the start and cont pair below
// avoids that.
MYSQL *mysql_real_connect(MYSQL *mysql, const char *host, const char *user, const char *passwd,
                          const char *db, unsigned int port, const char *unix_socket,
                          unsigned long clientflag)
{
    static const auto real
        = mariadb().function<decltype(&mysql_real_connect)>("mysql_real_connect");
    return real(mysql, host, user, passwd, db, port, unix_socket, clientflag);
}

// `status` carries the events that occurred. The call is repeated until it returns zero; only then
// does `ret` hold the outcome, null for a failed connection.
int mysql_real_connect_cont(MYSQL **ret, MYSQL *mysql, int status)
{
    static const auto real
        = mariadb().function<decltype(&mysql_real_connect_cont)>("mysql_real_connect_cont");
    return real(ret, mysql, status);
}

// A non-zero return is the set of events to wait for before calling mysql_real_connect_cont. The
// handle needs the non-blocking option set beforehand.
int mysql_real_connect_start(MYSQL **ret, MYSQL *mysql, const char *host, const char *user,
                             const char *passwd, const char *db, unsigned int port,
                             const char *unix_socket, unsigned long clientflag)
{
    static const auto real
        = mariadb().function<decltype(&mysql_real_connect_start)>("mysql_real_connect_start");
    return real(ret, mysql, host, user, passwd, db, port, unix_socket, clientflag);
}

// The explicit length lets a statement contain zero bytes.
int mysql_real_query(MYSQL *mysql, const char *q, unsigned long length)
{
    static const auto real = mariadb().function<decltype(&mysql_real_query)>("mysql_real_query");
    return real(mysql, q, length);
}

// The header defines mysql_library_init as a macro for this name, so calls written that way arrive
// here too.
int mysql_server_init(int argc, char **argv, char **groups)
{
    static const auto real = mariadb().function<decltype(&mysql_server_init)>("mysql_server_init");
    return real(argc, argv, groups);
}

int mysql_set_server_option(MYSQL *mysql, enum enum_mysql_set_option option)
{
    static const auto real
        = mariadb().function<decltype(&mysql_set_server_option)>("mysql_set_server_option");
    return real(mysql, option);
}

const char *mysql_sqlstate(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_sqlstate)>("mysql_sqlstate");
    return real(mysql);
}

unsigned long mysql_thread_id(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_thread_id)>("mysql_thread_id");
    return real(mysql);
}

// Rows are streamed rather than buffered, so the connection takes no other query until they are
// all read or the result is freed.
MYSQL_RES *mysql_use_result(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_use_result)>("mysql_use_result");
    return real(mysql);
}

// The bound buffers are read when the statement executes, so they must stay alive until then.
my_bool mysql_stmt_bind_param(MYSQL_STMT *stmt, MYSQL_BIND *bnd)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_bind_param)>("mysql_stmt_bind_param");
    return real(stmt, bnd);
}

// Each fetch writes into these buffers, so they must outlive the fetching, not just this call.
my_bool mysql_stmt_bind_result(MYSQL_STMT *stmt, MYSQL_BIND *bnd)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_bind_result)>("mysql_stmt_bind_result");
    return real(stmt, bnd);
}

my_bool mysql_stmt_close(MYSQL_STMT *stmt)
{
    static const auto real = mariadb().function<decltype(&mysql_stmt_close)>("mysql_stmt_close");
    return real(stmt);
}

// Statement failures are recorded on the statement handle, separately from mysql_errno on the
// connection.
unsigned int mysql_stmt_errno(MYSQL_STMT *stmt)
{
    static const auto real = mariadb().function<decltype(&mysql_stmt_errno)>("mysql_stmt_errno");
    return real(stmt);
}

const char *mysql_stmt_error(MYSQL_STMT *stmt)
{
    static const auto real = mariadb().function<decltype(&mysql_stmt_error)>("mysql_stmt_error");
    return real(stmt);
}

int mysql_stmt_execute(MYSQL_STMT *stmt)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_execute)>("mysql_stmt_execute");
    return real(stmt);
}

// Not a plain success flag: besides zero and one there are separate codes for no more rows and for
// a value cut short by its buffer.
int mysql_stmt_fetch(MYSQL_STMT *stmt)
{
    static const auto real = mariadb().function<decltype(&mysql_stmt_fetch)>("mysql_stmt_fetch");
    return real(stmt);
}

// Reads one column of the current row again, from `offset`, which allows a value that was cut
// short to be fetched in full with a larger buffer.
int mysql_stmt_fetch_column(MYSQL_STMT *stmt, MYSQL_BIND *bind_arg, unsigned int column,
                            unsigned long offset)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_fetch_column)>("mysql_stmt_fetch_column");
    return real(stmt, bind_arg, column, offset);
}

MYSQL_STMT *mysql_stmt_init(MYSQL *mysql)
{
    static const auto real = mariadb().function<decltype(&mysql_stmt_init)>("mysql_stmt_init");
    return real(mysql);
}

int mysql_stmt_prepare(MYSQL_STMT *stmt, const char *query, unsigned long length)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_prepare)>("mysql_stmt_prepare");
    return real(stmt, query, length);
}

// Null for a statement that yields no rows. Otherwise the caller owns the result and releases it
// with mysql_free_result.
MYSQL_RES *mysql_stmt_result_metadata(MYSQL_STMT *stmt)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_result_metadata)>("mysql_stmt_result_metadata");
    return real(stmt);
}

const char *mysql_stmt_sqlstate(MYSQL_STMT *stmt)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_sqlstate)>("mysql_stmt_sqlstate");
    return real(stmt);
}

// Buffers the complete result on the client, so the connection is free for other statements while
// the rows are fetched.
int mysql_stmt_store_result(MYSQL_STMT *stmt)
{
    static const auto real
        = mariadb().function<decltype(&mysql_stmt_store_result)>("mysql_stmt_store_result");
    return real(stmt);
}

} // extern "C"
