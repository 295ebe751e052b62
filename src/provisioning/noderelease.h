// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of the official release index.
struct NodeRelease
{
    // As the index gives it, with its leading "v".
    QString version;
    QString date;
    // The platform tags of the release's downloads ("linux-x64", ...).
    QStringList files;
    std::optional<QString> npm;
    // The long-term-support code name; none when the index says false, null or nothing.
    std::optional<QString> lts;
    bool security = false;

    // The first number of the version; 0 when it has none.
    int major() const;
    // None unless "version", "date" and "files" are there with the right kinds.
    static std::optional<NodeRelease> fromJson(const QJsonValue &value);
    // None when the body is not a JSON array of releases.
    static std::optional<QList<NodeRelease>> decodeIndex(const QByteArray &body);
    friend bool operator==(const NodeRelease &, const NodeRelease &) = default;
};

// The names and checks of a verified install from the official distribution.
namespace NodeReleaseFiles {

// "x64" or "arm64" for a processor name as QSysInfo reports it ("x86_64", "arm64", "aarch64").
QString architecture(const QString &processor);
// "linux-x64": the tag a release must list to be offered here.
QString platformTag(const QString &architecture);
// "node-v22.11.0-linux-x64": the archive's one top folder.
QString topFolder(const QString &version, const QString &architecture);
QString archiveName(const QString &version, const QString &architecture);

// The digest of the first line naming the archive, lower case; none unless it has exactly 64
// hexadecimal digits (later lines are not tried).
std::optional<QString> expectedChecksum(const QString &archiveName, const QString &checksums);
// Every entry lies inside the one expected top folder, none is absolute or climbs with "..".
// An empty listing is unsafe.
bool isSafeArchiveListing(const QStringList &names, const QString &topFolder);

} // namespace NodeReleaseFiles
