// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to the command runner: the launch of a command, apart from the watching of it.

#include "core/uniquefd.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace ProcessLaunch {

// A started command: the leader of its own process group, its standard input empty, its
// standard output and standard error the write ends of the two pipes whose read ends are here.
struct Child
{
    pid_t pid = -1;
    UniqueFd stdoutFd;
    UniqueFd stderrFd;
};

// Starts the program directly (no shell) with a copy of the application's environment and the
// given variables set over it. Throws ProcessLaunchError when it cannot be started.
Child start(const QString &executablePath, const QStringList &arguments,
            const QMap<QString, QString> &environment, const QString &currentDirectory);

} // namespace ProcessLaunch
