// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The built-in suites reach into most subsystems, and with them the network and the session
// bus: they live in a library of their own that only `calvora test` loads, so that the other
// commands never map those libraries. The command finds it by these names.
namespace SelfTestCommand {

inline constexpr char libraryName[] = "libcalvora_selftest.so";
inline constexpr char functionName[] = "calvora_self_test";
// Runs `test` with the arguments after the command word and returns its exit status. Needs
// the application object of command-line mode.
using Function = int (*)(const char *const *arguments, int count);

} // namespace SelfTestCommand
