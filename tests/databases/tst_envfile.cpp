// SPDX-License-Identifier: GPL-3.0-or-later
// The .env reader and the connection settings a project's .env file gives.
#include "core/envfile.h"
#include "databases/browser/serverstatements.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using Values = QMap<QString, QString>;
// The alias is needed by this macro: written out, the comma in QMap<QString, QString> would split
// the type into two macro arguments.
Q_DECLARE_METATYPE(Values)

class TstEnvFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void connectionFromEnv_data();
    void connectionFromEnv();
};

// Qt Test calls this slot before parse() because its name has the _data suffix, then runs parse()
// once for each row. The column names are plain strings, so they must match the names that parse()
// fetches.
void TstEnvFile::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Values>("expected");

    QTest::newRow("empty text") << QString() << Values {};
    // A key with nothing after the equals sign still gets an entry, so "set to nothing" can be
    // told apart from "not set". The {} cells are null strings, which compare equal to empty ones.
    QTest::newRow("empty values") << u"A=\nB=\"\"\nC=''"_s
                                  << Values {{u"A"_s, {}}, {u"B"_s, {}}, {u"C"_s, {}}};
    QTest::newRow("spaces around key and value")
        << u"   KEY = value  "_s << Values {{u"KEY"_s, u"value"_s}};
    QTest::newRow("export prefix, several spaces")
        << u"export   KEY=1"_s << Values {{u"KEY"_s, u"1"_s}};
    QTest::newRow("export without space is part of the key")
        << u"exportKEY=1"_s << Values {{u"exportKEY"_s, u"1"_s}};
    QTest::newRow("upper-case EXPORT fails the key") << u"EXPORT KEY=1"_s << Values {};
    QTest::newRow("later equals signs belong to the value")
        << u"KEY=a=b"_s << Values {{u"KEY"_s, u"a=b"_s}};
    QTest::newRow("quoted hash stays") << u"KEY=\"a # b\""_s << Values {{u"KEY"_s, u"a # b"_s}};
    QTest::newRow("comment after white space") << u"KEY=a # b"_s << Values {{u"KEY"_s, u"a"_s}};
    QTest::newRow("hash without white space") << u"KEY=a#b"_s << Values {{u"KEY"_s, u"a#b"_s}};
    QTest::newRow("tab before hash") << u"KEY=a\t#b"_s << Values {{u"KEY"_s, u"a"_s}};
    // The hash follows the equals sign directly. With no white space before it, it belongs to the
    // value.
    QTest::newRow("value starting with hash") << u"KEY=#abc"_s << Values {{u"KEY"_s, u"#abc"_s}};
    // The value as a whole ends in "e", not in a quote, so it counts as unquoted: the comment is
    // cut off and the quotes around a remain as ordinary characters.
    QTest::newRow("quoted value with a comment keeps its quotes")
        << u"KEY=\"a\" # note"_s << Values {{u"KEY"_s, u"\"a\""_s}};
    // Without a closing quote the hash is not protected, so " # x" goes as a comment and the
    // opening quote stays.
    QTest::newRow("unclosed quote") << u"KEY=\"abc # x"_s << Values {{u"KEY"_s, u"\"abc"_s}};
    QTest::newRow("mixed quotes") << u"KEY='\""_s << Values {{u"KEY"_s, u"'\""_s}};
    // One character cannot be both the opening and the closing quote, so it must not be stripped.
    QTest::newRow("a lone quote") << u"KEY='"_s << Values {{u"KEY"_s, u"'"_s}};
    QTest::newRow("doubled quotes inside") << u"KEY='it''s'"_s << Values {{u"KEY"_s, u"it''s"_s}};
    QTest::newRow("no escape sequences") << u"KEY=\"a\\nb\""_s << Values {{u"KEY"_s, u"a\\nb"_s}};
    QTest::newRow("white space inside quotes stays")
        << u"KEY=\"  x  \""_s << Values {{u"KEY"_s, u"  x  "_s}};
    // A rejected line costs only itself. The names fail on a leading digit, a hyphen and being
    // empty, and a line without an equals sign gives nothing, yet OK=1 at the end is still read.
    QTest::newRow("bad keys and comments are skipped")
        << u"1KEY=x\nMY-KEY=x\n=x\n# KEY=x\n#KEY=x\nNOEQUALS\nOK=1"_s << Values {{u"OK"_s, u"1"_s}};
    QTest::newRow("last assignment wins") << u"A=1\nA=2"_s << Values {{u"A"_s, u"2"_s}};
    // Each of these breaks ends a line. A must come out as "1" with no carriage return left on it,
    // although its line ends in both characters.
    QTest::newRow("carriage returns and other breaks")
        << u"A=1\r\nB=2\rC=3\u2028D=4\u0085E=5\fF=6"_s
        << Values {{u"A"_s, u"1"_s}, {u"B"_s, u"2"_s}, {u"C"_s, u"3"_s},
                   {u"D"_s, u"4"_s}, {u"E"_s, u"5"_s}, {u"F"_s, u"6"_s}};
}

void TstEnvFile::parse()
{
    QFETCH(QString, text);
    QTEST(EnvFile::parse(text), "expected");
}

// Each row is .env text, not a ready map, so the outcome depends on both steps: EnvFile::parse
// first, then the defaults and checks of connectionFromEnv.
void TstEnvFile::connectionFromEnv_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("hasConnection");
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");

    // The engine column holds plain integers, which lets the rows without a connection use 0
    // there; connectionFromEnv() returns before it would compare that cell.
    const int mysql = int(DatabaseEngineType::mysql);
    const int pgsql = int(DatabaseEngineType::postgresql);
    const int sqlite = int(DatabaseEngineType::sqlite);
    QTest::newRow("mysql defaults") << u"DB_CONNECTION=mysql"_s << true << mysql << u"127.0.0.1"_s
                                    << qint64(3306) << u"laravel"_s << u"root"_s << QString();
    // The quotes carry the trailing blank through the parser, so it is connectionFromEnv that has
    // to trim "MySQL " and ignore its case.
    QTest::newRow("upper case, trailing space")
        << u"DB_CONNECTION=\"MySQL \""_s << true << mysql << u"127.0.0.1"_s << qint64(3306)
        << u"laravel"_s << u"root"_s << QString();
    QTest::newRow("mariadb") << u"DB_CONNECTION=MariaDB\nDB_PORT=3307"_s << true << mysql
                             << u"127.0.0.1"_s << qint64(3307) << u"laravel"_s << u"root"_s
                             << QString();
    // The port accepts a leading plus sign, so +6543 gives 6543. The quoted password keeps its
    // outer blanks, since they may be part of the secret; it must not be trimmed like the engine
    // name.
    QTest::newRow("pgsql with values")
        << u"DB_CONNECTION=pgsql\nDB_HOST=db.local\nDB_PORT=+6543\nDB_DATABASE=shop\n"
           "DB_USERNAME=app\nDB_PASSWORD=\" s3cret \""_s
        << true << pgsql << u"db.local"_s << qint64(6543) << u"shop"_s << u"app"_s << u" s3cret "_s;
    QTest::newRow("postgres") << u"DB_CONNECTION=postgres"_s << true << pgsql << u"127.0.0.1"_s
                              << qint64(5432) << u"postgres"_s << u"postgres"_s << QString();
    // Port 0 counts as not given, so the engine's own default of 5432 applies.
    QTest::newRow("postgresql, port 0")
        << u"DB_CONNECTION=postgresql\nDB_PORT=0"_s << true << pgsql << u"127.0.0.1"_s
        << qint64(5432) << u"postgres"_s << u"postgres"_s << QString();
    // 70000 lies above 65535, the highest TCP port, so the value is dropped for 3306 instead of
    // being cut to 16 bits.
    QTest::newRow("port too large")
        << u"DB_CONNECTION=mysql\nDB_PORT=70000"_s << true << mysql << u"127.0.0.1"_s
        << qint64(3306) << u"laravel"_s << u"root"_s << QString();
    QTest::newRow("port not a number")
        << u"DB_CONNECTION=mysql\nDB_PORT=abc"_s << true << mysql << u"127.0.0.1"_s << qint64(3306)
        << u"laravel"_s << u"root"_s << QString();
    QTest::newRow("empty port") << u"DB_CONNECTION=mysql\nDB_PORT="_s << true << mysql
                                << u"127.0.0.1"_s << qint64(3306) << u"laravel"_s << u"root"_s
                                << QString();
    // The parser delivers three blanks here, not an empty string, so the fallback must test for a
    // blank value.
    QTest::newRow("blank quoted host falls back")
        << u"DB_CONNECTION=mysql\nDB_HOST=\"   \""_s << true << mysql << u"127.0.0.1"_s
        << qint64(3306) << u"laravel"_s << u"root"_s << QString();
    QTest::newRow("unquoted password loses only a comment")
        << u"DB_CONNECTION=mysql\nDB_PASSWORD=pa ss # note"_s << true << mysql << u"127.0.0.1"_s
        << qint64(3306) << u"laravel"_s << u"root"_s << u"pa ss"_s;
    // SQLite has no server, so host, user and password stay empty and the port is 0. The relative
    // path comes back as written, not resolved against a folder.
    QTest::newRow("sqlite keeps its own values")
        << u"DB_CONNECTION=sqlite\nDB_DATABASE=storage/app.sqlite"_s << true << sqlite << QString()
        << qint64(0) << u"storage/app.sqlite"_s << QString() << QString();
    QTest::newRow("unknown engine") << u"DB_CONNECTION=sqlsrv"_s << false << 0 << QString()
                                    << qint64(0) << QString() << QString() << QString();
    // DB_CONNECTION decides whether there is a connection at all; a host alone does not lead to a
    // guessed engine.
    QTest::newRow("missing key") << u"DB_HOST=x"_s << false << 0 << QString() << qint64(0)
                                 << QString() << QString() << QString();
}

void TstEnvFile::connectionFromEnv()
{
    QFETCH(QString, env);
    QFETCH(bool, hasConnection);
    const std::optional<ProjectDatabaseConnection> connection
        = ServerStatements::connectionFromEnv(EnvFile::parse(env));
    // QCOMPARE leaves the function when it fails, so past this line an empty optional means that
    // the row expected none.
    QCOMPARE(connection.has_value(), hasConnection);
    // The return has to come before the checks below, which dereference the optional.
    if (!connection)
        return;
    QTEST(int(connection->engine), "engine");
    QTEST(connection->host, "host");
    QTEST(connection->port, "port");
    QTEST(connection->database, "database");
    QTEST(connection->username, "username");
    QTEST(connection->password, "password");
}

QTEST_GUILESS_MAIN(TstEnvFile)
#include "tst_envfile.moc"
