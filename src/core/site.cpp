// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/site.h"

#include "core/appconfig.h"
#include "core/configstore.h"

#include <QJsonArray>
#include <QUrl>

// Derives a site's domain, address and advice text from its record and the settings, and turns the
// record into JSON and back. The overloads without an argument pass the shared ConfigStore's
// settings to those taking an AppConfig, and url() builds on domain(). fromJson() hands out a Site
// only when every key has passed its check, never a partly filled one.
QString Site::domain() const
{
    return domain(ConfigStore::shared().config());
}

QString Site::domain(const AppConfig &config) const
{
    return name + u'.' + config.tld;
}

QString Site::url() const
{
    return url(ConfigStore::shared().config());
}

QString Site::url(const AppConfig &config) const
{
    // The port and the standard port it is compared with must follow the same flag: a secured site
    // on 8443 gets ":8443" appended, one on 443 nothing.
    const qint64 port = isSecured ? config.nginxSslPort : config.nginxPort;
    const qint64 standardPort = isSecured ? 443 : 80;
    QString result
        = (isSecured ? QStringLiteral("https://") : QStringLiteral("http://")) + domain(config);
    if (port != standardPort)
        result += u':' + QString::number(port);
    return result;
}

QString Site::unservedAdvice() const
{
    if (unservedReason == invalidHostNameReason)
        return invalidHostNameAdvice;
    // A pool that is down, or never came up, says why in its own log.
    if (unservedReason.endsWith(QLatin1String(" pool is not running")))
        return poolDownAdvice;
    return {};
}

QString Site::unservedMessage() const
{
    const auto sentence = [](QString text) {
        // text[0] needs at least one character; this also keeps a served site's message empty
        // instead of a lone full stop.
        if (text.isEmpty())
            return text;
        text[0] = text.at(0).toUpper();
        if (!text.endsWith(u'.'))
            text += u'.';
        return text;
    };
    const QString advice = unservedAdvice();
    return advice.isEmpty() ? sentence(unservedReason)
                            : sentence(unservedReason) + u' ' + sentence(advice);
}

QJsonObject Site::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)},
        {QStringLiteral("phpVersion"), phpVersion.toString()},
        {QStringLiteral("port"), port},
        {QStringLiteral("isSecured"), isSecured},
        {QStringLiteral("aliases"), QJsonArray::fromStringList(aliases)},
    };
}

std::optional<Site> Site::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue phpVersion = object.value(QLatin1String("phpVersion"));
    const QJsonValue port = object.value(QLatin1String("port"));
    const QJsonValue isSecured = object.value(QLatin1String("isSecured"));
    const QJsonValue aliases = object.value(QLatin1String("aliases"));
    if (!id.isString() || !name.isString() || !path.isString() || !phpVersion.isString()
        || !port.isDouble() || !isSecured.isBool() || !aliases.isArray())
        return std::nullopt;

    Site site;
    site.id = QUuid::fromString(id.toString());
    const QUrl url(path.toString(), QUrl::StrictMode);
    // fromString() gives a null id for text it cannot parse, so unreadable ids end here too.
    if (site.id.isNull() || !url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const double number = port.toDouble();
    // A JSON number may be a fraction: 80.5 is cut to 80, no longer compares equal and is refused.
    if (number != double(qint64(number)))
        return std::nullopt;
    site.name = name.toString();
    site.path = url.toLocalFile();
    const std::optional<PhpVersion> version = PhpVersion::fromText(phpVersion.toString());
    if (!version)
        return std::nullopt;
    site.phpVersion = *version;
    // Reads the integer itself, since a large one may lose digits as a double; the cast value is
    // only the fallback.
    site.port = port.toInteger(qint64(number));
    site.isSecured = isSecured.toBool();
    for (const QJsonValue &alias : aliases.toArray()) {
        // One alias of the wrong type refuses the whole record.
        if (!alias.isString())
            return std::nullopt;
        site.aliases.append(alias.toString());
    }
    return site;
}

size_t qHash(const Site &site, size_t seed)
{
    // Equal sites must hash alike, so hash only fields that operator== compares too.
    return qHashMulti(seed, site.id, site.name, site.path, site.phpVersion, site.port,
                      site.isSecured, site.aliases, site.unservedReason);
}
