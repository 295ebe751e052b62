// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// The managed files of the debugging tools: ini files, probe pages, extension copies.
namespace DebuggingFiles {

// The file's bytes; none when it does not exist or cannot be read.
std::optional<QByteArray> read(const QString &path);

// Replaces the file in one step. With `permissions`, the new file has exactly those before it
// takes the old one's place (so a secret is never readable by others, not even for a moment).
// Throws std::runtime_error with the file system's reason.
void writeAtomically(const QString &path, const QByteArray &bytes,
                     std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace DebuggingFiles
