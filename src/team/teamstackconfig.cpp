// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/teamstackconfig.h"

#include "core/envfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

// Builds the errors of a team import or export, checks the record's texts for hidden characters,
// and converts the record to and from JSON. The reader goes through small helpers that throw
// TeamStackFormatError at the first missing or mistyped value. It judges neither the schema number
// nor the characters: a caller runs fromJson() first, then tests the version and calls
// keyWithControlCharacters() on the result.
TeamSyncError TeamSyncError::nodeMissing(const QString &version)
{
    return {NodeMissing,
            QStringLiteral("Node ") + version
                + QStringLiteral(" is required but is not installed.")};
}

// A malformed TLD gets the plain sentence alone; for another reason the refusal's own message
// follows after a space.
TeamSyncError TeamSyncError::invalidTld(const LocalDomain::Refusal &refusal)
{
    QString message = QStringLiteral("The imported TLD is invalid.");
    // A name taken by real DNS looks valid: say why it is not.
    if (refusal.reason != LocalDomain::Refusal::Reason::malformed)
        message += u' ' + refusal.message;
    return {InvalidTld, message};
}

// Serves two cases: loadConfig() throws it for a version text that is not in plain form,
// checkBeforeApply() for a PHP program that is absent or not executable.
TeamSyncError TeamSyncError::phpMissing(const QString &version)
{
    return {PhpMissing,
            QStringLiteral("PHP ") + version
                + QStringLiteral(" is required but is not installed.")};
}

// The import's counterpart of exportInspectionFailed(): inspectPhp() picks between the two when
// `php -m` ends with a non-zero exit code.
TeamSyncError TeamSyncError::phpInspectionFailed(const QString &version)
{
    return {PhpInspectionFailed,
            QStringLiteral("Could not inspect PHP ") + version + QStringLiteral(" extensions.")};
}

// The names are joined in the order given, so redis and gd end the message as "redis, gd.".
TeamSyncError TeamSyncError::extensionsMissing(const QStringList &names)
{
    return {ExtensionsMissing,
            QStringLiteral("Required PHP extensions are missing: ")
                + names.join(QStringLiteral(", ")) + u'.'};
}

TeamSyncError TeamSyncError::phpVersionNotApplied()
{
    return {PhpVersionNotApplied, QStringLiteral("Could not apply the imported PHP version.")};
}

TeamSyncError TeamSyncError::httpsNotApplied()
{
    return {HttpsNotApplied, QStringLiteral("Could not apply the imported HTTPS setting.")};
}

TeamSyncError TeamSyncError::exportInspectionFailed(const QString &version)
{
    return {ExportInspectionFailed,
            QStringLiteral("Could not inspect PHP ") + version + QStringLiteral(" before export.")};
}

// One text covers a symbolic link, anything that is not a regular file, and a file over the size
// limit.
TeamSyncError TeamSyncError::fileRefused()
{
    return {FileRefused,
            QStringLiteral("Team config files must be regular files no larger than 1 MB.")};
}

TeamSyncError TeamSyncError::unsupportedSchema(qint64 version)
{
    return {UnsupportedSchema,
            QStringLiteral("Unsupported Team Sync schema version ") + QString::number(version)
                + u'.'};
}

// Thrown when the digest of the file as it is now differs from the one handed to apply().
TeamSyncError TeamSyncError::changedSinceReview()
{
    return {ChangedSinceReview,
            QStringLiteral("The team configuration changed since it was "
                           "reviewed. Review it again.")};
}

TeamSyncError TeamSyncError::controlCharacters(const QString &key)
{
    return {ControlCharacters,
            QStringLiteral("The team configuration's ") + key
                + QStringLiteral(" contains control characters.")};
}

namespace {

// Besides the C0 and C1 controls and the Unicode line separators, the bidirectional embeddings,
// overrides and isolates: they reorder what the review shows, so that the text applied is not
// the text read.
bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    // The separators U+2028 and U+2029 and the bidirectional marks belong to other Unicode
    // categories than Other_Control, so the category test alone would let them through.
    return c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029
        || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isControl);
}

bool hasControlCharacterBesidesLines(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A carriage return passes only as the first half of CRLF: "A=1\r\nB=2" is accepted, while
        // "A=1\rB=2" or a text ending in a lone "\r" is refused.
        const bool lineOrTab = c == u'\n' || c == u'\t'
            || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
        if (isControl(c) && !lineOrTab)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> TeamStackConfig::keyWithControlCharacters() const
{
    // The pairs refer to the members without copying them. Their order decides which key is
    // reported when several are bad, so it has to follow the order that toJson() writes.
    const std::pair<const char *, const QString &> texts[] = {
        {"name", name},
        {"sourceAppName", sourceAppName},
        {"sourceAppURL", sourceAppURL},
        {"phpVersion", phpVersion},
        {"nodeVersion", nodeVersion},
        {"tld", tld},
    };
    for (const auto &[key, text] : texts) {
        if (hasControlCharacter(text))
            return QString::fromLatin1(key);
    }
    if (std::any_of(requiredExtensions.cbegin(), requiredExtensions.cend(), hasControlCharacter))
        return QStringLiteral("requiredExtensions");
    // Tested last and by the looser rule, because an env template needs its line breaks; the other
    // texts are single-line values where a line break counts as a control character.
    if (hasControlCharacterBesidesLines(envTemplate))
        return QStringLiteral("envTemplate");
    return std::nullopt;
}

QByteArray TeamStackConfig::toJson() const
{
    // QJsonObject sorts its keys, so the fixed order is written by hand around the writer's own
    // escaping of each value.
    const auto encoded = [](const QJsonValue &value) {
        // QJsonDocument holds only an array or an object at its top, so the value is wrapped in a
        // one-element array and the two brackets are cut off again: [true] becomes true.
        const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    };
    QJsonArray extensions;
    for (const QString &name : requiredExtensions)
        extensions.append(name);
    // This list fixes the order of the keys in the file. A new field must be added here and in
    // fromJson(), or it is lost between export and import.
    const QList<std::pair<const char *, QJsonValue>> members {
        {"schemaVersion", schemaVersion},
        {"name", name},
        {"sourceAppName", sourceAppName},
        {"sourceAppURL", sourceAppURL},
        {"phpVersion", phpVersion},
        {"nodeVersion", nodeVersion},
        {"tld", tld},
        {"isSecured", isSecured},
        {"requiredExtensions", extensions},
        {"envTemplate", envTemplate},
    };
    QByteArray out = "{\n";
    for (qsizetype i = 0; i < members.size(); ++i) {
        out += "  \"";
        out += members.at(i).first;
        out += "\" : ";
        out += encoded(members.at(i).second);
        // The last member gets a line break without a comma, since JSON allows no trailing comma.
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

namespace {

// Being noreturn, this and wrongType() let callers carry on after the check as if the value were
// present and of the right type.
[[noreturn]] void missing(const QString &key)
{
    throw TeamStackFormatError(QStringLiteral("The team configuration has no value for \"") + key
                               + QStringLiteral("\"."));
}

[[noreturn]] void wrongType(const QString &key, const QString &expected)
{
    throw TeamStackFormatError(QStringLiteral("The team configuration's \"") + key
                               + QStringLiteral("\" is not ") + expected + u'.');
}

// An explicit null counts as a missing key, so a required key set to null is reported as having no
// value and an optional one takes its default.
bool absent(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

QString readString(const QJsonObject &object, const QString &key)
{
    if (absent(object, key))
        missing(key);
    const QJsonValue value = object.value(key);
    if (!value.isString())
        wrongType(key, QStringLiteral("a string"));
    return value.toString();
}

// Optional means the key may be absent or null. A value of another type, such as a number, still
// fails the whole read through readString().
std::optional<QString> readOptionalString(const QJsonObject &object, const QString &key)
{
    if (absent(object, key))
        return std::nullopt;
    return readString(object, key);
}

} // namespace

TeamStackConfig TeamStackConfig::fromJson(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw TeamStackFormatError(QStringLiteral("The team configuration is not valid JSON (")
                                   + parseError.errorString() + QStringLiteral(" at offset ")
                                   + QString::number(parseError.offset) + QStringLiteral(")."));
    if (!document.isObject())
        throw TeamStackFormatError(QStringLiteral("The team configuration is not a JSON object."));
    const QJsonObject object = document.object();

    TeamStackConfig config;
    // A file without the key is read as version 1, although a record made in memory starts at
    // currentSchemaVersion, which is 2.
    config.schemaVersion = 1;
    if (!absent(object, QStringLiteral("schemaVersion"))) {
        const QJsonValue value = object.value(QStringLiteral("schemaVersion"));
        const double number = value.toDouble();
        // JSON numbers are read as doubles here: 2 and 2.0 pass, 2.5 is refused. The bound of 1e15
        // keeps the value where doubles hold integers exactly and the cast to qint64 is defined.
        if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 1e15)
            wrongType(QStringLiteral("schemaVersion"), QStringLiteral("an integer"));
        config.schemaVersion = qint64(number);
    }
    config.name = readString(object, QStringLiteral("name"));
    config.phpVersion = readString(object, QStringLiteral("phpVersion"));
    config.nodeVersion = readString(object, QStringLiteral("nodeVersion"));
    config.tld = readString(object, QStringLiteral("tld"));
    // There is no default for this key: a file has to say whether HTTPS is on, unlike the
    // extensions below, which may be left out and then form an empty list.
    if (absent(object, QStringLiteral("isSecured")))
        missing(QStringLiteral("isSecured"));
    if (!object.value(QStringLiteral("isSecured")).isBool())
        wrongType(QStringLiteral("isSecured"), QStringLiteral("a Boolean"));
    config.isSecured = object.value(QStringLiteral("isSecured")).toBool();

    config.requiredExtensions.clear();
    if (!absent(object, QStringLiteral("requiredExtensions"))) {
        const QJsonValue value = object.value(QStringLiteral("requiredExtensions"));
        if (!value.isArray())
            wrongType(QStringLiteral("requiredExtensions"), QStringLiteral("a list of strings"));
        for (const QJsonValue &entry : value.toArray()) {
            if (!entry.isString())
                wrongType(QStringLiteral("requiredExtensions"),
                          QStringLiteral("a list of strings"));
            config.requiredExtensions.append(entry.toString());
        }
    }
    // The three fallbacks build on each other, so their order matters: the template must be
    // settled before the URL is looked up in it, and the name is already set when sourceAppName
    // falls back to it.
    config.envTemplate
        = readOptionalString(object, QStringLiteral("envTemplate")).value_or(defaultEnvTemplate);
    config.sourceAppName
        = readOptionalString(object, QStringLiteral("sourceAppName")).value_or(config.name);
    // Without the key, the URL is the template's APP_URL. The default template has no such line,
    // so the result is then an empty string.
    config.sourceAppURL
        = readOptionalString(object, QStringLiteral("sourceAppURL"))
              .value_or(EnvFile::parse(config.envTemplate).value(QStringLiteral("APP_URL")));
    return config;
}
