// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/processinfo.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <limits>

namespace ProcessInfo {

bool isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // The state letter follows the name, which is in parentheses and may
    // itself hold blanks or parentheses: read it after the last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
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
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return exe.isEmpty() ? QString() : QFileInfo(exe).fileName();
}

bool isAliveAndNamed(qint64 pid, QStringView fragment)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || !isAlive(pid_t(pid)))
        return false;
    return name(pid_t(pid)).contains(fragment, Qt::CaseInsensitive);
}

namespace {

std::optional<pid_t> parsePid(const QByteArray &text)
{
    bool ok = false;
    const qlonglong value = QString::fromLatin1(text).trimmed().toLongLong(&ok);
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
    return parsePid(file.read(64));
}

std::optional<pid_t> readPidFileFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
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
    if (text.endsWith('\0'))
        text.chop(1);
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

} // namespace ProcessInfo
