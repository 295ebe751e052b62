// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <stop_token>

// What a finished command left behind. A command that ran is always a result, whatever its
// exit status; only a command that could not be started is an error (ProcessLaunchError).
struct ProcessResult
{
    // Decoded as UTF-8; bytes that are not valid UTF-8 become U+FFFD instead of losing the text.
    QString stdOut;
    QString stdErr;
    // The exit status, or the number of the signal that ended the program (15 after the
    // time-out's terminate request, 9 after the forced kill).
    int exitCode = 0;
    // Standard output went past the cap: stdOut holds only part of it.
    bool stdOutCut = false;
};

// The program could not be started: no file at the path, not executable, a missing working
// folder, or an argument the kernel cannot carry (a NUL character, a malformed variable name).
class ProcessLaunchError : public std::runtime_error
{
public:
    ProcessLaunchError(int systemError, const QString &executablePath, const QString &message);

    // The errno value reported by the launch (ENOENT, EACCES, EINVAL, ...).
    int systemError() const noexcept { return m_systemError; }
    QString executablePath() const { return m_executablePath; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int m_systemError;
    QString m_executablePath;
};

// Runs short external commands to completion and hands back their output. Stateless: every call
// owns its pipes and buffers, so any thread may call it, and many at once.
//
// The program is started directly (no shell) as the leader of its own process group, so that a
// time-out stops everything it started. It gets a copy of the application's environment with the
// caller's variables set over it, reads an empty standard input, and sees no other descriptor of
// the application. Standard output and standard error are kept up to maxOutputBytes each (a
// negative cap counts as 0); the rest is read and dropped so that the program never blocks.
namespace ProcessRunner {

inline constexpr qint64 defaultMaxOutputBytes = 8 * 1024 * 1024;

// Which bytes of a stream longer than the cap are kept.
enum class KeptOutput {
    // The beginning: for output that is read as data.
    first,
    // The end, where a failing program says why. A character whose leading bytes fell before
    // the kept part is dropped whole rather than shown broken.
    last,
};

// Blocks until the program has ended. With a time-out, or when `stop` is requested, the process
// group gets SIGTERM, then SIGKILL one second later. Once the program itself has ended, a
// descendant still holding its output pipes is waited for at most two seconds; the result then
// holds what was read so far. Throws ProcessLaunchError only when the program cannot be started.
ProcessResult run(const QString &executablePath, const QStringList &arguments = {},
                  const QMap<QString, QString> &environment = {},
                  const QString &currentDirectory = {},
                  std::optional<double> timeoutSeconds = std::nullopt,
                  qint64 maxOutputBytes = defaultMaxOutputBytes, std::stop_token stop = {},
                  KeptOutput kept = KeptOutput::first);

// run() on a worker thread, for coroutines on the main thread. This is the pattern every
// asynchronous operation in the application follows:
//  - the coroutine takes its arguments by value (a caller's temporaries do not outlive the first
//    suspension);
//  - the blocking work runs through QtConcurrent::run and the coroutine co_awaits the QFuture, so
//    it resumes on its own thread (which needs a running event loop);
//  - the QFuture is made in a statement of its own and then awaited by name: GCC 12 destroys the
//    captures of a lambda written inside a co_await expression twice (and rejects a braced list
//    there);
//  - the worker catches every exception and hands it over as a std::exception_ptr, which the
//    coroutine rethrows: exceptions never cross a thread by themselves;
//  - long waits run on a pool of their own, not the global one that short work shares.
// A launch failure therefore reaches the awaiting coroutine as ProcessLaunchError. (QCoro 0.8's
// waitFor() never returns when the coroutine throws: tests catch inside the coroutine.)
QCoro::Task<ProcessResult> runAsync(QString executablePath, QStringList arguments = {},
                                    QMap<QString, QString> environment = {},
                                    QString currentDirectory = {},
                                    std::optional<double> timeoutSeconds = std::nullopt,
                                    qint64 maxOutputBytes = defaultMaxOutputBytes,
                                    std::stop_token stop = {}, KeptOutput kept = KeptOutput::first);

// The path that /usr/bin/which prints for name, trimmed; none when it fails or finds nothing.
std::optional<QString> which(const QString &name);

// A command line split at blanks, with single and double quotes and backslash escapes (a
// backslash escapes inside either quote). An empty pair of quotes gives no argument. No
// expansion of any kind.
QStringList splitArguments(const QString &commandLine);


} // namespace ProcessRunner
