// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/selftest/suitecomponents.h"
#include "cli/selftest/suiteresult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

// The built-in suites that `calvora test` runs against the program's own components, and the
// runner with its two reports.
namespace CalvoraTestSuite {

struct SuiteDefinition
{
    QString name;
    // Runs the whole suite on the main thread.
    std::function<QCoro::Task<SuiteResult>()> runner;
};

// The eight suites, in run order.
const QList<SuiteDefinition> &suites();

// Each call prints one line (the printer adds the line end).
using LinePrinter = std::function<void(const QString &line)>;

// What the arguments after `test` ask for, read from left to right: --json; --list and -h/--help
// at once; --filter/-f <name>, the last one given, and none when it ends the arguments; a bare word
// as the filter while none is set. Other words and unknown options are passed over.
struct TestOptions
{
    enum class Action { run, list, help };
    Action action = Action::run;
    std::optional<QString> filter;
    bool json = false;
    // What was passed over, in order.
    QStringList ignored;
};
TestOptions parseOptions(const QStringList &arguments);

QString testUsageText();
void listSuites(const QList<SuiteDefinition> &table, const LinePrinter &print);

// The suites whose name contains the filter, ignoring case; all of them for none or an empty one.
QList<SuiteDefinition> select(const QList<SuiteDefinition> &table,
                              const std::optional<QString> &filter);

// Runs the selection one suite after another and prints the text or JSON report. True when at
// least one suite ran and no check failed.
QCoro::Task<bool> runAll(std::optional<QString> filter, bool json, QList<SuiteDefinition> table,
                         LinePrinter print);

// The suite bodies. Each takes the components it holds to their contract; the defaults are the
// application's own, and a test hands in a faulty one to see the check that catches it.
SuiteResult runNginxSuite(const NginxComponents &components = {});
SuiteResult runSiteEnvironmentSuite(const EnvironmentComponents &components = {});
SuiteResult runDestructiveGuardSuite(const QueryGuardComponents &components = {});
SuiteResult runYamlParserSuite(const YamlComponents &components = {});
SuiteResult runPhpIntegritySuite(const IntegrityComponents &components = {});
SuiteResult runIdeDeepLinkSuite(const DeepLinkComponents &components = {});
SuiteResult runIntegrationSuite(const IntegrationComponents &components = {});
// Reads and sets the shared managers of the running program: in a test-mode process only.
QCoro::Task<SuiteResult> runScreenSmokeSuite();

} // namespace CalvoraTestSuite
