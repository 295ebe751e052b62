// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Makes the desktop know the application: its launcher entry (which also declares the
// "calvora" link scheme) and its icon in the user's data folder, and Calvora as the handler of
// that scheme. Cheap when nothing changed: files are rewritten only when their text differs.
namespace DesktopIntegration {

// The launcher entry for this executable.
QString desktopEntry(const QString &executable);

// `dataHome` is $XDG_DATA_HOME (default ~/.local/share). Returns false when a file could not be
// written; registering the scheme handler is best effort.
bool install(const QString &executable, const QString &dataHome);

} // namespace DesktopIntegration
