// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser sends to the mysql and psql clients and how it reads what they print.
#include "databases/browser/serverclients.h"
#include "databases/browser/serveroutput.h"
#include "databases/browser/serverstatements.h"

#include "testenvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;

class TstServerOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitMySqlBatch_data();
    void splitMySqlBatch();
    void splitCsv_data();
    void splitCsv();
    void tables_data();
    void tables();
    void columnsAndForeignKeys();
    void queryResult();
    void quoting_data();
    void quoting();
    void statements();
    void clientArguments();
    void clientEnvironment();
    void unreachable_data();
    void unreachable();
    void clientFromTheApplicationsBin();
};

void TstServerOutput::splitMySqlBatch_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("empty fields stay") << u"a\t\tc\nd\n"_s << Rows {{u"a"_s, {}, u"c"_s}, {u"d"_s}};
    QTest::newRow("no final line feed")
        << u"a\tb\nc\td"_s << Rows {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("nothing") << QString() << Rows {};
    // A row of one empty value is a row, not a gap.
    QTest::newRow("a row of one empty value")
        << u"h\n\nx\n"_s << Rows {{u"h"_s}, {QString()}, {u"x"_s}};
    QTest::newRow("escaped tab, line feed, backslash and zero byte")
        << u"x\\ty\\nz\\\\w\\0e\tsecond\n"_s
        << Rows {{u"x\ty\nz\\w"_s + QChar(0) + u"e"_s, u"second"_s}};
    QTest::newRow("a carriage return is part of the value")
        << u"a\rb\tc\u2028d\n"_s << Rows {{u"a\rb"_s, u"c\u2028d"_s}};
    QTest::newRow("a lone backslash stays") << u"a\\\n"_s << Rows {{u"a\\"_s}};
}

void TstServerOutput::splitMySqlBatch()
{
    QFETCH(QString, output);
    QTEST(ServerOutput::splitMySqlBatch(output), "rows");
}

void TstServerOutput::splitCsv_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("plain") << u"a,b\nNULL,\n"_s << Rows {{u"a"_s, u"b"_s}, {u"NULL"_s, {}}};
    QTest::newRow("quoted separators, quotes and line breaks")
        << u"\"x\ty\nz\",\"q\"\"r\",\"a,b\"\n"_s << Rows {{u"x\ty\nz"_s, u"q\"r"_s, u"a,b"_s}};
    QTest::newRow("an empty line is a row of one empty value")
        << u"h\n\n"_s << Rows {{u"h"_s}, {QString()}};
    QTest::newRow("crlf") << u"a,b\r\nc,d\r\n"_s << Rows {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("cut short inside quotes") << u"a,\"b\nc"_s << Rows {{u"a"_s, u"b\nc"_s}};
    QTest::newRow("nothing") << QString() << Rows {};
}

void TstServerOutput::splitCsv()
{
    QFETCH(QString, output);
    QTEST(ServerOutput::splitCsv(output), "rows");
}

void TstServerOutput::tables_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("counts");

    const int mysql = int(DatabaseEngineType::mysql);
    const int pgsql = int(DatabaseEngineType::postgresql);
    QTest::newRow("mysql") << mysql << u"posts\t12\nusers\t+3\n"_s
                           << QStringList {u"posts"_s, u"users"_s} << QList<qint64> {12, 3};
    QTest::newRow("mysql odd counts")
        << mysql << u"a\tNULL\nb\nc\t\nd\t12x\ne\t99999999999999999999\n"_s
        << QStringList {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s} << QList<qint64> {0, 0, 0, 0, 0};
    QTest::newRow("mysql keeps blanks in names")
        << mysql << u" spaced \t1\n"_s << QStringList {u" spaced "_s} << QList<qint64> {1};
    QTest::newRow("postgres trims names and skips blank ones")
        << pgsql << u"\" users \",5\n\"   \",1\n-orders,-1\n"_s
        << QStringList {u"users"_s, u"-orders"_s} << QList<qint64> {5, -1};
}

void TstServerOutput::tables()
{
    QFETCH(int, engine);
    QFETCH(QString, output);
    const QList<DbTable> tables = ServerOutput::parseTables(DatabaseEngineType(engine), output);
    QStringList names;
    QList<qint64> counts;
    for (const DbTable &table : tables) {
        names << table.name;
        counts << table.rowCount;
        QVERIFY(table.columns.isEmpty() && table.rows.isEmpty() && table.foreignKeys.isEmpty());
    }
    QTEST(names, "names");
    QTEST(counts, "counts");
    // Every listing gives fresh identities.
    if (tables.size() > 1)
        QVERIFY(tables.at(0).id != tables.at(1).id);
}

void TstServerOutput::columnsAndForeignKeys()
{
    const QList<DbColumn> columns = ServerOutput::parseServerColumns(
        DatabaseEngineType::mysql,
        u"id\tbigint\tpri\tNO\t\nname\tvarchar(20)\tMUL\tYES\tx\nshort\tint\tUNI\nkey\tint\t\tyes\n"_s);
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns.at(0).name, u"id"_s);
    QVERIFY(columns.at(0).isPrimaryKey);
    QVERIFY(!columns.at(0).isNullable);
    QCOMPARE(columns.at(0).defaultValue, std::nullopt);
    QVERIFY(!columns.at(1).isPrimaryKey);
    QCOMPARE(columns.at(1).type, u"varchar(20)"_s);
    QCOMPARE(columns.at(1).defaultValue, u"x"_s);
    QVERIFY(columns.at(2).isNullable);

    const QMap<QString, DbForeignKey> keys = ServerOutput::parseServerForeignKeys(
        DatabaseEngineType::postgresql,
        u"user_id,users,id\nshort,x\nuser_id,accounts,uid\npost_id,posts,id\n"_s);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.value(u"user_id"_s), (DbForeignKey {u"accounts"_s, u"uid"_s}));
    QCOMPARE(keys.value(u"post_id"_s), (DbForeignKey {u"posts"_s, u"id"_s}));
}

void TstServerOutput::queryResult()
{
    DbQueryResult result = ServerOutput::parseServerQueryResult(
        DatabaseEngineType::mysql, {u"a\tb\n1\tNULL\n2\n3\t4\t5\n"_s, QString(), 0});
    QCOMPARE(result.columns, (QStringList {u"a"_s, u"b"_s}));
    QCOMPARE(result.rows.size(), 3);
    QCOMPARE(result.rows.at(0), (QList<DbValue> {u"1"_s, std::nullopt}));
    QCOMPARE(result.rows.at(1), (QList<DbValue> {u"2"_s, std::nullopt}));
    QCOMPARE(result.rows.at(2), (QList<DbValue> {u"3"_s, u"4"_s}));
    QVERIFY(!result.message && !result.error && !result.affectedRows);

    result = ServerOutput::parseServerQueryResult(DatabaseEngineType::postgresql,
                                                  {QString(), QString(), 0});
    QVERIFY(result.columns.isEmpty());
    QCOMPARE(result.message, u"Query completed successfully."_s);
}

void TstServerOutput::quoting_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("sqlite") << int(DatabaseEngineType::sqlite) << u"we\"ird"_s
                            << u"\"we\"\"ird\""_s;
    QTest::newRow("postgres") << int(DatabaseEngineType::postgresql) << u"a\"b"_s
                              << u"\"a\"\"b\""_s;
    QTest::newRow("mysql") << int(DatabaseEngineType::mysql) << u"a`b\"c"_s << u"`a``b\"c`"_s;
}

void TstServerOutput::quoting()
{
    QFETCH(int, engine);
    QFETCH(QString, name);
    QTEST(ServerStatements::quotedIdentifier(DatabaseEngineType(engine), name), "quoted");
    QCOMPARE(ServerStatements::stringLiteral(u"o'brien\\"_s), u"'o''brien\\'"_s);
}

void TstServerOutput::statements()
{
    const ProjectDatabaseConnection mysql {
        DatabaseEngineType::mysql, u"127.0.0.1"_s, 3306, u"o'brien"_s, u"root"_s, QString()};
    QVERIFY(ServerStatements::tableListStatement(mysql).endsWith(
        u"TABLE_SCHEMA = 'o''brien' ORDER BY TABLE_NAME;"_s));

    QList<ServerStatements::Command> commands
        = ServerStatements::serverMetadataCommands(mysql, u"it's`t"_s, true, 10000);
    QCOMPARE(commands.size(), 3);
    QVERIFY(commands.at(0).statement.contains(u"TABLE_NAME = 'it''s`t'"_s));
    QVERIFY(!commands.at(0).includeHeaders && !commands.at(1).includeHeaders);
    QCOMPARE(commands.at(2).statement, u"SELECT * FROM `it's``t` LIMIT 500;"_s);
    QVERIFY(commands.at(2).includeHeaders);

    const ProjectDatabaseConnection pgsql {
        DatabaseEngineType::postgresql, u"127.0.0.1"_s, 5432, u"db"_s, u"postgres"_s, QString()};
    commands = ServerStatements::serverMetadataCommands(pgsql, u"a\"b"_s, true, -4);
    QCOMPARE(commands.at(2).statement, u"SELECT * FROM \"a\"\"b\" LIMIT 1;"_s);
    QCOMPARE(ServerStatements::serverMetadataCommands(pgsql, u"t"_s, false, 50).size(), 2);
    QVERIFY(ServerStatements::serverMetadataCommands(
                {DatabaseEngineType::sqlite, {}, 0, {}, {}, {}}, u"t"_s, true, 50)
                .isEmpty());

    QVERIFY(ServerStatements::isValidServerConnection(
        {DatabaseEngineType::mysql, u"h"_s, 1, u"d"_s, u"u"_s, u"   "_s}));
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

void TstServerOutput::clientArguments()
{
    const ProjectDatabaseConnection pgsql {
        DatabaseEngineType::postgresql, u"127.0.0.1"_s, 5432, u"shop"_s, u"app"_s, QString()};
    QStringList arguments = ServerClients::psqlArguments(pgsql, u"SELECT 1"_s, false);
    QCOMPARE(arguments.mid(0, 9),
             (QStringList {u"-X"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s, u"5432"_s, u"-U"_s, u"app"_s,
                           u"-d"_s, u"shop"_s}));
    QVERIFY(arguments.contains(u"--csv"_s));
    QVERIFY(arguments.contains(u"--pset=null=NULL"_s));
    QVERIFY(arguments.contains(u"--set=ON_ERROR_STOP=1"_s));
    QCOMPARE(arguments.mid(arguments.size() - 4),
             (QStringList {u"--quiet"_s, u"--tuples-only"_s, u"--command"_s, u"SELECT 1"_s}));
    arguments = ServerClients::psqlArguments(pgsql, u"SELECT 1"_s, true);
    QCOMPARE(arguments.mid(arguments.size() - 3),
             (QStringList {u"--quiet"_s, u"--command"_s, u"SELECT 1"_s}));

    const ProjectDatabaseConnection mysql {
        DatabaseEngineType::mysql, u"127.0.0.1"_s, 3307, u"shop"_s, u"root"_s, u"pw"_s};
    QCOMPARE(ServerClients::mysqlArguments(mysql, u"SELECT 1"_s, false, true),
             (QStringList {u"--host=127.0.0.1"_s, u"--port=3307"_s, u"--user=root"_s,
                           u"--database=shop"_s, u"--batch"_s, u"--default-character-set=utf8mb4"_s,
                           u"--skip-column-names"_s,
                           u"--init-command=SET SESSION TRANSACTION READ ONLY"_s, u"--execute"_s,
                           u"SELECT 1"_s}));
    QCOMPARE(
        ServerClients::mysqlArguments(mysql, u"DELETE FROM t"_s, true, false, u"/run/x.sock"_s),
        (QStringList {u"--socket=/run/x.sock"_s, u"--user=root"_s, u"--database=shop"_s,
                      u"--batch"_s, u"--default-character-set=utf8mb4"_s, u"--execute"_s,
                      u"DELETE FROM t"_s}));
    QVERIFY(!ServerClients::mysqlArguments(mysql, u"x"_s, true, true).contains(u"--raw"_s));
}

void TstServerOutput::clientEnvironment()
{
    ProjectDatabaseConnection connection {
        DatabaseEngineType::postgresql, u"h"_s, 1, u"d"_s, u"u"_s, QString()};
    // An empty password is passed on as empty, so that no other password is taken.
    QCOMPARE(ServerClients::clientEnvironment(connection, false),
             (QMap<QString, QString> {{u"PGPASSWORD"_s, QString()}}));
    QCOMPARE(ServerClients::clientEnvironment(connection, true).value(u"PGOPTIONS"_s),
             u"-c default_transaction_read_only=on"_s);
    connection.engine = DatabaseEngineType::mysql;
    QCOMPARE(ServerClients::clientEnvironment(connection, true),
             (QMap<QString, QString> {{u"MYSQL_PWD"_s, QString()}}));
}

void TstServerOutput::unreachable_data()
{
    QTest::addColumn<QString>("stdErr");
    QTest::addColumn<bool>("unreachable");

    QTest::newRow("refused")
        << u"ERROR 2002 (HY000): Can't connect to server on '127.0.0.1' (115)\n"_s << true;
    QTest::newRow("no route")
        << u"ERROR 2003 (HY000): Can't connect to MySQL server on '127.0.0.1:3307' (111)\n"_s
        << true;
    QTest::newRow("refused login")
        << u"ERROR 1045 (28000): Access denied for user 'root'@'localhost'\n"_s << false;
    QTest::newRow("statement error mentioning 2003")
        << u"--------------\nSELECT 'ERROR 2003 ('\n--------------\n\nERROR 1146 (42S02) at line "
           "1: Table 'x' doesn't exist\n"_s
        << false;
}

void TstServerOutput::unreachable()
{
    QFETCH(QString, stdErr);
    QTEST(ServerClients::isUnreachable({QString(), stdErr, 1}), "unreachable");
}

void TstServerOutput::clientFromTheApplicationsBin()
{
    // No client on the search path: the candidates are tried, and one in the application's own
    // folder runs with that folder's libraries.
    QTemporaryDir app;
    const QString bin = app.filePath(u"bin"_s);
    QVERIFY(QDir().mkpath(bin));
    const QString client = bin + u"/mysql"_s;
    QVERIFY(TestFiles::write(client, "#!/bin/sh\nprintf 'lib\\t%s\\n' \"$LD_LIBRARY_PATH\"\n"));
    QFile::setPermissions(client, TestFiles::mode0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", app.filePath(u"empty"_s).toUtf8());
    ServerClientSetup setup {{app.filePath(u"missing/mysql"_s), client}, {}, bin, {}};
    const ProjectDatabaseConnection connection {
        DatabaseEngineType::mysql, u"127.0.0.1"_s, 3306, u"d"_s, u"u"_s, {}};
    const DatabaseCommandResult found
        = ServerClients::runServerCommand(u"SELECT 1"_s, connection, false, true, setup);
    setup.mysqlCandidates.clear();
    const DatabaseCommandResult missing
        = ServerClients::runServerCommand(u"SELECT 1"_s, connection, false, true, setup);
    qputenv("PATH", path);
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.stdOut, u"lib\t"_s + bin + u"/lib\n"_s);
    QCOMPARE(missing.exitCode, 127);
    QCOMPARE(missing.stdErr, ServerClients::missingClientMessage(DatabaseEngineType::mysql));
}

QTEST_GUILESS_MAIN(TstServerOutput)
#include "tst_serveroutput.moc"
