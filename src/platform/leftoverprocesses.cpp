// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/leftoverprocesses.h"

#include "platform/processinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits.h>
#include <unistd.h>

namespace LeftoverProcesses {

namespace {

// The process group from /proc/<pid>/stat: the fields after the name (which is in parentheses
// and may hold anything) are state, parent and group.
pid_t processGroup(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 2 ? pid_t(fields.at(2).toInt()) : -1;
}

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

bool matchesWith(pid_t pid, const Identity &identity, const QHash<QByteArray, QString> &sockets)
{
    if (pid <= 0 || pid == ::getpid() || !ProcessInfo::isAlive(pid))
        return false;
    // Another user's process cannot be read here, so it never counts as ours.
    const QString program = executable(pid);
    if (program.isEmpty() || program != canonical(identity.program))
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!identity.configPath.isEmpty() && cmdline.open(QIODevice::ReadOnly)) {
        const QString arguments = QFile::decodeName(cmdline.read(65536).replace('\0', ' '));
        if (arguments.contains(identity.configPath))
            return true;
    }
    if (identity.ownFolder.isEmpty())
        return false;
    const QString inside = QDir::cleanPath(identity.ownFolder) + u'/';
    const QStringList files = ProcessInfo::openFiles(pid);
    return std::any_of(files.cbegin(), files.cend(), [&](const QString &target) {
        if (target.startsWith(inside))
            return true;
        const QByteArray inode = socketInode(target);
        return !inode.isEmpty() && sockets.value(inode).startsWith(inside);
    });
}

} // namespace

bool matches(pid_t pid, const Identity &identity)
{
    return matchesWith(pid, identity, unixSocketPaths());
}

bool groupHasProcesses(pid_t group)
{
    if (group <= 1)
        return false;
    // EPERM: there are processes, only not ours to signal.
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

QList<pid_t> inProcessGroup(pid_t group, const Identity &identity)
{
    QList<pid_t> found;
    if (!groupHasProcesses(group))
        return found;
    const QHash<QByteArray, QString> sockets = unixSocketPaths();
    for (const pid_t pid : ProcessInfo::allProcesses()) {
        if (processGroup(pid) == group && matchesWith(pid, identity, sockets))
            found << pid;
    }
    return found;
}

QList<pid_t> holdingPorts(const QList<quint16> &ports, const Identity &identity)
{
    QList<pid_t> found;
    const QHash<QByteArray, QString> sockets = unixSocketPaths();
    for (const pid_t pid : ProcessInfo::holdingPorts(ports, true)) {
        if (matchesWith(pid, identity, sockets))
            found << pid;
    }
    return found;
}

void end(const QList<pid_t> &pids, std::chrono::milliseconds grace)
{
    const auto anyAlive = [&pids] {
        return std::any_of(pids.cbegin(), pids.cend(),
                           [](pid_t pid) { return ProcessInfo::isAlive(pid); });
    };
    const auto waitUntil = [&](QDeadlineTimer deadline) {
        while (anyAlive() && !deadline.hasExpired())
            QThread::msleep(20);
    };
    for (const pid_t pid : pids)
        ::kill(pid, SIGTERM);
    waitUntil(QDeadlineTimer(grace));
    for (const pid_t pid : pids) {
        if (ProcessInfo::isAlive(pid))
            ::kill(pid, SIGKILL);
    }
    waitUntil(QDeadlineTimer(std::chrono::seconds(1)));
}

} // namespace LeftoverProcesses
