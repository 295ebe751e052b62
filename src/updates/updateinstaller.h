// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The proofs and file moves of an installation. Any thread; every failure throws UpdateError
// (or std::runtime_error with the system's description).
namespace UpdateInstaller {

// The detached Ed25519 signature of the file's bytes, checked against the PEM public key.
bool verifySignature(const QString &file, const QByteArray &signature,
                     const QByteArray &publicKeyPem);

// The archive's entry names, refused when any is unsafe or is a symbolic link.
QStringList checkedEntries(const QString &archive);

// Unpacks the checked archive into staging/extracted and returns the install folder inside it,
// verified against the identity and version.
QString extract(const QString &archive, const QString &stagingFolder, const QString &version,
                const QString &bundleIdentifier);

// share/calvora/release.json names the identity (and the version when one is given), and
// bin/Calvora is a regular executable file.
void verifyInstall(const QString &folder, const std::optional<QString> &version,
                   const QString &bundleIdentifier);

// A copy with links, modes and times kept.
void copyTree(const QString &source, const QString &destination);

// The digests of every regular file under the folder, one "digest  relative path" line each,
// sorted; the rollback store keeps it (0600) beside each copy to refuse a changed one.
QByteArray digestList(const QString &folder);

// Removes what a download, an installation or a rollback killed midway left (the staging
// folder, temporary copies beside the install folder), unless a live process holds the updates
// folder's lock.
void removeLeftovers(const QString &updatesFolder, const QString &installFolder);

// Puts `replacement` where `installed` is in one step (both on one file system) and removes
// the old tree, now at `replacement`'s path.
void exchange(const QString &installed, const QString &replacement);

} // namespace UpdateInstaller
