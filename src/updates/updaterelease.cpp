// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's pure rules: manifest decoding, version order, archive entry names. Kept apart
// from the manager so that the command line's self-test links them without the network.
#include "updates/updatemanager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A string member, none when missing or null; false when it holds another type.
bool stringMember(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    // A missing key comes back as Undefined, so absent and JSON null are treated alike. A number
    // or object under the key makes the method return false instead of being converted to text.
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

QString UpdateError::describe(Kind kind, const QString &message)
{
    // Each case that carries a detail puts its own prefix before it. checksumMismatch passes the
    // message through because the factory below has already built the whole sentence, and
    // rollbackUnavailable ignores the message altogether.
    switch (kind) {
    case Kind::invalidFeed:
        return QStringLiteral("Update feed is invalid: ") + message;
    case Kind::invalidArtifact:
        return QStringLiteral("Update artifact is invalid: ") + message;
    case Kind::checksumMismatch:
        return message;
    case Kind::signatureInvalid:
        return QStringLiteral("Update signature verification failed: ") + message;
    case Kind::installationFailed:
        return QStringLiteral("Update installation failed: ") + message;
    case Kind::rollbackUnavailable:
        return QStringLiteral("No verified rollback copy is available.");
    }
    return message;
}

UpdateError UpdateError::checksumMismatch(const QString &expected, const QString &actual)
{
    return UpdateError(Kind::checksumMismatch, QStringLiteral("Update checksum mismatch. Expected ")
                                                   + expected + QStringLiteral(", received ")
                                                   + actual + u'.');
}

std::optional<AppRelease> AppRelease::decode(const QByteArray &json, QString *error)
{
    // Writes the reason only when the caller passed an error pointer, and returns nullopt so that
    // each check can end with a single return.
    const auto failed = [error](const QString &message) {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed(QStringLiteral("The release manifest is not valid JSON: ")
                      + parseError.errorString() + u'.');
    if (!document.isObject())
        return failed(QStringLiteral("The release manifest is not a JSON object."));
    const QJsonObject object = document.object();

    std::optional<QString> version, tagName, name, notes, body, download;
    AppRelease release;
    // The && chain stops at the first member of the wrong type. The last four members go straight
    // into release and stay unset when absent, so they are optional to the decoder.
    const bool typesOk = stringMember(object, "version", version)
        && stringMember(object, "tag_name", tagName) && stringMember(object, "name", name)
        && stringMember(object, "release_notes", notes) && stringMember(object, "body", body)
        && stringMember(object, "download_url", download)
        && stringMember(object, "archive_sha256", release.archiveSHA256)
        && stringMember(object, "bundle_identifier", release.bundleIdentifier)
        && stringMember(object, "team_identifier", release.teamIdentifier)
        && stringMember(object, "min_macos_version", release.minimumOSVersion);
    if (!typesOk)
        return failed(QStringLiteral("A release manifest value is not a string."));
    const QJsonValue size = object.value(QLatin1StringView("archive_size"));
    if (!size.isUndefined() && !size.isNull()) {
        // toInteger() yields 0 for a number that is not whole, so 1.5 is compared with 0 and
        // refused, while 2048 compares equal and passes. An absent or null size leaves archiveSize
        // as it was initialised.
        if (!size.isDouble() || size.toDouble() < 0 || size.toDouble() != double(size.toInteger()))
            return failed(
                QStringLiteral("The release manifest's archive_size is no number of bytes."));
        release.archiveSize = size.toInteger();
    }
    // A version member wins over tag_name even when it is an empty string, since only its presence
    // is tested. Only the tag loses its letter: "v1.4.2" becomes "1.4.2".
    if (version)
        release.version = *version;
    else if (tagName)
        release.version = QString(*tagName).remove(u'v');
    else
        return failed(QStringLiteral("The release manifest has no version."));
    if (!download)
        return failed(QStringLiteral("The release manifest has no download_url."));
    release.downloadURL = *download;
    release.name = name.value_or(QStringLiteral("Calvora ") + release.version);
    // Release notes that are present but empty still win over body.
    release.releaseNotes = notes ? *notes : body.value_or(QString());
    return release;
}

std::optional<QList<qint64>> UpdateManager::parseVersion(const QString &text)
{
    // split() keeps empty parts, so "", "1." and "1..2" each produce one and are refused below.
    // One to four numbers are accepted.
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    QList<qint64> numbers;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return std::nullopt;
        // toLongLong() would also accept a sign, so every character is checked to be an ASCII
        // digit first. A suffix such as "2-beta" therefore rejects the whole version.
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok || value >= 1'000'000)
            return std::nullopt;
        numbers << value;
    }
    return numbers;
}

// True only when candidate is strictly newer. If either text does not parse the answer is false,
// so an unreadable version never counts as an update.
bool UpdateManager::compareVersions(const QString &candidate, const QString &current)
{
    std::optional<QList<qint64>> a = parseVersion(candidate);
    std::optional<QList<qint64>> b = parseVersion(current);
    if (!a || !b)
        return false;
    // The shorter list is padded with zeros, which makes "1.2" equal to "1.2.0". For "1.2" against
    // "1.1.9" the second numbers, 2 and 1, decide and the result is true.
    while (a->size() < b->size())
        a->append(0);
    while (b->size() < a->size())
        b->append(0);
    for (qsizetype i = 0; i < a->size(); ++i) {
        if (a->at(i) != b->at(i))
            return a->at(i) > b->at(i);
    }
    return false;
}

bool UpdateManager::isSafeArchivePath(const QString &entry)
{
    if (entry.isEmpty() || entry.startsWith(u'/') || entry.startsWith(u'~')
        || entry.contains(u'\\') || entry.contains(QChar(0)))
        return false;
    // Comparing whole components refuses "a/../b" but lets a name such as "a/..b" through. The
    // entry is only examined as text; nothing is looked up on disk.
    const QStringList parts = entry.split(u'/');
    return !parts.contains(QStringLiteral(".."));
}

QString UpdateManager::currentAppVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}
