// SPDX-License-Identifier: GPL-3.0-or-later
//
// How much ProcessRunner::run costs over a bare posix_spawn + waitpid, and whether the output
// cap also caps memory when a command floods both streams.

#include "core/processrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Prints two comparisons for a person to read, running ProcessRunner::run and the local bareRun on
// the same command each time. First it times many short launches and reduces the samples to mean,
// median and p99; then it has a child write a large output and sets the process's own resource
// usage before the run against that after it. The floods go from small to large because peak
// memory is a high-water mark that never falls within a process. A missed target only changes the
// printed text, not the exit code.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 1000;
constexpr int warmUpRuns = 50;
constexpr qint64 mebibyte = 1024 * 1024;

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures
{
    double mean = 0;
    double median = 0;
    double p99 = 0;
};

// Takes its own copy, so sorting leaves the caller's samples in the order measured. At least one
// sample is required, as the mean divides by the count and the other two index into the vector.
Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Figures figures;
    figures.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    // With an even count this is the upper of the two middle samples: index 500 of 1000, with no
    // averaging.
    figures.median = samples[samples.size() / 2];
    // Nearest-rank percentile: 1000 samples give rank 990, so index 989, and ten samples lie above
    // it. Rounding up keeps the rank at 1 or more, so subtracting one cannot wrap around.
    figures.p99 = samples[std::size_t(std::ceil(0.99 * double(samples.size()))) - 1];
    return figures;
}

// Spawns and reaps path with its output sent to /dev/null, the least any runner must do.
bool bareRun(const char *path, const std::vector<const char *> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *argument : arguments)
        argv.push_back(const_cast<char *>(argument));
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The error number is the return value, not errno. No shell or PATH search is involved, so
    // path must name the file itself.
    const int error = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        return false;
    int status = 0;
    // True means the child was reaped, whatever its exit status was.
    return waitpid(pid, &status, 0) == pid;
}

void printFigures(const char *label, const Figures &figures)
{
    std::printf("  %-28s mean %8.1f us   median %8.1f us   p99 %8.1f us\n", label, figures.mean,
                figures.median, figures.p99);
}

void benchLaunchOverhead()
{
    const QString truePath = QStringLiteral("/bin/true");
    // These runs go untimed, so one-off costs such as first loading the binary stay out of the
    // samples.
    for (int i = 0; i < warmUpRuns; ++i) {
        bareRun("/bin/true", {});
        ProcessRunner::run(truePath);
    }
    // Interleaved, so that both loops see the same machine load.
    std::vector<double> bare;
    std::vector<double> runner;
    bare.reserve(runs);
    runner.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        bareRun("/bin/true", {});
        // The elapsed time is computed before push_back runs, so storing the sample is not part of
        // it.
        bare.push_back(microsecondsSince(start));
        start = Clock::now();
        ProcessRunner::run(truePath);
        runner.push_back(microsecondsSince(start));
    }
    const Figures bareFigures = summarise(bare);
    const Figures runnerFigures = summarise(runner);
    std::printf("%d runs of /bin/true\n", runs);
    printFigures("posix_spawn + waitpid", bareFigures);
    printFigures("ProcessRunner::run", runnerFigures);
    const double meanRatio = runnerFigures.mean / bareFigures.mean;
    // The verdict uses the unrounded mean ratio: 1.504 prints as 1.50x and still counts as MISSED.
    std::printf("  ratio (mean) %.2fx, (median) %.2fx   target <= 1.50x: %s\n\n", meanRatio,
                runnerFigures.median / bareFigures.median, meanRatio <= 1.5 ? "met" : "MISSED");
}

rusage selfUsage()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

// The test child floods both streams at once; without it, a shell writes them one after the
// other.
struct Writer
{
    QString program;
    QStringList arguments;
    QString description;
};

// The size applies to each stream, so 20 MiB asks for 40 MiB in total.
Writer floodWriter(qint64 bytes)
{
    const QString child = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../tests/calvora-test-child"));
    if (QFileInfo(child).isExecutable())
        return {QFileInfo(child).canonicalFilePath(),
                {QStringLiteral("flood"), QString::number(bytes), QStringLiteral("both")},
                QStringLiteral("calvora-test-child flood, both streams at once")};
    const QString count = QString::number(bytes);
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("head -c %1 /dev/zero; head -c %1 /dev/zero >&2").arg(count)},
            QStringLiteral("sh + head -c, one stream after the other")};
}

void benchFlood(qint64 bytes)
{
    const Writer writer = floodWriter(bytes);
    const QByteArray program = writer.program.toUtf8();
    std::vector<QByteArray> argumentBytes;
    // Holds pointers into argumentBytes, which must stay alive and unchanged until bareRun
    // returns.
    std::vector<const char *> arguments;
    for (const QString &argument : writer.arguments)
        argumentBytes.push_back(argument.toUtf8());
    for (const QByteArray &argument : argumentBytes)
        arguments.push_back(argument.constData());

    auto start = Clock::now();
    bareRun(program.constData(), arguments);
    const double bareMs = microsecondsSince(start) / 1000.0;

    // Taken after the bare run, so that only ProcessRunner::run lies between the two readings.
    // RUSAGE_SELF leaves out the child's own memory.
    const rusage before = selfUsage();
    start = Clock::now();
    const ProcessResult result = ProcessRunner::run(writer.program, writer.arguments);
    const double runnerMs = microsecondsSince(start) / 1000.0;
    const rusage after = selfUsage();

    std::printf("%lld MiB on stdout and %lld MiB on stderr (%s)\n", bytes / mebibyte,
                bytes / mebibyte, qPrintable(writer.description));
    std::printf("  %-28s %8.1f ms\n", "writer to /dev/null", bareMs);
    std::printf("  %-28s %8.1f ms   kept %lld + %lld bytes, exit %d\n", "ProcessRunner::run",
                runnerMs, qint64(result.stdOut.size()), qint64(result.stdErr.size()),
                result.exitCode);
    // Each kept byte is touched three times (bytes, then UTF-16 text); on a virtual machine the
    // page faults of that first touch can dominate the wall time.
    std::printf("  peak RSS %.1f MiB before, %.1f MiB after (+%.1f MiB), %ld page faults\n\n",
                double(before.ru_maxrss) / 1024.0, double(after.ru_maxrss) / 1024.0,
                double(after.ru_maxrss - before.ru_maxrss) / 1024.0,
                after.ru_minflt - before.ru_minflt);
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before floodWriter asks for applicationDirPath.
    QCoreApplication app(argc, argv);
    benchLaunchOverhead();
    benchFlood(20 * mebibyte);
    // Five times the output: the peak must not grow with it.
    benchFlood(100 * mebibyte);
    return 0;
}
