// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/calvorayamlconfig.h"

#include "testenvironment.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Feeds YAML text to the parser and compares the resulting record as one JSON byte string, so an
// unexpected extra field fails a row just as a wrong value does. The parse rows fix the reading
// rules, the load rows fix which of two file names in a folder is used, and the round trip sends a
// record through toJson() and back. A slot ending in _data fills the table that its namesake then
// fetches row by row.
QByteArray compact(const QJsonObject &object)
{
    // Compact output has no spaces or line breaks, so expected values can be compared byte for
    // byte.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TstCalvoraYamlConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void parseNeverFails();
    void load_data();
    void load();
    void jsonRoundTrip();
};

// Values must be streamed in the order and with the exact types of the addColumn calls; QTest
// asserts on a mismatch.
void TstCalvoraYamlConfig::parse_data()
{
    QTest::addColumn<QString>("text");
    // The parsed record as compact JSON with sorted keys: absent fields are left out.
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("full file")
        << u"php: \"8.3\"\nnode: \"20.11.0\"\nsecured: true\nxdebug: false\n"
           "services:\n  - mysql\n  - redis\naliases:\n  - api.blog.test\n"
           "  - admin.blog.test\nenvironment:\n  APP_ENV: local\n"
           "  QUEUE_CONNECTION: redis\n"_s
        << QByteArray(R"({"aliases":["api.blog.test","admin.blog.test"],)"
                      R"("environment":{"APP_ENV":"local","QUEUE_CONNECTION":"redis"},)"
                      R"("node":"20.11.0","php":"8.3","secured":true,)"
                      R"("services":["mysql","redis"],"xdebug":false})");
    QTest::newRow("comments after values")
        << u"php: 8.4 # Primary PHP runtime\nsecured: yes # Force SSL\n"_s
        << QByteArray(R"({"php":"8.4","secured":true})");
    // Standard YAML would read 8.4#note as one value; here the # cuts it to 8.4 without a blank
    // before it.
    QTest::newRow("comment without a blank")
        << u"php: 8.4#note"_s << QByteArray(R"({"php":"8.4"})");
    // The unpaired apostrophe in "it's" is enough to keep the # and what follows as text.
    QTest::newRow("apostrophe keeps the comment")
        << u"server: it's here # note"_s << QByteArray(R"({"server":"it's here # note"})");
    QTest::newRow("hash inside quotes")
        << u"server: \"a # b\""_s << QByteArray(R"({"server":"a # b"})");
    // Quoted "on" still counts as true, but the digit 1 is no boolean, so xdebug is absent. For
    // php, true is plain text.
    QTest::newRow("booleans from text and digits")
        << u"secured: \"on\"\nxdebug: 1\nphp: true"_s
        << QByteArray(R"({"php":"true","secured":true})");
    // A null erases the value read before it instead of being skipped, so 8.2 and 20 are both
    // gone.
    QTest::newRow("null and tilde clear php")
        << u"php: 8.2\nphp: null\nnode: 20\nnode: ~"_s << QByteArray("{}");
    QTest::newRow("later inline value wins")
        << u"php: 8.1\nphp: 8.2"_s << QByteArray(R"({"php":"8.2"})");
    // The list under the second php neither replaces nor clears 8.1.
    QTest::newRow("php block is dropped")
        << u"php: 8.1\nphp:\n  - 8.4\n"_s << QByteArray(R"({"php":"8.1"})");
    QTest::newRow("flush services list")
        << u"services:\n- mysql\n- redis"_s << QByteArray(R"({"services":["mysql","redis"]})");
    // Indentation decides: the indented aliases of the full file stay aliases, while items at
    // column 0 land in services.
    QTest::newRow("flush aliases list goes to services")
        << u"aliases:\n- a.test\n- b.test"_s << QByteArray(R"({"services":["a.test","b.test"]})");
    // "- early" precedes any key; the empty services block then replaces the list with nothing.
    QTest::newRow("empty services block discards earlier items")
        << u"- early\nservices:\nphp: 8.3"_s << QByteArray(R"({"php":"8.3"})");
    QTest::newRow("services block of keys")
        << u"services:\n  mysql: 8\n"_s << QByteArray(R"({"services":["mysql"]})");
    // Key names are case-sensitive, so Php is an environment entry. Capitals sort before small
    // letters, which puts aliases last.
    QTest::newRow("inline aliases become an environment entry")
        << u"aliases: a.test\nAPP_DEBUG: true\nPhp: 8.1"_s
        << QByteArray(R"({"environment":{"APP_DEBUG":"true","Php":"8.1","aliases":"a.test"}})");
    QTest::newRow("inline null removes an environment entry")
        << u"FOO: bar\nFOO: null"_s << QByteArray("{}");
    // EARLY is collected first and lost when the block replaces the map; LATE comes after it and
    // is added.
    QTest::newRow("environment block replaces earlier keys, later keys join it")
        << u"EARLY: 1\nenvironment:\n  APP_ENV: local\nLATE: 2"_s
        << QByteArray(R"({"environment":{"APP_ENV":"local","LATE":"2"}})");
    // Inside the block null and ~ are ordinary text, unlike inline. Quotes are still removed, and
    // the second C wins.
    QTest::newRow("environment block keeps text as written")
        << u"environment:\n  A: null\n  B:\n  C: \"x\"\n  C: 'y'\n  D: ~"_s
        << QByteArray(R"({"environment":{"A":"null","B":"","C":"y","D":"~"}})");
    QTest::newRow("only the first colon splits")
        << u"server: http://a:8080/x"_s << QByteArray(R"({"server":"http://a:8080/x"})");
    QTest::newRow("nested block lines read as first level")
        << u"environment:\n  A: 1\n    B: 2\n"_s
        << QByteArray(R"({"environment":{"A":"1","B":"2"}})");
    QTest::newRow("quoted key stays quoted")
        << u"\"php\": 8.1"_s << QByteArray(R"({"environment":{"\"php\"":"8.1"}})");
    QTest::newRow("bracketed services ignored")
        << u"services: [mysql, redis]"_s << QByteArray("{}");
    // A carriage return left on the line would make the values "8.3\r" and "no\r".
    QTest::newRow("CR LF and tabs")
        << u"php:\t8.3\r\nsecured:\tno\r\n"_s << QByteArray(R"({"php":"8.3","secured":false})");
    QTest::newRow("comments and blank lines only") << u"# a\n\n   # b\n\t\n"_s << QByteArray("{}");
    QTest::newRow("line without colon skipped")
        << u"hello\nphp: 8.0"_s << QByteArray(R"({"php":"8.0"})");
}

void TstCalvoraYamlConfig::parse()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(compact(CalvoraYamlConfig::parse(text).toJson()), expected);
}

void TstCalvoraYamlConfig::parseNeverFails()
{
    // Odd shapes and binary noise come back as a record, not as a crash.
    const QStringList texts {u":"_s,
                             u"- "_s,
                             u"-"_s,
                             u"\"'\"'#:"_s,
                             u"a:\n b:\n  c:\n   - "_s,
                             QString::fromLatin1(TestFiles::randomBytes(4096))};
    // The result is dropped: returning at all is the check. Latin-1 maps each of the 4096 random
    // bytes to one character, so control characters reach the parser too.
    for (const QString &text : texts)
        CalvoraYamlConfig::parse(text);
}

void TstCalvoraYamlConfig::load_data()
{
    QTest::addColumn<QByteArray>("calvora"); // null: no such file
    QTest::addColumn<QByteArray>("fallback");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("php");

    QTest::newRow("both: calvora.yml wins")
        << QByteArray("php: 8.3") << QByteArray("php: 7.4") << true << u"8.3"_s;
    QTest::newRow("only dozu.yml") << QByteArray() << QByteArray("php: 7.4") << true << u"7.4"_s;
    // The bytes FF and FE never occur in UTF-8. The unreadable first file ends the search: 7.4
    // from dozu.yml is not used instead.
    QTest::newRow("calvora.yml not UTF-8")
        << QByteArray("php: \xff\xfe") << QByteArray("php: 7.4") << false << QString();
    QTest::newRow("neither") << QByteArray() << QByteArray() << false << QString();
}

void TstCalvoraYamlConfig::load()
{
    QFETCH(QByteArray, calvora);
    QFETCH(QByteArray, fallback);
    QFETCH(bool, found);
    QFETCH(QString, php);
    QTemporaryDir dir;
    // Null means no file is written, which differs from writing an empty one.
    if (!calvora.isNull())
        QVERIFY(TestFiles::write(dir.filePath(u"calvora.yml"_s), calvora));
    if (!fallback.isNull())
        QVERIFY(TestFiles::write(dir.filePath(u"dozu.yml"_s), fallback));
    const std::optional<CalvoraYamlConfig> config = CalvoraYamlConfig::load(dir.path());
    QCOMPARE(config.has_value(), found);
    if (config)
        QCOMPARE(config->php.value_or(QString()), php);
}

void TstCalvoraYamlConfig::jsonRoundTrip()
{
    // node and aliases stay unset, so absent fields make the round trip as well.
    const CalvoraYamlConfig config = CalvoraYamlConfig::parse(
        u"php: 8.3\nxdebug: on\nservices:\n  - redis\nenvironment:\n  A: b\n"_s);
    QCOMPARE(CalvoraYamlConfig::fromJson(config.toJson()), config);
    QCOMPARE(CalvoraYamlConfig::fromJson({}), CalvoraYamlConfig {});
    // The text "yes" means true in YAML, but in JSON a field of the wrong type rejects the whole
    // object.
    QVERIFY(!CalvoraYamlConfig::fromJson({{u"secured"_s, u"yes"_s}}));
}

QTEST_GUILESS_MAIN(TstCalvoraYamlConfig)
#include "tst_calvorayamlconfig.moc"
