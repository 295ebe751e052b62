// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading and replacing a project's .env files without ever leaving half of one behind.
namespace EnvFiles {

inline constexpr qint64 maxEnvFileBytes = 4 * 1024 * 1024;
// The file's text when it can be read and is valid UTF-8. Only a regular file of at most
// maxEnvFileBytes is read; another one gives nothing and its reason in `refusal`.
std::optional<QString> readUtf8File(const QString &path, QString *refusal = nullptr);
// Writes into a new file beside the target and renames it over the target, following symbolic
// links to the real file and keeping its mode and owner. Throws std::runtime_error on failure.
void writeFileAtomically(const QString &path, const QByteArray &data);
// Adds the pattern once to the exclude list of the git repository holding the project, when
// there is one. Failures are only logged.
void excludeFromGit(const QString &projectFolder, const QString &pattern);

} // namespace EnvFiles
