// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Putting files back after a change that did not go through: a rollback must never fail on its
// own clean-up, so neither helper reports anything.

// Deletes the file if it is there; a missing file or a failed removal is ignored.
void removeFileIgnoringErrors(const QString &path);

// Writes `previous` back in place of the file (atomically, keeping the file's mode when it still
// exists), or deletes the file when there was none before (`previous` empty). Errors are
// ignored.
void restoreFileContents(const std::optional<QByteArray> &previous, const QString &path);

// Moves a file that could not be read out of the way of the next save, as
// "<path>.corrupt-<yyyyMMdd-HHmmss>" (UTC; "-2", "-3", ... when taken), copying it when it cannot
// be moved. The new name, or empty when neither worked.
QString keepCorruptFileAside(const QString &path);
// The name keepCorruptFileAside() would move the file to now.
QString corruptFileAsideName(const QString &path);
