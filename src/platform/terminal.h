// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Desktop;

// Opens a window of the desktop's terminal emulator. Desktops name theirs in different ways:
// Debian's x-terminal-emulator alternative first, then the user's $TERMINAL, then the
// terminals of the common desktops by name, and xterm last.
namespace Terminal {

// Starts the first candidate that can be started and names it; none when no terminal could be
// started at all.
std::optional<QString> open(Desktop &desktop,
                            const QString &terminalVariable = qEnvironmentVariable("TERMINAL"));

} // namespace Terminal
