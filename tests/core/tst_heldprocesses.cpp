// SPDX-License-Identifier: GPL-3.0-or-later
// A process of ours, once checked, is held until it is signalled: when it ends and its number
// goes to another process, a signal meant for it reaches nobody.
//
// The number is given again on purpose, in a process-number space of the test's own: its first
// process sets the space's last given number (ns_last_pid) just below the ended one's.
#include "platform/ownprocesses.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A process that marks itself as ours (a file open in our folder), tells it is ready and waits.
// With `blockTerm` a SIGTERM sent to it stays pending, where the test can see it.
pid_t startOurs(const QByteArray &file, bool blockTerm)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (blockTerm) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &term, nullptr);
        }
        const int held = ::open(file.constData(), O_RDONLY | O_CREAT, 0600);
        ::write(ready[1], held >= 0 ? "r" : "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1 && byte == 'r';
    ::close(ready[0]);
    return started ? pid : -1;
}

bool termPending(pid_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    constexpr quint64 termBit = quint64(1) << (SIGTERM - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & termBit)
                return true;
        }
    }
    return false;
}

// Runs as the first process of a number space of its own, with its own /proc. Returns what it
// saw as one letter: 'y' when all held, else the step that did not.
char scenario(const QByteArray &folder)
{
    if (::mount("proc", "/proc", "proc", 0, nullptr) != 0)
        return 'm';
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 'e';
    OwnProcesses::Identity identity;
    identity.program = QFile::decodeName(QByteArray(self, n));
    identity.ownFolder = QFile::decodeName(folder);

    const pid_t first = startOurs(folder + "/first", false);
    if (first <= 0)
        return 'f';
    std::optional<OwnProcesses::Held> held = OwnProcesses::hold(first, identity);
    if (!held)
        return 'h';
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    // The next process gets the ended one's number, and is ours by every outward mark too.
    QFile last(u"/proc/sys/kernel/ns_last_pid"_s);
    if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(first - 1)) <= 0)
        return 'n';
    last.close();
    const pid_t second = startOurs(folder + "/second", true);
    if (second != first) {
        if (second > 0) {
            ::kill(second, SIGKILL);
            ::waitpid(second, nullptr, 0);
        }
        return 'p';
    }
    const bool sent = held->signal(SIGTERM);
    const bool ended = held->hasEnded();
    const bool reached = termPending(second);
    // What the number names now is a process of ours, and can still be held and signalled.
    const std::optional<OwnProcesses::Held> again = OwnProcesses::hold(second, identity);
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
    if (sent)
        return 's';
    if (reached)
        return 'k';
    if (!ended)
        return 'l';
    if (!again)
        return 'a';
    return 'y';
}

} // namespace

class TstHeldProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aNumberGivenAgainIsNeverSignalled();
    void aStrangerIsNotHeld();
};

void TstHeldProcesses::aNumberGivenAgainIsNeverSignalled()
{
    QVERIFY2(::geteuid() == 0, "a number space of the test's own needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path());
    int result[2];
    QVERIFY(::pipe(result) == 0);
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(result[0]);
        char outcome = 'u';
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            const pid_t first = ::fork();
            if (first == 0) {
                const char seen = scenario(path);
                ::write(result[1], &seen, 1);
                ::_exit(0);
            }
            ::waitpid(first, nullptr, 0);
        } else {
            ::write(result[1], &outcome, 1);
        }
        ::_exit(0);
    }
    ::close(result[1]);
    char seen = 0;
    const bool read = ::read(result[0], &seen, 1) == 1;
    ::close(result[0]);
    ::waitpid(outer, nullptr, 0);
    QVERIFY2(read, "the scenario ended without a word");
    static const QHash<char, const char *> steps {
        {'u', "no number space of its own"},
        {'m', "no /proc of its own"},
        {'e', "its own program unread"},
        {'f', "the first process did not start"},
        {'h', "the first process, ours, was not held"},
        {'n', "the next number could not be set"},
        {'p', "the number was not given again"},
        {'s', "the signal was said to be sent"},
        {'k', "the process given the number got the signal"},
        {'l', "the held process did not read as ended"},
        {'a', "the process now of that number could not be held"},
    };
    QVERIFY2(seen == 'y', steps.value(seen, "an unknown step"));
}

void TstHeldProcesses::aStrangerIsNotHeld()
{
    // This test's own process runs our program but holds nothing in our folder, and a pid that
    // names nothing is held by nobody.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    OwnProcesses::Identity identity;
    identity.program = QCoreApplication::applicationFilePath();
    identity.ownFolder = folder.path();
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    QVERIFY(!OwnProcesses::hold(child, identity));
    QVERIFY(!OwnProcesses::signal(child, identity, SIGTERM));
    QVERIFY(::kill(child, 0) == 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QVERIFY(!OwnProcesses::hold(child, identity));
}

QTEST_GUILESS_MAIN(TstHeldProcesses)
#include "tst_heldprocesses.moc"
