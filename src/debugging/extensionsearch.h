// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

// What finding, loading and reporting on a PHP extension file has in common for Xdebug and SPX.
// Everything here blocks on files or programs and touches no manager, so any thread may call it.
namespace ExtensionSearch {

// A value for a double-quoted ini setting: backslashes doubled, double quotes escaped, line
// feeds and carriage returns dropped, so that a path can never end the value or the line.
QString escapeIniValue(const QString &value);

// The last `keepLines` non-empty trimmed lines of a program's output joined by blanks, at most
// `maxCharacters` long; "No diagnostic output was returned." when nothing is left. With
// `stripEscapes`, terminal colour sequences are removed first.
QString cleanDiagnostic(const QString &text, int keepLines, int maxCharacters, bool stripEscapes);

// Every file called `fileName` below the roots that exist, at most three path components below
// its root (deeper folders are not entered), root by root.
QStringList scanRoots(const QStringList &roots, const QString &fileName);

// The first candidate that, once its symbolic links are resolved, is a readable file passing
// `canLoad`; a resolved path is tried once.
std::optional<QString> firstLoadable(const QStringList &candidates,
                                     const std::function<bool(const QString &)> &canLoad);

// The extension folder reported by the php-config beside the php program (also its versioned
// name, as distributions install it, e.g. php-config8.2); none when there is none or it fails.
std::optional<QString> phpConfigExtensionDirectory(const QString &phpPath, const QString &version);

// The extension folder the php program reports with no ini file read; none when it fails.
std::optional<QString> phpExtensionDirectory(const QString &phpPath);

// The program `name` (or its versioned form name + version) in the folder of the php program,
// or in the folder the php program links to; none when neither is an executable file.
std::optional<QString> toolBesidePhp(const QString &phpPath, const QString &name,
                                     const QString &version);

bool isExecutableFile(const QString &path);

// The following run php with `php -r` on a worker thread and resume on the caller's thread.

// Runs `script` in the environment. Passed: none. Failed: the "--ri <extension>" report (or,
// when that cannot start, the check's own output), or an empty text without `diagnose`. A php
// that cannot be started throws ProcessLaunchError.
QCoro::Task<std::optional<QString>> runtimeCheck(QString phpPath,
                                                 QMap<QString, QString> environment, QString script,
                                                 QString extension, bool diagnose);
// Whether php, in the environment, has the extension loaded; false when it cannot start.
QCoro::Task<bool> loadsExtension(QString phpPath, QMap<QString, QString> environment,
                                 QString extension);

} // namespace ExtensionSearch
