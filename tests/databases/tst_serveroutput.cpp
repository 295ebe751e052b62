// SPDX-License-Identifier: GPL-3.0-or-later
// The statements the browser sends to MySQL and PostgreSQL and how it reads their answers.
#include "databases/browser/serveroutput.h"
#include "databases/browser/serverstatements.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using Rows = ServerOutput::Rows;

// Checks the statement builders and the answer parsers as plain functions, with no server running.
// Rows are written by hand as lists of optional cells, so a missing cell, a null and an empty text
// can each be tried on their own. A slot ending in _data fills a table, and the slot of the same
// name runs once for each of its rows. The other slots hold their input and expected result
// together.
class TstServerOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tables_data();
    void tables();
    void columnsAndForeignKeys();
    void byTable();
    void quoting_data();
    void quoting();
    void statements();
    void validation();
};

void TstServerOutput::tables_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("counts");

    // -1: the server has no estimate.
    QTest::newRow("counts") << Rows {{u"posts"_s, u"12"_s},
                                     {u"users"_s, u"+3"_s},
                                     {u"fresh"_s, u"-1"_s}}
                            << QStringList {u"posts"_s, u"users"_s, u"fresh"_s}
                            << QList<qint64> {12, 3, -1};
    // A count that can't be read becomes 0 and the table stays listed: a null, a missing cell, an
    // empty text, "12x" (not read as 12) and a twenty-digit number beyond the range of qint64.
    // Only an explicit -1, as in the row above, comes out as -1.
    QTest::newRow("odd counts") << Rows {{u"a"_s, std::nullopt},
                                         {u"b"_s},
                                         {u"c"_s, QString()},
                                         {u"d"_s, u"12x"_s},
                                         {u"e"_s, u"99999999999999999999"_s}}
                                << QStringList {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}
                                << QList<qint64> {0, 0, 0, 0, 0};
    // A name is what the server holds, blanks included.
    QTest::newRow("names are kept as they are, empty ones skipped")
        << Rows {{u" spaced "_s, u"1"_s}, {QString(), u"2"_s}, {std::nullopt, u"3"_s}}
        << QStringList {u" spaced "_s} << QList<qint64> {1};
}

void TstServerOutput::tables()
{
    QFETCH(Rows, rows);
    const QList<DbTable> tables = ServerOutput::tables(rows);
    QStringList names;
    QList<qint64> counts;
    for (const DbTable &table : tables) {
        names << table.name;
        counts << table.rowCount;
        // A server's count is its estimate.
        QVERIFY(table.rowCountIsEstimate);
        // A listing gives names and counts only, so the other parts of a table must still be empty
        // at this point.
        QVERIFY(table.columns.isEmpty() && table.rows.isEmpty() && table.foreignKeys.isEmpty());
    }
    // Both lists are gathered in listing order, so a swapped, lost or extra table shows up here as
    // well as a wrong value.
    QTEST(names, "names");
    QTEST(counts, "counts");
    // Every listing gives fresh identities.
    if (tables.size() > 1)
        QVERIFY(tables.at(0).id != tables.at(1).id);
}

void TstServerOutput::columnsAndForeignKeys()
{
    // The cells are name, type, key, nullable and default. The "short" row ends after three and is
    // dropped, so four rows give three columns and index 2 below is "key". The lower-case "pri"
    // and "yes" check that letter case doesn't matter.
    const QList<DbColumn> columns
        = ServerOutput::columns({{u"id"_s, u"bigint"_s, u"pri"_s, u"NO"_s, QString()},
                                 {u"name"_s, u"varchar(20)"_s, u"MUL"_s, u"YES"_s, u"x"_s},
                                 {u"short"_s, u"int"_s, u"UNI"_s},
                                 {u"key"_s, u"int"_s, QString(), u"yes"_s, std::nullopt}});
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns.at(0).name, u"id"_s);
    QVERIFY(columns.at(0).isPrimaryKey);
    QVERIFY(!columns.at(0).isNullable);
    // An empty default counts as no default, just as the null in the last row does.
    QCOMPARE(columns.at(0).defaultValue, std::nullopt);
    QVERIFY(!columns.at(1).isPrimaryKey);
    QCOMPARE(columns.at(1).type, u"varchar(20)"_s);
    QCOMPARE(columns.at(1).defaultValue, u"x"_s);
    QVERIFY(columns.at(2).isNullable);
    QCOMPARE(columns.at(2).defaultValue, std::nullopt);

    // The result is keyed by the referencing column, so a repeated column keeps its last row:
    // user_id ends up at accounts.uid, not users.id. The row with two cells is dropped, which
    // leaves two keys from four rows.
    const QMap<QString, DbForeignKey> keys
        = ServerOutput::foreignKeys({{u"user_id"_s, u"users"_s, u"id"_s},
                                     {u"short"_s, u"x"_s},
                                     {u"user_id"_s, u"accounts"_s, u"uid"_s},
                                     {u"post_id"_s, u"posts"_s, u"id"_s}});
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.value(u"user_id"_s), (DbForeignKey {u"accounts"_s, u"uid"_s}));
    QCOMPARE(keys.value(u"post_id"_s), (DbForeignKey {u"posts"_s, u"id"_s}));

    // After this step a null and the text "NULL" look the same, so it suits display only. An empty
    // text stays empty.
    QCOMPARE(ServerOutput::withNullText({{u"NULL"_s, std::nullopt, QString()}}),
             (QList<QStringList> {{u"NULL"_s, u"NULL"_s, QString()}}));
}

void TstServerOutput::byTable()
{
    // The first cell picks the table and is removed from the row. Rows of "a" keep their order
    // although one of "b" stands between them, and the row without cells adds no table.
    const QHash<QString, Rows> tables
        = ServerOutput::byTable({{u"a"_s, u"id"_s}, {u"b"_s, u"x"_s}, {u"a"_s, u"name"_s}, {}});
    QCOMPARE(tables.size(), 2);
    QCOMPARE(tables.value(u"a"_s), (Rows {{u"id"_s}, {u"name"_s}}));
    QCOMPARE(tables.value(u"b"_s), (Rows {{u"x"_s}}));
}

void TstServerOutput::quoting_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");

    // Only the engine's own quote character is doubled. In the MySQL row the backtick becomes two,
    // while the double quote, the backslash and the apostrophe pass through unchanged.
    QTest::newRow("sqlite") << DatabaseEngineType::sqlite << u"we\"ird"_s << u"\"we\"\"ird\""_s;
    QTest::newRow("postgres") << DatabaseEngineType::postgresql << u"a\"b"_s << u"\"a\"\"b\""_s;
    QTest::newRow("mysql") << DatabaseEngineType::mysql << u"a`b\"c\\'"_s << u"`a``b\"c\\'`"_s;
}

void TstServerOutput::quoting()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, name);
    QTEST(ServerStatements::quotedIdentifier(engine, name), "quoted");
}

void TstServerOutput::statements()
{
    // Names never enter the text: they are the parameters.
    const QString hostile = u"x\\';DROP TABLE users;#"_s;
    // The apostrophe in the database name would end a quoted literal if the name were pasted into
    // the text.
    const ProjectDatabaseConnection mysql {
        DatabaseEngineType::mysql, u"127.0.0.1"_s, 3306, u"o'brien"_s, u"root"_s, QString()};
    ServerStatements::Statement statement = ServerStatements::tableList(mysql);
    QVERIFY(statement.text.endsWith(u"TABLE_SCHEMA = ? ORDER BY TABLE_NAME"_s));
    QCOMPARE(statement.parameters, QStringList {u"o'brien"_s});
    for (const ServerStatements::Statement &perTable :
         {ServerStatements::columns(mysql, hostile),
          ServerStatements::foreignKeys(mysql, hostile)}) {
        // The parameters must stand in the order of the question marks: first the schema, then the
        // table.
        QCOMPARE(perTable.parameters, (QStringList {u"o'brien"_s, hostile}));
        QVERIFY(perTable.text.contains(u"TABLE_SCHEMA = ? AND TABLE_NAME = ?"_s));
        QVERIFY(!perTable.text.contains(u"o'brien"_s) && !perTable.text.contains(hostile));
    }
    QVERIFY(
        ServerStatements::columns(mysql, hostile).text.endsWith(u"ORDER BY ORDINAL_POSITION"_s));
    statement = ServerStatements::allColumns(mysql);
    // The table name comes first because byTable() groups rows by their first cell.
    QVERIFY(statement.text.startsWith(u"SELECT TABLE_NAME, COLUMN_NAME"_s));
    QVERIFY(statement.text.endsWith(u"ORDER BY TABLE_NAME, ORDINAL_POSITION"_s));
    QCOMPARE(statement.parameters, QStringList {u"o'brien"_s});

    const ProjectDatabaseConnection pgsql {
        DatabaseEngineType::postgresql, u"127.0.0.1"_s, 5432, u"db"_s, u"postgres"_s, QString()};
    // Unlike MySQL, the PostgreSQL listing takes no parameter, and a statement for one table takes
    // just the table name.
    QVERIFY(ServerStatements::tableList(pgsql).parameters.isEmpty());
    statement = ServerStatements::columns(pgsql, hostile);
    QCOMPARE(statement.parameters, QStringList {hostile});
    // OPERATOR(pg_catalog.=) names the schema of the operator, so the search path has no say in
    // which one is used.
    QVERIFY(statement.text.contains(
        u"AND c.relname OPERATOR(pg_catalog.=) $1 ORDER BY a.attnum"_s));
    QVERIFY(ServerStatements::foreignKeys(pgsql, hostile)
                .text.endsWith(u"c.relname OPERATOR(pg_catalog.=) $1"_s));
    QVERIFY(ServerStatements::allForeignKeys(pgsql).text.startsWith(
        u"SELECT c.relname, a.attname"_s));
    // The database's own operators never stand in for the server's.
    for (const ServerStatements::Statement &own :
         {ServerStatements::tableList(pgsql), ServerStatements::allColumns(pgsql),
          ServerStatements::allForeignKeys(pgsql)}) {
        // The blanks around the signs matter: in "OPERATOR(pg_catalog.=)" the equals sign follows
        // a dot, so the qualified form passes this check.
        QVERIFY2(!own.text.contains(u" = "_s) && !own.text.contains(u" > "_s),
                 qPrintable(own.text));
    }

    // The limit is held between 1 and 500, so 10000 becomes 500 and -4 becomes 1. The identifier
    // goes in as given, so the caller must have quoted it already.
    QCOMPARE(ServerStatements::firstRows(u"`t`"_s, 10000), u"SELECT * FROM `t` LIMIT 500"_s);
    QCOMPARE(ServerStatements::firstRows(u"\"t\""_s, -4), u"SELECT * FROM \"t\" LIMIT 1"_s);
}

void TstServerOutput::validation()
{
    // Port 1 is the lowest one accepted, and a last field of blanks is no obstacle.
    QVERIFY(ServerStatements::isValidServerConnection(
        {DatabaseEngineType::mysql, u"h"_s, 1, u"d"_s, u"u"_s, u"   "_s}));
    // Each entry spoils one field: a port just outside 1 to 65535 on either side, a blank host, a
    // database name of a tab alone, an empty user, a line break within the database name, and an
    // engine that has no server.
    for (const ProjectDatabaseConnection &invalid :
         {ProjectDatabaseConnection {DatabaseEngineType::mysql, u"h"_s, 0, u"d"_s, u"u"_s, {}},
          ProjectDatabaseConnection {DatabaseEngineType::mysql, u"h"_s, 65536, u"d"_s, u"u"_s, {}},
          ProjectDatabaseConnection {DatabaseEngineType::mysql, u" "_s, 1, u"d"_s, u"u"_s, {}},
          ProjectDatabaseConnection {DatabaseEngineType::mysql, u"h"_s, 1, u"\t"_s, u"u"_s, {}},
          ProjectDatabaseConnection {DatabaseEngineType::mysql, u"h"_s, 1, u"d"_s, {}, {}},
          ProjectDatabaseConnection {DatabaseEngineType::mysql, u"h"_s, 1, u"d\nx"_s, u"u"_s, {}},
          ProjectDatabaseConnection {DatabaseEngineType::sqlite, u"h"_s, 1, u"d"_s, u"u"_s, {}}})
        QVERIFY(!ServerStatements::isValidServerConnection(invalid));
}

QTEST_GUILESS_MAIN(TstServerOutput)
#include "tst_serveroutput.moc"
