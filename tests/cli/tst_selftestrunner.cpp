// SPDX-License-Identifier: GPL-3.0-or-later
// The runner of `calvora test` on a table of made-up suites: options, selection, both reports,
// the success flag, and how values read inside failure messages.
#include "cli/selftest/calvoratestsuite.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroTask>

using namespace CalvoraTestSuite;

namespace {

// Turns plain literals into a QStringList as UTF-8, so a table row can be written as list({"-f",
// "a"}). An empty literal still counts as an item: list({"--filter", ""}) has two.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Makes a table entry whose runner does no checks and hands back the given result, so a test
// decides what each suite reports. A lambda coroutine reads its captures from the closure and not
// from its own frame, so the definition has to outlive the run of its body.
SuiteDefinition fakeSuite(const char *name, SuiteResult result, int *runs = nullptr)
{
    return {QString::fromUtf8(name), [result, runs]() -> QCoro::Task<SuiteResult> {
                // Counting is optional. A caller that passes a counter must keep it alive for as
                // long as the table can be run.
                if (runs)
                    ++*runs;
                co_return result;
            }};
}

// The sums and the order are relied on further down: 3 + 10 + 7 = 20 passed, 0 + 0 + 2 = 2 failed,
// and the one failing suite stands last, at index 2. A change here has to be carried into the text
// and JSON expectations.
QList<SuiteDefinition> fakeTable(int *runs = nullptr)
{
    return {fakeSuite("Nginx Config & Validation", {3, 0, {}}, runs),
            fakeSuite("Calvora YAML Parser", {10, 0, {}}, runs),
            fakeSuite("Destructive Query Guard", {7, 2, {QStringLiteral("FAIL: one"), QStringLiteral("FAIL: two")}}, runs)};
}

// What one run gave back: the success flag, and the printed lines in the order they were written.
struct Report
{
    bool success = false;
    QStringList lines;
};

// Runs the table through runAll and waits for the task to end. The line callback writes into the
// local report by reference, which holds because the wait is over before the report is returned.
Report run(std::optional<QString> filter, bool json, const QList<SuiteDefinition> &table)
{
    Report report;
    report.success = Waiting::awaited(
        runAll(filter, json, table, [&report](const QString &line) { report.lines << line; }));
    return report;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and calls a slot once for each
// row that the slot of the same name ending in _data has added. Apart from usageAndList, which
// reads the real table, the tests of the runner use fakeTable, so their numbers don't depend on
// the built-in suites.
class TestSelfTestRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void options_data();
    void options();
    void usageAndList();
    void textReport();
    void filterSelection_data();
    void filterSelection();
    void jsonReport();
    void rendering_data();
    void rendering();
    void messageShapes();
};

// Left to right: --list and --help end the scan, the last --filter wins, one at the end drops
// the filter, a bare word is the filter while none is set, and the rest is passed over.
void TestSelfTestRunner::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<std::optional<QString>>("filter");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QStringList>("ignored");
    // No filter at all and a filter holding empty text are different values here, and the rows
    // keep them apart: none is an optional without a value, f("") has one.
    const auto none = std::optional<QString>();
    const auto f = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // The action travels as an int, in the column and in the comparison, so a mismatch is printed
    // as two numbers.
    const int run = int(TestOptions::Action::run);
    QTest::newRow("nothing") << QStringList() << run << none << false << QStringList();
    QTest::newRow("bare word") << list({"yaml"}) << run << f("yaml") << false << QStringList();
    // "a" becomes the filter, and "b" finds it already set and lands among the ignored words.
    QTest::newRow("first bare word wins")
        << list({"a", "b"}) << run << f("a") << false << list({"b"});
    QTest::newRow("last -f wins") << list({"-f", "a", "--filter", "b"}) << run << f("b") << false
                                  << QStringList();
    // A bare word that a later -f replaces is gone: it is not moved to the ignored list.
    QTest::newRow("-f replaces a bare word")
        << list({"a", "-f", "b"}) << run << f("b") << false << QStringList();
    // The scan sets the filter to "a", then the JSON flag, then finds nothing after --filter and
    // clears the filter again. The earlier "a" does not come back and is not reported as ignored.
    QTest::newRow("dangling --filter drops it")
        << list({"a", "--json", "--filter"}) << run << none << true << QStringList();
    QTest::newRow("dangling -f after a filter")
        << list({"-f", "yaml", "-f"}) << run << none << false << QStringList();
    QTest::newRow("empty filter kept")
        << list({"--filter", ""}) << run << f("") << false << QStringList();
    // The word after -f is taken as its value before it can be read as an option, so JSON output
    // stays off.
    QTest::newRow("-f takes an option-like value")
        << list({"-f", "--json"}) << run << f("--json") << false << QStringList();
    // The form with an equals sign is not split: "--filter=y" is passed over whole, and "x"
    // remains the filter. The ignored words keep their order.
    QTest::newRow("unknown options passed over")
        << list({"--verbose", "x", "--filter=y", "-"}) << run << f("x") << false
        << list({"--verbose", "--filter=y", "-"});
    // Words after --list are not looked at, so "--help" and "x" appear neither as action, nor as
    // filter, nor as ignored. "--frobnicate" came before it and is recorded.
    QTest::newRow("list stops the scan")
        << list({"--frobnicate", "--list", "--help", "x"}) << int(TestOptions::Action::list)
        << none << false << list({"--frobnicate"});
    // What was read before the stop is kept, so JSON is true here although the action is help.
    QTest::newRow("help stops the scan")
        << list({"--json", "-h", "--list"}) << int(TestOptions::Action::help) << none << true
        << QStringList();
}

void TestSelfTestRunner::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(std::optional<QString>, filter);
    QFETCH(bool, json);
    QFETCH(QStringList, ignored);
    const TestOptions options = parseOptions(arguments);
    QCOMPARE(int(options.action), action);
    QCOMPARE(options.filter, filter);
    QCOMPARE(options.json, json);
    QCOMPARE(options.ignored, ignored);
}

// Checks the fixed texts a user sees, the usage word for word and the listing against the real
// table. Reordering or renaming the built-in suites named below breaks this test.
void TestSelfTestRunner::usageAndList()
{
    QCOMPARE(testUsageText(),
             QStringLiteral("Usage: calvora test [options]\n\nOptions:\n"
                            "  --filter, -f <name>    Filter test suites by name substring\n"
                            "  --json                 Output machine-readable JSON test results\n"
                            "  --list                 List all available test suites\n"
                            "  -h, --help             Show this help message"));
    QStringList lines;
    listSuites(suites(), [&lines](const QString &line) { lines << line; });
    // One heading and then a line for each suite, so the index of a line equals the number printed
    // on it: lines.at(4) is suite 4.
    QCOMPARE(lines.size(), suites().size() + 1);
    QCOMPARE(lines.first(),
             QStringLiteral("Available Calvora Test Suites (%1 total):").arg(suites().size()));
    QCOMPARE(lines.at(1), QStringLiteral("  1. Nginx Config & Validation"));
    QCOMPARE(lines.at(4), QStringLiteral("  4. Calvora YAML Parser"));
    QCOMPARE(lines.at(7), QStringLiteral("  7. Integration Fixtures & Workflows"));
    QCOMPARE(lines.at(8), QStringLiteral("  8. Screen-Level UI Smoke Tests"));
}

void TestSelfTestRunner::textReport()
{
    int runs = 0;
    const Report report = run(std::nullopt, false, fakeTable(&runs));
    // Three suites and three runs in total, so none was skipped or started twice.
    QCOMPARE(runs, 3);
    QVERIFY(!report.success);
    const QString equals(55, u'=');
    const QString dashes(55, u'-');
    // The blank lines are part of the strings and not entries of their own: a rule and its line
    // break arrive in one call. This fixes the positions filterSelection counts on, with the
    // closing rule of the title at index 2 when there is no filter.
    const QStringList expected = {
        u'\n' + equals,
        QStringLiteral("🧪 RUNNING CALVORA AUTOMATED TEST SUITE"),
        equals + u'\n',
        QStringLiteral("🔹 Running suite: Nginx Config & Validation..."),
        QStringLiteral("   ✅ Passed 3 checks"),
        QStringLiteral("🔹 Running suite: Calvora YAML Parser..."),
        QStringLiteral("   ✅ Passed 10 checks"),
        QStringLiteral("🔹 Running suite: Destructive Query Guard..."),
        QStringLiteral("   ❌ Failed 2 checks (7 passed)"),
        QStringLiteral("      • FAIL: one"),
        QStringLiteral("      • FAIL: two"),
        u'\n' + dashes,
        QStringLiteral("SUMMARY: 20 Passed, 2 Failed (3 Suites Executed)"),
        dashes + u'\n',
        QStringLiteral("⚠️ TEST SUITE FAILED WITH 2 ERRORS.\n"),
    };
    QCOMPARE(report.lines, expected);

    // The lower-case filter picks the Nginx suite alone. The failing suite in the same table is
    // not run and so does not spoil the flag or the closing line.
    const Report passing = run(QStringLiteral("nginx"), false, fakeTable());
    QVERIFY(passing.success);
    QCOMPARE(passing.lines.last(), QStringLiteral("🎉 ALL TESTS PASSED SUCCESSFULLY!\n"));
}

void TestSelfTestRunner::filterSelection_data()
{
    QTest::addColumn<std::optional<QString>>("filter");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("filterLine"); // empty: none printed
    QTest::addColumn<bool>("success");
    QTest::newRow("case-insensitive") << std::optional<QString>(QStringLiteral("YAML"))
                                      << list({"Calvora YAML Parser"})
                                      << QStringLiteral("   (Filter: 'YAML' — Running 1 of 3 suites)")
                                      << true;
    // All three suites run, and the two failures of the last make the run unsuccessful.
    QTest::newRow("no filter") << std::optional<QString>() << list({
        "Nginx Config & Validation", "Calvora YAML Parser", "Destructive Query Guard"})
                               << QString() << false;
    QTest::newRow("empty filter selects all but is shown")
        << std::optional<QString>(QString())
        << list({"Nginx Config & Validation", "Calvora YAML Parser",
                       "Destructive Query Guard"})
        << QStringLiteral("   (Filter: '' — Running 3 of 3 suites)") << false;
    // A run that selects nothing counts as unsuccessful although no check failed, so a mistyped
    // filter cannot look like a pass.
    QTest::newRow("no match") << std::optional<QString>(QStringLiteral("zzz")) << QStringList()
                              << QStringLiteral("   (Filter: 'zzz' — Running 0 of 3 suites)")
                              << false;
    // The filter comes from the command line: its control characters are written out.
    QTest::newRow("no match, terminal title and bell")
        << std::optional<QString>(QStringLiteral("\x1b]0;owned\x07\u202e")) << QStringList()
        << QStringLiteral("   (Filter: '\\x1b]0;owned\\x07\\u202e' — Running 0 of 3 suites)")
        << false;
}

// Checks the selection twice: first by calling select directly for the names, then through a whole
// run for the printed lines and the flag.
void TestSelfTestRunner::filterSelection()
{
    QFETCH(std::optional<QString>, filter);
    QFETCH(QStringList, names);
    QFETCH(QString, filterLine);
    QFETCH(bool, success);
    QStringList selected;
    for (const SuiteDefinition &suite : select(fakeTable(), filter))
        selected << suite.name;
    QCOMPARE(selected, names);

    const Report report = run(filter, false, fakeTable());
    QCOMPARE(report.success, success);
    // Index 2 follows the opening rule and the title. With a filter it is the filter line, without
    // one it is the closing rule, so both cases are decided at the same place.
    QCOMPARE(report.lines.at(2).startsWith(u"   (Filter:"), !filterLine.isEmpty());
    if (!filterLine.isEmpty())
        QCOMPARE(report.lines.at(2), filterLine);
    if (names.isEmpty()) {
        // Takes the text between the first and the last apostrophe: "(Filter: 'zzz' — Running 0 of
        // 3 suites)" gives "zzz". The closing message must therefore show the filter in the same
        // written-out form as the filter line, control characters included.
        const QString shown = filterLine.section(u'\'', 1, -2);
        QCOMPARE(report.lines.last(),
                 QStringLiteral("⚠️ No test suites matched the filter '%1'.\n").arg(shown));
    }
}

void TestSelfTestRunner::jsonReport()
{
    const Report report = run(std::nullopt, true, fakeTable());
    // In JSON mode the whole document comes in a single call and no title or rule is printed
    // around it, so the output can be parsed as it is.
    QCOMPARE(report.lines.size(), 1);
    // Looked for in the raw text, because the space before the colon is lost once the document is
    // parsed.
    QVERIFY(report.lines.first().contains(u"\"success\" : false"));
    const QJsonObject object = QJsonDocument::fromJson(report.lines.first().toUtf8()).object();
    QCOMPARE(object.value(u"totalPassed").toInt(), 20);
    QCOMPARE(object.value(u"totalFailed").toInt(), 2);
    QCOMPARE(object.value(u"suiteCount").toInt(), 3);
    const QJsonObject third = object.value(u"suites").toArray().at(2).toObject();
    QCOMPARE(third.value(u"suite").toString(), QStringLiteral("Destructive Query Guard"));
    QCOMPARE(third.value(u"errors").toArray().size(), 2);

    const Report none = run(QStringLiteral("nothing like it"), true, fakeTable());
    const QJsonObject empty = QJsonDocument::fromJson(none.lines.first().toUtf8()).object();
    // The defaults are chosen to be wrong answers: a missing "success" would read as true and a
    // missing "suiteCount" as -1, so an absent key fails and cannot pass for false or zero.
    QCOMPARE(empty.value(u"success").toBool(true), false);
    QCOMPARE(empty.value(u"suiteCount").toInt(-1), 0);
    QCOMPARE(empty.value(u"suites").toArray().size(), 0);
}

// The values are rendered while the rows are built, and the test slot merely compares two strings.
// This lets one table cover optional text, an optional bool and lists.
void TestSelfTestRunner::rendering_data()
{
    QTest::addColumn<QString>("rendered");
    QTest::addColumn<QString>("expected");
    QTest::newRow("present text") << TestValue::render(std::optional<QString>(QStringLiteral("6379")))
                                  << QStringLiteral("Optional(\"6379\")");
    QTest::newRow("absent text") << TestValue::render(std::optional<QString>())
                                 << QStringLiteral("nil");
    QTest::newRow("optional bool") << TestValue::render(std::optional<bool>(true))
                                   << QStringLiteral("Optional(true)");
    QTest::newRow("list") << TestValue::render(list({"mysql", "redis"}))
                          << QStringLiteral("[\"mysql\", \"redis\"]");
    QTest::newRow("empty list") << TestValue::render(QStringList()) << QStringLiteral("[]");
    // Backslash, both kinds of quote, tab, carriage return, line feed and NUL each come out as a
    // backslash and one character, so a failure message stays on one line.
    QTest::newRow("escapes")
        << TestValue::render(std::optional<QString>(QStringLiteral("a\\b\"c'd\te\rf\ng") + QChar(0)))
        << QStringLiteral("Optional(\"a\\\\b\\\"c\\'d\\te\\rf\\ng\\0\")");
}

void TestSelfTestRunner::rendering()
{
    QFETCH(QString, rendered);
    QFETCH(QString, expected);
    QCOMPARE(rendered, expected);
}

// One passing and three failing checks pin the counters and the message shapes. The passing one
// leaves no text behind. The two rendered forms differ in wording: "Expected: '64', Got: '40'"
// against "Expected '…', got '…'".
void TestSelfTestRunner::messageShapes()
{
    SuiteResult result;
    result.expectTrue(true, QStringLiteral("fine"));
    result.expectTrue(false, QStringLiteral("truth"));
    // The verdict is the bool. The two strings are there for the message.
    result.expectEqualRendered(false, QStringLiteral("64"), QStringLiteral("40"),
                               QStringLiteral("inside"));
    result.expectSameRendered(false, QStringLiteral("Optional(\"3\")"), QStringLiteral("nil"),
                              QStringLiteral("shared"));
    QCOMPARE(result.passed, 1);
    QCOMPARE(result.failed, 3);
    QCOMPARE(result.errors,
             (QStringList{QStringLiteral("FAIL: truth — Expected true, got false"),
                          QStringLiteral("FAIL: inside — Expected: '64', Got: '40'"),
                          QStringLiteral("FAIL: shared — Expected 'Optional(\"3\")', got 'nil'")}));
}

QTEST_GUILESS_MAIN(TestSelfTestRunner)
#include "tst_selftestrunner.moc"
