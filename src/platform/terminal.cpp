// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal.h"

#include "platform/desktop.h"

namespace {

// Builds an ordered list of terminal program names, which open() walks until the desktop manages
// to launch one. The order is the preference, and the user's choice is trimmed and skipped when
// blank.
QStringList candidates(const QString &terminalVariable)
{
    QStringList names {QStringLiteral("x-terminal-emulator")};
    if (const QString chosen = terminalVariable.trimmed(); !chosen.isEmpty())
        names << chosen;
    for (const char *name : {"gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
                             "lxterminal", "qterminal", "tilix", "kitty", "alacritty", "xterm"}) {
        // With $TERMINAL set to "kitty", that name already stands second and is not added again
        // here.
        if (!names.contains(QLatin1String(name)))
            names << QLatin1String(name);
    }
    return names;
}

} // namespace

namespace Terminal {

std::optional<QString> open(Desktop &desktop, const QString &terminalVariable)
{
    for (const QString &name : candidates(terminalVariable)) {
        if (desktop.launchDetached(name, {}))
            return name;
    }
    return std::nullopt;
}

} // namespace Terminal
