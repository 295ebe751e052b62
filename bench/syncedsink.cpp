// SPDX-License-Identifier: GPL-3.0-or-later
#include "syncedsink.h"

#include "anchorio.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MailBench {

using namespace AnchorIo;

namespace {

// Room for the largest batch the benchmark sends: 20 messages of 1 MB.
constexpr off_t fileBytes = 64 * 1024 * 1024;

// What the loop must remember of one connection between two reads: the tail of a line not yet
// ended, and the message gathered so far.
struct Client
{
    std::string line; // unfinished
    std::string message;
    // True from the DATA command until the line with the lone dot; meanwhile lines are mail and
    // not commands.
    bool data = false;
    bool quitting = false;
    // Which connection on its descriptor, so that an answer never reaches one that took the
    // descriptor of a client gone meanwhile.
    std::uint64_t generation = 0;
};

// A client whose message waits for the disk.
struct Waiting
{
    int fd = -1;
    std::uint64_t generation = 0;
};

} // namespace

// What the loop and the writer of the group-commit design hand each other.
struct SyncedSink::Shared
{
    // Guards every field below, which both threads change.
    std::mutex lock;
    std::condition_variable work;
    std::string next; // the messages finished since the writer took the last batch
    // Filled and taken under the same hold of the lock as `next`, so that a batch and the clients
    // waiting for it stay matched.
    std::vector<Waiting> nextWaiting;
    std::vector<Waiting> synced; // written and synced, to be answered
    // One flag for all that `synced` holds: when two batches end before the loop looks and one
    // failed, the clients of both get the 451.
    bool syncedKept = true;
    bool stopping = false;
};

// Opens the file and the listener, then starts the threads. m_shared must exist before they start,
// as they use it, and m_port is set last, so that any failure leaves it 0.
SyncedSink::SyncedSink(const QString &folder, Design design)
    : m_design(design)
{
    const QString path = folder
        + (design == Design::synced ? QStringLiteral("/synced-sink.data")
                                    : QStringLiteral("/group-commit.data"));
    m_run.file = AnchorIo::prefilledFile(path, fileBytes);
    quint16 port = 0;
    m_run.listener = AnchorIo::loopbackListener(port);
    if (m_run.file < 0 || m_run.listener < 0)
        return;
    m_shared = new Shared;
    // The synced design passes an empty function in the writer's place, since serve() then writes
    // and syncs by itself.
    if (!m_run.start([this] { serve(); },
                     m_design == Design::groupCommit
                         ? std::function<void()>([this] { writeBatches(); })
                         : std::function<void()>()))
        return;
    m_port = port;
}

SyncedSink::~SyncedSink()
{
    m_run.end([this] {
        {
            // Set under the lock, so that the change cannot fall between the writer's check of its
            // condition and its sleep, where the wake-up would be lost.
            std::lock_guard guard(m_shared->lock);
            m_shared->stopping = true;
        }
        m_shared->work.notify_all();
    });
    delete m_shared;
}

double SyncedSink::cpuSeconds() const
{
    return m_run.cpuSeconds();
}

// Takes all that has gathered, writes and syncs it with the lock released, then hands the clients
// back to the loop to be answered. While one batch syncs, the next one grows.
void SyncedSink::writeBatches()
{
    off_t at = 0;
    std::string batch;
    std::vector<Waiting> waiting;
    std::unique_lock guard(m_shared->lock);
    for (;;) {
        m_shared->work.wait(guard, [&] { return m_shared->stopping || !m_shared->next.empty(); });
        // Stopping comes before pending work: messages not yet taken are neither written nor
        // answered.
        if (m_shared->stopping)
            return;
        // The swap leaves the emptied strings of the last round in m_shared, so their memory is
        // used again.
        batch.swap(m_shared->next);
        waiting.swap(m_shared->nextWaiting);
        guard.unlock();
        // A batch is never split over the end of the file: at 60 MiB, one of 5 MiB would reach 65
        // of 64, so it goes to the start and the next follows at 5 MiB.
        if (at + off_t(batch.size()) > fileBytes)
            at = 0;
        // A failed write skips the sync; either failure turns the answers into 451.
        const bool kept = writeAllAt(m_run.file, batch, at) && ::fdatasync(m_run.file) == 0;
        at += off_t(batch.size());
        batch.clear();
        guard.lock();
        m_shared->synced.insert(m_shared->synced.end(), waiting.begin(), waiting.end());
        m_shared->syncedKept = m_shared->syncedKept && kept;
        waiting.clear();
        const std::uint64_t one = 1;
        // Wakes the loop through its poller. The counter adds up, so several batches may end
        // before one wake-up, which then finds them all in `synced`.
        [[maybe_unused]] const ssize_t n = ::write(m_run.synced, &one, sizeof one);
    }
}

// The loop thread: accepts, parses and answers all clients. The messages that end in one turn are
// gathered in `batch` and their clients in `finished`, and after the turn's events they are either
// synced here or handed to writeBatches().
void SyncedSink::serve()
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    for (const int fd : {m_run.listener, m_run.stop, m_run.synced}) {
        event.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    }

    std::unordered_map<int, Client> clients;
    std::uint64_t generations = 0;
    std::vector<char> buffer(65'536);
    off_t at = 0;
    for (bool running = true; running;) {
        epoll_event ready[64];
        // A failed wait gives -1, so no event is handled and the loop simply waits again.
        const int count = ::epoll_wait(poller, ready, 64, -1);
        std::string batch;
        std::vector<Waiting> finished;
        // A client gone is not answered, nor is one that takes its descriptor later.
        const auto drop = [&](int fd) {
            ::close(fd);
            clients.erase(fd);
        };
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == m_run.stop) {
                // The remaining events of this turn are still handled, and the loop ends after it.
                running = false;
                continue;
            }
            if (fd == m_run.synced) {
                std::uint64_t value = 0;
                // Reading resets the counter to 0; otherwise the poller would report the
                // descriptor again at once.
                [[maybe_unused]] const ssize_t n = ::read(m_run.synced, &value, sizeof value);
                std::vector<Waiting> synced;
                bool kept = true;
                {
                    std::lock_guard guard(m_shared->lock);
                    synced.swap(m_shared->synced);
                    // Taken and reset together with the list, so that a failure counts only for
                    // the batches in that list.
                    kept = std::exchange(m_shared->syncedKept, true);
                }
                for (const Waiting &client : synced) {
                    const auto it = clients.find(client.fd);
                    if (it != clients.end() && it->second.generation == client.generation)
                        sendAll(client.fd, kept ? "250 OK\r\n" : "451 Not kept\r\n");
                }
                continue;
            }
            if (fd == m_run.listener) {
                // Takes all connections that are pending. The listener must not block, or the last
                // accept4() would hold up every client.
                for (int client; (client = ::accept4(m_run.listener, nullptr, nullptr,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC))
                     >= 0;) {
                    // Sends the short replies at once instead of letting TCP hold them back to
                    // join them with later ones.
                    const int noDelay = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                    event.data.fd = client;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                    clients[client].generation = ++generations;
                    sendAll(client, "220 synced sink\r\n");
                }
                continue;
            }
            const auto found = clients.find(fd);
            if (found == clients.end())
                continue;
            Client &client = found->second;
            std::string replies;
            bool gone = false;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                // Lines that came before the close are already parsed, so a message ended by its
                // dot is still written, though its client gets no answer.
                if (n <= 0) {
                    gone = true;
                    break;
                }
                client.line.append(buffer.data(), std::size_t(n));
                std::size_t from = 0;
                // Handles each complete line and leaves the rest: of "DATA\r\nSub" the command is
                // handled, `from` becomes 6, and "Sub" stays for the next read.
                for (std::size_t lf; (lf = client.line.find('\n', from)) != std::string::npos;
                     from = lf + 1) {
                    const std::string_view line(client.line.data() + from, lf + 1 - from);
                    if (client.data) {
                        if (line == ".\r\n" || line == ".\n") {
                            client.data = false;
                            batch += client.message;
                            client.message.clear();
                            // No reply is added here: the "250" must wait until the sync has
                            // ended.
                            finished.push_back({fd, client.generation});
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
                // Only now, as the views above point into this string.
                client.line.erase(0, from);
            }
            // Commands sent together are answered in one send, before the drop, so that "221 Bye"
            // still goes out.
            sendAll(fd, replies);
            if (gone || client.quitting)
                drop(fd);
        }
        if (finished.empty())
            continue;
        if (m_design == Design::groupCommit) {
            // The writer takes them with all that finish before it comes to them.
            {
                std::lock_guard guard(m_shared->lock);
                m_shared->next += batch;
                m_shared->nextWaiting.insert(m_shared->nextWaiting.end(), finished.begin(),
                                             finished.end());
            }
            m_shared->work.notify_one();
            continue;
        }
        // The same wrap to the start as in writeBatches(), with an offset of this thread's own.
        if (at + off_t(batch.size()) > fileBytes)
            at = 0;
        const bool kept = writeAllAt(m_run.file, batch, at) && ::fdatasync(m_run.file) == 0;
        at += off_t(batch.size());
        for (const Waiting &waiting : finished) {
            // The client may have been dropped earlier in this turn, after its message had ended.
            const auto it = clients.find(waiting.fd);
            if (it != clients.end() && it->second.generation == waiting.generation)
                sendAll(waiting.fd, kept ? "250 OK\r\n" : "451 Not kept\r\n");
        }
    }
    for (const auto &[fd, client] : clients)
        ::close(fd);
    ::close(poller);
}

} // namespace MailBench
