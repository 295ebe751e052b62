// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/selftest/selftestcommand.h"

#include "cli/clioutput.h"
#include "cli/selftest/calvoratestsuite.h"
#include "core/filelogger.h"

#include <QStringList>

#include <QCoroTask>

#include <string_view>

extern "C" __attribute__((visibility("default"))) int calvora_self_test(const char *const *arguments,
                                                                        int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QString::fromUtf8(arguments[i]);
    using CalvoraTestSuite::TestOptions;
    const TestOptions options = CalvoraTestSuite::parseOptions(words);
    CliOutput::ignored(options.ignored);
    switch (options.action) {
    case TestOptions::Action::list:
        CalvoraTestSuite::listSuites(CalvoraTestSuite::suites(), &CliOutput::print);
        return 0;
    case TestOptions::Action::help:
        CliOutput::print(CalvoraTestSuite::testUsageText());
        return 0;
    case TestOptions::Action::run:
        break;
    }
    // Standard output carries the report alone, read by programs (JSON) or by people (text): the
    // debug lines the suites cause go to the log files only.
    FileLogger::shared().leaveStandardOutputToCommand();
    // The suites await work that the components queue to this thread: the loop turns meanwhile.
    const bool success = QCoro::waitFor(CalvoraTestSuite::runAll(
        options.filter, options.json, CalvoraTestSuite::suites(), &CliOutput::print));
    return success ? 0 : 1;
}

// The command finds the function by the name and type it shares with this library.
static_assert(std::string_view(SelfTestCommand::functionName) == "calvora_self_test");
[[maybe_unused]] constexpr SelfTestCommand::Function checkedFunction = &calvora_self_test;
