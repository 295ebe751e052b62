// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The session-bus request of `calvora reveal` lives in a library of its own, so that only that
// command loads the D-Bus libraries. The command finds it by these names.
namespace FileManagerCall {

inline constexpr char libraryName[] = "libcalvora_filemanager.so";
inline constexpr char functionName[] = "calvora_show_items";
// Asks the session's file manager to show the item (a file URL); true when one answered
// within the time-out, false without a session bus or an answer.
using Function = bool (*)(const char *itemUrl, int timeoutMs);

} // namespace FileManagerCall
