// SPDX-License-Identifier: GPL-3.0-or-later
#include "anchorio.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MailBench::AnchorIo {

// Fills the file through writeAllAt() and closes it on each failure path, so -1 leaves no
// descriptor behind; on success the caller owns the open one.
int prefilledFile(const QString &path, off_t bytes)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string megabyte(1024 * 1024, ' ');
    // Whole megabytes are written, so a size is rounded up: 1.5 MiB takes two writes and gives a 2
    // MiB file, and 0 gives an empty one.
    for (off_t at = 0; at < bytes; at += off_t(megabyte.size())) {
        if (!writeAllAt(fd, megabyte, at)) {
            ::close(fd);
            return -1;
        }
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int loopbackListener(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the cleared address lets bind() choose one, and getsockname() then reads the
    // choice back. The tests run left to right, so a failed socket() ends the chain before its -1
    // is used.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(fd, 128) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

void sendAll(int fd, std::string_view text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // by default end the process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

bool writeAllAt(int fd, std::string_view bytes, off_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write resumes where it stopped: when 4096 bytes were taken at offset 0, the next
        // write starts at 4096.
        const ssize_t n
            = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

double cpuSecondsOf(clockid_t clock)
{
    timespec used {};
    if (::clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

bool Threads::start(const std::function<void()> &loop, const std::function<void()> &writer)
{
    stop = ::eventfd(0, EFD_CLOEXEC);
    // Non-blocking, so that a read with no count pending cannot stall the loop.
    synced = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0 || synced < 0)
        return false;
    m_loop = std::thread(loop);
    ::pthread_getcpuclockid(m_loop.native_handle(), &m_loopClock);
    if (writer) {
        m_writer = std::thread(writer);
        ::pthread_getcpuclockid(m_writer.native_handle(), &m_writerClock);
    }
    return true;
}

void Threads::end(const std::function<void()> &stopWriter)
{
    if (m_writer.joinable()) {
        stopWriter();
        m_writer.join();
    }
    if (m_loop.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop, &one, sizeof one);
        m_loop.join();
    }
    // Closed only after both joins, since the threads use these descriptors until they return. The
    // -1s below keep a second call from closing them again.
    for (const int fd : {listener, file, stop, synced}) {
        if (fd >= 0)
            ::close(fd);
    }
    listener = file = stop = synced = -1;
}

double Threads::cpuSeconds() const
{
    // A thread's clock can be relied on only until the thread is joined, so after end() this gives
    // 0.
    return (m_loop.joinable() ? cpuSecondsOf(m_loopClock) : 0)
        + (m_writer.joinable() ? cpuSecondsOf(m_writerClock) : 0);
}

} // namespace MailBench::AnchorIo
