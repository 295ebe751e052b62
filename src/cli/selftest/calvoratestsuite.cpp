// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/selftest/calvoratestsuite.h"

#include "cli/prettyjson.h"
#include "core/filelogger.h"

#include <QJsonArray>
#include <QJsonObject>

namespace CalvoraTestSuite {

namespace {

// Runs a table of named check suites and reports the outcome as console text or as one JSON
// document. suites() holds the table, whose entries pair a name with a runner that returns a
// coroutine task; this adapter gives plain functions that same shape. parseOptions() turns the
// command line into options, and runAll() narrows the table with select(), awaits the runners one
// after another, adds up their counts and returns the verdict. Output goes through the LinePrinter
// the caller passes in.
template<typename Components>
QCoro::Task<SuiteResult> synchronous(SuiteResult (*body)(const Components &))
{
    co_return body(Components{});
}

// The components type is deduced from the suite function, and synchronous() default-constructs it
// at each run, so runs do not share a components object. The lambda captures just the function
// pointer and can be called repeatedly.
template<typename Components>
SuiteDefinition definition(const char *name, SuiteResult (*body)(const Components &))
{
    return {QString::fromUtf8(name), [body] { return synchronous(body); }};
}

// Totals never wrap, however many checks a table holds.
qint64 addClamped(qint64 total, qint64 amount)
{
    qint64 sum = 0;
    // An addition overflows only when both operands have the same sign, so the sign of amount
    // tells which limit was crossed.
    if (__builtin_add_overflow(total, amount, &sum))
        return amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

const QList<SuiteDefinition> &suites()
{
    static const QList<SuiteDefinition> table = {
        definition("Nginx Config & Validation", runNginxSuite),
        definition("Site .env Management", runSiteEnvironmentSuite),
        definition("Destructive Query Guard", runDestructiveGuardSuite),
        definition("Calvora YAML Parser", runYamlParserSuite),
        definition("PHP Download & Cryptographic Integrity", runPhpIntegritySuite),
        definition("IDE Deep Link Jumping", runIdeDeepLinkSuite),
        definition("Integration Fixtures & Workflows", runIntegrationSuite),
        {QStringLiteral("Screen-Level UI Smoke Tests"), [] { return runScreenSmokeSuite(); }},
    };
    return table;
}

// Reads from left to right. Help and list return at once, so later arguments are neither applied
// nor put in ignored: "--json --list" sets json, "--list --json" does not.
TestOptions parseOptions(const QStringList &arguments)
{
    TestOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--json") {
            options.json = true;
        } else if (argument == u"--list") {
            options.action = TestOptions::Action::list;
            return options;
        } else if (argument == u"-h" || argument == u"--help") {
            options.action = TestOptions::Action::help;
            return options;
        } else if (argument == u"--filter" || argument == u"-f") {
            // With nothing after it, the run starts at once over every suite.
            if (i + 1 == arguments.size()) {
                options.filter.reset();
                return options;
            }
            // The next argument is taken as it stands, even with a leading dash, and replaces an
            // earlier filter: "yaml --filter php" ends with php, and "--filter --json" searches
            // for the text --json.
            options.filter = arguments.at(++i);
        } else if (!argument.startsWith(u'-') && !options.filter) {
            // The first bare word serves as the filter if none is set yet. Further bare words and
            // unknown options are collected in ignored instead of stopping the parse.
            options.filter = argument;
        } else {
            options.ignored << argument;
        }
    }
    return options;
}

QString testUsageText()
{
    const std::pair<const char *, const char *> lines[] = {
        {"--filter, -f <name>", "Filter test suites by name substring"},
        {"--json", "Output machine-readable JSON test results"},
        {"--list", "List all available test suites"},
        {"-h, --help", "Show this help message"},
    };
    QStringList text = {QStringLiteral("Usage: calvora test [options]"), QString(),
                        QStringLiteral("Options:")};
    // The padding lines up the descriptions: "--filter, -f <name>" has 19 characters and gets four
    // spaces. An option of 23 or more would run into its description.
    for (const auto &[option, description] : lines)
        text << QStringLiteral("  ") + QString::fromUtf8(option).leftJustified(23)
                    + QString::fromUtf8(description);
    return text.join(u'\n');
}

void listSuites(const QList<SuiteDefinition> &table, const LinePrinter &print)
{
    print(QStringLiteral("Available Calvora Test Suites (%1 total):").arg(table.size()));
    for (qsizetype i = 0; i < table.size(); ++i)
        print(QStringLiteral("  %1. ").arg(i + 1) + table.at(i).name);
}

QList<SuiteDefinition> select(const QList<SuiteDefinition> &table,
                              const std::optional<QString> &filter)
{
    // An empty filter counts as no filter and selects the whole table.
    if (!filter || filter->isEmpty())
        return table;
    QList<SuiteDefinition> selected;
    for (const SuiteDefinition &suite : table) {
        if (suite.name.contains(*filter, Qt::CaseInsensitive))
            selected << suite;
    }
    return selected;
}

// The parameters are taken by value because a coroutine can outlive the call that started it;
// copies in its frame stay valid across each co_await, where references might dangle.
QCoro::Task<bool> runAll(std::optional<QString> filter, bool json, QList<SuiteDefinition> table,
                         LinePrinter print)
{
    const QList<SuiteDefinition> selected = select(table, filter);
    const QString equals(55, u'=');
    const QString dashes(55, u'-');
    if (!json) {
        print(u'\n' + equals);
        print(QStringLiteral("🧪 RUNNING CALVORA AUTOMATED TEST SUITE"));
        if (filter) {
            print(QStringLiteral("   (Filter: '") + FileLogger::printable(*filter)
                  + QStringLiteral("' — Running ") + QString::number(selected.size())
                  + QStringLiteral(" of ") + QString::number(table.size())
                  + QStringLiteral(" suites)"));
        }
        print(equals + u'\n');
    }

    qint64 totalPassed = 0;
    qint64 totalFailed = 0;
    QJsonArray suiteObjects;
    for (const SuiteDefinition &suite : selected) {
        if (!json)
            print(QStringLiteral("🔹 Running suite: ") + suite.name + QStringLiteral("..."));
        // The next suite starts only after this one has finished, so results keep the table's
        // order and the totals need no locking.
        const SuiteResult result = co_await suite.runner();
        totalPassed = addClamped(totalPassed, result.passed);
        totalFailed = addClamped(totalFailed, result.failed);
        if (json) {
            suiteObjects.append(QJsonObject{{QStringLiteral("suite"), suite.name},
                                            {QStringLiteral("passed"), result.passed},
                                            {QStringLiteral("failed"), result.failed},
                                            {QStringLiteral("errors"),
                                             QJsonArray::fromStringList(result.errors)}});
        } else if (result.failed > 0) {
            print(QStringLiteral("   ❌ Failed %1 checks (%2 passed)")
                      .arg(result.failed)
                      .arg(result.passed));
            for (const QString &message : result.errors)
                print(QStringLiteral("      • ") + message);
        } else {
            print(QStringLiteral("   ✅ Passed %1 checks").arg(result.passed));
        }
    }

    // An empty selection counts as failure, so a mistyped filter cannot pass for a successful run.
    const bool success = totalFailed == 0 && !selected.isEmpty();
    if (json) {
        const QJsonObject report{{QStringLiteral("success"), success},
                                 {QStringLiteral("totalPassed"), totalPassed},
                                 {QStringLiteral("totalFailed"), totalFailed},
                                 {QStringLiteral("suiteCount"), selected.size()},
                                 {QStringLiteral("suites"), suiteObjects}};
        // The single print in JSON mode: the banners, progress lines and summary are skipped, so
        // that the output can be parsed as one document.
        print(QString::fromUtf8(PrettyJson::write(report)));
        co_return success;
    }

    print(u'\n' + dashes);
    print(QStringLiteral("SUMMARY: %1 Passed, %2 Failed (%3 Suites Executed)")
              .arg(totalPassed)
              .arg(totalFailed)
              .arg(selected.size()));
    print(dashes + u'\n');
    // With success false, a non-empty selection means that checks failed; an empty one means that
    // nothing ran, which gets its own message.
    if (success)
        print(QStringLiteral("🎉 ALL TESTS PASSED SUCCESSFULLY!\n"));
    else if (!selected.isEmpty())
        print(QStringLiteral("⚠️ TEST SUITE FAILED WITH %1 ERRORS.\n").arg(totalFailed));
    else
        print(QStringLiteral("⚠️ No test suites matched the filter '")
              + FileLogger::printable(filter.value_or(QString())) + QStringLiteral("'.\n"));
    co_return success;
}

} // namespace CalvoraTestSuite
