// SPDX-License-Identifier: GPL-3.0-or-later
#include "smtptestclient.h"

#include "core/socketsend.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SmtpTestClient::~SmtpTestClient()
{
    close();
}

bool SmtpTestClient::connectTo(quint16 port)
{
    // Closing first drops an earlier connection together with its unread bytes, so a reply of the
    // former server is not taken for one of the new.
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Zeroed as a whole; port and address must be in network byte order, hence htons and htonl.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        close();
        return false;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool SmtpTestClient::send(const QByteArray &bytes)
{
    return SocketSend::all(m_fd, bytes);
}

QByteArray SmtpTestClient::readReply(int timeoutMs)
{
    while (true) {
        // One recv can bring several replies or half of one. What follows the first CR LF stays in
        // the buffer for the next call, and a half line waits there for its rest.
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end + 2);
            m_buffer.remove(0, end + 2);
            return line;
        }
        // The time-out counts for each wait, not for the whole reply, so a server that sends in
        // small pieces can take longer than timeoutMs.
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        m_buffer.append(chunk, n);
    }
}

bool SmtpTestClient::waitForClose(int timeoutMs)
{
    // Bytes read earlier but not yet taken as a reply count as the server having sent more.
    if (!m_buffer.isEmpty())
        return false;
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char byte = 0;
    // A closed connection is readable too: recv then gives 0, or a negative value after a reset. A
    // result of 1 means that data came instead.
    return ::recv(m_fd, &byte, 1, 0) <= 0;
}

bool SmtpTestClient::sendMessage(const QByteArray &message)
{
    if (readReply() != "220 Calvora MailCatcher Ready\r\n" || !send("EHLO test\r\n")
        || readReply() != "250 Hello\r\n")
        return false;
    // Three commands go out in one write, and their replies are then read in order: two "250 OK"
    // and the 354 that asks for the message.
    if (!send("MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n")
        || readReply() != "250 OK\r\n" || readReply() != "250 OK\r\n"
        || !readReply().startsWith("354 "))
        return false;
    // The closing dot must stand on a line of its own, so `message` has to end with CR LF.
    return send(message + ".\r\n") && readReply() == "250 OK\r\n";
}

void SmtpTestClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // With -1 here a second close, such as the destructor's, does nothing.
    m_fd = -1;
    m_buffer.clear();
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one at bind; getsockname then tells
    // which. If either call fails the result is 0.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QSet<qint64> threadIds()
{
    QSet<qint64> ids;
    // Linux lists a process's threads as directories named by their ids.
    for (const QString &name :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toLongLong());
    return ids;
}

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The name with its colon is 8 characters, so "Threads:\t5" leaves "\t5", which trims to
        // 5.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}
