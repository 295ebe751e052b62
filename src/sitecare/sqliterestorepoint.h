// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <optional>

// A consistent copy of a project's local SQLite database, taken while the project may still be
// writing to it. Both calls block the calling thread, keep no state and throw MigrationError;
// neither shows anything to the user.
namespace SQLiteRestorePoint {

using namespace std::chrono_literals;

// How long the copy may take before it gives up rather than block any longer.
inline constexpr std::chrono::milliseconds defaultBudget = 30s;

// The database the project's ".env" configures (DB_CONNECTION exactly "sqlite"), as a cleaned
// path with its links resolved that lies strictly inside the resolved project folder. None when
// the project has no .env or uses no local SQLite database. Throws when the .env cannot be read,
// or when SQLite is configured in a form a copy cannot be taken of (URL overrides, ":memory:",
// variables, "file:" URLs, a file outside the project, a missing file).
std::optional<QString> resolveDatabase(const QString &projectFolder);

// Copies `source` through SQLite's online backup into `destination`, which must not exist yet
// (its folder must). The copy is left in rollback-journal mode, on its own without -wal or -shm
// files, readable by the owner only. Any failure after the destination was created removes it;
// a file that stood there before is never touched.
void backupDatabase(const QString &source, const QString &destination,
                    std::chrono::milliseconds budget = defaultBudget);

} // namespace SQLiteRestorePoint
