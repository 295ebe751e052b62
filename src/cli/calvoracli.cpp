// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/calvoracli.h"

#include "cli/clioutput.h"
#include "cli/companionlibrary.h"
#include "cli/selftest/selftestcommand.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

// The child a terminate or hang-up request is passed on to while we wait for
// it, so that stopping the command also stops the program it runs.
volatile sig_atomic_t s_runningChild = 0;

void forwardToChild(int signalNumber)
{
    const pid_t child = s_runningChild;
    if (child > 0)
        ::kill(child, signalNumber);
}

struct UsageLine
{
    const char *synopsis;
    const char *description;
};

constexpr UsageLine usageLines[] = {
    {"use <version>", "Switch global CLI PHP version (e.g. calvora use 8.3)"},
    {"php [args]", "Execute PHP using Calvora active runtime"},
    {"composer [args]", "Execute Composer using Calvora active PHP"},
    {"artisan [args]", "Execute 'php artisan' in current directory"},
    {"list", "List detected sites"},
    {"open <site>", "Open a site in the default browser"},
    {"reveal <site>", "Reveal a site folder in File Manager"},
    {"logs [name] [-f]", "Tail a log file (nginx, php, dump); -f to follow"},
    {"status", "Print service status as JSON"},
    {"test [options]", "Run automated test suite (--filter <name>, --json, --list)"},
    {"install", "Symlink this binary to ~/bin/calvora"},
    {"uninstall", "Remove the ~/bin/calvora symlink"},
};

// The usage line of a command of the table and what the command does; the general usage for a
// word the table does not hold.
QString commandUsage(QStringView word)
{
    for (const UsageLine &line : usageLines) {
        const QString synopsis = QString::fromUtf8(line.synopsis);
        if (synopsis.section(u' ', 0, 0) == word)
            return QStringLiteral("Usage: calvora ") + synopsis + QStringLiteral("\n\n")
                + QString::fromUtf8(line.description);
    }
    return CalvoraCLI::usageText();
}

// "--help" or "-h" after a command's word asks for its usage, wherever it stands.
bool printedCommandUsage(const QString &word, const QStringList &rest)
{
    if (!rest.contains(u"--help"_s) && !rest.contains(u"-h"_s))
        return false;
    CliOutput::print(commandUsage(word));
    return true;
}

// A settings file that did not read as it stood was kept aside and its readable settings
// taken: say so on standard error, which a script reading the command's output does not parse.
void reportUnreadableSettings()
{
    const ConfigStore &store = ConfigStore::shared();
    if (!store.loadProblem())
        return;
    const QString message = store.loadProblemMessage();
    FileLogger::shared().logToFiles(message);
    FileLogger::shared().flush(); // the process ends with _exit, without the writer's last batch
    CliOutput::error(QStringLiteral("warning: ") + FileLogger::printable(message) + u'\n');
}

// The commands that take no arguments, and those that take one name: what they do not take is
// passed over, so that a script written for another version of the command still runs it.
int runWithoutArguments(const QString &word, const QStringList &rest, int (*command)())
{
    if (printedCommandUsage(word, rest))
        return 0;
    CliOutput::ignored(rest);
    return command();
}

int runWithName(const QString &word, const QStringList &rest,
                int (*command)(const std::optional<QString> &))
{
    if (printedCommandUsage(word, rest))
        return 0;
    CliOutput::ignored(rest.mid(1));
    return command(rest.isEmpty() ? std::nullopt : std::optional<QString>(rest.constFirst()));
}

int runCommand(const QStringList &arguments)
{
    const QString &word = arguments.constFirst();
    const QStringList rest = arguments.mid(1);
    if (word == u"list")
        return runWithoutArguments(word, rest, CalvoraCLI::listCommand);
    if (word == u"open")
        return runWithName(word, rest, CalvoraCLI::openCommand);
    if (word == u"reveal")
        return runWithName(word, rest, CalvoraCLI::revealCommand);
    if (word == u"use")
        return runWithName(word, rest, CalvoraCLI::useCommand);
    // What follows php, composer and artisan is the program's own, "--help" included.
    if (word == u"php")
        return CalvoraCLI::phpCommand(rest);
    if (word == u"composer")
        return CalvoraCLI::composerCommand(rest);
    if (word == u"artisan")
        return CalvoraCLI::artisanCommand(rest);
    if (word == u"logs")
        return printedCommandUsage(word, rest) ? 0 : CalvoraCLI::logsCommand(rest);
    if (word == u"status")
        return runWithoutArguments(word, rest, CalvoraCLI::statusCommand);
    // The suites' library reads the options of test.
    if (word == u"test")
        return CalvoraCLI::testCommand(rest);
    if (word == u"install")
        return runWithoutArguments(word, rest, CalvoraCLI::installCommand);
    if (word == u"uninstall")
        return runWithoutArguments(word, rest, CalvoraCLI::uninstallSymlink);
    if (word == u"-h" || word == u"--help" || word == u"help") {
        CliOutput::print(CalvoraCLI::usageText());
        return 0;
    }
    CliOutput::error(QStringLiteral("Unknown command: ") + FileLogger::printable(word) + u'\n');
    CliOutput::print(CalvoraCLI::usageText());
    return 2;
}

} // namespace

namespace CalvoraCLI {

std::optional<QStringList> commandArguments(const QStringList &processArguments)
{
    if (processArguments.isEmpty())
        return std::nullopt;
    if (processArguments.size() >= 2 && processArguments.at(1) == u"calvora-cli")
        return processArguments.mid(2);
    const QString name = QFileInfo(processArguments.constFirst()).fileName();
    if (name == u"calvora" || name == u"calvora-cli")
        return processArguments.mid(1);
    return std::nullopt;
}

QString usageText()
{
    QStringList lines = {QStringLiteral("Calvora CLI — companion tool for the Calvora app."),
                         QString(), QStringLiteral("Usage: calvora <command> [args]"), QString(),
                         QStringLiteral("Commands:")};
    for (const UsageLine &line : usageLines) {
        lines << QStringLiteral("  ") + QString::fromUtf8(line.synopsis).leftJustified(24)
                + QString::fromUtf8(line.description);
    }
    return lines.join(u'\n');
}

QCoro::Task<int> dispatch(QStringList arguments)
{
    if (arguments.isEmpty()) {
        CliOutput::print(usageText());
        co_return 1;
    }
    try {
        reportUnreadableSettings();
        co_return runCommand(arguments);
    } catch (const std::exception &error) {
        CliOutput::error(FileLogger::printable(QString::fromUtf8(error.what())) + u'\n');
    } catch (...) {
        CliOutput::error(QStringLiteral("The command failed.\n"));
    }
    co_return 1;
}

void runIfInvokedAsCLI(int argc, char **argv)
{
    QStringList processArguments;
    processArguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        processArguments << QFile::decodeName(argv[i]);
    const std::optional<QStringList> command = commandArguments(processArguments);
    if (!command)
        return;

    // No display and no widgets: only what the command itself touches gets built.
    static int appArgc = argc;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Calvora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Calvora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALVORA_VERSION));

    QCoro::Task<int> task = dispatch(*command);
    const int status = QCoro::waitFor(task);
    std::fflush(stdout);
    std::fflush(stderr);
    // The process ends here on purpose: there is no application to tear down. A test run's
    // folder goes with it.
    PlatformPaths::removeTestModeFolder();
    ::_exit(status);
}

int runInteractive(const QString &executablePath, const QStringList &arguments,
                   const std::optional<QMap<QString, QString>> &environment,
                   const std::optional<QString> &workingDirectory)
{
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(QFile::encodeName(executablePath));
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (environment) {
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            environmentBytes.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
        for (QByteArray &bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder
        = workingDirectory ? QFile::encodeName(*workingDirectory) : QByteArray();
    if (workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    // The child starts with default signal handling and nothing blocked, whatever
    // this process ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, number);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // As a shell does while a program runs in the foreground: the terminal's
    // interrupt reaches the child, which decides; we only wait for its end.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction forward = {};
    forward.sa_handler = forwardToChild;
    sigemptyset(&forward.sa_mask);
    struct sigaction oldInt = {}, oldQuit = {}, oldTerm = {}, oldHup = {};
    sigset_t forwarded;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGTERM);
    sigaddset(&forwarded, SIGHUP);
    sigset_t oldMask;
    // Held back until the child's id is known, so none is lost in between.
    ::sigprocmask(SIG_BLOCK, &forwarded, &oldMask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    ::sigaction(SIGTERM, &forward, &oldTerm);
    ::sigaction(SIGHUP, &forward, &oldHup);

    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(),
                                         environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    int status = 1;
    if (spawnError == 0) {
        s_runningChild = child;
        ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        int waitStatus = 0;
        pid_t waited = -1;
        do {
            waited = ::waitpid(child, &waitStatus, 0);
        } while (waited < 0 && errno == EINTR);
        s_runningChild = 0;
        if (waited == child && WIFEXITED(waitStatus))
            status = WEXITSTATUS(waitStatus);
        else if (waited == child && WIFSIGNALED(waitStatus))
            status = WTERMSIG(waitStatus);
    } else {
        ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);

    if (spawnError != 0) {
        CliOutput::error(QStringLiteral("Failed to run ") + FileLogger::printable(executablePath)
                         + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(spawnError))
                         + u'\n');
        return 1;
    }
    return status;
}

int testCommand(const QStringList &arguments)
{
    std::string error;
    const auto runTests = CompanionLibrary::find<SelfTestCommand::Function>(
        SelfTestCommand::libraryName, SelfTestCommand::functionName, error);
    if (!runTests) {
        CliOutput::error(QStringLiteral("The self-test suites cannot be loaded: ")
                         + QString::fromLocal8Bit(error.c_str()) + u'\n');
        return 1;
    }
    std::vector<QByteArray> bytes;
    std::vector<const char *> pointers;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toUtf8());
    for (const QByteArray &argument : bytes)
        pointers.push_back(argument.constData());
    return runTests(pointers.data(), int(pointers.size()));
}

} // namespace CalvoraCLI
