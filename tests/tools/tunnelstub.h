// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processidentity.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/types.h>

// Stand-ins for cloudflared, which needs the internet: shell scripts that append their pid, start
// time and arguments to a record file, then print what a test needs and keep running as the
// same process.
namespace TunnelStub {

enum class Mode {
    // The address split over two writes, then running.
    splitAddress,
    // Nothing printed, running.
    silent,
    // A line, then exit status 1.
    exitOne,
    // Exit status 0 at once.
    exitZero,
    // A line that is not UTF-8 holding an address, then a valid one.
    invalidLine,
    // Two addresses on two lines.
    twoAddresses,
};

inline QByteArray script(Mode mode, const QString &record)
{
    QByteArray text = "#!/bin/sh\necho \"$$ $(cut -d' ' -f22 /proc/$$/stat) $*\" >> '"
        + QFile::encodeName(record) + "'\n";
    switch (mode) {
    case Mode::splitAddress:
        text += "printf '2025 INF |  https://abc-1'\nsleep 0.2\n"
                "printf '23.trycloudflare.com |\\n'\nexec sleep 600\n";
        break;
    case Mode::silent:
        text += "exec sleep 600\n";
        break;
    case Mode::exitOne:
        text += "echo 'failed to reach the edge'\nexit 1\n";
        break;
    case Mode::exitZero:
        text += "exit 0\n";
        break;
    case Mode::invalidLine:
        text += "printf 'bad \\377 https://bad-1.trycloudflare.com\\n'\n"
                "printf 'https://good-1.trycloudflare.com\\n'\nexec sleep 600\n";
        break;
    case Mode::twoAddresses:
        text += "echo https://first-1.trycloudflare.com\necho https://second-2.trycloudflare.com\n"
                "exec sleep 600\n";
        break;
    }
    return text;
}

inline bool install(const QString &path, Mode mode, const QString &record)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script(mode, record)) < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The launches so far: one "pid start-time arguments" line each.
inline QStringList launches(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

inline pid_t pidOf(const QString &launch)
{
    return pid_t(launch.section(u' ', 0, 0).toInt());
}

inline QString argumentsOf(const QString &launch)
{
    return launch.section(u' ', 2);
}

// The launched process runs still: ended, its number may be another's.
inline bool isRunning(const QString &launch)
{
    return ProcessIdentity {pidOf(launch), launch.section(u' ', 1, 1).toLongLong()}.isRunning();
}

} // namespace TunnelStub
