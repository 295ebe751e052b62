// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/leftoverprocesses.h"

#include "platform/processinfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <limits.h>
#include <unistd.h>

namespace LeftoverProcesses {

namespace {

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && pid > 0)
            pids << pid_t(pid);
    }
    return pids;
}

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

// The inodes of the sockets in /proc/net/<table> bound to one of the ports; for TCP only
// listening ones (state 0A).
QSet<QByteArray> socketInodes(const QString &table, const QList<quint16> &ports, bool tcp)
{
    QSet<QByteArray> inodes;
    QFile file(QStringLiteral("/proc/net/") + table);
    if (!file.open(QIODevice::ReadOnly))
        return inodes;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        bool ok = false;
        const quint16 port = quint16(local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16));
        if (!ok || !ports.contains(port) || (tcp && fields.at(3) != "0A"))
            continue;
        inodes.insert(fields.at(9));
    }
    return inodes;
}

// "socket:[12345]" -> "12345"
QByteArray socketInode(const QString &target)
{
    if (!target.startsWith(QLatin1String("socket:[")) || !target.endsWith(u']'))
        return {};
    return target.mid(8, target.size() - 9).toLatin1();
}

QStringList openFiles(pid_t pid)
{
    QStringList targets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries)
        targets << readLink(folder + u'/' + entry);
    return targets;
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
    const QStringList files = openFiles(pid);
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

QList<pid_t> inProcessGroup(pid_t group, const Identity &identity)
{
    QList<pid_t> found;
    if (group <= 1)
        return found;
    const QHash<QByteArray, QString> sockets = unixSocketPaths();
    for (const pid_t pid : allProcesses()) {
        if (processGroup(pid) == group && matchesWith(pid, identity, sockets))
            found << pid;
    }
    return found;
}

QList<pid_t> holdingPorts(const QList<quint16> &ports, const Identity &identity)
{
    QSet<QByteArray> inodes = socketInodes(QStringLiteral("tcp"), ports, true)
        + socketInodes(QStringLiteral("tcp6"), ports, true)
        + socketInodes(QStringLiteral("udp"), ports, false)
        + socketInodes(QStringLiteral("udp6"), ports, false);
    QList<pid_t> found;
    if (inodes.isEmpty())
        return found;
    const QHash<QByteArray, QString> sockets = unixSocketPaths();
    for (const pid_t pid : allProcesses()) {
        const QStringList files = openFiles(pid);
        const bool holds = std::any_of(files.cbegin(), files.cend(), [&](const QString &target) {
            return inodes.contains(socketInode(target));
        });
        if (holds && matchesWith(pid, identity, sockets))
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
