// SPDX-License-Identifier: GPL-3.0-or-later
// What a Tinker run sends to PHP and how its output is read back, without running PHP.
#include "testenvironment.h"
#include "tools/tinkermanager.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Gives every row a fresh id, so that rows with equal cells remain distinct items.
TableRowItem row(const QHash<QString, QString> &values)
{
    return {QUuid::createUuid(), values};
}

} // namespace

// Calls the static functions of TinkerManager directly, so no store, site or process is needed.
// They follow the path of a run: the code is prepared, put into a script, and the two output
// streams are turned into text and perhaps a table, which can then be sorted.
class TstTinkerScript : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixed so that nothing which reads the default locale can depend on the settings of the
    // machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void prepareCode_data();
    void prepareCode();
    void scriptTexts_data();
    void scriptTexts();
    void merging_data();
    void merging();
    void placesInTheCode_data();
    void placesInTheCode();
    void tableParsing_data();
    void tableParsing();
    void cellTexts();
    void comparison_data();
    void comparison();
    void sortIsStableAndTogglesDirection();
};

void TstTinkerScript::prepareCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("prepared");
    // Shared by two rows: the typed form and the bare expression must end up as exactly the same
    // statement.
    const QString userQuery = u"return \\App\\Models\\User::latest()->take(5)->get();"_s;
    QTest::newRow("default snippet as typed") << userQuery << userQuery;
    QTest::newRow("bare expression is wrapped")
        << u"\\App\\Models\\User::latest()->take(5)->get()"_s << userQuery;
    // Outer blanks go first, then the semicolon with the blank before it, leaving "1 + 1" to be
    // wrapped. Otherwise the result would hold two semicolons.
    QTest::newRow("trailing semicolon wrapped once") << u"  1 + 1 ;  \n"_s << u"return 1 + 1;"_s;
    // A single statement without its `;` is a syntax error in PHP.
    QTest::newRow("assignment gets its semicolon") << u"$x = 5"_s << u"$x = 5;"_s;
    QTest::newRow("assignment with semicolon keeps it")
        << u"$user_1=User::first();"_s << u"$user_1=User::first();"_s;
    // Differs from the assignment above by one equals sign: a comparison has a value to show, so
    // the search for an assignment must not stop at the first "=".
    QTest::newRow("comparison is wrapped") << u"$x == 5"_s << u"return $x == 5;"_s;
    // PHP keywords ignore case, so the prefix is recognised in capitals and kept as typed.
    QTest::newRow("prefix in capitals") << u"ECHO 'hi'"_s << u"ECHO 'hi';"_s;
    QTest::newRow("dump call") << u"dump($x)"_s << u"dump($x);"_s;
    QTest::newRow("return without semicolon") << u"return [1, 2] "_s << u"return [1, 2];"_s;
    QTest::newRow("closure returned") << u"return function () {}"_s << u"return function () {};"_s;
    // Starts with the letters of "return" but is a function call, so it still has to be wrapped.
    QTest::newRow("prefix needs its blank") << u"returned()"_s << u"return returned();"_s;
    // A semicolon in the middle means several statements. Such code is left as it stands, even
    // without a final semicolon.
    QTest::newRow("two statements stay") << u"$a = 1; return $a"_s << u"$a = 1; return $a"_s;
    // One line break is enough to leave the code alone, although this is a single expression.
    QTest::newRow("line break stays") << u"collect([1,\n2])"_s << u"collect([1,\n2])"_s;
    QTest::newRow("only blanks") << u" \n\t "_s << QString();
}

void TstTinkerScript::prepareCode()
{
    QFETCH(QString, code);
    QFETCH(QString, prepared);
    QCOMPARE(TinkerManager::prepareCode(code), prepared);
}

void TstTinkerScript::scriptTexts_data()
{
    QTest::addColumn<TinkerManager::Variant>("variant");
    QTest::addColumn<QString>("golden");
    QTest::newRow("laravel") << TinkerManager::Variant::laravel << u"tinker-laravel.php"_s;
    QTest::newRow("plain") << TinkerManager::Variant::plain << u"tinker-plain.php"_s;
}

void TstTinkerScript::scriptTexts()
{
    QFETCH(TinkerManager::Variant, variant);
    QFETCH(QString, golden);
    // A quote and a backslash in the folder must not end the PHP string early.
    const QString text
        = TinkerManager::scriptText(variant, u"/home/o'neil/sites\\blog"_s, u"cmV0dXJuIDE7"_s);
    // The whole script is compared with a stored file, so any change to its text needs the same
    // change in that file.
    const QByteArray expected = TestFiles::read(TestFiles::sourcePath(u"data/tools/"_s + golden));
    QCOMPARE(text, QString::fromUtf8(expected));
    // Counts line feeds plus one, as the last line has none after it: 39 line feeds make 40 lines.
    QCOMPARE(text.count(u'\n') + 1, variant == TinkerManager::Variant::laravel ? 40 : 25);
}

void TstTinkerScript::merging_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("table");

    // The marker on a line of its own announces that JSON follows; it is removed from the text
    // shown.
    const QString rows = u"CALVORA_JSON_DATA\n[{\"id\": 1}]"_s;
    // Line feeds are trimmed at both ends, but the blank after "hello" is kept.
    QTest::newRow("plain text") << u"\nhello \n\n"_s << QString() << 0 << u"hello "_s << false;
    // The text already starts with "Error:" once trimmed, so no second prefix is added. Status 1
    // adds no line either, because standard error has explained the failure.
    QTest::newRow("error line as it stands") << u"partial"_s << u" Error: boom in x:3 \n"_s << 1
                                             << u"partial\nError: boom in x:3"_s << false;
    QTest::newRow("other stderr gets the prefix")
        << QString() << u"PHP Warning: x"_s << 0 << u"Error: PHP Warning: x"_s << false;
    // With nothing on standard error, the status is the only sign of the failure and gets its own
    // line.
    QTest::newRow("status without stderr")
        << u"text"_s << QString() << 255 << u"text\nExecution Failed: PHP exited with status 255."_s
        << false;
    QTest::newRow("status alone") << QString() << QString() << 15
                                  << u"Execution Failed: PHP exited with status 15."_s << false;
    QTest::newRow("rows") << rows << QString() << 0 << u"[{\"id\": 1}]"_s << true;
    // The marker need not start a line: here it directly follows the echoed "hi", and a line feed
    // takes its place in the output.
    QTest::newRow("echo before rows")
        << u"hi"_s + rows << QString() << 0 << u"hi\n[{\"id\": 1}]"_s << true;
    // A notice on standard error is shown after the JSON, and the table survives it.
    QTest::newRow("stderr notice keeps the table")
        << rows << u"Deprecated: x"_s << 0 << u"[{\"id\": 1}]\nError: Deprecated: x"_s << true;
    QTest::newRow("single object")
        << u"CALVORA_JSON_DATA\n{\"id\": 1}"_s << QString() << 0 << u"{\"id\": 1}"_s << false;
    QTest::newRow("empty array") << u"CALVORA_JSON_DATA\n[]"_s << QString() << 0 << u"[]"_s
                                 << false;
    // Valid JSON and an array, but its elements have no keys to make columns of.
    QTest::newRow("array of scalars")
        << u"CALVORA_JSON_DATA\n[1, 2]"_s << QString() << 0 << u"[1, 2]"_s << false;
    // Only the first marker is removed. The second stays behind the JSON, which therefore no
    // longer parses, and the result is plain text without a table.
    QTest::newRow("marker inside the JSON")
        << u"CALVORA_JSON_DATA\n[{\"a\": \"x\"}]CALVORA_JSON_DATA\n"_s << QString() << 0
        << u"[{\"a\": \"x\"}]CALVORA_JSON_DATA"_s << false;
    // Without the line feed the marker is ordinary text that a snippet happened to print, so it
    // stays visible.
    QTest::newRow("marker without line feed")
        << u"CALVORA_JSON_DATA[1]"_s << QString() << 0 << u"CALVORA_JSON_DATA[1]"_s << false;
}

void TstTinkerScript::merging()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(bool, table);
    const TinkerManager::Result result = TinkerManager::processResult(out, err, status);
    QCOMPARE(result.output, output);
    QCOMPARE(result.hasTableData, table);
    // The flag and the rows have to agree: no rows without the flag, and no flag without rows.
    QCOMPARE(result.rows.isEmpty(), !table);
}

void TstTinkerScript::placesInTheCode_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("output");
    // The blank and the parentheses in the folder name would break a search that treats the path
    // as a pattern instead of literal text.
    const QString script = u"/run/user/0/calvora-tinker (1)/calvora_tinker_A1.php"_s;
    // The path and the "(24) : eval()'d code" behind it become "your code". The 3 after it is
    // kept, being the line within the snippet.
    QTest::newRow("the script's handler")
        << QString() << u"Error: boom in "_s + script + u"(24) : eval()'d code:3"_s
        << u"Error: boom in your code:3"_s;
    // Covers both forms in one text: the path with the eval part becomes "your code", the bare
    // path in the stack trace becomes "tinker". It arrives on standard output, so that stream is
    // rewritten too.
    QTest::newRow("a warning of PHP's own, with a stack trace")
        << u"PHP Warning:  Undefined variable $u in "_s + script
            + u"(24) : eval()'d code on line 1\nPHP   1. {main}() "_s + script + u":0"_s
        << QString()
        << u"PHP Warning:  Undefined variable $u in your code on line 1\nPHP   1. {main}() "
           "tinker:0"_s;
    QTest::newRow("another file stays") << QString() << u"Error: nope in /srv/app/vendor/x.php:12"_s
                                        << u"Error: nope in /srv/app/vendor/x.php:12"_s;
}

void TstTinkerScript::placesInTheCode()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, output);
    // Must equal the path in the data function, as this is the one looked for in the text.
    const QString script = u"/run/user/0/calvora-tinker (1)/calvora_tinker_A1.php"_s;
    QCOMPARE(TinkerManager::processResult(out, err, 0, script).output, output);
}

void TstTinkerScript::tableParsing_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("union of keys in first-met order")
        << u"[{\"id\": 1, \"name\": \"a\"}, {\"id\": 2, \"email\": \"e\"}]"_s
        << QStringList {u"id"_s, u"name"_s, u"email"_s} << 2;
    // QJsonObject sorts its keys, so the column order has to come from the text. The keys "inner"
    // and "deep" belong to a nested value, the "x" is part of a string, and the escaped quote in
    // a"b is resolved.
    QTest::newRow("text order, not sorted, nested keys left out")
        << u"[{\"z\": {\"inner\": [{\"deep\": 1}]}, \"a\\\"b\": \"{\\\"x\\\": 1}\"}, "
           "{\"m\": [], \"z\": 2}]"_s
        << QStringList {u"z"_s, u"a\"b"_s, u"m"_s} << 2;
    // One element that is no object rejects the whole table; the good row before it is not kept.
    QTest::newRow("an element that is no object") << u"[{\"id\": 1}, 2]"_s << QStringList() << 0;
    QTest::newRow("not JSON") << u"[{\"id\": 1}"_s << QStringList() << 0;
}

void TstTinkerScript::tableParsing()
{
    QFETCH(QString, json);
    QFETCH(QStringList, columns);
    QFETCH(int, rows);
    const auto table = TinkerManager::parseTable(u"CALVORA_JSON_DATA\n"_s + json);
    // Zero rows in the data means that no table at all is expected, which is why the test may stop
    // right after this.
    QCOMPARE(bool(table), rows > 0);
    if (!table)
        return;
    QCOMPARE(table->columns, columns);
    QCOMPARE(table->rows.size(), rows);
    // A key that an object lacks is not filled in, even where the table has that column.
    QVERIFY(!table->rows.at(1).values.contains(u"name"_s));
    QVERIFY(table->rows.at(0).id != table->rows.at(1).id);
    // Two parses never share row identities.
    const auto again = TinkerManager::parseTable(u"CALVORA_JSON_DATA\n"_s + json);
    QVERIFY(again->rows.at(0).id != table->rows.at(0).id);
}

void TstTinkerScript::cellTexts()
{
    // The value of "big" is 2^53 + 1, which a double cannot hold: passing through one would turn
    // the final 3 into a 2.
    const QJsonObject object
        = QJsonDocument::fromJson(R"({"s": "text", "i": 42, "big": 9007199254740993,
            "f": 1.5, "neg": -3, "t": true, "n": false, "z": null,
            "a": [1, "x", {"k": null}], "o": {"b": [true]}})")
              .object();
    const TableRowItem item = TinkerManager::makeRow(object);
    // A null cell reads NULL, but a null inside an array or object stays lowercase, since nested
    // values are written as compact JSON.
    const QHash<QString, QString> expected {
        {u"s"_s, u"text"_s},
        {u"i"_s, u"42"_s},
        {u"big"_s, u"9007199254740993"_s},
        {u"f"_s, u"1.5"_s},
        {u"neg"_s, u"-3"_s},
        {u"t"_s, u"true"_s},
        {u"n"_s, u"false"_s},
        {u"z"_s, u"NULL"_s},
        {u"a"_s, u"[1,\"x\",{\"k\":null}]"_s},
        {u"o"_s, u"{\"b\":[true]}"_s},
    };
    QCOMPARE(item.values, expected);
}

// The "before" column tells whether a is sorted ahead of b in the given direction.
void TstTinkerScript::comparison_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<bool>("before");
    // As plain text "10" would come before "9", so this row fails if numbers are compared by their
    // characters.
    QTest::newRow("numbers by value") << u"9"_s << u"10"_s << true << true;
    QTest::newRow("numbers descending") << u"9"_s << u"10"_s << false << false;
    // 2.5e1 is 25 and therefore comes after -3.
    QTest::newRow("decimals and exponents") << u"2.5e1"_s << u"-3"_s << true << false;
    QTest::newRow("number against letters") << u"10"_s << u"abc"_s << true << true;
    QTest::newRow("digit runs in text") << u"file9"_s << u"file10"_s << true << true;
    QTest::newRow("case-insensitive") << u"apple"_s << u"Banana"_s << true << true;
    QTest::newRow("blank around a number is text") << u" 9"_s << u"10"_s << true << true;
    QTest::newRow("missing cell is empty text") << QString() << u"a"_s << true << true;
    // 5 and 5.0 are equal by value, and neither may come before the other. A sort needs this in
    // both directions, so descending order must not be the mere negation of ascending.
    QTest::newRow("equal ascending") << u"5"_s << u"5.0"_s << true << false;
    QTest::newRow("equal descending") << u"x"_s << u"x"_s << false << false;
}

void TstTinkerScript::comparison()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, ascending);
    QFETCH(bool, before);
    QHash<QString, QString> left;
    // A null text leaves the cell out of the row altogether, which is how a missing key looks
    // after parsing.
    if (!a.isNull())
        left.insert(u"c"_s, a);
    QCOMPARE(TinkerManager::compareRows(row(left), row({{u"c"_s, b}}), u"c"_s, ascending), before);
}

void TstTinkerScript::sortIsStableAndTogglesDirection()
{
    // The column n records the starting order. Rows 1 and 3 tie on k, and row 4 has no k.
    QList<TableRowItem> rows {row({{u"k"_s, u"b"_s}, {u"n"_s, u"1"_s}}),
                              row({{u"k"_s, u"a"_s}, {u"n"_s, u"2"_s}}),
                              row({{u"k"_s, u"b"_s}, {u"n"_s, u"3"_s}}), row({{u"n"_s, u"4"_s}})};
    // Captures the list by reference, so each call reads the order after the latest sort.
    const auto order = [&rows] {
        QStringList numbers;
        for (const TableRowItem &item : std::as_const(rows))
            numbers << item.values.value(u"n"_s);
        return numbers.join(u',');
    };
    TinkerManager::sortRows(rows, u"k"_s, true);
    // The missing cell counts as empty text and leads, then a, then both b rows in their starting
    // order.
    QCOMPARE(order(), u"4,2,1,3"_s);
    TinkerManager::sortRows(rows, u"k"_s, false);
    // The tied rows stay 1 before 3. Simply reversing the ascending list would give 3,1,2,4.
    QCOMPARE(order(), u"1,3,2,4"_s);
    TinkerManager::sortRows(rows, u"n"_s, false);
    QCOMPARE(order(), u"4,3,2,1"_s);
}

QTEST_GUILESS_MAIN(TstTinkerScript)
#include "tst_tinkerscript.moc"
