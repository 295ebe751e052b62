// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/serverlogin.h"

#include "databases/libmariadbondemand.h"
#include "databases/libpqondemand.h"

#include <QByteArray>

#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Tries one real login over TCP and reports the outcome as an optional text: empty when the server
// accepted it, filled with a reason when not. The kind of database picks the client library, and
// each path checks that its library loaded before calling into it. The connection lives only for
// the attempt and is closed by its smart pointer on every return.
unsigned int wholeSeconds(std::chrono::milliseconds timeout)
{
    // Rounds up, as both libraries take whole seconds: 1500 ms becomes 2499 / 1000 = 2, and 1000
    // ms stays 1. The floor of 1 matters because PostgreSQL reads a connect_timeout of 0 as no
    // limit.
    return unsigned(std::max<long long>(1, (timeout + 999ms) / 1s));
}

std::optional<QString> mysqlRefusal(const ServerLogin::Credentials &login,
                                    std::chrono::milliseconds timeout)
{
    if (const std::optional<QString> &unloadable = LibMariaDb::loadError())
        return unloadable;
    static std::once_flag once;
    // The library's global set-up is not thread-safe, and logins may be tried from several threads
    // at once, so it runs once, before the first mysql_init.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), mysql_close);
    if (!handle)
        return QStringLiteral("The MySQL client library is out of memory.");
    const unsigned int seconds = wholeSeconds(timeout);
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    const QByteArray user = login.user.toUtf8();
    // Given even when empty: a missing password would be taken from the environment, which
    // the project's code does not see.
    const QByteArray password = login.password.toUtf8();
    const QByteArray database = login.database.toUtf8();
    if (!mysql_real_connect(handle.get(), "127.0.0.1", user.constData(), password.constData(),
                            database.constData(), login.port, nullptr, 0)) {
        // The text lives in the handle, so it is copied into the QString before the handle closes.
        return QString::fromUtf8(mysql_error(handle.get()));
    }
    return std::nullopt;
}

std::optional<QString> postgresRefusal(const ServerLogin::Credentials &login,
                                       std::chrono::milliseconds timeout)
{
    if (const std::optional<QString> &unloadable = LibPq::loadError())
        return unloadable;
    const QByteArray port = QByteArray::number(login.port);
    const QByteArray user = login.user.toUtf8();
    const QByteArray password = login.password.toUtf8();
    const QByteArray database = login.database.toUtf8();
    const QByteArray seconds = QByteArray::number(wholeSeconds(timeout));
    const char *keywords[]
        = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    // Paired by position with the keywords above. The pointers lead into the byte arrays, which
    // therefore stay as named locals until the call returns.
    const char *values[]
        = {"127.0.0.1",          port.constData(),    user.constData(), password.constData(),
           database.constData(), seconds.constData(), nullptr};
    // The database name is a name, never a connection string (expand_dbname 0).
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
        PQconnectdbParams(keywords, values, 0), PQfinish);
    if (!connection)
        return QStringLiteral("The PostgreSQL client library is out of memory.");
    // A failed login still yields a connection object, so only the status tells. The library's
    // messages end in a line break, which is trimmed.
    if (PQstatus(connection.get()) != CONNECTION_OK)
        return QString::fromUtf8(PQerrorMessage(connection.get())).trimmed();
    return std::nullopt;
}

} // namespace

namespace ServerLogin {

std::optional<QString> refusal(DatabaseKind kind, const Credentials &credentials,
                               std::chrono::milliseconds timeout)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return mysqlRefusal(credentials, timeout);
    case DatabaseKind::postgresql:
        return postgresRefusal(credentials, timeout);
    default:
        break;
    }
    // Reached without contacting a server; a filled optional counts as a refusal like the others.
    return QStringLiteral("This service has no database logins.");
}

} // namespace ServerLogin
