// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxblockprobe.h"

#include "core/socketsend.h"
#include "webstack/nginxconfig.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace NginxBlockProbe {

namespace {

// A block answers at once; one that passes the path on to a project's code (a block written
// before blocks carried fingerprints) may take a while, and counts as no answer after this.
constexpr std::chrono::milliseconds answerLimit {2000};
// Tested before each read, so the buffer may pass it by at most one chunk: at exactly 16384 bytes
// one more read of up to 4096 is still made.
constexpr qsizetype headerLimit = 16 * 1024;
// NginxConfig::siteConfig() writes 24 hex digits, well inside this; askOne() reads no body
// announced as longer.
constexpr qsizetype fingerprintLimit = 64;

// Owns one socket and the bytes read from it but not yet consumed. Not copyable, since two owners
// would close the same descriptor.
class Connection
{
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    bool isOpen() const { return m_fd >= 0; }
    // May be called repeatedly. The buffer goes with the socket, so that leftovers of one
    // connection are never read as the start of an answer on the next.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    bool open(quint16 port, std::chrono::milliseconds timeout)
    {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        // 1500 ms becomes 1 s and 500000 µs. A timeval of zero would mean no time-out at all, so
        // callers must pass at least 1 ms, as ask() does.
        timeval limit {};
        limit.tv_sec = time_t(timeout.count() / 1000);
        limit.tv_usec = suseconds_t(timeout.count() % 1000 * 1000);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int connected = 0;
        do {
            connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address),
                                  sizeof address);
        } while (connected < 0 && errno == EINTR);
        if (connected < 0) {
            close();
            return false;
        }
        return true;
    }

    bool send(const QByteArray &bytes) { return SocketSend::all(m_fd, bytes); }

    // Reads more into the buffer; false at the end of the stream, an error or the time-out.
    bool fill()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, n);
            return true;
        }
    }

    QByteArray &buffer() { return m_buffer; }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

struct Answer
{
    // Nothing came back at all: on a kept-alive connection, nginx may have closed it meanwhile.
    bool silent = true;
    QByteArray fingerprint;
    // False until a whole answer has been read: every early return of askOne() thus makes ask()
    // drop a connection that may still hold part of an answer.
    bool keepOpen = false;
};

// `name` must be in lower case. The first line with that name decides: a malformed or negative
// value gives nothing, even if a later line repeats the header.
std::optional<qint64> headerNumber(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
            bool ok = false;
            const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
            if (ok && value >= 0)
                return value;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Looks for `value`, in lower case, anywhere in the header, so "keep-alive, Close" holds "close".
bool headerHolds(const QList<QByteArray> &lines, const QByteArray &name, const QByteArray &value)
{
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) {
        const qsizetype colon = line.indexOf(':');
        return colon > 0 && line.left(colon).trimmed().toLower() == name
            && line.mid(colon + 1).toLower().contains(value);
    });
}

// Lower-case hex only, as QByteArray::toHex() writes it.
bool isFingerprint(const QByteArray &text)
{
    return !text.isEmpty() && text.size() <= fingerprintLimit
        && std::all_of(text.cbegin(), text.cend(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Answer askOne(Connection &connection, const QString &host)
{
    Answer answer;
    const QByteArray request = "GET " + NginxConfig::blockProbePath().toLatin1()
        + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\nUser-Agent: Calvora\r\n\r\n";
    // `silent` stays true when sending fails, so a reused connection gets its second try in ask().
    if (!connection.send(request))
        return answer;
    QByteArray &buffer = connection.buffer();
    qsizetype headerEnd = -1;
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > headerLimit || !connection.fill())
            return answer;
        answer.silent = false;
    }
    // Needed for a header that was already in the buffer, when the loop above never ran.
    answer.silent = false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    const std::optional<qint64> length = headerNumber(lines, "content-length");
    // Only a plain answer of a known, small length is read: anything else is no block of ours.
    if (!length || *length > fingerprintLimit || headerHolds(lines, "transfer-encoding", "chunked"))
        return answer;
    // Skips the blank line's four bytes: with headerEnd 150 and a length of 24, the body is bytes
    // 154 to 177.
    const qsizetype bodyStart = headerEnd + 4;
    while (buffer.size() < bodyStart + *length) {
        if (!connection.fill())
            return answer;
    }
    const QByteArray body = buffer.mid(bodyStart, *length);
    // Takes away exactly this answer (178 bytes in that example), so the next one on this
    // connection starts at its status line.
    buffer.remove(0, bodyStart + *length);
    if (status.value(1) == "200" && isFingerprint(body))
        answer.fingerprint = body;
    answer.keepOpen = !headerHolds(lines, "connection", "close");
    return answer;
}

} // namespace

// Hosts not reached before a break are missing from the result, while a host asked in vain is
// present with an empty value.
QHash<QString, QByteArray> ask(quint16 port, const QStringList &hosts,
                               std::chrono::milliseconds limit)
{
    QHash<QString, QByteArray> answers;
    const QDeadlineTimer deadline(limit);
    Connection connection;
    for (const QString &host : hosts) {
        if (deadline.hasExpired())
            break;
        // The deadline may pass between the check above and this line; the minimum of 1 ms keeps
        // the time-out from becoming zero, which would wait without limit.
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        const std::chrono::milliseconds timeout = std::min(answerLimit, remaining);
        // A connection nginx let go of since the last answer is opened again, once.
        const bool reused = connection.isOpen();
        if (!reused && !connection.open(port, timeout)) {
            // Nothing listens: no host is answered.
            break;
        }
        // A silent answer on a fresh connection is final; on a reused one it may only mean that
        // nginx had closed it, so the host is asked again on a new connection.
        Answer answer = askOne(connection, host);
        if (answer.silent && reused && connection.open(port, timeout))
            answer = askOne(connection, host);
        answers.insert(host, answer.fingerprint);
        if (!answer.keepOpen)
            connection.close();
    }
    return answers;
}

} // namespace NginxBlockProbe
