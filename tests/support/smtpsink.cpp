// SPDX-License-Identifier: GPL-3.0-or-later
#include "smtpsink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Cuts the byte stream of one connection into lines. What recv() returns need not end where a line
// does, so the rest stays in the buffer for the next call; one reader must therefore serve the
// whole conversation.
class LineReader
{
public:
    explicit LineReader(int fd)
        : m_fd(fd)
    { }

    // One line without its CRLF; false at end of stream.
    bool next(QByteArray &line)
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                line = m_buffer.left(end);
                if (line.endsWith('\r'))
                    line.chop(1);
                m_buffer.remove(0, end + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // Covers both the peer's close (0) and an error (-1); an unfinished last line is
            // dropped.
            if (n <= 0)
                return false;
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd;
    QByteArray m_buffer;
};

void reply(int fd, const char *text)
{
    const QByteArray line = QByteArray(text) + "\r\n";
    (void)::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
}

QString address(const QByteArray &argument)
{
    const qsizetype open = argument.indexOf('<');
    const qsizetype close = argument.indexOf('>', open);
    if (open < 0 || close < 0)
        return QString::fromUtf8(argument.trimmed());
    return QString::fromUtf8(argument.mid(open + 1, close - open - 1));
}

} // namespace

SmtpSink::SmtpSink() = default;

// The order matters: the flag is set, shutdown() wakes the thread if it is blocked in accept4(),
// and the descriptor is closed after the join, so that the thread cannot use a number that has
// been given out again. The join also waits for a conversation still under way.
SmtpSink::~SmtpSink()
{
    m_stopping = true;
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

bool SmtpSink::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port is left at 0, so the kernel picks a free one and getsockname() reads it back into
    // addr.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listenFd, 8) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    // The socket listens already, so a client may connect as soon as start() returns, even before
    // the thread reaches accept4().
    m_thread = std::thread([this] { serve(); });
    return true;
}

QList<SmtpSink::Message> SmtpSink::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Serves one client at a time; others wait in the listen queue. An interrupted accept4() is tried
// again, while another failure, such as the one the destructor's shutdown() causes, ends the
// thread.
void SmtpSink::serve()
{
    while (!m_stopping) {
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        converse(client);
        ::close(client);
    }
}

void SmtpSink::converse(int client)
{
    LineReader reader(client);
    Message current;
    QByteArray line;
    reply(client, "220 sink ESMTP");
    while (reader.next(line)) {
        const QByteArray verb = line.left(4).toUpper();
        if (verb == "EHLO" || verb == "HELO") {
            reply(client, "250 sink");
        } else if (line.toUpper().startsWith("MAIL FROM:")) {
            // A new envelope starts empty, so recipients and data of an earlier message on the
            // same connection do not carry over.
            current = Message {};
            current.mailFrom = address(line.mid(10));
            reply(client, "250 ok");
        } else if (line.toUpper().startsWith("RCPT TO:")) {
            current.recipients.append(address(line.mid(8)));
            reply(client, "250 ok");
        } else if (verb == "DATA") {
            reply(client, "354 end with .");
            while (reader.next(line) && line != ".") {
                // A sender doubles a dot that begins a line, so that the text cannot be taken for
                // the end: "..x" arrives and ".x" is kept.
                if (line.startsWith('.'))
                    line.remove(0, 1);
                current.data += line + "\r\n";
            }
            {
                // Stored before the reply goes out, so a client that has read "250 queued" can
                // count on messages() holding its message.
                std::lock_guard lock(m_mutex);
                m_messages.append(current);
            }
            reply(client, "250 queued");
        } else if (verb == "QUIT") {
            reply(client, "221 bye");
            return;
        } else {
            reply(client, "250 ok");
        }
    }
}
