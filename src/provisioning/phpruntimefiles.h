// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The pure parts of the PHP runtime installer: the trusted digests of the static build
// archives, and the php.ini every installed version starts with.
namespace PhpRuntimeFiles {

// "8.3.32-cli-linux-x86_64": the key of one static build archive.
QString archiveKey(const QString &fullVersion, const QString &kind, const QString &processor);

// Digests compiled into the application, by archive key. Only digests of archives that were
// checked when the application was built belong here; an archive without one is never
// installed from the static builds.
const QHash<QString, QString> &pinnedChecksums();

// The manifest that ships with the application (a Qt resource).
QString defaultChecksumManifestPath();

// The pinned digest of the key, else the manifest's (one JSON object of 64-digit hexadecimal
// texts, read at every call), in lower case; none when neither has a well-formed one.
std::optional<QString> expectedChecksum(const QString &key, const QString &manifestPath,
                                        const QHash<QString, QString> &pinned = pinnedChecksums());

// The php.ini for local development that a fresh install gets (862 bytes, no final line break).
QByteArray defaultPhpIni();

// Writes <installFolder>/etc/php.ini unless it exists, atomically; never overwrites the user's
// file and reports nothing.
void writeDefaultPhpIni(const QString &installFolder);

} // namespace PhpRuntimeFiles
