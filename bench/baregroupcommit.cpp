// SPDX-License-Identifier: GPL-3.0-or-later
#include "baregroupcommit.h"

#include "anchorio.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace MailBench {

using namespace AnchorIo;

namespace {

// Room for the largest batch the benchmark sends: 20 messages of 1 MB.
constexpr off_t fileBytes = 64 * 1024 * 1024;
// Free room a read into a client's buffer asks for.
constexpr std::size_t readRoom = 64 * 1024;

// Bytes received, grown without clearing them first.
struct Buffer
{
    std::unique_ptr<char[]> bytes;
    // Bytes in use; those from here up to capacity are uninitialised and must not be read.
    std::size_t size = 0;
    std::size_t capacity = 0;

    void makeRoom(std::size_t room)
    {
        if (capacity - size >= room)
            return;
        // Doubling keeps the copying in proportion to what is received. With 10,000 of 65,536
        // bytes used, a request for 65,536 more finds too little free and grows to 131,072; an
        // empty buffer gets just what was asked for. Pointers into the old bytes are invalid
        // afterwards.
        const std::size_t grown = std::max(2 * capacity, size + room);
        std::unique_ptr<char[]> larger(new char[grown]);
        if (size > 0)
            std::memcpy(larger.get(), bytes.get(), size);
        bytes = std::move(larger);
        capacity = grown;
    }
};

// A message waiting for the disk: its bytes, and the client to answer once they are there.
struct Finished
{
    Buffer message;
    // Where the message ends within the buffer, which can also hold the end mark and pipelined
    // bytes after it; only this many bytes are written.
    std::size_t length = 0;
    int fd = -1;
    std::uint64_t generation = 0;
};

struct Connection
{
    // Which connection on its descriptor, so that an answer never reaches one that took the
    // descriptor of a client gone meanwhile.
    std::uint64_t generation = 0;
    Buffer in; // a command line not ended yet, or the message under way
    bool data = false;
    std::size_t searchedTo = 0; // in the message, where the end was looked for
};

constexpr std::string_view accepted = "250 OK\r\n";

} // namespace

struct BareGroupCommit::Shared
{
    // Guards all the fields below, which the loop and the writer share; neither holds it during
    // disk or socket calls on a message.
    std::mutex lock;
    std::condition_variable work;
    std::vector<Finished> next; // finished since the writer took the last batch
    std::vector<Finished> synced; // on the disk, to be answered
    // Covers all that is in synced, not one batch: if several batches pile up before the loop
    // takes them and one failed, all of them get the 451, so no unkept message is told 250.
    bool syncedKept = true;
    bool stopping = false;
};

BareGroupCommit::BareGroupCommit(const QString &folder)
{
    m_run.file
        = AnchorIo::prefilledFile(folder + QStringLiteral("/bare-group-commit.data"), fileBytes);
    quint16 port = 0;
    m_run.listener = AnchorIo::loopbackListener(port);
    // What did open stays in m_run, and the destructor closes it.
    if (m_run.file < 0 || m_run.listener < 0)
        return;
    // Must exist before start(), as both threads use it at once; the same holds for the file and
    // the listener set above.
    m_shared = new Shared;
    if (!m_run.start([this] { serve(); }, [this] { writeBatches(); }))
        return;
    m_port = port;
}

BareGroupCommit::~BareGroupCommit()
{
    // The callback runs only when a writer was started, so a constructor that returned early never
    // has its null m_shared used here.
    m_run.end([this] {
        {
            // Set under the lock, so that the change cannot fall between the writer's test of its
            // condition and its going to sleep, where the notification would be lost.
            std::lock_guard guard(m_shared->lock);
            m_shared->stopping = true;
        }
        m_shared->work.notify_all();
    });
    // Only now that end() has joined both threads does nobody use it any more.
    delete m_shared;
}

double BareGroupCommit::cpuSeconds() const
{
    return m_run.cpuSeconds();
}

// Group commit: whatever finishes while one sync runs gathers in next and shares the following
// sync. Five messages arriving during a sync thus cost one more fdatasync, not five.
void BareGroupCommit::writeBatches()
{
    off_t at = 0;
    std::vector<Finished> batch;
    std::vector<iovec> parts;
    std::unique_lock guard(m_shared->lock);
    for (;;) {
        m_shared->work.wait(guard, [&] { return m_shared->stopping || !m_shared->next.empty(); });
        // Stopping comes before pending work: messages still in next are neither written nor
        // answered.
        if (m_shared->stopping)
            return;
        // The batch is empty here, so the swap takes all waiting messages and leaves an empty list
        // whose storage is reused. The lock can then be dropped, and the loop goes on queueing
        // during the disk calls.
        batch.swap(m_shared->next);
        guard.unlock();
        std::size_t total = 0;
        parts.clear();
        for (const Finished &message : batch) {
            // The parts point into the buffers of the batch, which must therefore stay unmoved
            // until the writing is done.
            parts.push_back({message.message.bytes.get(), message.length});
            total += message.length;
        }
        // A batch is not split across the end of the file: with 50 MiB used, a batch of 20 MiB
        // would reach 70 of 64, so it starts again at 0.
        if (at + off_t(total) > fileBytes)
            at = 0;
        // One write for the batch; what a short write leaves goes in further ones.
        bool kept = true;
        std::size_t done = 0;
        std::size_t first = 0;
        while (kept && done < total) {
            const ssize_t n = ::pwritev(m_run.file, parts.data() + first, int(parts.size() - first),
                                        at + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                kept = false;
                break;
            }
            done += std::size_t(n);
            // Steps the parts past the n bytes written. With parts of 100 and 50 bytes and n =
            // 120, the first is used up and the second is left with 30 bytes from its byte 20. A
            // part of length 0, from an empty message, is stepped over without using up any of n.
            for (std::size_t left = std::size_t(n); left > 0;) {
                const std::size_t taken = std::min(left, parts[first].iov_len);
                parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + taken;
                parts[first].iov_len -= taken;
                left -= taken;
                if (parts[first].iov_len == 0)
                    ++first;
            }
        }
        // No sync is tried after a failed write, and a failed sync counts as not kept too.
        kept = kept && ::fdatasync(m_run.file) == 0;
        at += off_t(total);
        guard.lock();
        // A failed batch is handed back as well, since its clients still need an answer and its
        // buffers can be used again.
        for (Finished &message : batch)
            m_shared->synced.push_back(std::move(message));
        batch.clear();
        m_shared->syncedKept = m_shared->syncedKept && kept;
        const std::uint64_t one = 1;
        // Signalled after the list is filled. The eventfd adds up its writes, so several batches
        // may wake the loop just once, which is enough because it takes the whole list.
        [[maybe_unused]] const ssize_t n = ::write(m_run.synced, &one, sizeof one);
    }
}

void BareGroupCommit::serve()
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event {};
    // Level-triggered: a descriptor with input left unread is reported again by the next
    // epoll_wait().
    event.events = EPOLLIN;
    for (const int fd : {m_run.listener, m_run.stop, m_run.synced}) {
        event.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    }
    std::unordered_map<int, Connection> clients;
    std::uint64_t generations = 0;
    std::vector<Buffer> spare; // the room of messages answered, for the next ones
    std::vector<Finished> finished;
    std::vector<Finished> synced;
    std::string replies;
    for (bool running = true; running;) {
        epoll_event ready[64];
        const int count = ::epoll_wait(poller, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == m_run.stop) {
                // The rest of this round's events are still handled before the loop ends.
                running = false;
                continue;
            }
            if (fd == m_run.synced) {
                std::uint64_t value = 0;
                // Resets the count before the list is taken. The other way round, a batch added
                // between the two steps would have its signal used up and wait unanswered for a
                // later one.
                [[maybe_unused]] const ssize_t n = ::read(m_run.synced, &value, sizeof value);
                bool kept = true;
                {
                    std::lock_guard guard(m_shared->lock);
                    synced.swap(m_shared->synced);
                    // Taken and reset under the same lock as the list, so that a failure applies
                    // to just the messages it came with.
                    kept = std::exchange(m_shared->syncedKept, true);
                }
                for (Finished &message : synced) {
                    const auto it = clients.find(message.fd);
                    // If connection 5 on descriptor 12 has left and connection 6 now holds 12, the
                    // lookup succeeds but the generations differ, and the answer is dropped.
                    if (it != clients.end() && it->second.generation == message.generation) {
                        if (kept)
                            sendAll(message.fd, accepted);
                        else
                            sendAll(message.fd, "451 Not kept\r\n");
                    }
                    // Only the size is cleared; the capacity stays, so a later message can be
                    // received without allocating or growing again.
                    message.message.size = 0;
                    spare.push_back(std::move(message.message));
                }
                synced.clear();
                continue;
            }
            if (fd == m_run.listener) {
                // Takes all waiting connections until accept4() fails, which on this non-blocking
                // listener is also how an empty queue ends the loop.
                for (int client; (client = ::accept4(m_run.listener, nullptr, nullptr,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC))
                     >= 0;) {
                    const int noDelay = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                    event.data.fd = client;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                    clients[client] = Connection {++generations, {}, false, 0};
                    sendAll(client, "220 bare\r\n");
                }
                continue;
            }
            const auto found = clients.find(fd);
            if (found == clients.end())
                continue;
            Connection &client = found->second;
            bool gone = false;
            replies.clear();
            for (;;) {
                // There is always free room for recv(), so a result of 0 can only mean that the
                // peer has closed its side.
                client.in.makeRoom(readRoom);
                const ssize_t n = ::recv(fd, client.in.bytes.get() + client.in.size,
                                         client.in.capacity - client.in.size, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n <= 0) {
                    gone = true;
                    break;
                }
                client.in.size += std::size_t(n);
                // What came is handled as far as it goes: commands, then the message they
                // start, then what a pipelining client sent after its end.
                for (bool more = true; more && !gone;) {
                    more = false;
                    // Fetched anew on each pass, because handing a message over gives the client
                    // another buffer.
                    char *const bytes = client.in.bytes.get();
                    if (client.data) {
                        // The end is "\r\n.\r\n", whose "\r\n" may be the DATA line's own.
                        static constexpr char end[] = "\r\n.\r\n";
                        std::size_t at = std::string::npos;
                        // An empty message: the line break before the dot belonged to the DATA
                        // line, which has already been removed from the buffer.
                        if (client.in.size >= 3 && std::memcmp(bytes, ".\r\n", 3) == 0) {
                            at = 0;
                        } else {
                            // The mark has 5 bytes, so up to 4 of them may have come with the last
                            // read. After a search of 100 bytes the next starts at 96, and the
                            // earlier bytes are not scanned again.
                            const std::size_t from
                                = client.searchedTo > 4 ? client.searchedTo - 4 : 0;
                            // The 2 added keep the mark's first line break in the message: a mark
                            // found at 96 gives a length of 98, and what follows it starts at 98 +
                            // 3 = 101.
                            if (const void *found
                                = ::memmem(bytes + from, client.in.size - from, end, 5))
                                at = std::size_t(static_cast<const char *>(found) - bytes) + 2;
                        }
                        if (at == std::string::npos) {
                            client.searchedTo = client.in.size;
                            continue;
                        }
                        // The message is handed over with its buffer; what follows it moves to
                        // room of its own.
                        Buffer next;
                        if (!spare.empty()) {
                            next = std::move(spare.back());
                            spare.pop_back();
                        }
                        const std::size_t rest = client.in.size - (at + 3);
                        if (rest > 0) {
                            next.makeRoom(rest);
                            // Must come before the buffer is moved into finished, as the bytes are
                            // read from it.
                            std::memcpy(next.bytes.get(), bytes + at + 3, rest);
                            next.size = rest;
                        }
                        finished.push_back({std::move(client.in), at, fd, client.generation});
                        // Needed before any further use: the move took the old bytes away but left
                        // their size and capacity behind in client.in.
                        client.in = std::move(next);
                        client.data = false;
                        client.searchedTo = 0;
                        more = client.in.size > 0;
                        continue;
                    }
                    const void *lf = std::memchr(bytes, '\n', client.in.size);
                    if (!lf)
                        continue;
                    const std::size_t line = std::size_t(static_cast<const char *>(lf) - bytes) + 1;
                    // The length includes the line feed, and the test keeps the comparison within
                    // this line. Only the first four letters count, in either case.
                    if (line >= 4 && ::strncasecmp(bytes, "DATA", 4) == 0) {
                        client.data = true;
                        replies += "354 End with <CRLF>.<CRLF>\r\n";
                    } else if (line >= 4 && ::strncasecmp(bytes, "QUIT", 4) == 0) {
                        replies += "221 Bye\r\n";
                        gone = true;
                    } else {
                        replies += accepted;
                    }
                    client.in.size -= line;
                    // Brings the next pipelined command, or the start of the message, to the
                    // front, where the searches above expect it.
                    std::memmove(bytes, bytes + line, client.in.size);
                    more = client.in.size > 0;
                }
                if (gone)
                    break;
            }
            // Sent before the close below, so that a QUIT still gets its 221.
            if (!replies.empty())
                sendAll(fd, replies);
            if (gone) {
                ::close(fd);
                // Messages of this client still with the writer own their buffers, so erasing it
                // leaves them intact; their answers then find no match.
                clients.erase(found);
            }
        }
        // Handed over once per round of events, so that messages finished by several clients in it
        // reach the writer together under one lock and one notification.
        if (finished.empty())
            continue;
        // The writer takes them with all that finish before it comes to them.
        {
            std::lock_guard guard(m_shared->lock);
            for (Finished &message : finished)
                m_shared->next.push_back(std::move(message));
        }
        finished.clear();
        m_shared->work.notify_one();
    }
    // Clients still connected when the loop stops are closed here, since end() knows only the
    // descriptors held in Threads.
    for (const auto &[fd, client] : clients)
        ::close(fd);
    ::close(poller);
}

} // namespace MailBench
