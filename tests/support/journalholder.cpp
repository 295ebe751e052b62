// SPDX-License-Identifier: GPL-3.0-or-later
#include "journalholder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that builds the journal's folder object and then sleeps inside its scope, while
// the parent waits on a pipe for one byte: 1 for made, 0 after an exception. SIGKILL runs no
// destructors in the child, so the folder object never gets to clean up.
JournalHolder::JournalHolder(const WorkJournal &journal, const QString &base, const QString &path,
                             const QString &kind)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        char made = 0;
        try {
            const WorkJournal::Folder folder(journal, base, path, kind);
            made = 1;
            if (::write(ready[1], &made, 1) == 1) {
                for (;;)
                    ::pause();
            }
        } catch (...) { }
        [[maybe_unused]] const ssize_t ignored = ::write(ready[1], &made, 1);
        ::_exit(1);
    }
    ::close(ready[1]);
    // With the parent's write end closed, a child that dies before writing gives end of file here
    // instead of a hang.
    char made = 0;
    m_holding = m_pid > 0 && ::read(ready[0], &made, 1) == 1 && made == 1;
    ::close(ready[0]);
}

JournalHolder::~JournalHolder()
{
    kill();
}

void JournalHolder::kill()
{
    // ::kill with -1 would signal every process it may reach.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_holding = false;
}
