// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectlaunchplan.h"

#include "core/envfile.h"
#include "databases/databasemanager.h"
#include "databases/databaseservicemodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Works out what a project needs before it can start, from marker files, its .env and the services
// it declares. make() gathers needed services, notes on what is managed elsewhere and issues for
// the user in one plan, and carries on after a problem so that all of them are listed together.
// Ports begin at a default and are replaced only by a value that passes its parser. Declared names
// and DB_CONNECTION share one name table, so a service can be added twice; the final sort and
// unique step removes the repeats.
std::optional<DatabaseKind> serviceKind(const QString &name)
{
    static const QHash<QString, DatabaseKind> kinds = {
        {u"mysql"_s, DatabaseKind::mysql},
        {u"mariadb"_s, DatabaseKind::mariadb},
        {u"pgsql"_s, DatabaseKind::postgresql},
        {u"postgresql"_s, DatabaseKind::postgresql},
        {u"redis"_s, DatabaseKind::redis},
        {u"meilisearch"_s, DatabaseKind::meilisearch},
        {u"minio"_s, DatabaseKind::minio},
        {u"typesense"_s, DatabaseKind::typesense},
    };
    const auto it = kinds.find(name);
    return it == kinds.end() ? std::nullopt : std::optional(it.value());
}

// MySQL and MariaDB get different defaults, so the two can run side by side. Kinds not listed take
// the general default.
qint64 defaultDatabasePort(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
        return 3306;
    case DatabaseKind::mariadb:
        return 3307;
    case DatabaseKind::postgresql:
        return 5432;
    case DatabaseKind::meilisearch:
        return 7700;
    case DatabaseKind::minio:
        return 9000;
    case DatabaseKind::typesense:
        return 8108;
    default:
        return DatabaseKinds::defaultPort(kind);
    }
}

bool isLocalHost(const QString &host)
{
    return host.isEmpty() || host == "localhost"_L1 || host == "127.0.0.1"_L1 || host == "::1"_L1;
}

// A decimal integer with an optional sign, without a range check.
std::optional<qint64> integer(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// The range is tested on the 64-bit value before it is narrowed to int, so a huge number cannot
// wrap into a valid port. Text that is no number and a number out of range give the same empty
// result.
std::optional<int> workerPort(const QString &text)
{
    const std::optional<qint64> value = integer(text);
    if (value && *value >= 1024 && *value <= 65535)
        return int(*value);
    return std::nullopt;
}

bool exists(const QString &folder, const QString &relative)
{
    return QFileInfo::exists(QDir(folder).filePath(relative));
}

} // namespace

ProjectLaunchPlan ProjectLaunchPlan::make(const QString &projectFolder,
                                          const QStringList &declaredServices)
{
    ProjectLaunchPlan plan;
    plan.reverbPort = int(DatabaseKinds::defaultPort(DatabaseKind::reverb));
    plan.isLaravel = exists(projectFolder, u"artisan"_s);
    plan.hasVite = exists(projectFolder, u"node_modules/vite/bin/vite.js"_s);
    plan.hasReverb = DatabaseManager::isReverbInstalled(projectFolder);

    // A missing or unreadable .env leaves the map empty, and the checks below then keep their
    // defaults.
    QMap<QString, QString> env;
    QFile file(QDir(projectFolder).filePath(u".env"_s));
    if (file.open(QIODevice::ReadOnly))
        env = EnvFile::parse(QString::fromUtf8(file.readAll()));

    for (const QString &declared : declaredServices) {
        // Lower case serves the lookup only; the issue text repeats the name as it was declared.
        const QString name = declared.toLower();
        // Reverb is not started as a database service; the plan carries it in hasReverb and
        // reverbPort.
        if (name == "reverb"_L1)
            continue;
        if (const std::optional<DatabaseKind> kind = serviceKind(name))
            plan.services.append(*kind);
        else
            plan.issues.append(u"Unsupported declared service: "_s + declared
                               + u". Configure it separately before starting."_s);
    }

    // A URL takes precedence over the separate keys: with one set, DB_CONNECTION, DB_HOST and
    // DB_PORT are not looked at.
    if (!env.value(u"DB_URL"_s).isEmpty() || !env.value(u"DATABASE_URL"_s).isEmpty()) {
        plan.notes.append(u"Database URL configuration is managed outside Calvora; no local "
                          "database is inferred from it."_s);
    } else if (env.contains(u"DB_CONNECTION"_s)) {
        const std::optional<DatabaseKind> kind = serviceKind(env.value(u"DB_CONNECTION"_s));
        // A connection outside the name table, such as sqlite, adds neither a service nor an
        // issue. Redis is in the table but is handled by its own keys further down.
        if (kind && *kind != DatabaseKind::redis) {
            if (!isLocalHost(env.value(u"DB_HOST"_s))) {
                plan.notes.append(u"The database uses a remote/custom host; Calvora will not "
                                  "start or verify that database."_s);
            } else {
                plan.services.append(*kind);
                plan.databaseKind = kind;
                // Set before DB_PORT is read, so a value that is no number adds an issue and
                // leaves the default in place.
                plan.databasePort = defaultDatabasePort(*kind);
                if (env.contains(u"DB_PORT"_s)) {
                    if (const std::optional<qint64> port = integer(env.value(u"DB_PORT"_s)))
                        plan.databasePort = port;
                    else
                        plan.issues.append(u"DB_PORT must be a valid port number."_s);
                }
            }
        }
    }

    static const QStringList redisKeys = {u"QUEUE_CONNECTION"_s, u"CACHE_STORE"_s,
                                          u"CACHE_DRIVER"_s, u"SESSION_DRIVER"_s};
    // One of the four keys set to exactly "redis" is enough.
    const bool usesRedis = std::any_of(redisKeys.begin(), redisKeys.end(), [&](const QString &key) {
        return env.value(key) == "redis"_L1;
    });
    if (usesRedis) {
        // Both conditions are needed: a REDIS_URL makes the service external even when REDIS_HOST
        // is local.
        if (isLocalHost(env.value(u"REDIS_HOST"_s)) && env.value(u"REDIS_URL"_s).isEmpty()) {
            plan.services.append(DatabaseKind::redis);
            plan.redisPort = defaultRedisPort;
            if (env.contains(u"REDIS_PORT"_s)) {
                if (const std::optional<qint64> port = integer(env.value(u"REDIS_PORT"_s)))
                    plan.redisPort = port;
                else
                    plan.issues.append(u"REDIS_PORT must be a valid port number."_s);
            }
        } else {
            plan.notes.append(
                u"Redis uses a remote/custom host; its readiness is managed outside Calvora."_s);
        }
    }

    // A key that is present but empty is reported as well, because an empty text is no number; the
    // port then keeps its earlier value.
    if (env.contains(u"VITE_PORT"_s)) {
        if (const std::optional<int> port = workerPort(env.value(u"VITE_PORT"_s)))
            plan.vitePort = *port;
        else
            plan.issues.append(u"VITE_PORT must be between 1024 and 65535."_s);
    }

    // REVERB_SERVER_PORT wins by being present. If its value is unusable, REVERB_PORT is not tried
    // instead.
    std::optional<QString> reverbValue;
    if (env.contains(u"REVERB_SERVER_PORT"_s))
        reverbValue = env.value(u"REVERB_SERVER_PORT"_s);
    else if (env.contains(u"REVERB_PORT"_s))
        reverbValue = env.value(u"REVERB_PORT"_s);
    if (reverbValue) {
        if (const std::optional<int> port = workerPort(*reverbValue))
            plan.reverbPort = *port;
        else
            plan.issues.append(u"REVERB_SERVER_PORT must be between 1024 and 65535."_s);
    }

    if (plan.isLaravel && !exists(projectFolder, u"vendor/autoload.php"_s))
        plan.issues.append(
            u"Composer dependencies are missing. Run composer install in this project first."_s);

    // std::unique removes only neighbours, so the sort must come first. Declared mysql and redis
    // plus DB_CONNECTION=mysql give mysql, redis, mysql, which ends as one mysql and one redis.
    std::sort(plan.services.begin(), plan.services.end(), [](DatabaseKind a, DatabaseKind b) {
        return DatabaseKinds::displayName(a) < DatabaseKinds::displayName(b);
    });
    plan.services.erase(std::unique(plan.services.begin(), plan.services.end()),
                        plan.services.end());
    return plan;
}
