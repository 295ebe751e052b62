// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test program. CTest sets the harness marker, and with it every shared instance
// lives in a private temporary folder; a test program started by hand (to rerun one row, or under a
// debugger) must get the same, or it would start servers on the user's real folders and run the
// root helper against the real system. Set before main(), so that no static set-up sees the
// variable missing.
//
// The programs a test runs write into the home and settings folders they are given (xdg-mime its
// associations, Composer its caches, Qt's dialogs their last folder): each test program gets a
// private home with its XDG folders inside (the runtime folder too, where the run names none),
// removed when it ends.
//
// A test program that ends early (its watchdog's abort, a crash, a time-out) must not leave the
// servers it started running, nor its folders behind: a supervisor is split off that sees to
// both (harnesssupervisor.h).
#include "harnesssupervisor.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain storage: read by the exit handler, after the C++ objects may be gone.
char privateHome[PATH_MAX];
pid_t homeOwner = 0;

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void removePrivateHome()
{
    // A forked child that exits must not take its parent's home with it.
    if (::getpid() == homeOwner)
        ::nftw(privateHome, removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// Names the folder below the home in the variable, made beforehand: some tools write into it
// without making it first.
void setBelowHome(const char *name, const char *relative)
{
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", privateHome, relative);
    for (char *slash = std::strchr(path + std::strlen(privateHome) + 1, '/'); slash;
         slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        ::mkdir(path, 0700);
        *slash = '/';
    }
    ::mkdir(path, 0700);
    ::setenv(name, path, 1);
}

[[noreturn]] void giveUp(const char *what)
{
    std::fprintf(stderr, "test harness: cannot make a private home (%s: %s)\n", what,
                 std::strerror(errno));
    std::_Exit(1);
}

// Whether this is the supervised test program again, in a new image (the resolver seam starts it
// again in a mount namespace of its own): its home and supervisor are there already.
bool isSupervisedAgain()
{
    const char *supervised = std::getenv(HarnessSupervisor::variable);
    return supervised && std::strtol(supervised, nullptr, 10) == long(::getpid());
}

[[gnu::constructor]] void markTestHarness()
{
    ::setenv("XCTestConfigurationFilePath", "test-program", 0);
    if (isSupervisedAgain())
        return;

    const char *temporary = std::getenv("TMPDIR");
    if (!temporary || !*temporary)
        temporary = "/tmp";
    // Named after the process, so that the supervisor can tell the folders of ended programs.
    const int length = std::snprintf(privateHome, sizeof privateHome, "%s/%s%d-XXXXXX",
                                     temporary, HarnessSupervisor::homePrefix, int(::getpid()));
    if (length < 0 || std::size_t(length) >= sizeof privateHome)
        giveUp("TMPDIR");
    if (!::mkdtemp(privateHome))
        giveUp(privateHome);
    // A test program started by another one runs under that one's supervisor.
    if (std::getenv(HarnessSupervisor::variable) || !HarnessSupervisor::supervise(privateHome)) {
        homeOwner = ::getpid();
        std::atexit(removePrivateHome);
    }
    ::setenv("HOME", privateHome, 1);
    setBelowHome("XDG_CONFIG_HOME", ".config");
    setBelowHome("XDG_DATA_HOME", ".local/share");
    setBelowHome("XDG_STATE_HOME", ".local/state");
    setBelowHome("XDG_CACHE_HOME", ".cache");
    // Without a runtime folder Qt makes one in the system's temporary folder, which outlives the
    // program; a run that names one (the test command's) keeps it, so its programs share it.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        setBelowHome("XDG_RUNTIME_DIR", ".runtime");
}

} // namespace
