// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appconfig.h"

#include "core/jsonrecovery.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Decoders of one member: a missing member or JSON null keeps the default,
// a value of another type fails the record.
bool readString(const QJsonObject &object, const char *key, QString &out)
{
    // A missing key comes back as an undefined value. Both early returns leave `out` untouched, so
    // the default already in it survives whether the member is absent or of the wrong type; the
    // recovery relies on the second case.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// A version text that is no version keeps the default: it could never be served.
bool readVersion(const QJsonObject &object, const char *key, PhpVersion &out)
{
    QString text;
    if (!readString(object, key, text))
        return false;
    // Only a wrong JSON type makes the result false. A string that is no version still returns
    // true, so the recovery does not name the key in `defaulted` on that account.
    if (const std::optional<PhpVersion> version = PhpVersion::fromPin(text))
        out = *version;
    return true;
}

// A domain that the rule refuses keeps the default, and `refusal` says why.
bool readDomain(const QJsonObject &object, const char *key, LocalDomain &out,
                std::optional<std::pair<QString, LocalDomain::Refusal>> *refusal = nullptr)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (const std::optional<LocalDomain> domain = LocalDomain::parse(text)) {
        out = *domain;
        return true;
    }
    // Only the recovery passes a pointer here; the strict reading needs no more than the false.
    // The dereference requires LocalDomain::refusal to give a value for every text that
    // LocalDomain::parse turns down.
    if (refusal)
        *refusal = std::pair(text, *LocalDomain::refusal(text));
    return false;
}

bool readInteger(const QJsonObject &object, const char *key, qint64 &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    // JSON has one number type, so whole numbers are told apart by value: 8080 passes, while 80.5
    // truncates to 80, differs and fails. The range test must come before the cast to qint64
    // below, which is undefined for a double out of range.
    const double number = value.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return false;
    // Reads the number from the JSON value again instead of using the double, which cannot hold
    // every integer above 2^53: 9007199254740993 would become 9007199254740992.
    out = value.toInteger(qint64(number));
    return true;
}

bool readBool(const QJsonObject &object, const char *key, bool &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

std::optional<QStringList> stringArray(const QJsonValue &value)
{
    // Stricter than readStringArray: a missing or null value is no array and gives nothing, and a
    // single entry that is no string discards the whole list.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

// How a list or map member with one bad entry is read: strictly (the member fails and keeps its
// default), or, when a damaged file is recovered, keeping the entries that read. Either way the
// result is false when an entry did not read.
enum class BadEntry { failsMember, isDropped };

bool readStringArray(const QJsonObject &object, const char *key, QStringList &out,
                     BadEntry bad = BadEntry::failsMember)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    // Entries collect in a separate list so that `out` keeps its default until the outcome is
    // known. For ["a", 1, "b"] the strict mode leaves `out` alone, the dropping mode sets it to a
    // and b, and both return false.
    QStringList list;
    bool complete = true;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array) {
        if (item.isString())
            list.append(item.toString());
        else
            complete = false;
    }
    if (complete || bad == BadEntry::isDropped)
        out = list;
    return complete;
}

// The texts that are no version drop out of the list.
bool readVersionArray(const QJsonObject &object, const char *key, QList<PhpVersion> &out,
                      BadEntry bad = BadEntry::failsMember)
{
    // Starts from the versions already in `out`. When the member is missing or no array,
    // readStringArray leaves these texts alone and the loop below turns them back into the same
    // list, which requires fromPin to read what toStringList writes.
    QStringList texts = PhpVersion::toStringList(out);
    const bool complete = readStringArray(object, key, texts, bad);
    if (!complete && bad == BadEntry::failsMember)
        return false;
    // Cleared only after the strict failure has returned, so that path keeps the default. A
    // present array replaces the list even if none of its texts is a version, and `out` is then
    // empty.
    out.clear();
    for (const QString &text : std::as_const(texts)) {
        if (const std::optional<PhpVersion> version = PhpVersion::fromPin(text))
            out.append(*version);
    }
    // Tells whether the entries were strings, not whether they were versions: a string that
    // fromPin rejects drops out and the result is still true.
    return complete;
}

bool readImportedSites(const QJsonObject &object, QMap<QString, ImportedSiteSettings> &out,
                       BadEntry bad = BadEntry::failsMember)
{
    const QJsonValue value = object.value(QLatin1String("importedSites"));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    // Works like readStringArray, with a site in place of a string: one that
    // ImportedSiteSettings::fromJson rejects either fails the member or is left out alone, and the
    // result is false in both cases.
    QMap<QString, ImportedSiteSettings> sites;
    bool complete = true;
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (const std::optional<ImportedSiteSettings> site
            = ImportedSiteSettings::fromJson(it.value()))
            sites.insert(it.key(), *site);
        else
            complete = false;
    }
    if (complete || bad == BadEntry::isDropped)
        out = sites;
    return complete;
}

} // namespace

QJsonObject ImportedSiteSettings::toJson() const
{
    return QJsonObject {{QStringLiteral("name"), name},
                        {QStringLiteral("phpVersion"), phpVersion},
                        {QStringLiteral("aliases"), QJsonArray::fromStringList(aliases)}};
}

std::optional<ImportedSiteSettings> ImportedSiteSettings::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue phpVersion = object.value(QLatin1String("phpVersion"));
    const std::optional<QStringList> aliases = stringArray(object.value(QLatin1String("aliases")));
    // The version only has to be a string; it is kept as text and not checked with PhpVersion.
    if (!name.isString() || !phpVersion.isString() || !aliases)
        return std::nullopt;
    // The values fill the fields by position, so their order must follow the declaration of the
    // struct.
    return ImportedSiteSettings {name.toString(), phpVersion.toString(), *aliases};
}

QString AppConfig::defaultWebroot()
{
    return QDir::homePath() + QStringLiteral("/Sites");
}

QList<PhpVersion> AppConfig::defaultPhpVersions()
{
    return {PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 3), PhpVersion(8, 4),
            PhpVersion(8, 5)};
}

// The key names must match those in fromJson and recoverFromJsonBytes. A new setting needs an
// entry in all three, or it is lost on saving, on loading or in a recovery.
QJsonObject AppConfig::toJson() const
{
    QJsonObject sites;
    for (auto it = importedSites.begin(); it != importedSites.end(); ++it)
        sites.insert(it.key(), it.value().toJson());
    QJsonArray versions;
    for (const PhpVersion version : phpVersions)
        versions.append(version.toString());
    return QJsonObject {
        {QStringLiteral("webroot"), webroot},
        {QStringLiteral("tld"), tld.text()},
        {QStringLiteral("nginxPort"), nginxPort},
        {QStringLiteral("nginxSslPort"), nginxSslPort},
        {QStringLiteral("mailSmtpPort"), mailSmtpPort},
        {QStringLiteral("defaultPhpVersion"), defaultPhpVersion.toString()},
        {QStringLiteral("phpVersions"), versions},
        {QStringLiteral("nginxWorkers"), nginxWorkers},
        {QStringLiteral("autoStart"), autoStart},
        {QStringLiteral("launchAtLogin"), launchAtLogin},
        {QStringLiteral("linkedSitePaths"), QJsonArray::fromStringList(linkedSitePaths)},
        {QStringLiteral("importedSites"), sites},
        {QStringLiteral("lastMigrationPaths"), QJsonArray::fromStringList(lastMigrationPaths)},
    };
}

std::optional<AppConfig> AppConfig::fromJson(const QJsonObject &object)
{
    // Starts with every default in place; the readers overwrite only the members they find.
    AppConfig c;
    // The chain stops at the first member that fails. The record may be half filled by then, which
    // does no harm because it is discarded.
    const bool ok = readString(object, "webroot", c.webroot) && readDomain(object, "tld", c.tld)
        && readInteger(object, "nginxPort", c.nginxPort)
        && readInteger(object, "nginxSslPort", c.nginxSslPort)
        && readInteger(object, "mailSmtpPort", c.mailSmtpPort)
        && readVersion(object, "defaultPhpVersion", c.defaultPhpVersion)
        && readVersionArray(object, "phpVersions", c.phpVersions)
        && readInteger(object, "nginxWorkers", c.nginxWorkers)
        && readBool(object, "autoStart", c.autoStart)
        && readBool(object, "launchAtLogin", c.launchAtLogin)
        && readStringArray(object, "linkedSitePaths", c.linkedSitePaths)
        && readImportedSites(object, c.importedSites)
        && readStringArray(object, "lastMigrationPaths", c.lastMigrationPaths);
    if (!ok)
        return std::nullopt;
    return c;
}

std::optional<AppConfig> AppConfig::fromJsonBytes(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON whose top level is an array is refused just like text that does not parse.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

AppConfig::Recovery AppConfig::recoverFromJsonBytes(const QByteArray &bytes)
{
    Recovery recovery;
    const JsonRecovery::Members members = JsonRecovery::objectMembers(bytes);
    recovery.reason = members.parseError;
    recovery.unreadableText = !members.foundObject;
    const QJsonObject &object = members.object;
    // A reference into the result, so the readers below fill recovery.config directly.
    AppConfig &c = recovery.config;
    const BadEntry dropped = BadEntry::isDropped;
    std::optional<std::pair<QString, LocalDomain::Refusal>> domainRefusal;
    // Unlike the && chain in fromJson, every reader runs here, so one bad member does not keep the
    // later ones from being read. The list is evaluated from top to bottom; this sets the order of
    // `defaulted` and fills domainRefusal before it is used below.
    const std::pair<const char *, bool> results[] = {
        {"webroot", readString(object, "webroot", c.webroot)},
        {"tld", readDomain(object, "tld", c.tld, &domainRefusal)},
        {"nginxPort", readInteger(object, "nginxPort", c.nginxPort)},
        {"nginxSslPort", readInteger(object, "nginxSslPort", c.nginxSslPort)},
        {"mailSmtpPort", readInteger(object, "mailSmtpPort", c.mailSmtpPort)},
        {"defaultPhpVersion", readVersion(object, "defaultPhpVersion", c.defaultPhpVersion)},
        {"phpVersions", readVersionArray(object, "phpVersions", c.phpVersions, dropped)},
        {"nginxWorkers", readInteger(object, "nginxWorkers", c.nginxWorkers)},
        {"autoStart", readBool(object, "autoStart", c.autoStart)},
        {"launchAtLogin", readBool(object, "launchAtLogin", c.launchAtLogin)},
        {"linkedSitePaths", readStringArray(object, "linkedSitePaths", c.linkedSitePaths, dropped)},
        {"importedSites", readImportedSites(object, c.importedSites, dropped)},
        {"lastMigrationPaths",
         readStringArray(object, "lastMigrationPaths", c.lastMigrationPaths, dropped)},
    };
    QStringList keys;
    for (const auto &[key, read] : results) {
        const QString name = QString::fromLatin1(key);
        keys << name;
        // A key is named once, whether its reader failed, the text recovery reported it lost, or
        // both. A lost member is absent from the object or incomplete there, so its reader alone
        // may well return true.
        if (!read || members.lost.contains(name))
            recovery.defaulted << name;
    }
    for (const QString &lost : members.lost) {
        // A lost name that is no key of the record matters only if it starts with '#'; other
        // unknown names leave no trace in the result.
        if (!keys.contains(lost) && lost.startsWith(u'#'))
            recovery.unreadableText = true;
    }
    if (domainRefusal) {
        // The reason is chosen by rank: the parse error first, then the refused domain, then the
        // wrong type below. The note for the user is added whatever the reason turns out to be.
        if (recovery.reason.isEmpty())
            recovery.reason = QStringLiteral("the local domain \"") + domainRefusal->first
                + QStringLiteral("\" cannot be used");
        recovery.notes << domainRefusal->second.message;
    }
    // Covers text that parsed but held an unfit member: "nginxPort": "80" is a string, so the port
    // stays 80 by default, the key is in `defaulted` and this reason is given.
    if (recovery.reason.isEmpty() && !recovery.defaulted.isEmpty())
        recovery.reason = QStringLiteral("a value of the wrong type");
    return recovery;
}
