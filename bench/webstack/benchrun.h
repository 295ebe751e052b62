// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// What a benchmark on real programs needs around its runs: its figures printed line by line, a
// failure that says what went wrong, a missing program told apart from a failure, and an
// interrupt that lets the run in progress end, so that everything it started is stopped.
namespace BenchRun {

// A program or file the benchmark needs is not there: nothing was measured.
class Missing : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Before the QCoreApplication: the shared logger and settings go to a private temporary folder,
// as under the test harness, so that a run leaves nothing in the user's own Calvora folders; and
// PHP reads only the ini folders the configuration under test names.
void isolateFromUser(const char *benchName);
// At the end: the log written out, the private folder removed.
void removePrivateFolder();

// Throws std::runtime_error with the message.
[[noreturn]] void fail(const QString &message);
// One line on standard output, flushed at once.
void print(const QString &line);

// From now on SIGINT, SIGTERM and SIGHUP only mark the benchmark as interrupted; a second one
// ends the program at once.
void catchInterrupts();
bool interrupted();
// Throws std::runtime_error once an interrupt came.
void checkInterrupted();

} // namespace BenchRun
