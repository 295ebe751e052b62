// SPDX-License-Identifier: GPL-3.0-or-later
//
// Wall time of `calvora list` and `calvora status` as a terminal user sees it: the whole process,
// from start to exit, with 500 site folders. `calvora help` is the start-up alone, `ls` of the
// same folder the floor of any program.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 100;
constexpr int warmUpRuns = 5;
constexpr int siteCount = 500;

// One run of the program with its output thrown away; the wall time in milliseconds, or a
// negative value when it failed.
double timedRun(const std::vector<QByteArray> &arguments, const std::vector<QByteArray> &env)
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
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void measure(const char *label, const std::vector<QByteArray> &arguments,
             const std::vector<QByteArray> &env)
{
    for (int i = 0; i < warmUpRuns; ++i)
        timedRun(arguments, env);
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const double ms = timedRun(arguments, env);
        if (ms < 0) {
            std::printf("%-16s failed\n", label);
            return;
        }
        samples.push_back(ms);
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p95 = samples[size_t(double(samples.size()) * 0.95) - 1];
    std::printf("%-16s median %7.2f ms   p95 %7.2f ms   (%d runs, target < 50 ms)\n", label, median,
                p95, runs);
}

} // namespace

int main()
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
    QFile::link(QStringLiteral(CALVORA_EXECUTABLE), link);

    const std::vector<QByteArray> env = {
        "HOME=" + dir.path().toUtf8(),
        "XDG_DATA_HOME=" + dir.filePath(QStringLiteral("data")).toUtf8(),
        "XDG_STATE_HOME=" + dir.filePath(QStringLiteral("state")).toUtf8(),
        "XDG_CONFIG_HOME=" + dir.filePath(QStringLiteral("config")).toUtf8(),
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    const QByteArray program = QFile::encodeName(link);
    std::printf("calvora command line, %d site folders\n", siteCount);
    // Loading the executable and its libraries, with no command work: the floor of the two below.
    measure("calvora help", {program, "help"}, env);
    measure("calvora list", {program, "list"}, env);
    measure("calvora status", {program, "status"}, env);
    measure("ls (floor)", {"/bin/ls", QFile::encodeName(sites)}, env);
    return 0;
}
