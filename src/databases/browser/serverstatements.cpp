// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverstatements.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns parsed .env values into connection parameters, checks such parameters, and builds the SQL
// that reads a server's tables, columns and foreign keys. connectionFromEnv takes an engine's
// defaults first and lets usable values replace them; the validity check is a separate step that
// it does not run itself. The column and key statements share one path: each public function hands
// metadata a pair of templates, and it picks one by engine and fills its two placeholders for one
// table or for all. Nothing here talks to a server, and the shared templates are constant.
struct EngineDefaults
{
    DatabaseEngineType engine;
    QString host;
    qint64 port;
    QString database;
    QString username;
};

// The comparison is exact, so the name must come trimmed and in lower case: connectionFromEnv
// turns " MySQL " into "mysql" first. An empty or unknown name gives none, which ends the reading
// of the .env values.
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
    // A sign counts as one leading character, so "" (size 0) and "-" (size 1) both have no digits
    // and are refused below.
    const qsizetype digitsFrom = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        // toLongLong would skip white space around the number, so " 3306" is turned away here; so
        // are digits of other scripts.
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits alone do not make it fit: a number beyond 64 bits fails the conversion and gives
    // none.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString valueOr(const QMap<QString, QString> &env, const char *key, const QString &fallback)
{
    // A missing key reads as an empty string, so missing and blank values both end in the
    // fallback; a value in use is returned trimmed.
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
    // "70000" and "0" parse but lie outside the range, so for MySQL both become 3306, as does text
    // that is no number.
    connection.port = port && *port >= 1 && *port <= 65535 ? *port : defaults->port;
    connection.host = valueOr(env, "DB_HOST", defaults->host);
    connection.database = valueOr(env, "DB_DATABASE", defaults->database);
    connection.username = valueOr(env, "DB_USERNAME", defaults->username);
    // Taken exactly as it stands, untrimmed and without a default: spaces may belong to a
    // password, and an empty one is a legal choice.
    connection.password = env.value(u"DB_PASSWORD"_s);
    return connection;
}

bool isValidServerConnection(const ProjectDatabaseConnection &connection)
{
    if (connection.engine == DatabaseEngineType::sqlite)
        return false;
    if (connection.port < 1 || connection.port > 65535)
        return false;
    // Trimming serves the test for blank text only: a name with spaces around it passes and stays
    // unchanged.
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
    // Doubling keeps a quote in the name from ending the identifier: for MySQL, a`b becomes
    // `a``b`. The outer quotes must be added after this step, or they would be doubled too.
    quoted.replace(quote, QString(2, quote));
    return quote + quoted + quote;
}

int clampedLimit(int limit)
{
    // 0 and -5 become 1, and 1000 becomes 500.
    return std::clamp(limit, 1, 500);
}

Statement tableList(const ProjectDatabaseConnection &connection)
{
    // pg_class describes the connected database alone, so no parameter names it; the schema is
    // fixed to public.
    if (connection.engine == DatabaseEngineType::postgresql)
        // Tables, views, materialised views, foreign tables and partitioned tables, as the
        // MariaDB list shows views too; only what holds rows of its own has an estimate.
        return {u"SELECT c.relname, CASE WHEN c.relkind OPERATOR(pg_catalog.=) ANY "
                "('{r,m,p}'::pg_catalog.\"char\"[]) THEN c.reltuples::pg_catalog.int8 ELSE -1 END"
                " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid "
                "OPERATOR(pg_catalog.=) c.relnamespace WHERE c.relkind OPERATOR(pg_catalog.=) ANY "
                "('{r,v,m,f,p}'::pg_catalog.\"char\"[]) AND n.nspname "
                "OPERATOR(pg_catalog.=) 'public' ORDER BY c.relname"_s,
                {}};
    // information_schema spans the schemas of the whole server, so the database's name has to
    // narrow it. TABLE_ROWS is NULL for a view, which COALESCE turns into -1.
    return {u"SELECT TABLE_NAME, COALESCE(TABLE_ROWS, -1) FROM information_schema.TABLES WHERE "
            "TABLE_SCHEMA = ? ORDER BY TABLE_NAME"_s,
            {connection.database}};
}

namespace {

// Column rows: [table,] name, type, key ('PRI' for a primary key column), nullable, default.
const QString mysqlColumns
    = u"SELECT %1COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, '') "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ?%2 ORDER BY %1ORDINAL_POSITION"_s;
// KEY_COLUMN_USAGE lists primary and unique keys as well; only foreign keys have a referenced
// table, hence the last condition.
const QString mysqlForeignKeys
    = u"SELECT %1COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
      "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ?%2 AND REFERENCED_TABLE_NAME IS "
      "NOT NULL"_s;
// The server's catalog itself, every operator and function named with its schema: the database
// may put schemas of its own before pg_catalog. (information_schema's key views show a
// constraint only to a login that may change its table.)
const QString postgresColumns
    = u"SELECT %1a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), CASE WHEN EXISTS "
      "(SELECT FROM pg_catalog.pg_constraint k WHERE k.conrelid OPERATOR(pg_catalog.=) c.oid AND "
      "k.contype OPERATOR(pg_catalog.=) 'p' AND a.attnum OPERATOR(pg_catalog.=) ANY (k.conkey)) "
      "THEN 'PRI' ELSE '' END, CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END, "
      "COALESCE(pg_catalog.pg_get_expr(d.adbin, d.adrelid), '') FROM pg_catalog.pg_class c JOIN "
      "pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid LEFT JOIN "
      "pg_catalog.pg_attrdef d ON d.adrelid OPERATOR(pg_catalog.=) c.oid AND d.adnum "
      "OPERATOR(pg_catalog.=) a.attnum WHERE n.nspname OPERATOR(pg_catalog.=) 'public' AND "
      "c.relkind OPERATOR(pg_catalog.=) ANY ('{r,v,m,f,p}'::pg_catalog.\"char\"[]) AND a.attnum "
      "OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped%2 ORDER BY %1a.attnum"_s;
// The two unnest calls run side by side in ROWS FROM, pairing the columns by position: a key (a,
// b) that refers to (x, y) gives a to x and b to y, not four combinations.
const QString postgresForeignKeys
    = u"SELECT %1a.attname, f.relname, fa.attname FROM pg_catalog.pg_constraint k JOIN "
      "pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) k.conrelid JOIN "
      "pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace JOIN "
      "pg_catalog.pg_class f ON f.oid OPERATOR(pg_catalog.=) k.confrelid CROSS JOIN ROWS FROM "
      "(pg_catalog.unnest(k.conkey), pg_catalog.unnest(k.confkey)) AS u(col, fcol) JOIN "
      "pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) k.conrelid AND a.attnum "
      "OPERATOR(pg_catalog.=) u.col JOIN pg_catalog.pg_attribute fa ON fa.attrelid "
      "OPERATOR(pg_catalog.=) k.confrelid AND fa.attnum OPERATOR(pg_catalog.=) u.fcol WHERE "
      "k.contype OPERATOR(pg_catalog.=) 'f' AND n.nspname OPERATOR(pg_catalog.=) 'public'%2"_s;

// Holds references, so the template strings must outlive it. The constants above do, and they are
// defined before the queries that refer to them.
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
    // The order of the parameters follows the order of the placeholders: TABLE_SCHEMA = ? stands
    // before the table's filter, so MySQL gets database, then table, while PostgreSQL gets the
    // table alone as $1.
    if (isMySql)
        statement.parameters << connection.database;
    QString lead;
    QString filter;
    if (table) {
        statement.parameters << *table;
        filter = u" AND "_s + tableColumn
            + (isMySql ? u" = ?"_s : u" OPERATOR(pg_catalog.=) $1"_s);
    } else {
        lead = tableColumn + u", "_s;
    }
    // One of lead and filter is empty. The column templates hold %1 twice, so for all tables MySQL
    // selects TABLE_NAME first and also sorts by TABLE_NAME, ORDINAL_POSITION; for one table the
    // sort is by ORDINAL_POSITION alone.
    statement.text = (isMySql ? query.mysql : query.postgres).arg(lead, filter);
    return statement;
}

// Both PostgreSQL templates call the table that owns the columns c, so c.relname fits either; in
// the key template f is the table referred to.
const MetadataQuery columnQuery {mysqlColumns, postgresColumns, u"c.relname"_s};
const MetadataQuery keyQuery {mysqlForeignKeys, postgresForeignKeys, u"c.relname"_s};

} // namespace

// Takes the plain name: it is compared as a value, so one already quoted as an identifier would
// match no table.
Statement columns(const ProjectDatabaseConnection &connection, const QString &table)
{
    return metadata(connection, columnQuery, table);
}

Statement foreignKeys(const ProjectDatabaseConnection &connection, const QString &table)
{
    return metadata(connection, keyQuery, table);
}

// Each row has one column more than those of columns(), so the positions of the others move by
// one.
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
    // The name goes into the text as it is, so it must have been quoted before. Without ORDER BY
    // the server decides which rows come first.
    return u"SELECT * FROM "_s + quotedTable + u" LIMIT "_s + QString::number(clampedLimit(limit));
}

} // namespace ServerStatements
