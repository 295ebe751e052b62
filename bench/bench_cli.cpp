// SPDX-License-Identifier: GPL-3.0-or-later
//
// Wall time of `calvora help`, `list` and `status` as a terminal user sees it: the whole process,
// from start to exit, with 500 site folders. Beside them, in the same run, the anchors they are
// judged by: `php -r ""` (the command-line tool the user runs next to ours), `/bin/true` (what
// starting any process costs here) and a program that links Qt Core alone and lists the same
// folder as JSON (the floor of a Qt command-line tool).
//
// The programs take turns, one run each per round, so that a change in the machine's load
// falls on all of them alike; the ratios are what the figures are read by. An executable given
// as the argument is measured in place of the one built here (an older build, say).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 100;
constexpr int warmUpRounds = 5;
constexpr int siteCount = 500;

struct Program
{
    const char *label;
    std::vector<QByteArray> arguments;
    std::vector<double> samples = {};
    bool failed = false;
};

// One run of the program with its output thrown away; the wall time in milliseconds, or none
// when it did not start or did not exit with 0.
std::optional<double> timedRun(const std::vector<QByteArray> &arguments,
                               const std::vector<QByteArray> &env)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &variable : env)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return ms;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto index = std::min(samples.size() - 1, size_t(double(samples.size()) * fraction));
    return samples[index];
}

double median(const Program &program)
{
    return percentile(program.samples, 0.5);
}

void printRatio(const Program &measured, const Program &anchor, double target)
{
    if (measured.failed || anchor.failed || anchor.samples.empty())
        return;
    const double ratio = median(measured) / median(anchor);
    std::printf("  %-16s / %-22s %5.2f   (target at most %.2f: %s)\n", measured.label, anchor.label,
                ratio, target, ratio <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString sites = dir.filePath(QStringLiteral("sites"));
    for (int i = 0; i < siteCount; ++i)
        QDir().mkpath(sites + QStringLiteral("/site-%1").arg(i, 3, 10, QLatin1Char('0')));
    const QString config = dir.filePath(QStringLiteral("data/Calvora/config"));
    QDir().mkpath(config);
    QFile file(config + QStringLiteral("/config.json"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("{\"webroot\":\"" + sites.toUtf8() + "\"}");
    file.close();
    const QString link = dir.filePath(QStringLiteral("calvora"));
    const QString executable
        = argc > 1 ? QFile::decodeName(argv[1]) : QStringLiteral(CALVORA_EXECUTABLE);
    QFile::link(QFileInfo(executable).absoluteFilePath(), link);

    const std::vector<QByteArray> env = {
        "HOME=" + dir.path().toUtf8(),
        "XDG_DATA_HOME=" + dir.filePath(QStringLiteral("data")).toUtf8(),
        "XDG_STATE_HOME=" + dir.filePath(QStringLiteral("state")).toUtf8(),
        "XDG_CONFIG_HOME=" + dir.filePath(QStringLiteral("config")).toUtf8(),
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    const QByteArray calvora = QFile::encodeName(link);
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php"));

    std::vector<Program> programs = {
        {"calvora help", {calvora, "help"}},
        {"calvora list", {calvora, "list"}},
        {"calvora status", {calvora, "status"}},
        {"php -r \"\"", {QFile::encodeName(php), "-r", ""}},
        {"/bin/true", {"/bin/true"}},
        {"floor (Qt Core JSON)", {CALVORA_BENCH_FLOOR, QFile::encodeName(sites)}},
    };
    Program &list = programs[1];
    Program &status = programs[2];
    Program &phpRun = programs[3];
    Program &floor = programs[5];
    if (php.isEmpty())
        phpRun.failed = true;

    for (int round = 0; round < warmUpRounds + runs; ++round) {
        for (Program &program : programs) {
            if (program.failed)
                continue;
            const std::optional<double> ms = timedRun(program.arguments, env);
            if (!ms)
                program.failed = true;
            else if (round >= warmUpRounds)
                program.samples.push_back(*ms);
        }
    }

    std::printf("calvora command line, %d site folders, %d runs of each in turn\n", siteCount,
                runs);
    for (const Program &program : programs) {
        if (program.failed) {
            std::printf("  %-22s %s\n", program.label,
                        &program == &phpRun && php.isEmpty() ? "not installed" : "failed");
            continue;
        }
        std::printf("  %-22s median %7.2f ms   p95 %7.2f ms\n", program.label, median(program),
                    percentile(program.samples, 0.95));
    }
    std::printf("medians against the anchors\n");
    printRatio(list, phpRun, 0.4);
    printRatio(status, phpRun, 0.4);
    printRatio(list, floor, 1.3);
    printRatio(status, floor, 1.3);
    return 0;
}
