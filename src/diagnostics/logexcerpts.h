// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class Redaction;

// The tails of the application's logs that a diagnostics bundle carries, with everything that
// could identify the user or open their accounts taken out.
namespace LogExcerpts {

inline constexpr qint64 maxExcerptBytes = 250'000;
inline constexpr qsizetype maxExcerpts = 20;

// The fixed logs: name in the bundle to source path, the default PHP version's included.
QMap<QString, QString> knownLogFiles(const QString &configDir, const QString &logDir,
                                     const QString &defaultPhpVersion);

// The known logs plus regular .log/.txt files found under logDirectory (links never
// followed), up to maxExcerpts names in all.
QMap<QString, QString> collect(const QMap<QString, QString> &known, const QString &logDirectory);

// The whole lines within the last maxExcerptBytes of the file, as text: a tail that would begin
// inside a line begins with the next one, and bytes that are not UTF-8 read as U+FFFD. None when
// the file cannot be read or holds no whole line there, and when it is not a regular file with
// a single name (a link is not followed, a hard link is refused) in one of `ownFolders` or below
// them (its folder compared with its links followed).
std::optional<QString> tail(const QString &path, const QStringList &ownFolders);

// Writes each collected log's redacted tail into `logs` of the bundle folder, taking only what
// tail() reads from `ownFolders`, and each file once (a known log under its known name). Throws
// std::runtime_error with the system's description when a folder or file cannot be written.
void write(const QMap<QString, QString> &known, const QString &logDirectory,
           const QStringList &ownFolders, const QString &bundleFolder, const Redaction &redaction);

} // namespace LogExcerpts
