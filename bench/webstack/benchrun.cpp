// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchrun.h"

#include "core/filelogger.h"
#include "platform/paths.h"

#include <QDir>

#include <csignal>
#include <cstdio>

namespace BenchRun {

namespace {

// Keeps a bench run apart from the user's settings and lets it end in order: the signal handler
// only sets this flag, and checkInterrupted() turns it into an exception at a point the bench
// chooses.
volatile std::sig_atomic_t interruptCaught = 0;

void onInterrupt(int)
{
    interruptCaught = 1;
}

} // namespace

void isolateFromUser(const char *benchName)
{
    qputenv("XCTestConfigurationFilePath", benchName);
    qunsetenv("PHP_INI_SCAN_DIR");
    qunsetenv("PHPRC");
}

void removePrivateFolder()
{
    // Before the removal, so that no pending log lines are written into the folder afterwards.
    FileLogger::shared().flush();
    QDir(PlatformPaths::testModeFolder()).removeRecursively();
}

void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

void print(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    // The handler serves once per signal: a second Ctrl+C has its default effect and ends a bench
    // that does not reach its check.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool interrupted()
{
    return interruptCaught != 0;
}

void checkInterrupted()
{
    if (interrupted())
        fail(QStringLiteral("interrupted"));
}

} // namespace BenchRun
