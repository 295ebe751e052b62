// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ownprocesses.h"

#include "platform/processinfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <utility>
#include <limits>

#include <cerrno>
#include <csignal>

#include <limits.h>
#include <poll.h>
#include <sys/syscall.h>

namespace OwnProcesses {

namespace {

QString readLink(const QString &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
}

QString executable(pid_t pid)
{
    QString path = readLink(QStringLiteral("/proc/%1/exe").arg(pid));
    // A program replaced by an upgrade while it runs.
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return path;
}

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// Socket inodes of sockets bound to a path, from /proc/net/unix ("Num RefCount Protocol Flags
// Type St Inode Path").
QHash<QByteArray, QString> unixSocketPaths()
{
    QHash<QByteArray, QString> paths;
    QFile file(QStringLiteral("/proc/net/unix"));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() >= 8 && fields.at(7).startsWith('/'))
            paths.insert(fields.at(6), QFile::decodeName(fields.at(7)));
    }
    return paths;
}

// "socket:[12345]" -> "12345"
QByteArray socketInode(const QString &target)
{
    if (!target.startsWith(QLatin1String("socket:[")) || !target.endsWith(u']'))
        return {};
    return target.mid(8, target.size() - 9).toLatin1();
}

// The fields of /proc/<pid>/stat after the name, which stands in parentheses and may hold
// anything: the state first, the start time (in clock ticks since boot) twentieth.
QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    return text.mid(close + 2).split(' ');
}

// When the machine booted, in seconds since the epoch.
std::optional<qint64> bootTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            return ok ? std::optional<qint64>(seconds) : std::nullopt;
        }
    }
    return std::nullopt;
}

// When the process started, in milliseconds since the epoch.
std::optional<qint64> startTime(pid_t pid)
{
    const QList<QByteArray> fields = statFields(pid);
    bool ok = false;
    const qint64 ticks = fields.size() > 19 ? fields.at(19).toLongLong(&ok) : -1;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    const std::optional<qint64> boot = bootTime();
    if (!ok || ticks < 0 || perSecond <= 0 || !boot)
        return std::nullopt;
    return *boot * 1000 + ticks * 1000 / perSecond;
}

} // namespace

bool matches(pid_t pid, const Identity &identity)
{
    if (pid <= 0 || pid == ::getpid() || !ProcessInfo::isAlive(pid) || !runsAs(pid, identity.user))
        return false;
    const QString program = executable(pid);
    if (program.isEmpty() || program != canonical(identity.program))
        return false;
    if (!identity.configPath.isEmpty()) {
        const QStringList arguments = ProcessInfo::arguments(pid);
        if (std::any_of(arguments.cbegin(), arguments.cend(), [&](const QString &argument) {
                return argument.contains(identity.configPath);
            }))
            return true;
    }
    if (identity.ownFolder.isEmpty())
        return false;
    const QString inside = QDir::cleanPath(identity.ownFolder) + u'/';
    const QStringList files = ProcessInfo::openFiles(pid);
    if (std::any_of(files.cbegin(), files.cend(),
                    [&](const QString &target) { return target.startsWith(inside); }))
        return true;
    QHash<QByteArray, QString> sockets;
    bool socketsRead = false;
    return std::any_of(files.cbegin(), files.cend(), [&](const QString &target) {
        const QByteArray inode = socketInode(target);
        if (inode.isEmpty())
            return false;
        if (!socketsRead) {
            sockets = unixSocketPaths();
            socketsRead = true;
        }
        return sockets.value(inode).startsWith(inside);
    });
}

bool runsAs(pid_t pid, uid_t user)
{
    // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        return ids.size() >= 2 && ids.at(0) == QByteArray::number(user)
            && ids.at(1) == QByteArray::number(user);
    }
    return false;
}

bool startedBeforeWritten(pid_t pid, const QString &pidFile)
{
    const QDateTime written = QFileInfo(pidFile).lastModified();
    const std::optional<qint64> started = startTime(pid);
    if (!written.isValid() || !started)
        return false;
    // The boot time is kept in whole seconds and read again at every look: a process started a
    // moment before it wrote its file may seem to have started up to a second after it.
    constexpr qint64 slackMilliseconds = 2000;
    return *started <= written.toMSecsSinceEpoch() + slackMilliseconds;
}

bool isNamedBy(qint64 pid, const PidFile &file)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return matches(pid_t(pid), file.identity) && startedBeforeWritten(pid_t(pid), file.path);
}

std::optional<pid_t> running(const PidFile &file)
{
    const std::optional<pid_t> pid = ProcessInfo::readPidFileFirstLine(file.path);
    if (pid && isNamedBy(*pid, file))
        return pid;
    return std::nullopt;
}

namespace {

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

Held::Held(Held &&other) noexcept
    : m_pid(std::exchange(other.m_pid, 0))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

Held &Held::operator=(Held &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = std::exchange(other.m_pid, 0);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Held::~Held()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Held::signal(int signalNumber) const
{
    if (m_pid <= 0)
        return false;
    if (m_fd < 0)
        return ::kill(m_pid, signalNumber) == 0;
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, m_fd, signalNumber, nullptr, 0) == 0;
#else
    return false;
#endif
}

bool Held::hasEnded() const
{
    if (m_pid <= 0)
        return true;
    if (m_fd < 0)
        return !ProcessInfo::isAlive(m_pid);
    // A process descriptor reads as ready once its process has ended.
    pollfd ready {m_fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

std::optional<Held> holdKnown(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const int fd = openPidFd(pid);
    if (fd < 0 && errno != ENOSYS)
        return std::nullopt;
    Held held;
    held.m_pid = pid;
    held.m_fd = fd;
    return held;
}

std::optional<Held> hold(pid_t pid, const Identity &identity)
{
    // Held first: what is checked next is then either the process the descriptor holds, or
    // (its number given to another meanwhile) a process whose signals the descriptor cannot
    // reach, since it holds one that has ended.
    std::optional<Held> held = holdKnown(pid);
    if (!held || !matches(pid, identity) || held->hasEnded())
        return std::nullopt;
    return held;
}

std::optional<Held> holdNamed(const PidFile &file)
{
    const std::optional<pid_t> pid = ProcessInfo::readPidFileFirstLine(file.path);
    if (!pid)
        return std::nullopt;
    std::optional<Held> held = hold(*pid, file.identity);
    if (held && !startedBeforeWritten(*pid, file.path))
        return std::nullopt;
    return held;
}

bool signal(pid_t pid, const Identity &identity, int signalNumber)
{
    const std::optional<Held> held = hold(pid, identity);
    return held && held->signal(signalNumber);
}

} // namespace OwnProcesses
