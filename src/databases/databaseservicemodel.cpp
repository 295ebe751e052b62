// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/databaseservicemodel.h"

#include "core/enumnames.h"

#include <array>
#include <cmath>

namespace {

// Holds the fixed facts about each kind of service and converts kinds and services to and from
// JSON. This one table serves listing, naming and parsing, so its row order is the order that
// all() gives. The names are also the saved form of a kind and, lower-cased, its folder name;
// changing one makes earlier JSON undecodable. The ports, programs and symbols come from switches
// without a default branch, which lets the compiler warn when a new kind is not handled.
constexpr auto kindNames = std::to_array<EnumName<DatabaseKind>>({
    {DatabaseKind::mysql, u"MySQL"},
    {DatabaseKind::postgresql, u"PostgreSQL"},
    {DatabaseKind::redis, u"Redis"},
    {DatabaseKind::mariadb, u"MariaDB"},
    {DatabaseKind::typesense, u"Typesense"},
    {DatabaseKind::meilisearch, u"Meilisearch"},
    {DatabaseKind::minio, u"MinIO"},
    {DatabaseKind::reverb, u"Reverb"},
});

} // namespace

namespace DatabaseKinds {

QList<DatabaseKind> all()
{
    return enumValues(kindNames);
}

QString displayName(DatabaseKind kind)
{
    return enumName(kindNames, kind);
}

std::optional<DatabaseKind> fromDisplayName(const QString &name)
{
    return enumFromName(kindNames, name);
}

QString lowercaseName(DatabaseKind kind)
{
    return displayName(kind).toLower();
}

// The eight ports differ, so all services can run side by side on their defaults; MariaDB takes
// 3307 because MySQL has 3306.
qint64 defaultPort(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
        return 3306;
    case DatabaseKind::postgresql:
        return 5432;
    case DatabaseKind::redis:
        return 6379;
    case DatabaseKind::mariadb:
        return 3307;
    case DatabaseKind::typesense:
        return 8108;
    case DatabaseKind::meilisearch:
        return 7700;
    case DatabaseKind::minio:
        return 9000;
    case DatabaseKind::reverb:
        return 8090;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

QString serverProgram(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return QStringLiteral("mysqld");
    case DatabaseKind::postgresql:
        return QStringLiteral("postgres");
    case DatabaseKind::redis:
        return QStringLiteral("redis-server");
    case DatabaseKind::typesense:
        return QStringLiteral("typesense-server");
    case DatabaseKind::meilisearch:
        return QStringLiteral("meilisearch");
    case DatabaseKind::minio:
        return QStringLiteral("minio");
    case DatabaseKind::reverb:
        return QStringLiteral("reverb");
    }
    return {};
}

QString symbol(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return QStringLiteral("tablecells");
    case DatabaseKind::postgresql:
        return QStringLiteral("server.rack");
    case DatabaseKind::redis:
        return QStringLiteral("bolt");
    case DatabaseKind::typesense:
        return QStringLiteral("magnifyingglass");
    case DatabaseKind::meilisearch:
        return QStringLiteral("magnifyingglass.circle");
    case DatabaseKind::minio:
        return QStringLiteral("externaldrive");
    case DatabaseKind::reverb:
        return QStringLiteral("waveform");
    }
    return {};
}

// MinIO's default 9000 gives 9001. The service port must be below 65535 for the result to be a
// valid port.
qint64 consolePort(qint64 servicePort)
{
    return servicePort + 1;
}

bool needsInitialisation(DatabaseKind kind)
{
    // These servers do not start on an empty data directory; its system tables have to be created
    // first.
    return kind == DatabaseKind::mysql || kind == DatabaseKind::mariadb
        || kind == DatabaseKind::postgresql;
}

QJsonValue toJson(DatabaseKind kind)
{
    return displayName(kind);
}

std::optional<DatabaseKind> fromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return fromDisplayName(value.toString());
}

} // namespace DatabaseKinds

QJsonObject DatabaseServiceModel::toJson() const
{
    // The id is written without braces, a form that QUuid::fromString accepts when decoding.
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("kind"), DatabaseKinds::toJson(kind)},
            {QStringLiteral("port"), port},
            {QStringLiteral("isRunning"), isRunning}};
}

// Decodes all or nothing: one missing or mistyped field rejects the whole object, and no default
// is filled in.
std::optional<DatabaseServiceModel> DatabaseServiceModel::fromJson(const QJsonObject &object)
{
    const QJsonValue idValue = object.value(QStringLiteral("id"));
    const QJsonValue portValue = object.value(QStringLiteral("port"));
    const QJsonValue runningValue = object.value(QStringLiteral("isRunning"));
    const std::optional<DatabaseKind> kind
        = DatabaseKinds::fromJson(object.value(QStringLiteral("kind")));
    // A port written as the text "3306" is refused, as only a JSON number passes isDouble().
    if (!idValue.isString() || !portValue.isDouble() || !runningValue.isBool() || !kind)
        return std::nullopt;
    const QUuid id = QUuid::fromString(idValue.toString());
    const double port = portValue.toDouble();
    // An integer that a 64-bit port field holds exactly; a fraction is no port.
    if (id.isNull() || port != std::floor(port) || std::abs(port) > 9007199254740992.0)
        return std::nullopt;
    // The cast loses nothing after the checks above: 3306.0 becomes 3306, while 3306.5 differs
    // from its floor and was refused. Those checks concern exactness only, so zero and negative
    // whole numbers also arrive here. Text that is not a UUID parsed to a null id and was refused
    // with them.
    return DatabaseServiceModel {id, *kind, qint64(port), runningValue.toBool()};
}
