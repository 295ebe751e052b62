// SPDX-License-Identifier: GPL-3.0-or-later
#include "waiting.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

namespace Waiting {

bool until(const std::function<bool()> &condition, std::chrono::milliseconds deadline)
{
    return QTest::qWaitFor(condition, int(deadline.count()));
}

bool caught(const QSignalSpy &spy, qsizetype count, std::chrono::milliseconds deadline)
{
    return until([&] { return spy.size() >= count; }, deadline);
}

bool pastTimerOf(std::chrono::milliseconds interval, std::chrono::milliseconds deadline)
{
    // Started after the other one and timing out later, so its time-out is handled after that
    // timer's: timers due together are handled in the order of their time-outs.
    QTimer after;
    after.setSingleShot(true);
    after.setTimerType(Qt::PreciseTimer);
    QSignalSpy timedOut(&after, &QTimer::timeout);
    after.start(interval + interval / 10 + 5ms);
    return caught(timedOut, 1, interval + deadline);
}

bool ends(QCoro::Task<void> task, std::chrono::milliseconds deadline)
{
    // Shared: the watching task outlives this call when the deadline passes first.
    const auto ended = std::make_shared<bool>(false);
    QCoro::Task<void> watching = task.then([ended] { *ended = true; });
    return until([&] { return *ended; }, deadline);
}

HttpReply httpGet(quint16 port, const QString &host, const QString &path,
                  std::chrono::milliseconds timeout)
{
    // HTTP/1.0 with the connection closed by the server: the body is everything after the
    // header, never chunked.
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                     [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + path.toUtf8() + " HTTP/1.0\r\nHost: " + host.toUtf8()
                 + "\r\nConnection: close\r\n\r\n");
    (void)until([&] { return closed; }, timeout);
    received += socket.readAll();
    socket.abort();

    HttpReply reply;
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    // "HTTP/1.1 200 OK": the code is the second word of the status line.
    const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
    if (!closed || headerEnd < 0 || statusLine.size() < 2)
        return reply;
    reply.status = statusLine.at(1).toInt();
    reply.body = received.mid(headerEnd + 4);
    return reply;
}

HttpReply httpGetUntil(quint16 port, const QString &host, const QString &path,
                       const QByteArray &expected, std::chrono::milliseconds deadline)
{
    HttpReply reply;
    const QDeadlineTimer timer(deadline);
    (void)until(
        [&] {
            const auto left = std::chrono::milliseconds(std::max<qint64>(timer.remainingTime(), 1));
            reply = httpGet(port, host, path, std::min<std::chrono::milliseconds>(left, 10s));
            return reply.body == expected;
        },
        deadline);
    return reply;
}

} // namespace Waiting
