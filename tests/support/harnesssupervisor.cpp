// SPDX-License-Identifier: GPL-3.0-or-later
// Runs before main(), before any thread exists, in plain C library calls: the supervising half
// never reaches main() and never runs the test program's exit handlers.
#include "harnesssupervisor.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t testProgram = 0;

// A stop request sent to the process that CTest or a shell started reaches the tests.
void forwardSignal(int signal)
{
    if (testProgram > 0)
        ::kill(pid_t(testProgram), signal);
}

bool underDebugger()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

// The parent and whether the process has ended (a zombie); false when it is gone.
bool readStat(pid_t pid, pid_t &parent, bool &ended)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *file = std::fopen(path, "re");
    if (!file)
        return false;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // The name in parentheses may hold anything, a closing parenthesis included.
    const char *afterName = std::strrchr(text, ')');
    char state = 0;
    int parentId = 0;
    if (!afterName || std::sscanf(afterName + 1, " %c %d", &state, &parentId) != 2)
        return false;
    parent = pid_t(parentId);
    ended = state == 'Z' || state == 'X';
    return true;
}

// Every live process below this one, however deep: those that have ended (zombies) are not.
std::vector<pid_t> liveDescendants()
{
    std::vector<std::pair<pid_t, pid_t>> processes;
    std::vector<pid_t> endedProcesses;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            pid_t parent = 0;
            bool ended = false;
            if (readStat(pid_t(pid), parent, ended)) {
                processes.emplace_back(pid_t(pid), parent);
                if (ended)
                    endedProcesses.push_back(pid_t(pid));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> below {::getpid()};
    for (std::size_t i = 0; i < below.size(); ++i) {
        for (const auto &[pid, parent] : processes) {
            if (parent == below[i])
                below.push_back(pid);
        }
    }
    std::vector<pid_t> live;
    for (std::size_t i = 1; i < below.size(); ++i) {
        bool ended = false;
        for (const pid_t pid : endedProcesses)
            ended = ended || pid == below[i];
        if (!ended)
            live.push_back(below[i]);
    }
    return live;
}

// Sends SIGKILL to every live process below this one.
void killDescendants()
{
    for (const pid_t pid : liveDescendants())
        ::kill(pid, SIGKILL);
}

void reapEnded()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Prints the process's id and command line on one line of standard error.
void describe(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", int(pid));
    char text[512] = {};
    std::size_t length = 0;
    if (FILE *file = std::fopen(path, "re")) {
        length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
    }
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == '\0')
            text[i] = ' ';
    }
    std::fprintf(stderr, "  %d %s\n", int(pid), length > 0 ? text : "(gone)");
}

// What the test program left running once it ended is a fault of the program (a quit that
// leaves a worker behind, a test that starts a server and forgets it): it is named, and the
// caller fails the program for it. A process that was told to stop and ends by itself (a
// server finishing its shutdown) is given time; only one still running after that counts.
bool reportLeftovers()
{
    constexpr int graceMilliseconds = 60000;
    constexpr int stepMilliseconds = 50;
    std::vector<pid_t> left;
    for (int waited = 0;; waited += stepMilliseconds) {
        reapEnded();
        left = liveDescendants();
        if (left.empty())
            return false;
        if (waited >= graceMilliseconds)
            break;
        const timespec step {0, stepMilliseconds * 1000000L};
        ::nanosleep(&step, nullptr);
    }
    std::fprintf(stderr,
                 "test harness: the test program ended and left these processes running; "
                 "they are ended now:\n");
    for (const pid_t pid : left)
        describe(pid);
    return true;
}

// Ends everything still below this process: each round kills what it finds and waits for one of
// this process's children to end; adopted orphans become children as their parents die.
void endDescendants()
{
    for (;;) {
        killDescendants();
        const pid_t reaped = ::waitpid(-1, nullptr, 0);
        if (reaped < 0 && errno == ECHILD)
            return;
    }
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void removeFolder(const char *path)
{
    ::nftw(path, removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

bool isOwnFolder(const char *path)
{
    struct stat status {};
    return ::lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// The id a folder of the temporary folder is named after (the part after the prefix, up to the
// next dash), or 0 for any other name.
pid_t ownerOf(const char *name, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0)
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(name + length, &end, 10);
    return pid > 0 && pid <= INT_MAX && *end == '-' ? pid_t(pid) : 0;
}

// The private homes and application folders of test processes that no longer exist: the
// program's own, and those of the test programs it killed on purpose, whose exit handlers
// never ran. A folder of a process that still runs (a test program beside this one) stays.
void removeFoldersOfEndedPrograms(const char *temporary, std::initializer_list<const char *> prefixes,
                                  pid_t program)
{
    DIR *folder = ::opendir(temporary);
    if (!folder)
        return;
    std::vector<std::vector<char>> ended;
    while (const dirent *entry = ::readdir(folder)) {
        pid_t owner = 0;
        for (const char *prefix : prefixes)
            owner = owner != 0 ? owner : ownerOf(entry->d_name, prefix);
        if (owner == 0 || (owner != program && (::kill(owner, 0) == 0 || errno != ESRCH)))
            continue;
        std::vector<char> path(std::strlen(temporary) + std::strlen(entry->d_name) + 2);
        std::snprintf(path.data(), path.size(), "%s/%s", temporary, entry->d_name);
        ended.push_back(std::move(path));
    }
    ::closedir(folder);
    for (const std::vector<char> &path : ended) {
        if (isOwnFolder(path.data()))
            removeFolder(path.data());
    }
}

// Whether the name is one Qt gives a temporary folder or file of this program by default
// ("<program>-XXXXXX", "<program>.XXXXXX").
bool isDefaultTemporaryName(const char *name, const char *program)
{
    const std::size_t length = std::strlen(program);
    if (std::strncmp(name, program, length) != 0 || (name[length] != '-' && name[length] != '.'))
        return false;
    const char *rest = name + length + 1;
    if (std::strlen(rest) != 6)
        return false;
    for (const char *c = rest; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    }
    return true;
}

std::vector<std::string> defaultTemporaryEntries(const char *temporary, const char *program)
{
    std::vector<std::string> names;
    if (DIR *folder = ::opendir(temporary)) {
        while (const dirent *entry = ::readdir(folder)) {
            if (isDefaultTemporaryName(entry->d_name, program))
                names.emplace_back(entry->d_name);
        }
        ::closedir(folder);
    }
    return names;
}

// The file name of a program's executable, without the note the kernel adds once the file has
// been replaced ("tst_x (deleted)"); empty when it cannot be read.
std::string programNameOf(const char *exeLink)
{
    char target[PATH_MAX] = {};
    if (::readlink(exeLink, target, sizeof target - 1) <= 0)
        return {};
    std::string name = target;
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size()
        && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.resize(name.size() - deleted.size());
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether another process runs a program of this name: the same test under another screen, from
// another build folder or checkout, or by hand beside the test runner. The temporary entries
// named after the program may then be that one's, and only the name tells them apart.
bool anotherInstanceRuns()
{
    const std::string own = programNameOf("/proc/self/exe");
    if (own.empty())
        return true;
    bool found = false;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid_t(pid) == ::getpid())
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%ld/exe", pid);
            // One whose program cannot be read runs as another user, and what it makes is not
            // this user's: only this user's entries are ever removed.
            if (programNameOf(path) == own)
                found = true;
        }
        ::closedir(proc);
    }
    return found;
}

// What the test program left under the names Qt gives its temporary folders and files by
// default, made while it ran: a temporary folder of a program that was killed, or one a thread
// of it made again on its way out. Left alone while another instance of the program runs, whose
// entries they may be; the test command removes its whole temporary folder at its end.
void removeDefaultTemporaryEntries(const char *temporary, const char *program,
                                   const std::vector<std::string> &before)
{
    if (anotherInstanceRuns())
        return;
    for (const std::string &name : defaultTemporaryEntries(temporary, program)) {
        bool existed = false;
        for (const std::string &earlier : before)
            existed = existed || earlier == name;
        if (existed)
            continue;
        const std::string path = std::string(temporary) + '/' + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid())
            continue;
        if (S_ISDIR(status.st_mode))
            removeFolder(path.c_str());
        else
            ::unlink(path.c_str());
    }
}

[[noreturn]] void endLike(int status)
{
    if (WIFEXITED(status))
        std::_Exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        // The test program has said what happened already (and left a core file if it was to):
        // the same signal tells CTest how it ended, and this process leaves no core of its own.
        const int signal = WTERMSIG(status);
        const rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        std::_Exit(128 + signal);
    }
    std::_Exit(1);
}

} // namespace

namespace HarnessSupervisor {

bool supervise(const char *privateHome)
{
    if (underDebugger())
        return false;
    const pid_t supervisor = ::getpid();
    const char *temporaryVariable = std::getenv("TMPDIR");
    const std::string temporary
        = temporaryVariable && *temporaryVariable ? temporaryVariable : "/tmp";
    const char *program = program_invocation_short_name;
    const std::vector<std::string> temporaryBefore
        = defaultTemporaryEntries(temporary.c_str(), program);
    // Orphans of the tests come here instead of to the system's first process.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        return false;
    }
    if (child == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        // Killed outright, the supervisor takes the tests down with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != supervisor)
            std::_Exit(1);
        char id[32];
        std::snprintf(id, sizeof id, "%d", int(::getpid()));
        ::setenv(variable, id, 1);
        return true;
    }

    testProgram = child;
    struct sigaction forwarding {};
    forwarding.sa_handler = forwardSignal;
    sigemptyset(&forwarding.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(signal, &forwarding, nullptr);

    int status = 0;
    for (;;) {
        int ended = 0;
        const pid_t reaped = ::waitpid(-1, &ended, 0);
        if (reaped == child) {
            status = ended;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            status = 1 << 8;
            break;
        }
    }
    testProgram = 0;
    // A program that passed fails for what it left. One that failed or was ended has said so
    // already, and what it left is ended at once.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && reportLeftovers())
        status = 1 << 8;
    endDescendants();

    removeFolder(privateHome);
    removeFoldersOfEndedPrograms(temporary.c_str(), {homePrefix, applicationPrefix}, child);
    removeDefaultTemporaryEntries(temporary.c_str(), program, temporaryBefore);
    removeFoldersOfEndedPrograms("/tmp", {sharedPrefix}, child);
    endLike(status);
}

} // namespace HarnessSupervisor
