// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Generated configuration is written atomically, and an atomic write waits for the disk
// (QSaveFile syncs the file before it renames it into place), which on a busy disk takes tens of
// milliseconds. Most writes, those of every start, write what is already there: a file that
// holds the very bytes is left as it is.
namespace FileContent {

// True when `path` is a regular file (after links) that holds exactly `bytes`.
bool holds(const QString &path, const QByteArray &bytes);

} // namespace FileContent
