// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverstatements.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct EngineDefaults
{
    DatabaseEngineType engine;
    QString host;
    qint64 port;
    QString database;
    QString username;
};

std::optional<EngineDefaults> defaultsFor(const QString &connection)
{
    if (connection == u"mysql" || connection == u"mariadb")
        return EngineDefaults {DatabaseEngineType::mysql, u"127.0.0.1"_s, 3306, u"laravel"_s,
                               u"root"_s};
    if (connection == u"pgsql" || connection == u"postgres" || connection == u"postgresql")
        return EngineDefaults {DatabaseEngineType::postgresql, u"127.0.0.1"_s, 5432, u"postgres"_s,
                               u"postgres"_s};
    if (connection == u"sqlite")
        return EngineDefaults {DatabaseEngineType::sqlite, QString(), 0, QString(), QString()};
    return std::nullopt;
}

// A whole decimal integer with an optional sign, and nothing else.
std::optional<qint64> wholeNumber(const QString &text)
{
    const qsizetype digitsFrom = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString valueOr(const QMap<QString, QString> &env, const char *key, const QString &fallback)
{
    const QString value = env.value(QLatin1StringView(key)).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

namespace ServerStatements {

std::optional<ProjectDatabaseConnection> connectionFromEnv(const QMap<QString, QString> &env)
{
    const std::optional<EngineDefaults> defaults
        = defaultsFor(env.value(u"DB_CONNECTION"_s).trimmed().toLower());
    if (!defaults)
        return std::nullopt;
    ProjectDatabaseConnection connection;
    connection.engine = defaults->engine;
    const std::optional<qint64> port = wholeNumber(env.value(u"DB_PORT"_s));
    connection.port = port && *port >= 1 && *port <= 65535 ? *port : defaults->port;
    connection.host = valueOr(env, "DB_HOST", defaults->host);
    connection.database = valueOr(env, "DB_DATABASE", defaults->database);
    connection.username = valueOr(env, "DB_USERNAME", defaults->username);
    connection.password = env.value(u"DB_PASSWORD"_s);
    return connection;
}

bool isValidServerConnection(const ProjectDatabaseConnection &connection)
{
    if (connection.engine == DatabaseEngineType::sqlite)
        return false;
    if (connection.port < 1 || connection.port > 65535)
        return false;
    for (const QString *text : {&connection.host, &connection.database, &connection.username}) {
        if (text->trimmed().isEmpty() || text->contains(u'\n'))
            return false;
    }
    return true;
}

QString quotedIdentifier(DatabaseEngineType engine, const QString &name)
{
    const QChar quote = engine == DatabaseEngineType::mysql ? u'`' : u'"';
    QString quoted = name;
    quoted.replace(quote, QString(2, quote));
    return quote + quoted + quote;
}

QString stringLiteral(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', u"''"_s);
    return u'\'' + quoted + u'\'';
}

int clampedLimit(int limit)
{
    return std::clamp(limit, 1, 500);
}

QString tableListStatement(const ProjectDatabaseConnection &connection)
{
    if (connection.engine == DatabaseEngineType::postgresql)
        return u"SELECT c.relname, GREATEST(c.reltuples::bigint, 0) FROM pg_class c JOIN "
               "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' AND n.nspname = "
               "'public' ORDER BY c.relname;"_s;
    return u"SELECT TABLE_NAME, COALESCE(TABLE_ROWS, 0) FROM information_schema.TABLES WHERE "
           "TABLE_SCHEMA = "_s
        + stringLiteral(connection.database) + u" ORDER BY TABLE_NAME;"_s;
}

QList<Command> serverMetadataCommands(const ProjectDatabaseConnection &connection,
                                      const QString &table, bool loadRows, int limit)
{
    QList<Command> commands;
    const QString t = stringLiteral(table);
    if (connection.engine == DatabaseEngineType::mysql) {
        const QString d = stringLiteral(connection.database);
        commands << Command {u"SELECT COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, IS_NULLABLE, "
                             "COALESCE(COLUMN_DEFAULT, '') FROM information_schema.COLUMNS WHERE "
                             "TABLE_SCHEMA = "_s
                                 + d + u" AND TABLE_NAME = "_s + t
                                 + u" ORDER BY ORDINAL_POSITION;"_s,
                             false}
                 << Command {u"SELECT COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME "
                             "FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = "_s
                                 + d + u" AND TABLE_NAME = "_s + t
                                 + u" AND REFERENCED_TABLE_NAME IS NOT NULL;"_s,
                             false};
    } else if (connection.engine == DatabaseEngineType::postgresql) {
        commands
            << Command {u"SELECT c.column_name, c.data_type, CASE WHEN EXISTS (SELECT 1 FROM "
                        "information_schema.table_constraints tc JOIN "
                        "information_schema.key_column_usage kcu ON tc.constraint_name = "
                        "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE "
                        "tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = 'public' AND "
                        "tc.table_name = c.table_name AND kcu.column_name = c.column_name) THEN "
                        "'PRI' ELSE '' END, c.is_nullable, COALESCE(c.column_default, '') FROM "
                        "information_schema.columns c WHERE c.table_schema = 'public' AND "
                        "c.table_name = "_s
                            + t + u" ORDER BY c.ordinal_position;"_s,
                        false}
            << Command {u"SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM "
                        "information_schema.table_constraints tc JOIN "
                        "information_schema.key_column_usage kcu ON tc.constraint_name = "
                        "kcu.constraint_name AND tc.table_schema = kcu.table_schema JOIN "
                        "information_schema.constraint_column_usage ccu ON ccu.constraint_name = "
                        "tc.constraint_name AND ccu.table_schema = tc.table_schema WHERE "
                        "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = 'public' AND "
                        "tc.table_name = "_s
                            + t + u";"_s,
                        false};
    } else {
        return commands;
    }
    if (loadRows)
        commands << Command {u"SELECT * FROM "_s + quotedIdentifier(connection.engine, table)
                                 + u" LIMIT "_s + QString::number(clampedLimit(limit)) + u';',
                             true};
    return commands;
}

QString schemaStatement(const ProjectDatabaseConnection &connection)
{
    if (connection.engine == DatabaseEngineType::mysql) {
        const QString d = stringLiteral(connection.database);
        return u"SELECT 'C', TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, IS_NULLABLE, "
               "COALESCE(COLUMN_DEFAULT, '') FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "_s
            + d
            + u" ORDER BY TABLE_NAME, ORDINAL_POSITION; SELECT 'F', TABLE_NAME, COLUMN_NAME, "
              "REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
              "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = "_s
            + d + u" AND REFERENCED_TABLE_NAME IS NOT NULL;"_s;
    }
    if (connection.engine == DatabaseEngineType::postgresql)
        return u"SELECT 'C', c.table_name, c.column_name, c.data_type, CASE WHEN pk.column_name "
               "IS NULL THEN '' ELSE 'PRI' END, c.is_nullable, COALESCE(c.column_default, '') FROM "
               "information_schema.columns c LEFT JOIN (SELECT kcu.table_name, kcu.column_name "
               "FROM information_schema.table_constraints tc JOIN "
               "information_schema.key_column_usage kcu ON tc.constraint_name = "
               "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE "
               "tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = 'public') pk ON "
               "pk.table_name = c.table_name AND pk.column_name = c.column_name WHERE "
               "c.table_schema = 'public' ORDER BY c.table_name, c.ordinal_position; SELECT 'F', "
               "tc.table_name, kcu.column_name, ccu.table_name, ccu.column_name FROM "
               "information_schema.table_constraints tc JOIN information_schema.key_column_usage "
               "kcu ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = "
               "kcu.table_schema JOIN information_schema.constraint_column_usage ccu ON "
               "ccu.constraint_name = tc.constraint_name AND ccu.table_schema = tc.table_schema "
               "WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = 'public';"_s;
    return {};
}

} // namespace ServerStatements
