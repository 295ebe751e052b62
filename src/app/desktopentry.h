// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The windowed application lives in a shared library beside the executable, so that
// command-line mode never maps the desktop libraries. The executable loads it by this file
// name from its own folder and enters it through this function, with the process arguments.
namespace DesktopEntry {

inline constexpr char libraryName[] = "libcalvora_desktop.so";
inline constexpr char functionName[] = "calvora_desktop_main";
using Function = int (*)(int argc, char **argv);

} // namespace DesktopEntry
