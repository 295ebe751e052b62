// SPDX-License-Identifier: GPL-3.0-or-later
// What the phases of bench_mail share: the clock, a blocking SMTP client and the messages each
// client sends, and the arithmetic of the figures.
#pragma once

#include "storedmail.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MailBench {

using Clock = std::chrono::steady_clock;

// The application's executable the figures of 1, 2 and 6 come from: the one built beside the
// bench, or another build named with --app.
inline QString application = QStringLiteral(CALVORA_EXECUTABLE);

inline double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

inline quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A blocking client: one reply line per call.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0
            && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return m_ok; }

    bool send(QByteArrayView bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n
                = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Empty when nothing came within the time.
    QByteArray reply(int timeoutMs = 120'000)
    {
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end + 2);
                m_buffer.remove(0, end + 2);
                return line;
            }
            pollfd readable {m_fd, POLLIN, 0};
            if (::poll(&readable, 1, timeoutMs) <= 0)
                return {};
            char chunk[1024];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    QByteArray m_buffer;
};

inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::size_t(std::ceil(p * double(samples.size()))) - 1];
}

// One message through MAIL, RCPT and DATA to its "250", whose first line `accepted` must match.
inline bool sendMessage(Client &client, const StoredMail::TextMessages::Parts &message,
                        const std::function<bool(const QByteArray &reply)> &accepted)
{
    return client.send("MAIL FROM:<shop@blog.test>\r\nRCPT TO:<c@example.test>\r\nDATA\r\n")
        && accepted(client.reply()) && accepted(client.reply())
        && client.reply().startsWith("354") && client.send(message.head)
        && client.send(message.lines) && client.send(".\r\n") && accepted(client.reply());
}

// Sends a client's messages in turn while each is accepted (see sendMessage), adding the wait
// for each, in milliseconds, to `waitsMs` and one to `accepted`; returns when the last accepted
// one was, or `last` when none was.
inline Clock::time_point sendTimed(Client &client,
                                   const std::vector<StoredMail::TextMessages::Parts> &messages,
                                   const std::function<bool(const QByteArray &reply)> &acceptedReply,
                                   std::vector<double> &waitsMs, std::atomic<int> &accepted,
                                   Clock::time_point last)
{
    for (const StoredMail::TextMessages::Parts &message : messages) {
        const Clock::time_point sent = Clock::now();
        if (!sendMessage(client, message, acceptedReply))
            break;
        last = Clock::now();
        waitsMs.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
        ++accepted;
    }
    return last;
}

// Every client's messages, in the order it sends them.
inline std::vector<std::vector<StoredMail::TextMessages::Parts>>
made(const StoredMail::TextMessages &messages, int clients, int perClient)
{
    std::vector<std::vector<StoredMail::TextMessages::Parts>> parts(static_cast<std::size_t>(clients));
    for (int n = 0; n < clients; ++n) {
        for (int m = 0; m < perClient; ++m)
            parts[std::size_t(n)].push_back(messages.parts(n, m));
    }
    return parts;
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

inline QByteArray listed(const std::vector<double> &values, const char *format)
{
    QByteArray text;
    for (const double value : values)
    {
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        text += (text.isEmpty() ? "" : " ") + QByteArray(number);
    }
    return text;
}

// Phases 1 and 2, and the first half of 6: in the running application.
void ingestThroughTheApplication();
void storeListedInTheMailbox();

} // namespace MailBench
