// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/browsertypes.h"

#include <QThreadPool>

#include <cstring>

namespace DatabaseEngines {

// Maps engines to names and back, frees large row lists on a pool thread and turns binary values
// into text. fromName compares against name() for the entries of all(), so an engine left out of
// all() could not be found by its name.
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

namespace {

template<typename Rows>
void releaseOnPool(Rows rows)
{
    if (rows.isEmpty())
        return;
    // The assignment drops the rows while the job runs, on the pool thread; `mutable` is what lets
    // the lambda change its captured list.
    QThreadPool::globalInstance()->start([rows = std::move(rows)]() mutable { rows = Rows(); });
}

} // namespace

namespace DbValues {

void releaseElsewhere(QList<QList<DbValue>> rows)
{
    releaseOnPool(std::move(rows));
}

void releaseElsewhere(QList<QStringList> rows)
{
    releaseOnPool(std::move(rows));
}

QString fromBinary(const char *data, qsizetype size)
{
    if (size <= 0)
        return QStringLiteral("?");
    const void *zero = std::memchr(data, 0, size_t(size));
    // The five bytes a, b, 0, c, d give "ab"; a value starting with a zero byte gives an empty
    // string, not "?".
    return QString::fromUtf8(data, zero ? static_cast<const char *>(zero) - data : size);
}

} // namespace DbValues
