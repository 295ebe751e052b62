// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/noderelease.h"

#include "provisioning/nodedetection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

// Turns the release index and checksum list of a Node.js distribution into typed values, and
// refuses malformed input by returning none or false instead of throwing. The index is decoded
// entry by entry, and one bad entry rejects it whole. The file names build on each other, from
// architecture to platform tag to top folder to archive name, and the last two are what the
// checksum lookup and the listing check compare against.
int NodeRelease::major() const
{
    // Text that cannot be normalised is split as it stands. "22.11.0" gives 22, while a first
    // piece that is not a number gives 0.
    const QString bare = NodeDetection::normalizedVersion(version).value_or(version);
    const QStringList pieces = bare.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    bool ok = false;
    const int number = pieces.constFirst().toInt(&ok);
    return ok ? number : 0;
}

std::optional<NodeRelease> NodeRelease::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue version = object.value(u"version"_s);
    const QJsonValue date = object.value(u"date"_s);
    const QJsonValue files = object.value(u"files"_s);
    // A missing key reads as undefined and fails these kind checks too, so absent and wrongly
    // typed fields are refused alike.
    if (!version.isString() || !date.isString() || !files.isArray())
        return std::nullopt;
    NodeRelease release;
    release.version = version.toString();
    release.date = date.toString();
    for (const QJsonValue &file : files.toArray()) {
        if (!file.isString())
            return std::nullopt;
        release.files << file.toString();
    }
    // npm may be absent or null, but any other kind than a string refuses the entry.
    const QJsonValue npm = object.value(u"npm"_s);
    if (npm.isString())
        release.npm = npm.toString();
    else if (!npm.isUndefined() && !npm.isNull())
        return std::nullopt;
    // "lts" holds a code name or false; anything else simply means no code name.
    const QJsonValue lts = object.value(u"lts"_s);
    if (lts.isString())
        release.lts = lts.toString();
    // Stricter than npm: absent keeps the default false, but an explicit null refuses the entry.
    const QJsonValue security = object.value(u"security"_s);
    if (security.isBool())
        release.security = security.toBool();
    else if (!security.isUndefined())
        return std::nullopt;
    return release;
}

std::optional<QList<NodeRelease>> NodeRelease::decodeIndex(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty array passes and yields an empty list, which a caller can tell apart from none.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<NodeRelease> releases;
    for (const QJsonValue &entry : document.array()) {
        std::optional<NodeRelease> release = fromJson(entry);
        if (!release)
            return std::nullopt;
        releases << *release;
    }
    return releases;
}

namespace NodeReleaseFiles {

QString architecture(const QString &processor)
{
    // Every name but these two, "x86_64" included, gives x64.
    if (processor == u"arm64" || processor == u"aarch64")
        return u"arm64"_s;
    return u"x64"_s;
}

QString platformTag(const QString &architecture)
{
    return u"linux-"_s + architecture;
}

QString topFolder(const QString &version, const QString &architecture)
{
    // The version must come without its "v", because the prefix already adds one.
    return u"node-v"_s + version + u'-' + platformTag(architecture);
}

QString archiveName(const QString &version, const QString &architecture)
{
    return topFolder(version, architecture) + u".tar.gz"_s;
}

std::optional<QString> expectedChecksum(const QString &archiveName, const QString &checksums)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    static const QRegularExpression digest(u"^[0-9a-f]{64}$"_s);
    for (const QString &line : checksums.split(u'\n')) {
        // A line is expected to hold the digest first and the file name last, separated by blanks.
        // The name must match the whole last field, so a longer name that merely contains it is
        // passed over.
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 2 || fields.constLast() != archiveName)
            continue;
        // Lowered before the check, as the pattern accepts only a to f in lower case.
        const QString value = fields.constFirst().toLower();
        if (!digest.match(value).hasMatch())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool isSafeArchiveListing(const QStringList &names, const QString &topFolder)
{
    if (names.isEmpty())
        return false;
    for (const QString &name : names) {
        // Needs its own check: splitting skips empty parts, so "/top/file" would otherwise look
        // the same as "top/file".
        if (name.startsWith(u'/'))
            return false;
        // Whole pieces are compared. "top/" passes as the folder itself, "top/a..b" passes too,
        // but "top/a/../b" is refused even though it would end up inside.
        const QStringList pieces = name.split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty() || pieces.constFirst() != topFolder || pieces.contains(u".."_s))
            return false;
    }
    return true;
}

} // namespace NodeReleaseFiles
