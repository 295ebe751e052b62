// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// What a server stopped right after answering a request leaves on its loopback port for a
// minute: the connection it closed first waits in TIME_WAIT, and no listener is left. The
// listener binds as servers do (SO_REUSEADDR), so its connection's TIME_WAIT allows the same.
inline bool leaveTimeWait(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto *where = reinterpret_cast<const sockaddr *>(&address);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, where, sizeof address) != 0 || ::listen(listener, 1) != 0) {
        ::close(listener);
        return false;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(client, where, sizeof address) == 0;
    const int served = connected ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    if (served >= 0)
        ::close(served);
    char byte = 0;
    // The server's end of the stream reaches the client, which closes after it.
    const bool ended = served >= 0 && ::read(client, &byte, 1) == 0;
    ::close(client);
    return ended;
}

// Whether the kernel lists a connection of 127.0.0.1:port in TIME_WAIT.
inline bool isInTimeWait(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local
        = QStringLiteral("0100007F:%1").arg(port, 4, 16, QChar(u'0')).toUpper().toLatin1();
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "06")
            return true;
    }
    return false;
}
