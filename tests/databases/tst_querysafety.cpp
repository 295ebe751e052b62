// SPDX-License-Identifier: GPL-3.0-or-later
// Which queries run without confirmation, and how loudly a confirmation warns.
#include "databases/browser/destructiveguard.h"
#include "databases/browser/readonlycheck.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstQuerySafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stripSQLComments_data();
    void stripSQLComments();
    void splitSQLStatements();
    void isReadOnlyQuery_data();
    void isReadOnlyQuery();
    void destructiveGuard_data();
    void destructiveGuard();
};

void TstQuerySafety::stripSQLComments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("block comment leaves no space") << u"SELECT/**/1"_s << u"SELECT1"_s;
    QTest::newRow("unterminated block comment drops the rest")
        << u"SELECT 1 /* note"_s << u"SELECT 1 "_s;
    QTest::newRow("line comments end at any line break")
        << u"A -- x\r\nB # y\u2028C"_s << u"A B C"_s;
    QTest::newRow("literals are emptied")
        << u"SELECT 'a;b', \"c\"\"d\", 'it''s'"_s << u"SELECT '', \"\", ''"_s;
    QTest::newRow("unterminated literal drops the rest") << u"SELECT 'abc"_s << u"SELECT ''"_s;
    QTest::newRow("comment markers inside literals stay literal")
        << u"SELECT '--', '/*' FROM t"_s << u"SELECT '', '' FROM t"_s;
}

void TstQuerySafety::stripSQLComments()
{
    QFETCH(QString, text);
    QTEST(ReadOnlyCheck::stripSQLComments(text), "expected");
}

void TstQuerySafety::splitSQLStatements()
{
    QCOMPARE(ReadOnlyCheck::splitSQLStatements(u" SELECT 1 ;; \n SELECT 2;"_s),
             (QStringList {u"SELECT 1"_s, u"SELECT 2"_s}));
    QCOMPARE(ReadOnlyCheck::splitSQLStatements(u" ; "_s), QStringList());
}

void TstQuerySafety::isReadOnlyQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("lower case select") << u"select * from users"_s << true;
    QTest::newRow("surrounding white space") << u"  SELECT 1  "_s << true;
    QTest::newRow("two selects") << u"SELECT 1; SELECT 2"_s << true;
    QTest::newRow("select then delete") << u"SELECT 1; DELETE FROM t"_s << false;
    QTest::newRow("keyword inside a literal") << u"SELECT 'DROP TABLE x'"_s << true;
    QTest::newRow("keyword in a line comment") << u"SELECT * FROM logs -- DELETE later"_s << true;
    QTest::newRow("keyword in a block comment") << u"SELECT * /* DELETE */ FROM logs"_s << true;
    QTest::newRow("semicolon inside a literal") << u"SELECT 'a;b'"_s << true;
    QTest::newRow("keyword inside an identifier") << u"SELECT updated_at FROM t"_s << true;
    QTest::newRow("for update") << u"SELECT * FROM t FOR UPDATE"_s << false;
    QTest::newRow("backticks are no quotes") << u"SELECT `delete` FROM t"_s << false;
    QTest::newRow("show") << u"SHOW TABLES"_s << true;
    QTest::newRow("describe") << u"DESCRIBE users"_s << true;
    QTest::newRow("desc") << u"DESC users"_s << true;
    QTest::newRow("desc with a tab") << u"DESC\tusers"_s << true;
    QTest::newRow("desc with a line break") << u"DESC\nusers"_s << false;
    QTest::newRow("explain") << u"EXPLAIN SELECT 1"_s << true;
    QTest::newRow("with") << u"WITH x AS (SELECT 1) SELECT * FROM x"_s << true;
    QTest::newRow("with delete") << u"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"_s
                                 << false;
    QTest::newRow("pragma read") << u"PRAGMA table_info(t)"_s << true;
    QTest::newRow("pragma write keyword") << u"PRAGMA journal_mode=DELETE"_s << false;
    QTest::newRow("pragma assignment passes the text check")
        << u"PRAGMA user_version = 5"_s << true;
    QTest::newRow("set") << u"SET NAMES utf8mb4"_s << false;
    QTest::newRow("begin") << u"BEGIN"_s << false;
    QTest::newRow("vacuum") << u"VACUUM"_s << false;
    QTest::newRow("create") << u"CREATE TABLE t (a int)"_s << false;
    QTest::newRow("insert") << u"INSERT INTO t VALUES (1)"_s << false;
    QTest::newRow("only a comment") << u"-- nothing"_s << false;
    QTest::newRow("only a semicolon") << u";"_s << false;
    QTest::newRow("empty") << u"   "_s << false;
    QTest::newRow("unterminated comment") << u"/* SELECT"_s << false;
    QTest::newRow("select with unterminated comment") << u"SELECT 1 /* note"_s << true;

    // What the stripping cannot read the way the server does needs confirmation.
    QTest::newRow("mysql backslash escape hides a delete")
        << u"SELECT '\\'' ; DELETE FROM t; -- '"_s << false;
    QTest::newRow("a backslash anywhere") << u"SELECT 'C:\\\\dir'"_s << false;
    QTest::newRow("mysql executable comment") << u"SELECT 1; /*!DROP TABLE t*/"_s << false;
    QTest::newRow("optimizer hint") << u"SELECT /*+ BKA(t) */ * FROM t"_s << false;
    QTest::newRow("dollar quoting hides a delete")
        << u"SELECT $$'$$; DELETE FROM t; --'"_s << false;
    QTest::newRow("tagged dollar quoting") << u"SELECT $x$ a $x$"_s << false;
    QTest::newRow("dollar inside an identifier is no quote") << u"SELECT a$b FROM t"_s << true;
    QTest::newRow("into outfile") << u"SELECT * FROM t INTO OUTFILE '/tmp/x'"_s << false;
    QTest::newRow("into dumpfile behind a comment")
        << u"SELECT 1 INTO/**/DUMPFILE '/tmp/x'"_s << false;
}

void TstQuerySafety::isReadOnlyQuery()
{
    QFETCH(QString, query);
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query), "readOnly");
}

void TstQuerySafety::destructiveGuard_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("reason");

    const QString drop = u"Query will drop database/table structures permanently."_s;
    const QString truncate = u"Query will empty all rows from target table."_s;
    const QString remove = u"DELETE query contains no WHERE clause; all rows will be removed!"_s;
    const QString update = u"UPDATE query contains no WHERE clause; all rows will be mutated!"_s;
    QTest::newRow("drop table, lower case") << u"drop table users"_s << drop;
    QTest::newRow("drop database") << u"DROP DATABASE shop"_s << drop;
    QTest::newRow("drop inside a literal") << u"SELECT 'DROP TABLE x'"_s << drop;
    QTest::newRow("two spaces") << u"DROP  TABLE users"_s << QString();
    QTest::newRow("drop view") << u"DROP VIEW v"_s << QString();
    QTest::newRow("truncate") << u"TRUNCATE users"_s << truncate;
    QTest::newRow("truncate table") << u"  truncate table users  "_s << truncate;
    QTest::newRow("delete without where") << u"DELETE FROM users"_s << remove;
    QTest::newRow("delete with where") << u"DELETE FROM users WHERE id = 1"_s << QString();
    QTest::newRow("update without where") << u"UPDATE users SET a = 1"_s << update;
    QTest::newRow("update with where") << u"UPDATE users SET a = 1 WHERE id = 2"_s << QString();
    QTest::newRow("a where elsewhere counts")
        << u"DELETE FROM a; SELECT * FROM b WHERE x = 1"_s << QString();
    QTest::newRow("insert") << u"INSERT INTO t VALUES (1)"_s << QString();
    QTest::newRow("select") << u"SELECT * FROM users LIMIT 5"_s << QString();
}

void TstQuerySafety::destructiveGuard()
{
    QFETCH(QString, query);
    QFETCH(QString, reason);
    const DestructiveQueryCheck check = DestructiveGuard::check(query);
    QCOMPARE(check.isDestructive, !reason.isEmpty());
    QCOMPARE(check.reason.value_or(QString()), reason);
    QCOMPARE(check.query, query);
}

QTEST_GUILESS_MAIN(TstQuerySafety)
#include "tst_querysafety.moc"
