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

int clampedLimit(int limit)
{
    return std::clamp(limit, 1, 500);
}

Statement tableList(const ProjectDatabaseConnection &connection)
{
    if (connection.engine == DatabaseEngineType::postgresql)
        return {u"SELECT c.relname, c.reltuples::bigint FROM pg_class c JOIN "
                "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' AND n.nspname = "
                "'public' ORDER BY c.relname"_s,
                {}};
    return {u"SELECT TABLE_NAME, COALESCE(TABLE_ROWS, -1) FROM information_schema.TABLES WHERE "
            "TABLE_SCHEMA = ? ORDER BY TABLE_NAME"_s,
            {connection.database}};
}

namespace {

// Column rows: [table,] name, type, key ('PRI' for a primary key column), nullable, default.
const QString mysqlColumns
    = u"SELECT %1COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, '') "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ?%2 ORDER BY %1ORDINAL_POSITION"_s;
const QString mysqlForeignKeys
    = u"SELECT %1COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
      "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ?%2 AND REFERENCED_TABLE_NAME IS "
      "NOT NULL"_s;
const QString postgresColumns
    = u"SELECT %1c.column_name, c.data_type, CASE WHEN pk.column_name IS NULL THEN '' ELSE 'PRI' "
      "END, c.is_nullable, COALESCE(c.column_default, '') FROM information_schema.columns c LEFT "
      "JOIN (SELECT kcu.table_name, kcu.column_name FROM information_schema.table_constraints tc "
      "JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name "
      "AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
      "tc.table_schema = 'public') pk ON pk.table_name = c.table_name AND pk.column_name = "
      "c.column_name WHERE c.table_schema = 'public'%2 ORDER BY %1c.ordinal_position"_s;
const QString postgresForeignKeys
    = u"SELECT %1kcu.column_name, ccu.table_name, ccu.column_name FROM "
      "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
      "tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema JOIN "
      "information_schema.constraint_column_usage ccu ON ccu.constraint_name = "
      "tc.constraint_name AND ccu.table_schema = tc.table_schema WHERE tc.constraint_type = "
      "'FOREIGN KEY' AND tc.table_schema = 'public'%2"_s;

struct MetadataQuery
{
    const QString &mysql;
    const QString &postgres;
    // The column of the PostgreSQL statement that names the table.
    QString postgresTable;
};

// One table (its name the last parameter) or, with `table` none, every table, each row led by
// its table's name.
Statement metadata(const ProjectDatabaseConnection &connection, const MetadataQuery &query,
                   const std::optional<QString> &table)
{
    const bool isMySql = connection.engine == DatabaseEngineType::mysql;
    const QString tableColumn = isMySql ? u"TABLE_NAME"_s : query.postgresTable;
    Statement statement;
    if (isMySql)
        statement.parameters << connection.database;
    QString lead;
    QString filter;
    if (table) {
        statement.parameters << *table;
        filter = u" AND "_s + tableColumn + (isMySql ? u" = ?"_s : u" = $1"_s);
    } else {
        lead = tableColumn + u", "_s;
    }
    statement.text = (isMySql ? query.mysql : query.postgres).arg(lead, filter);
    return statement;
}

const MetadataQuery columnQuery {mysqlColumns, postgresColumns, u"c.table_name"_s};
const MetadataQuery keyQuery {mysqlForeignKeys, postgresForeignKeys, u"tc.table_name"_s};

} // namespace

Statement columns(const ProjectDatabaseConnection &connection, const QString &table)
{
    return metadata(connection, columnQuery, table);
}

Statement foreignKeys(const ProjectDatabaseConnection &connection, const QString &table)
{
    return metadata(connection, keyQuery, table);
}

Statement allColumns(const ProjectDatabaseConnection &connection)
{
    return metadata(connection, columnQuery, std::nullopt);
}

Statement allForeignKeys(const ProjectDatabaseConnection &connection)
{
    return metadata(connection, keyQuery, std::nullopt);
}

QString firstRows(const QString &quotedTable, int limit)
{
    return u"SELECT * FROM "_s + quotedTable + u" LIMIT "_s + QString::number(clampedLimit(limit));
}

} // namespace ServerStatements
