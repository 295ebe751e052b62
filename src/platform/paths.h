// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Where the desktop keeps per-user data on this system.
namespace PlatformPaths {
// The folder that holds the application-support folder ($XDG_DATA_HOME).
QString userDataBase();
// The user's logs folder for Calvora ($XDG_STATE_HOME/Calvora/logs).
QString userLogsDir();
// The file that holds the user-defaults keys ($XDG_CONFIG_HOME/Calvora/Calvora.conf).
QString userDefaultsFile();
// A private (0700) folder of this process under the temporary folder, named
// "<prefix>-<pid>". An existing folder of that name is reused only when it is
// ours (owned by this user, not a link, not open to others); otherwise a fresh
// unique folder is made beside it. Empty when nothing could be created.
QString privateTemporaryFolder(const QString &prefix);
// Whether the folder is ours and closed to everyone else: a real folder (not a link) owned by
// this user with no group or other rights. Nobody else can then reach what it holds.
bool isPrivateFolder(const QString &path);
// Makes the folder (and its missing parents) readable by its owner only: a new one is created
// 0700, an existing one of ours loses its group and other rights. A folder of another user is
// left as it is. True when the folder exists afterwards.
bool ensurePrivateFolder(const QString &path);
// The same for a file: created empty with mode 0600 when missing, an existing one of ours loses
// its group and other rights, so that a program that later appends to it keeps it private.
bool ensurePrivateFile(const QString &path);

// Test mode: the process runs under the test harness (the environment holds
// "XCTestConfigurationFilePath", with any value) or as the command-line
// self-test ("<exe> calvora-cli test", or "calvora test" / "calvora-cli test").
// Everything the application writes then goes below testModeFolder().
bool isTestMode();
bool testModeMatches(const QStringList &arguments, bool harnessVariableSet);
// The private "CalvoraTests-<pid>-XXXXXX" folder of this process, new on first use: process
// numbers come round again on a busy machine, and a folder an earlier process left under the
// same number would hand this one its settings, sites and programs. It is removed with
// everything in it when the process exits.
QString testModeFolder();
// Removes it now, for a process that ends without exit() running its handlers (_exit).
void removeTestModeFolder();
} // namespace PlatformPaths
