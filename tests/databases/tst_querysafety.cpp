// SPDX-License-Identifier: GPL-3.0-or-later
// Which queries run without confirmation, read as each engine reads them, and how loudly a
// confirmation warns.
#include "databases/browser/destructiveguard.h"
#include "databases/browser/readonlycheck.h"
#include "databases/browser/sqllexer.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;
constexpr auto sqlite = DatabaseEngineType::sqlite;

// A query and whether MySQL, PostgreSQL and SQLite may run it unconfirmed.
void addQuery(const char *name, const QString &query, bool onMySql, bool onPostgres, bool onSqlite)
{
    // The cells go in by position, so a _data slot that uses this helper must first add its
    // columns in the same order: query, MySQL, PostgreSQL, SQLite.
    QTest::newRow(name) << query << onMySql << onPostgres << onSqlite;
}

} // namespace

// The first tests cover the reading of SQL text, stripping and splitting, on which the verdicts of
// isReadOnlyQuery rest; a true verdict means that the query runs unconfirmed. The last test covers
// the wording of the warning. That guard is given no engine and goes by the raw text, so the two
// can differ: SELECT 'DROP TABLE x' is read-only and still gets the drop warning.
class TstQuerySafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stripSQLComments_data();
    void stripSQLComments();
    void statements_data();
    void statements();
    void isReadOnlyQuery_data();
    void isReadOnlyQuery();
    void hostileTextsNeedConfirmation_data();
    void hostileTextsNeedConfirmation();
    void postgresNamesAreReadAsTheServerDecodesThem_data();
    void postgresNamesAreReadAsTheServerDecodesThem();
    void destructiveGuard_data();
    void destructiveGuard();
};

// Stripping removes comments and empties string literals down to their quotes, while quoted names
// keep their text. Words inside a literal thus cannot be mistaken for keywords later.
void TstQuerySafety::stripSQLComments_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    for (const DatabaseEngineType engine : {mysql, postgres, sqlite}) {
        // The bytes need a variable of their own, because constData() points into them and is used
        // by the addRow calls that follow.
        const QByteArray name = DatabaseEngines::name(engine).toUtf8();
        QTest::addRow("%s: block comment leaves no space", name.constData())
            << engine << u"SELECT/**/1"_s << u"SELECT1"_s;
        QTest::addRow("%s: unterminated block comment drops the rest", name.constData())
            << engine << u"SELECT 1 /* note"_s << u"SELECT 1 "_s;
        // An open literal is closed in the result, so the output has balanced quotes even when the
        // input does not.
        QTest::addRow("%s: unterminated literal drops the rest", name.constData())
            << engine << u"SELECT 'abc"_s << u"SELECT ''"_s;
        QTest::addRow("%s: comment markers inside literals stay literal", name.constData())
            << engine << u"SELECT '--', '/*' FROM t"_s << u"SELECT '', '' FROM t"_s;
    }
    // A line comment ends at a line feed only (PostgreSQL: or a carriage return), never at the
    // other line breaks of Unicode.
    QTest::newRow("MySQL: line comments")
        << mysql << u"A -- x\r\nB # y\u2028\u0085\vC\nD"_s << u"A \nB \nD"_s;
    // The carriage return ends the first comment and stays in the text. The hash is an operator
    // here, so "B # y" survives, and the second comment runs past U+2028 and the form feed up to
    // the line feed.
    QTest::newRow("PostgreSQL: line comments")
        << postgres << u"A -- x\rB # y -- \u2028\fC\nD"_s << u"A \rB # y \nD"_s;
    // "--1" is two minus signs and a number, while the tab after the second "--" counts as a blank
    // and starts a comment.
    QTest::newRow("MySQL: \"--\" needs a blank after it")
        << mysql << u"SELECT 1 --1, 2 --\t3"_s << u"SELECT 1 --1, 2 "_s;
    QTest::newRow("PostgreSQL: \"--\" anywhere") << postgres << u"SELECT 1 --1"_s << u"SELECT 1 "_s;
    // A double-quoted MySQL text is data and is emptied. The backticked name is kept, its doubled
    // backtick included, so a keyword used as a name can still be seen.
    QTest::newRow("MySQL: double quotes are a string, backticks a name")
        << mysql << u"SELECT 'a;b', \"c\"\"d\", `e``f`"_s << u"SELECT '', \"\", `e``f`"_s;
    QTest::newRow("PostgreSQL: double quotes are a name")
        << postgres << u"SELECT 'it''s', \"c\"\"d\""_s << u"SELECT '', \"c\"\"d\""_s;
    // The SQL literal is '\''. The backslash takes the second quote as content and the third one
    // closes it, so ", 1" is code again.
    QTest::newRow("MySQL: backslash escapes") << mysql << u"SELECT '\\'', 1"_s << u"SELECT '', 1"_s;
    // The E prefix disappears with its literal. In the dollar quote neither the apostrophe nor $x$
    // ends the body; only the same tag $t$ does.
    QTest::newRow("PostgreSQL: escape strings and dollar quotes")
        << postgres << u"SELECT E'\\'', $t$ a ' $x$ $t$, 1"_s << u"SELECT '', '', 1"_s;
    // Depth is counted, so the first end mark closes only the inner comment. The blanks on both
    // sides remain, which gives two of them.
    QTest::newRow("PostgreSQL: nested block comments")
        << postgres << u"A /* x /* y */ z */ B"_s << u"A  B"_s;
    QTest::newRow("MySQL: block comments do not nest")
        << mysql << u"A /* x /* y */ z */ B"_s << u"A  z */ B"_s;
    // Inside brackets the semicolon and the apostrophe are part of the name, so no literal opens
    // and the comment behind is still found.
    QTest::newRow("SQLite: bracketed names")
        << sqlite << u"SELECT [a;'b] -- c"_s << u"SELECT [a;'b] "_s;
}

void TstQuerySafety::stripSQLComments()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, text);
    QTEST(ReadOnlyCheck::stripSQLComments(text, engine), "expected");
}

// Splitting returns the original text of each statement, trimmed but not stripped: literals stay
// filled and comments behind the first word stay in place.
void TstQuerySafety::statements_data()
{
    QTest::addColumn<DatabaseEngineType>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("statements");

    QTest::newRow("empty pieces dropped")
        << mysql << u" SELECT 1 ;; \n SELECT 2;"_s << QStringList {u"SELECT 1"_s, u"SELECT 2"_s};
    QTest::newRow("only a semicolon") << postgres << u" ; "_s << QStringList();
    // The leading comment is dropped, since the statement starts at SELECT. The one at its end
    // stays, because the semicolon that splits comes only on the next line.
    QTest::newRow("literals, names and comments keep their semicolons")
        << mysql << u"/* a; */ SELECT 'b;', `c;` -- d;\n; SELECT 2 # e;"_s
        << QStringList {u"SELECT 'b;', `c;` -- d;"_s, u"SELECT 2 # e;"_s};
    QTest::newRow("a dollar-quoted body is one statement")
        << postgres << u"SELECT $f$ a; b $f$; SELECT 2"_s
        << QStringList {u"SELECT $f$ a; b $f$"_s, u"SELECT 2"_s};
    // The open literal reaches to the end of the text, so the semicolon in it does not split.
    QTest::newRow("an open literal belongs to its statement")
        << postgres << u"SELECT 1; 'open; still"_s
        << QStringList {u"SELECT 1"_s, u"'open; still"_s};
}

void TstQuerySafety::statements()
{
    QFETCH(DatabaseEngineType, engine);
    QFETCH(QString, text);
    // dialects() gives a list for an engine, and these rows check the reading by its first entry
    // only.
    QTEST(SqlLexer::statements(text, SqlLexer::dialects(engine).constFirst()), "statements");
}

void TstQuerySafety::isReadOnlyQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("onMySql");
    QTest::addColumn<bool>("onPostgres");
    QTest::addColumn<bool>("onSqlite");

    addQuery("lower case select", u"select * from users"_s, true, true, true);
    addQuery("surrounding white space", u"  SELECT 1  "_s, true, true, true);
    addQuery("two selects", u"SELECT 1; SELECT 2"_s, true, true, true);
    // One statement that is not read-only decides for the whole text, wherever it stands.
    addQuery("select then delete", u"SELECT 1; DELETE FROM t"_s, false, false, false);
    addQuery("keyword inside a literal", u"SELECT 'DROP TABLE x'"_s, true, true, true);
    addQuery("keyword in a line comment", u"SELECT * FROM logs -- DELETE later"_s, true, true,
             true);
    addQuery("keyword in a block comment", u"SELECT * /* DELETE */ FROM logs"_s, true, true, true);
    addQuery("semicolon inside a literal", u"SELECT 'a;b'"_s, true, true, true);
    // Keywords count as whole words only: updated_at contains "update" but is one identifier.
    addQuery("keyword inside an identifier", u"SELECT updated_at FROM t"_s, true, true, true);
    // The text starts like a read but takes row locks; the word UPDATE is enough to ask.
    addQuery("for update", u"SELECT * FROM t FOR UPDATE"_s, false, false, false);
    // A quoted name that reads as a keyword still asks.
    addQuery("keyword as a backticked name", u"SELECT `delete` FROM t"_s, false, false, false);
    // The opening words are accepted for all three engines, also where an engine has no such
    // statement. SQLite knows no SHOW and will simply report an error.
    addQuery("show", u"SHOW TABLES"_s, true, true, true);
    addQuery("describe", u"DESCRIBE users"_s, true, true, true);
    addQuery("desc", u"DESC users"_s, true, true, true);
    addQuery("desc with a tab", u"DESC\tusers"_s, true, true, true);
    // A blank or a tab may follow DESC, a line break may not. The strict side is chosen: the query
    // is only asked about, not refused.
    addQuery("desc with a line break", u"DESC\nusers"_s, false, false, false);
    addQuery("explain", u"EXPLAIN SELECT 1"_s, true, true, true);
    addQuery("with", u"WITH x AS (SELECT 1) SELECT * FROM x"_s, true, true, true);
    // WITH is an accepted opening, but PostgreSQL lets a common table expression change data, so
    // the words behind it have to be checked as well.
    addQuery("with delete", u"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"_s, false,
             false, false);
    addQuery("pragma read", u"PRAGMA table_info(t)"_s, true, true, true);
    // The word DELETE makes this ask, not the assignment.
    addQuery("pragma write keyword", u"PRAGMA journal_mode=DELETE"_s, false, false, false);
    addQuery("pragma assignment passes the text check", u"PRAGMA user_version = 5"_s, true, true,
             true);
    addQuery("set", u"SET NAMES utf8mb4"_s, false, false, false);
    addQuery("begin", u"BEGIN"_s, false, false, false);
    addQuery("vacuum", u"VACUUM"_s, false, false, false);
    addQuery("create", u"CREATE TABLE t (a int)"_s, false, false, false);
    addQuery("insert", u"INSERT INTO t VALUES (1)"_s, false, false, false);
    // After stripping, nothing is left to judge. An empty list of statements must give false,
    // although "no statement writes" would hold for it.
    addQuery("only a comment", u"-- nothing"_s, false, false, false);
    addQuery("only a semicolon", u";"_s, false, false, false);
    addQuery("empty", u"   "_s, false, false, false);
    addQuery("unterminated comment", u"/* SELECT"_s, false, false, false);
    // The open comment hides only what follows it; the SELECT before it is complete and decides.
    addQuery("select with unterminated comment", u"SELECT 1 /* note"_s, true, true, true);
    addQuery("a backslash in a literal", u"SELECT 'C:\\\\dir'"_s, true, true, true);
    // A dollar sign within a word continues the identifier. Taken as the start of a quote, it
    // could hide the rest of the text.
    addQuery("dollar inside an identifier is no quote", u"SELECT a$b FROM t"_s, true, true, true);
    addQuery("tagged dollar quoting", u"SELECT $x$ a $x$"_s, true, true, true);
    addQuery("quotes of every engine in one query",
             u"SELECT 'it''s', \"co\"\"l\", `x` FROM t WHERE a = '--' AND b = '#'"_s, true, true,
             true);
    // PostgreSQL is expected to end the number at the first letter, which leaves delete as a word
    // of its own. For the other two, 1delete is one word.
    addQuery("a keyword behind a number", u"SELECT 1delete FROM t"_s, true, false, true);
}

// The same text is judged once per engine. A failing QTEST leaves the function, so a wrong MySQL
// verdict keeps the other two from being checked in that run.
void TstQuerySafety::isReadOnlyQuery()
{
    QFETCH(QString, query);
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, mysql), "onMySql");
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, postgres), "onPostgres");
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, sqlite), "onSqlite");
}

// Each text is built so that a second statement is visible under one set of quoting or comment
// rules and hidden under another. The three flags tell which engine sees it.
void TstQuerySafety::hostileTextsNeedConfirmation_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("onMySql");
    QTest::addColumn<bool>("onPostgres");
    QTest::addColumn<bool>("onSqlite");

    // Where an engine reads the text as one harmless statement, it may run: the check follows
    // the engine's reading, not the most suspicious one.
    addQuery("minus minus one is no comment in MySQL", u"SELECT 1 --1; DELETE FROM t"_s, false,
             true, true);
    addQuery("a hash in a backticked name", u"SELECT 1 AS `#`; DELETE FROM t"_s, false, false,
             false);
    // MySQL and SQLite close the name at the second backtick and see the DELETE. In PostgreSQL a
    // backtick quotes nothing, so the apostrophe opens a literal that swallows everything up to
    // the last apostrophe.
    addQuery("a quote in a backticked name", u"SELECT `'`; DELETE FROM t; SELECT '`"_s, false, true,
             false);
    // The comment must run on to the line feed, which leaves the DELETE as code. If one of these
    // characters ended it, the apostrophe after it would open a literal and hide the DELETE.
    for (const auto &[name, lineBreak] :
         {std::pair {"vertical tab", u"\v"_s}, std::pair {"form feed", u"\f"_s},
          std::pair {"next line", u"\u0085"_s}, std::pair {"line separator", u"\u2028"_s}}) {
        QTest::addRow("a comment does not end at a %s", name)
            << u"SELECT 1 -- "_s + lineBreak + u"'\n; DELETE FROM t; -- '"_s << false << false
            << false;
    }
    // Only MySQL starts a comment at the hash and so sees nothing but SELECT 1. The other two read
    // on and meet the DELETE.
    addQuery("hash is an operator in PostgreSQL", u"SELECT 1 # 2; DELETE FROM t"_s, true, false,
             false);
    addQuery("the session switched to read-write",
             u"SELECT 1 --1; SET SESSION TRANSACTION READ WRITE; DELETE FROM t"_s, false, true,
             true);
    // For PostgreSQL and SQLite the COMMIT is real. It would end a surrounding read-only
    // transaction, so such a transaction cannot stand in for this check.
    addQuery("the transaction ended and a writing one begun",
             u"SELECT 1 # x; COMMIT; BEGIN READ WRITE; UPDATE t SET a = 1; COMMIT"_s, true, false,
             false);
    // With backslash escapes the literal closes at the third quote and the DELETE is code. Without
    // them the two quotes in a row are one doubled quote and the literal runs to the end, as in
    // SQLite. PostgreSQL has both readings, depending on standard_conforming_strings, so it must
    // ask.
    addQuery("a backslash-escaped quote", u"SELECT '\\'' ; DELETE FROM t; -- '"_s, false, false,
             true);
    // MySQL's usual reading keeps all of this in one string, but its SQL modes can switch off
    // backslash escapes or turn double quotes into name quotes. The DELETE is then code, so the
    // row expects a question.
    addQuery("a backslash in a double-quoted text", u"SELECT \"\\\" ; DELETE FROM t; -- \""_s,
             false, false, false);
    addQuery("an escape string", u"SELECT E'\\'' ; DELETE FROM t; -- '"_s, false, false, true);
    // In PostgreSQL the dollar quote holds just the apostrophe, and the DELETE follows as code.
    // Elsewhere that apostrophe opens a literal that ends at the last character.
    addQuery("a dollar quote", u"SELECT $$'$$; DELETE FROM t; --'"_s, true, false, true);
    // The reverse case: only PostgreSQL sees a quoted body, while the others find a semicolon and
    // a DELETE.
    addQuery("a dollar-quoted delete", u"SELECT $a$ ; DELETE FROM t $a$"_s, false, true, false);
    // PostgreSQL counts two levels and closes the comment at the second end mark, before the
    // DELETE. The others close it at the first, and the apostrophe behind it opens a literal over
    // the rest.
    addQuery("nested comments", u"SELECT 1 /* /* */ ' */ ; DELETE FROM t; -- '"_s, true, false,
             true);
    // MySQL executes what stands in a comment that opens with an exclamation mark, so it must not
    // be dropped like an ordinary one.
    addQuery("an executable comment", u"SELECT 1; /*!DROP TABLE t*/"_s, false, true, true);
    addQuery("a MariaDB executable comment", u"SELECT 1 /*M!, SLEEP(9) */"_s, false, true, true);
    addQuery("an optimizer hint", u"SELECT /*+ BKA(t) */ * FROM t"_s, false, true, true);
    // The statement is a SELECT but writes a file on the server, so its first word is not enough.
    addQuery("into outfile", u"SELECT * FROM t INTO OUTFILE '/tmp/x'"_s, false, true, true);
    // With the comment gone, INTO and DUMPFILE would touch. The pair must be recognized all the
    // same.
    addQuery("into dumpfile behind a comment", u"SELECT 1 INTO/**/DUMPFILE '/tmp/x'"_s, false, true,
             true);
    addQuery("copy to a program", u"COPY (SELECT 1) TO PROGRAM 'id'"_s, false, false, false);
    addQuery("copy behind a select", u"SELECT 1; COPY (SELECT 1) TO PROGRAM 'id'"_s, false, false,
             false);
    // Calls that act outside the transaction, however the name is written.
    for (const char *call :
         {"LOAD_FILE('/etc/hostname')", "load_file ('/etc/hostname')", "GET_LOCK('a', 0)",
          "RELEASE_ALL_LOCKS()", "SLEEP(1)", "`sleep`(1)", "BENCHMARK(9, 1)", "NEXTVAL(s)",
          "NEXT VALUE FOR s", "SETVAL(s, 9)", "MASTER_POS_WAIT('f', 4)"}) {
        // NEXTVAL( and SETVAL( are functions in PostgreSQL as well, so the two calls containing
        // "VAL(" must ask there too. "NEXT VALUE FOR s" does not contain that text and keeps its
        // true.
        QTest::addRow("MySQL: %s", call) << u"SELECT "_s + QString::fromLatin1(call) << false
                                         << !QByteArray(call).contains("VAL(") << true;
    }
    // The list mixes plain, double-quoted, schema-qualified and upper-case names, because each
    // form reaches the same function on the server.
    for (const char *call : {"lo_import('/etc/hostname')",
                             "\"lo_import\"('/etc/hostname')",
                             "pg_catalog.lo_export(1, '/tmp/x')",
                             "pg_read_file('/etc/hostname')",
                             "pg_read_binary_file('/etc/hostname')",
                             "pg_ls_dir('.')",
                             "pg_ls_waldir()",
                             "pg_stat_file('/etc/hostname')",
                             "dblink_exec('', '')",
                             "DBLINK('', '')",
                             "pg_terminate_backend(1)",
                             "pg_cancel_backend(1)",
                             "pg_reload_conf()",
                             "set_config('a', 'b', false)",
                             "nextval('s')",
                             "setval('s', 9)",
                             "query_to_xml('SELECT 1', true, true, '')",
                             "pg_advisory_lock(1)",
                             "pg_try_advisory_lock(1)",
                             "pg_file_write('x', 'y', false)",
                             "pg_create_physical_replication_slot('x')",
                             "pg_switch_wal()",
                             "pg_stat_reset()"}) {
        const QString text = u"SELECT "_s + QString::fromLatin1(call);
        // The lower-case "val(" picks out nextval and setval, the two calls in this list that the
        // MySQL check knows as well. SQLite is expected to let all of them pass.
        const bool mysqlKnows = QByteArray(call).contains("val(");
        QTest::addRow("PostgreSQL: %s", call) << text << !mysqlKnows << false << true;
    }
    addQuery("a stored function that writes passes the text check", u"SELECT bump()"_s, true, true,
             true);
}

void TstQuerySafety::hostileTextsNeedConfirmation()
{
    QFETCH(QString, query);
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, mysql), "onMySql");
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, postgres), "onPostgres");
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, sqlite), "onSqlite");
}

// PostgreSQL allows a name to be written as U&"..." with characters given by their hex codes. The
// check has to compare the decoded name: \0063 is "c", so the first row calls dblink_exec. Raw
// string literals keep the backslashes as the server would get them.
void TstQuerySafety::postgresNamesAreReadAsTheServerDecodesThem_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("readOnly");

    // Names spelled with U&"..." escapes, and SQL held in a string that a function runs.
    QTest::newRow("dblink_exec with an escape")
        << uR"(SELECT U&"dblink_exe\0063"('host=127.0.0.1 dbname=canary', 'DELETE FROM users WHERE id=3'))"_s
        << false;
    QTest::newRow("dblink with an escape, lower-case u")
        << uR"(SELECT * FROM u&"dblin\006B"('dbname=canary', 'INSERT INTO users DEFAULT VALUES RETURNING id') AS t(id int))"_s
        << false;
    // The inner call stands in a literal, and words in literals are not searched. The outer name
    // ts_stat, whose argument is run as SQL, therefore has to be enough to ask.
    QTest::newRow("dblink_exec inside ts_stat")
        << uR"(SELECT * FROM ts_stat('SELECT to_tsvector(dblink_exec(''dbname=canary'', ''DELETE FROM users WHERE id=2''))'))"_s
        << false;
    QTest::newRow("ts_rewrite runs its second argument")
        << uR"(SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, ''b''::tsquery'))"_s
        << false;
    QTest::newRow("crosstab runs its argument")
        << uR"(SELECT * FROM crosstab('SELECT 1, 2, 3') AS t(a int, b int))"_s << false;
    // In each call the last letter of the name is escaped, for example \0074 for "t". A search of
    // the raw text would find only "lo_expor" and miss the function.
    for (const char *call :
         {R"(U&"lo_expor\0074"(1, '/tmp/x'))", R"(U&"pg_terminate_backen\0064"(1))",
          R"(U&"pg_advisory_loc\006B"(42))", R"(U&"pg_read_fil\0065"('/etc/hostname'))",
          R"(U&"pg_ls_di\0072"('.'))", R"(U&"pg_reload_con\0066"())",
          R"(U&"pg_rotate_logfil\0065"())", R"(U&"pg_switch_wa\006C"())",
          R"(U&"pg_stat_rese\0074"())", R"(U&"set_confi\0067"('role', 'none', true))",
          R"(U&"ts_sta\0074"('SELECT 1'))"}) {
        // The call is passed as an argument, not as the format itself, so a percent sign in it
        // could do no harm.
        QTest::addRow("%s", call) << u"SELECT "_s + QString::fromLatin1(call) << false;
    }
    // The longer form is a plus sign and six digits; 000065 is "e" again.
    QTest::newRow("six-digit escape")
        << uR"(SELECT U&"pg_read_fil\+000065"('/etc/hostname'))"_s << false;
    // UESCAPE, in any case, may follow the name after comments and line breaks, and it replaces
    // the backslash by "!". The line break inside this raw string matters: it ends the comment "--
    // b".
    QTest::newRow("an escape character of its own, behind comments")
        << uR"(SELECT U&"pg_read_fil!0065" /* a */ uescape -- b
'!' ('/etc/hostname'))"_s
        << false;
    QTest::newRow("a keyword behind an escape") << uR"(SELECT U&"\0064elete" FROM t)"_s << false;
    // The doubled quote stands for one quote character in the name and does not close it. The name
    // decodes to a quote followed by delete, in which the keyword is still a word.
    QTest::newRow("a quote doubled before the escapes are read")
        << uR"(SELECT U&"""\0064elete" FROM t)"_s << false;
    // What decodes to a harmless name stays read-only.
    QTest::newRow("a harmless escaped name") << uR"(SELECT U&"n\0061me" FROM t)"_s << true;
    // The two halves form one character outside the 16-bit range, so they must be joined before
    // the name is judged.
    QTest::newRow("a surrogate pair") << uR"(SELECT U&"\D83D\DE00" FROM t)"_s << true;
    // The doubled backslash is one literal backslash, and 0064 after it is plain text. Decoding
    // from the second backslash would wrongly produce delete.
    QTest::newRow("an escaped escape character is no escape")
        << uR"(SELECT U&"\\0064elete" FROM t)"_s << true;
    // The first name decodes with "!" to "ad". The second has no UESCAPE, so the backslash applies
    // again and \0064rop becomes drop.
    QTest::newRow("UESCAPE applies only to its own name")
        << uR"(SELECT U&"a!0064" UESCAPE '!', U&"\0064rop" FROM t)"_s << false;
    QTest::newRow("a U&'' string is no name") << uR"(SELECT U&'\0064elete' FROM t)"_s << true;
    // Here xU is a name, "&" an operator and the quoted part an ordinary name in which the
    // backslash has no meaning.
    QTest::newRow("U& inside a longer word is no escape")
        << uR"(SELECT xU&"\0064elete" FROM t)"_s << true;
    // Escapes the server reads in a way not followed here, or refuses: the text is refused.
    QTest::newRow("an escape string as escape character")
        << uR"(SELECT U&"pg_read_fil!0065" UESCAPE E'!'('/etc/hostname'))"_s << false;
    QTest::newRow("a dollar quote as escape character")
        << uR"(SELECT U&"pg_read_fil!0065" UESCAPE $$!$$('/etc/hostname'))"_s << false;
    // A hex digit could not be told from the digits of an escape, and PostgreSQL refuses it. The
    // query must ask even though "x" contains no escape.
    QTest::newRow("a hex digit as escape character")
        << uR"(SELECT U&"x" UESCAPE 'a' FROM t)"_s << false;
    // A plain escape needs four hex digits. With two, there is no name that could be judged.
    QTest::newRow("a short escape") << uR"(SELECT U&"\00" FROM t)"_s << false;
    QTest::newRow("a lone surrogate") << uR"(SELECT U&"\D83D" FROM t)"_s << false;
}

void TstQuerySafety::postgresNamesAreReadAsTheServerDecodesThem()
{
    QFETCH(QString, query);
    QTEST(ReadOnlyCheck::isReadOnlyQuery(query, postgres), "readOnly");
}

// An empty reason means that no warning is expected. Only the query is given, as the guard does
// not ask for an engine.
void TstQuerySafety::destructiveGuard_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("reason");

    // The sentences are compared letter by letter, so a change of wording in the guard has to be
    // repeated here.
    const QString drop = u"Query will drop database/table structures permanently."_s;
    const QString truncate = u"Query will empty all rows from target table."_s;
    const QString remove = u"DELETE query contains no WHERE clause; all rows will be removed!"_s;
    const QString update = u"UPDATE query contains no WHERE clause; all rows will be mutated!"_s;
    QTest::newRow("drop table, lower case") << u"drop table users"_s << drop;
    QTest::newRow("drop database") << u"DROP DATABASE shop"_s << drop;
    // The guard looks at the raw text, literals included. It can warn too often here, which costs
    // no more than a louder question.
    QTest::newRow("drop inside a literal") << u"SELECT 'DROP TABLE x'"_s << drop;
    // The phrase is matched with one blank between its words, so this text gets no reason.
    QTest::newRow("two spaces") << u"DROP  TABLE users"_s << QString();
    QTest::newRow("drop view") << u"DROP VIEW v"_s << QString();
    QTest::newRow("truncate") << u"TRUNCATE users"_s << truncate;
    QTest::newRow("truncate table") << u"  truncate table users  "_s << truncate;
    QTest::newRow("delete without where") << u"DELETE FROM users"_s << remove;
    QTest::newRow("delete with where") << u"DELETE FROM users WHERE id = 1"_s << QString();
    QTest::newRow("update without where") << u"UPDATE users SET a = 1"_s << update;
    QTest::newRow("update with where") << u"UPDATE users SET a = 1 WHERE id = 2"_s << QString();
    // WHERE is looked for in the text as a whole, not in each statement, so the one in the SELECT
    // counts for the DELETE.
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
    // The flag and the reason must agree: a reason is expected exactly when the query counts as
    // destructive.
    QCOMPARE(check.isDestructive, !reason.isEmpty());
    // value_or turns a missing reason into an empty string, the form in which the table writes "no
    // reason".
    QCOMPARE(check.reason.value_or(QString()), reason);
    // The query comes back unchanged, with the outer blanks of the truncate row, so what is
    // confirmed is the text that was entered.
    QCOMPARE(check.query, query);
}

QTEST_GUILESS_MAIN(TstQuerySafety)
#include "tst_querysafety.moc"
