// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/processinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <limits.h>
#include <unistd.h>

namespace ProcessInfo {

// Answers questions about running processes from /proc, and reads pid files. Nothing is kept
// between calls, so an answer may be out of date by the time it is used. A process that ends or
// cannot be read midway gives an empty result or is passed over, not reported as an error. The
// port queries join two sources: socket inodes gathered from the /proc/net tables are matched
// against the descriptor targets that openFiles() returns.
bool isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to someone else, which still counts as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // The state letter follows the name, which is in parentheses and may
    // itself hold blanks or parentheses: read it after the last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    // kill() has already found the process, so a stat text without a readable state counts as
    // alive.
    if (close < 0 || close + 2 >= text.size())
        return true;
    // In "42 (a) b) S 1" the last ')' is at index 8, so the state S is at 10.
    const char state = text.at(close + 2);
    // A zombie (Z) still has its number until its parent waits for it, but runs no more.
    return state != 'Z' && state != 'X';
}

QString name(pid_t pid)
{
    if (pid <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString value = QString::fromUtf8(comm.readAll()).trimmed();
        if (!value.isEmpty())
            return value;
    }
    // The link is readable only with sufficient rights over the process; otherwise the target is
    // empty, and so is the name.
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return exe.isEmpty() ? QString() : QFileInfo(exe).fileName();
}

namespace {

// The whole text must be one number, blanks around it aside: "123\n" gives 123, "12 34" gives
// none.
std::optional<pid_t> parsePid(const QByteArray &text)
{
    bool ok = false;
    const qlonglong value = QString::fromLatin1(text).trimmed().toLongLong(&ok);
    // Zero and negative numbers are refused because kill() takes them as process groups. The upper
    // bound is checked before the cast, which could otherwise turn a large value into another
    // process's number.
    if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(value);
}

} // namespace

std::optional<pid_t> readPidFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Everything read must be the number, so a file with a second line of text gives none;
    // readPidFileFirstLine() accepts such a file.
    return parsePid(file.read(64));
}

std::optional<pid_t> readPidFileFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Stops at the first line break: "123\n/data" gives 123.
    return parsePid(file.readLine(64));
}

QStringList arguments(pid_t pid)
{
    if (pid <= 0)
        return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    // Removes just the one terminator, so that an empty last argument survives: "a\0\0" gives "a"
    // and "".
    if (text.endsWith('\0'))
        text.chop(1);
    // Kernel threads and zombies have an empty command line. Splitting it would give one empty
    // argument instead of none.
    if (text.isEmpty())
        return {};
    QStringList result;
    for (const QByteArray &argument : text.split('\0'))
        result.append(QString::fromLocal8Bit(argument));
    return result;
}

QString workingDirectory(pid_t pid)
{
    if (pid <= 0)
        return {};
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
}

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        // Names such as "self" or "net" do not convert and are passed over.
        const int pid = entry.toInt(&ok);
        if (ok && pid > 0)
            pids << pid_t(pid);
    }
    // The folder listing is ordered by name, which would put 10 before 9.
    std::sort(pids.begin(), pids.end());
    return pids;
}

QStringList openFiles(pid_t pid)
{
    QStringList targets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed to list links whose target does not exist as a path, which is how
    // sockets and pipes look here.
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // readlink itself: Qt turns the relative "socket:[inode]" into a path.
        char target[PATH_MAX];
        const QByteArray path = QFile::encodeName(folder + u'/' + entry);
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        // readlink() adds no terminating NUL, so the length comes from n. A descriptor closed
        // since the listing gives -1 and is left out.
        if (n > 0)
            targets << QFile::decodeName(QByteArray(target, n));
    }
    return targets;
}

namespace {

// The inodes of the sockets in /proc/net/<table> bound to one of the ports (any port without
// `ports`); for TCP only listening ones (state 0A).
void collectSocketInodes(const QString &table, const std::optional<QList<quint16>> &ports, bool tcp,
                         QSet<QString> &inodes)
{
    QFile file(QStringLiteral("/proc/net/") + table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // /proc files report a size of 0, so read to the end rather than test atEnd().
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to pass over the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // Also drops the empty piece after the last line break.
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        bool ok = false;
        // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
        const uint port = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (!ok || (ports && !ports->contains(quint16(port))) || (tcp && fields.at(3) != "0A"))
            continue;
        // Inode 0 belongs to no open descriptor. The others are stored in the form openFiles()
        // returns, so the two compare as plain strings.
        if (fields.at(9) != "0")
            inodes.insert(QStringLiteral("socket:[") + QString::fromLatin1(fields.at(9)) + u']');
    }
}

} // namespace

QList<pid_t> holdingPorts(const QList<quint16> &ports, bool udp)
{
    QSet<QString> sockets;
    collectSocketInodes(QStringLiteral("tcp"), ports, true, sockets);
    collectSocketInodes(QStringLiteral("tcp6"), ports, true, sockets);
    if (udp) {
        collectSocketInodes(QStringLiteral("udp"), ports, false, sockets);
        collectSocketInodes(QStringLiteral("udp6"), ports, false, sockets);
    }
    QList<pid_t> holders;
    // Saves walking through the descriptors of every process when no socket matched, as with an
    // empty port list.
    if (sockets.isEmpty())
        return holders;
    for (const pid_t pid : allProcesses()) {
        const QStringList files = openFiles(pid);
        // Several processes can hold the same socket, for instance after a fork, and each is
        // listed. One whose descriptors this user may not read is not found.
        if (std::any_of(files.cbegin(), files.cend(),
                        [&](const QString &target) { return sockets.contains(target); }))
            holders << pid;
    }
    return holders;
}

QList<pid_t> children(pid_t parent)
{
    // The parent follows the state letter, after the name in parentheses (which may hold
    // anything).
    QList<pid_t> found;
    if (parent <= 0)
        return found;
    for (const pid_t pid : allProcesses()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(4096);
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // "42 (sh) S 7 ..." leaves "S" and "7" as the first two fields. Children that have ended
        // but were not waited for are left out below.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(0) != "X"
            && fields.at(1).toInt() == parent)
            found << pid;
    }
    return found;
}

QList<pid_t> listening(const QList<pid_t> &pids)
{
    QSet<QString> sockets;
    // Without a port list, listening sockets on any port count.
    collectSocketInodes(QStringLiteral("tcp"), std::nullopt, true, sockets);
    collectSocketInodes(QStringLiteral("tcp6"), std::nullopt, true, sockets);
    QList<pid_t> found;
    // The result keeps the order of the given list, and a number given twice can appear twice.
    for (const pid_t pid : pids) {
        const QStringList files = openFiles(pid);
        if (std::any_of(files.cbegin(), files.cend(),
                        [&](const QString &target) { return sockets.contains(target); }))
            found << pid;
    }
    return found;
}

} // namespace ProcessInfo
