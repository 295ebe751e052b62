// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/processrunner.h"

#include "core/processlaunch.h"
#include "core/uniquefd.h"

#include <QByteArray>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <exception>
#include <memory>
#include <stop_token>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

ProcessLaunchError::ProcessLaunchError(int systemError, const QString &executablePath,
                                       const QString &message)
    : std::runtime_error(message.toStdString())
    , m_systemError(systemError)
    , m_executablePath(executablePath)
{ }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readChunkBytes = 64 * 1024;
constexpr auto terminateGrace = std::chrono::milliseconds(1000);
// A background descendant may keep the output pipes open long after the program has ended;
// the caller is not held hostage to it for longer than this.
constexpr auto pipeDrainAfterExit = std::chrono::milliseconds(2000);
// Without a pidfd the exit can only be noticed by asking now and then.
constexpr int exitPollIntervalMs = 10;

// The length of bytes without a multi-byte sequence that was started at the very end but not
// finished.
qsizetype completeUtf8Length(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
        const auto byte = uchar(bytes.at(size - back));
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const qsizetype expected = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return back < expected ? size - back : size;
    }
    return size;
}

// How many bytes at the start of bytes continue a character that began before them; at most
// three, since no character has more continuation bytes.
qsizetype leadingContinuationLength(QByteArrayView bytes)
{
    qsizetype count = 0;
    while (count < std::min<qsizetype>(3, bytes.size()) && (uchar(bytes[count]) & 0xC0) == 0x80)
        ++count;
    return count;
}

// One output stream: what was kept of it, and whether its pipe is still open.
class OutputStream
{
public:
    OutputStream(UniqueFd fd, qint64 maxBytes, ProcessRunner::KeptOutput kept)
        : m_fd(std::move(fd))
        , m_maxBytes(std::max<qint64>(0, maxBytes))
        , m_kept(kept)
    { }

    int fd() const { return m_fd.get(); }
    bool isOpen() const { return m_fd.isValid(); }
    void close() { m_fd.reset(); }

    // One read; the pipe is known to be ready, so it does not block.
    void readOnce(char *buffer)
    {
        const ssize_t count = ::read(m_fd.get(), buffer, readChunkBytes);
        if (count > 0)
            keep(buffer, qint64(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            close();
    }

    // Some of the stream's bytes were not kept.
    bool wasCut() const { return m_cut; }

    // Lossy: a stray invalid byte costs one U+FFFD, not the whole text. The bytes are released
    // at once, so that the two streams' bytes and texts are not all held together.
    QString takeText()
    {
        QByteArray bytes = std::exchange(m_storage, {});
        // In place: a second copy of the cap's worth of bytes is what the ring avoids.
        std::rotate(bytes.begin(), bytes.begin() + m_ringStart, bytes.end());
        QByteArrayView text(bytes);
        // Kept from the end, the cut falls at the start, maybe inside a character.
        if (m_cut && m_kept == ProcessRunner::KeptOutput::last)
            text = text.sliced(leadingContinuationLength(text));
        const qsizetype complete = completeUtf8Length(text);
        if (complete == text.size())
            return QString::fromUtf8(text);
        // A character cut in two (typically by the cap) counts as one character, not one
        // replacement per byte that got through.
        return QString::fromUtf8(text.first(complete)) + QChar(QChar::ReplacementCharacter);
    }

private:
    void keep(const char *data, qint64 size)
    {
        if (m_kept == ProcessRunner::KeptOutput::last
            && qint64(m_storage.size()) + size > m_maxBytes) {
            keepLast(data, size);
            return;
        }
        const qint64 room = m_maxBytes - qint64(m_storage.size());
        if (size > room)
            m_cut = true;
        if (room <= 0)
            return;
        append(data, std::min(size, room));
    }

    void append(const char *data, qint64 size)
    {
        const qint64 needed = qint64(m_storage.size()) + size;
        // Grow geometrically but never past the cap, so that the cap bounds memory too.
        if (needed > qint64(m_storage.capacity()))
            m_storage.reserve(qsizetype(
                std::min(m_maxBytes, std::max(needed, 2 * qint64(m_storage.capacity())))));
        m_storage.append(data, qsizetype(size));
    }

    // Past the cap the storage is a ring: the newest bytes overwrite the oldest, which begin at
    // m_ringStart, so memory stays at the cap and no byte is moved until the text is taken.
    void keepLast(const char *data, qint64 size)
    {
        m_cut = true;
        if (size >= m_maxBytes) {
            m_storage.resize(qsizetype(m_maxBytes));
            std::copy_n(data + (size - m_maxBytes), m_maxBytes, m_storage.data());
            m_ringStart = 0;
            return;
        }
        const qint64 room = m_maxBytes - qint64(m_storage.size());
        append(data, room);
        data += room;
        size -= room;
        char *const ring = m_storage.data();
        while (size > 0) {
            const qint64 piece = std::min(size, m_maxBytes - m_ringStart);
            std::copy_n(data, piece, ring + m_ringStart);
            m_ringStart = (m_ringStart + piece) % m_maxBytes;
            data += piece;
            size -= piece;
        }
    }

    UniqueFd m_fd;
    qint64 m_maxBytes;
    ProcessRunner::KeptOutput m_kept;
    QByteArray m_storage;
    // Where the oldest kept byte is once the ring is full.
    qint64 m_ringStart = 0;
    bool m_cut = false;
};

// Through syscall(): the C library's declaration lacks C linkage in this glibc release.
int openPidFd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int toPollTimeout(Clock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return int(std::clamp<decltype(ms)>(ms, 0, 24 * 60 * 60 * 1000));
}

std::optional<Clock::time_point> deadlineAfter(std::optional<double> seconds)
{
    // Not a number or beyond any sensible wait (and beyond what the clock can add) is no limit.
    if (!seconds || std::isnan(*seconds) || *seconds > 1e9)
        return std::nullopt;
    const auto wait = std::chrono::duration<double>(std::max(0.0, *seconds));
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
}

// Becomes readable once the caller's stop token is requested, so that the supervisor's poll()
// wakes for it like for any other event. Holds nothing when the token can never be requested.
class StopSignal
{
public:
    explicit StopSignal(const std::stop_token &stop)
    {
        if (!stop.stop_possible())
            return;
        m_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_fd.isValid())
            return;
        // Runs at once when the stop was requested already.
        m_callback.emplace(stop, Notify {m_fd.get()});
    }
    ~StopSignal() { m_callback.reset(); }
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    int fd() const { return m_fd.get(); }

private:
    struct Notify
    {
        int fd;
        void operator()() const
        {
            const quint64 one = 1;
            // A full counter is already readable; nothing else can go wrong here.
            (void)!::write(fd, &one, sizeof one);
        }
    };

    UniqueFd m_fd;
    // Destroyed before the descriptor it writes to.
    std::optional<std::stop_callback<Notify>> m_callback;
};

// Watches a started child until it has ended and its output has been read, enforcing the
// time-out and the caller's stop request. One poll() loop serves both pipes, the child's pidfd
// and the stop signal: no threads, no locks.
class ChildSupervisor
{
public:
    ChildSupervisor(pid_t pid, UniqueFd stdoutFd, UniqueFd stderrFd, qint64 maxOutputBytes,
                    ProcessRunner::KeptOutput kept,
                    std::optional<Clock::time_point> timeoutDeadline, int stopFd)
        : m_pid(pid)
        , m_pidFd(openPidFd(pid))
        , m_streams {OutputStream(std::move(stdoutFd), maxOutputBytes, kept),
                     OutputStream(std::move(stderrFd), maxOutputBytes, kept)}
        , m_timeoutDeadline(timeoutDeadline)
        , m_stopFd(stopFd)
    { }

    ProcessResult wait()
    {
        superviseUntilDone();
        for (OutputStream &stream : m_streams)
            stream.close();
        m_pidFd.reset();
        ProcessResult result;
        result.exitCode = reap();
        result.stdOutCut = m_streams[0].wasCut();
        result.stdOut = m_streams[0].takeText();
        result.stdErr = m_streams[1].takeText();
        return result;
    }

private:
    enum class Stage { Running, Terminating, Killed };

    void superviseUntilDone()
    {
        std::unique_ptr<char[]> buffer;
        while (true) {
            const Clock::time_point now = Clock::now();
            enforceTimeout(now);
            if (isDone(now))
                return;

            std::array<pollfd, 4> fds {};
            nfds_t count = 0;
            for (const OutputStream &stream : m_streams) {
                if (stream.isOpen())
                    fds[count++] = pollfd {stream.fd(), POLLIN, 0};
            }
            if (!m_exited && m_pidFd.isValid())
                fds[count++] = pollfd {m_pidFd.get(), POLLIN, 0};
            if (!m_exited && !m_stopRequested && m_stopFd >= 0)
                fds[count++] = pollfd {m_stopFd, POLLIN, 0};

            const int ready = ::poll(fds.data(), count, pollTimeout(now));
            if (ready < 0 && errno != EINTR && errno != EAGAIN && errno != ENOMEM) {
                giveUpOnPolling();
                continue;
            }
            for (nfds_t i = 0; ready > 0 && i < count; ++i) {
                if (fds[i].revents == 0)
                    continue;
                if (fds[i].fd == m_pidFd.get()) {
                    noteExit();
                    continue;
                }
                if (fds[i].fd == m_stopFd) {
                    m_stopRequested = true;
                    continue;
                }
                if (!buffer)
                    buffer.reset(new char[readChunkBytes]);
                streamFor(fds[i].fd).readOnce(buffer.get());
            }
            if (!m_exited && !m_pidFd.isValid() && hasExitedWithoutPidFd())
                noteExit();
        }
    }

    OutputStream &streamFor(int fd)
    {
        return m_streams[0].fd() == fd ? m_streams[0] : m_streams[1];
    }

    bool pipesOpen() const { return m_streams[0].isOpen() || m_streams[1].isOpen(); }

    bool isDone(Clock::time_point now) const
    {
        return m_exited && (!pipesOpen() || now >= m_exitTime + pipeDrainAfterExit);
    }

    // The group is signalled before the leader is reaped: until then its pid, which is also the
    // group id, cannot be reused by an unrelated process.
    void enforceTimeout(Clock::time_point now)
    {
        const bool timedOut = m_timeoutDeadline && now >= *m_timeoutDeadline;
        if (m_stage == Stage::Running && !m_exited && (timedOut || m_stopRequested)) {
            ::kill(-m_pid, SIGTERM);
            // A stopped process (one that read the terminal from the background, say) would
            // keep the request pending until the kill.
            ::kill(-m_pid, SIGCONT);
            m_stage = Stage::Terminating;
            m_killDeadline = now + terminateGrace;
        } else if (m_stage == Stage::Terminating && now >= m_killDeadline) {
            // Also when the leader obeyed: a descendant that ignores SIGTERM would otherwise
            // keep the pipes open.
            ::kill(-m_pid, SIGKILL);
            m_stage = Stage::Killed;
        }
    }

    int pollTimeout(Clock::time_point now) const
    {
        std::optional<Clock::time_point> next;
        auto consider = [&next](Clock::time_point t) {
            if (!next || t < *next)
                next = t;
        };
        if (m_stage == Stage::Running && !m_exited && m_timeoutDeadline)
            consider(*m_timeoutDeadline);
        if (m_stage == Stage::Terminating)
            consider(m_killDeadline);
        if (m_exited)
            consider(m_exitTime + pipeDrainAfterExit);
        int timeout = next ? toPollTimeout(*next - now) : -1;
        if (!m_exited && !m_pidFd.isValid())
            timeout = timeout < 0 ? exitPollIntervalMs : std::min(timeout, exitPollIntervalMs);
        return timeout;
    }

    void noteExit()
    {
        m_exited = true;
        m_exitTime = Clock::now();
    }

    // Looks without reaping, so that the group may still be signalled safely.
    bool hasExitedWithoutPidFd() const
    {
        siginfo_t info {};
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR; // ECHILD: someone else reaped it; nothing left to wait for
        return info.si_pid != 0;
    }

    // poll() failing on valid descriptors leaves nothing sensible to read with; keep enforcing
    // the time-out and waiting for the exit by asking.
    void giveUpOnPolling()
    {
        for (OutputStream &stream : m_streams)
            stream.close();
        m_pidFd.reset();
    }

    int reap() const
    {
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(m_pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped != m_pid)
            return -1; // reaped elsewhere (SIGCHLD ignored, or a foreign waitpid(-1))
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return WTERMSIG(status);
        return -1;
    }

    pid_t m_pid;
    UniqueFd m_pidFd;
    std::array<OutputStream, 2> m_streams;
    std::optional<Clock::time_point> m_timeoutDeadline;
    Clock::time_point m_killDeadline;
    Clock::time_point m_exitTime;
    Stage m_stage = Stage::Running;
    bool m_exited = false;
    int m_stopFd;
    bool m_stopRequested = false;
};

QThreadPool &commandPool()
{
    // Commands mostly wait, often for minutes (package installs), so they get their own pool
    // rather than starving the global one that hashing and parsing use. Never destroyed: at exit
    // a destructor would wait for every command still running.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

} // namespace

namespace ProcessRunner {

ProcessResult run(const QString &executablePath, const QStringList &arguments,
                  const QMap<QString, QString> &environment, const QString &currentDirectory,
                  std::optional<double> timeoutSeconds, qint64 maxOutputBytes, std::stop_token stop,
                  KeptOutput kept)
{
    const StopSignal stopSignal(stop);
    ProcessLaunch::Child child
        = ProcessLaunch::start(executablePath, arguments, environment, currentDirectory);
    ChildSupervisor supervisor(child.pid, std::move(child.stdoutFd), std::move(child.stderrFd),
                               maxOutputBytes, kept, deadlineAfter(timeoutSeconds),
                               stopSignal.fd());
    return supervisor.wait();
}

QCoro::Task<ProcessResult> runAsync(QString executablePath, QStringList arguments,
                                    QMap<QString, QString> environment, QString currentDirectory,
                                    std::optional<double> timeoutSeconds, qint64 maxOutputBytes,
                                    std::stop_token stop, KeptOutput kept)
{
    struct Outcome
    {
        ProcessResult result;
        std::exception_ptr error;
    };
    // Its own statement: GCC 12 destroys the captures of a lambda written inside a co_await
    // expression twice.
    QFuture<Outcome> future = QtConcurrent::run(&commandPool(), [=]() {
        Outcome o;
        try {
            o.result = run(executablePath, arguments, environment, currentDirectory, timeoutSeconds,
                           maxOutputBytes, stop, kept);
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.result);
}

std::optional<QString> which(const QString &name)
{
    try {
        const ProcessResult result = run(QStringLiteral("/usr/bin/which"), {name});
        if (result.exitCode != 0)
            return std::nullopt;
        return result.stdOut.trimmed();
    } catch (const ProcessLaunchError &) {
        return std::nullopt;
    }
}

QStringList splitArguments(const QString &commandLine)
{
    QStringList arguments;
    QString current;
    QChar quote;
    bool escaped = false;
    for (const QChar c : commandLine) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == u'\\') {
            escaped = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                current += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c.isSpace()) {
            if (!current.isEmpty())
                arguments.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (escaped)
        current += u'\\';
    // An unclosed quote runs to the end of the line.
    if (!current.isEmpty())
        arguments.append(current);
    return arguments;
}

} // namespace ProcessRunner
