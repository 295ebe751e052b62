// SPDX-License-Identifier: GPL-3.0-or-later
#include "syncedsink.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MailBench {

namespace {

// Room for the largest batch the benchmark sends: 20 messages of 1 MB.
constexpr off_t fileBytes = 64 * 1024 * 1024;

void sendAll(int fd, const std::string &text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

bool writeAllAt(int fd, const std::string &bytes, off_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

struct Client
{
    std::string line; // unfinished
    std::string message;
    bool data = false;
    bool quitting = false;
};

} // namespace

SyncedSink::SyncedSink(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/synced-sink.data"));
    m_file = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_file < 0)
        return;
    const std::string megabyte(1024 * 1024, ' ');
    for (off_t at = 0; at < fileBytes; at += off_t(megabyte.size())) {
        if (!writeAllAt(m_file, megabyte, at))
            return;
    }
    if (::fsync(m_file) != 0)
        return;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 128) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0)
        return;
    m_thread = std::thread([this] { serve(); });
    m_port = ntohs(address.sin_port);
}

SyncedSink::~SyncedSink()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    for (const int fd : {m_listener, m_file, m_stop}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SyncedSink::serve()
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = m_listener;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, m_listener, &event);
    event.data.fd = m_stop;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, m_stop, &event);

    std::unordered_map<int, Client> clients;
    std::vector<char> buffer(65'536);
    off_t at = 0;
    for (bool running = true; running;) {
        epoll_event ready[64];
        const int count = ::epoll_wait(poller, ready, 64, -1);
        std::string batch;
        std::vector<int> finished;
        // A client gone is not answered, nor is one that takes its descriptor later in the turn.
        const auto drop = [&](int fd) {
            ::close(fd);
            clients.erase(fd);
            std::erase(finished, fd);
        };
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == m_stop) {
                running = false;
                continue;
            }
            if (fd == m_listener) {
                for (int client; (client = ::accept4(m_listener, nullptr, nullptr,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC))
                     >= 0;) {
                    const int noDelay = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                    event.data.fd = client;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                    clients[client];
                    sendAll(client, "220 synced sink\r\n");
                }
                continue;
            }
            Client &client = clients[fd];
            std::string replies;
            bool gone = false;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n <= 0) {
                    gone = true;
                    break;
                }
                client.line.append(buffer.data(), std::size_t(n));
                std::size_t from = 0;
                for (std::size_t lf; (lf = client.line.find('\n', from)) != std::string::npos;
                     from = lf + 1) {
                    const std::string_view line(client.line.data() + from, lf + 1 - from);
                    if (client.data) {
                        if (line == ".\r\n" || line == ".\n") {
                            client.data = false;
                            batch += client.message;
                            client.message.clear();
                            finished.push_back(fd);
                        } else {
                            client.message += line;
                        }
                    } else if (::strncasecmp(line.data(), "DATA", 4) == 0) {
                        client.data = true;
                        replies += "354 End with <CRLF>.<CRLF>\r\n";
                    } else if (::strncasecmp(line.data(), "QUIT", 4) == 0) {
                        client.quitting = true;
                        replies += "221 Bye\r\n";
                    } else {
                        replies += "250 OK\r\n";
                    }
                }
                client.line.erase(0, from);
            }
            sendAll(fd, replies);
            if (gone || client.quitting)
                drop(fd);
        }
        if (finished.empty())
            continue;
        if (at + off_t(batch.size()) > fileBytes)
            at = 0;
        const bool kept = writeAllAt(m_file, batch, at) && ::fdatasync(m_file) == 0;
        at += off_t(batch.size());
        for (const int fd : finished)
            sendAll(fd, kept ? "250 OK\r\n" : "451 Not kept\r\n");
    }
    for (const auto &[fd, client] : clients)
        ::close(fd);
    ::close(poller);
}

} // namespace MailBench
