// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/browsertypes.h"

#include <cstring>

namespace DatabaseEngines {

QString name(DatabaseEngineType engine)
{
    switch (engine) {
    case DatabaseEngineType::sqlite:
        return QStringLiteral("SQLite");
    case DatabaseEngineType::mysql:
        return QStringLiteral("MySQL");
    case DatabaseEngineType::postgresql:
        return QStringLiteral("PostgreSQL");
    }
    return {};
}

std::optional<DatabaseEngineType> fromName(const QString &name)
{
    for (DatabaseEngineType engine : all()) {
        if (DatabaseEngines::name(engine) == name)
            return engine;
    }
    return std::nullopt;
}

const QList<DatabaseEngineType> &all()
{
    static const QList<DatabaseEngineType> engines
        = {DatabaseEngineType::sqlite, DatabaseEngineType::mysql, DatabaseEngineType::postgresql};
    return engines;
}

} // namespace DatabaseEngines

namespace DbValues {

QString fromBinary(const char *data, qsizetype size)
{
    if (size <= 0)
        return QStringLiteral("?");
    const void *zero = std::memchr(data, 0, size_t(size));
    return QString::fromUtf8(data, zero ? static_cast<const char *>(zero) - data : size);
}

} // namespace DbValues
