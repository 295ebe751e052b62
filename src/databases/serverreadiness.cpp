// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/serverreadiness.h"

#include "core/filelogger.h"
#include "databases/libmariadbondemand.h"
#include "databases/libpqondemand.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <libpq-fe.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Sends one request and reads the first line of the reply, within the deadline. Empty when the
// listener accepted nothing, said nothing or closed before a whole line.
QByteArray firstReplyLine(quint16 port, const QByteArray &request, QDeadlineTimer deadline)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
        return {};
    socket.write(request);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return {};
    QByteArray received;
    while (!received.contains('\n') && received.size() < 4096) {
        if (deadline.hasExpired()
            || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return {};
        received += socket.readAll();
    }
    return received.left(received.indexOf('\n')).trimmed();
}

bool accepts(quint16 port, QDeadlineTimer deadline)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())));
}

bool redisAnswers(quint16 port, QDeadlineTimer deadline)
{
    const QByteArray line = firstReplyLine(port, "PING\r\n", deadline);
    // A server that wants a password answers the ping with NOAUTH: it serves, just not us.
    return line == "+PONG" || line.startsWith("-NOAUTH");
}

bool httpHealthy(quint16 port, const QByteArray &route, QDeadlineTimer deadline)
{
    const QByteArray line
        = firstReplyLine(port,
                         "GET " + route + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                             + "\r\nConnection: close\r\n\r\n",
                         deadline);
    // "HTTP/1.x 200 ..."
    const QList<QByteArray> parts = line.split(' ');
    return parts.size() >= 2 && parts.at(0).startsWith("HTTP/1.") && parts.at(1) == "200";
}

// A client library that cannot be loaded answers for no server; why is logged once.
bool clientLibraryLoads(const std::optional<QString> &error, std::once_flag &logged)
{
    if (!error)
        return true;
    std::call_once(logged, [&error] { logDebug(*error); });
    return false;
}

bool postgresAnswers(quint16 port, std::chrono::milliseconds timeout)
{
    static std::once_flag logged;
    if (!clientLibraryLoads(LibPq::loadError(), logged))
        return false;
    // Without encryption or GSS: a plain loopback ping needs no handshake beyond the startup.
    // The client rounds a time-out under two seconds up to two.
    const long seconds = std::max<long>(1, long((timeout + 999ms) / 1s));
    // As the cluster's superuser: the client would otherwise log in as this process's user,
    // a role the cluster lacks, and the server would log that failure at every ping.
    const QByteArray conninfo = "host=127.0.0.1 port=" + QByteArray::number(port)
        + " connect_timeout=" + QByteArray::number(qlonglong(seconds))
        + " user=postgres dbname=postgres sslmode=disable gssencmode=disable";
    // A server still starting, recovering or shutting down answers the ping with a rejection.
    return PQping(conninfo.constData()) == PQPING_OK;
}

bool mysqlAnswers(quint16 port, std::chrono::milliseconds timeout)
{
    static std::once_flag logged;
    if (!clientLibraryLoads(LibMariaDb::loadError(), logged))
        return false;
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    MYSQL *handle = mysql_init(nullptr);
    if (!handle)
        return false;
    const unsigned int seconds = unsigned(std::max<long long>(1, (timeout + 999ms) / 1s));
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    bool ready = false;
    if (mysql_real_connect(handle, "127.0.0.1", "root", nullptr, nullptr, port, nullptr, 0)) {
        ready = mysql_ping(handle) == 0;
    } else {
        // The server read the login and judged it: its sessions are being served. Root may log
        // in by the socket only, or have a password, so a refusal proves as much as a session.
        const unsigned int error = mysql_errno(handle);
        ready = error == ER_ACCESS_DENIED_ERROR || error == ER_ACCESS_DENIED_NO_PASSWORD_ERROR;
    }
    mysql_close(handle);
    return ready;
}

} // namespace

namespace ServerReadiness {

bool answers(DatabaseKind kind, quint16 port, std::chrono::milliseconds timeout)
{
    if (port == 0)
        return false;
    const QDeadlineTimer deadline(timeout);
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return mysqlAnswers(port, timeout);
    case DatabaseKind::postgresql:
        return postgresAnswers(port, timeout);
    case DatabaseKind::redis:
        return redisAnswers(port, deadline);
    case DatabaseKind::typesense:
    case DatabaseKind::meilisearch:
        return httpHealthy(port, "/health", deadline);
    case DatabaseKind::minio:
        return httpHealthy(port, "/minio/health/live", deadline);
    case DatabaseKind::reverb:
        return accepts(port, deadline);
    }
    return false;
}

} // namespace ServerReadiness
