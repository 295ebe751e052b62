// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/databaseservicemodel.h"

#include "core/enumnames.h"

#include <array>

namespace {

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

QString lowercaseName(DatabaseKind kind)
{
    return displayName(kind).toLower();
}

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
        return 8080;
    }
    return 0;
}

} // namespace DatabaseKinds
