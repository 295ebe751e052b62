// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <initializer_list>
#include <utility>

#include <csignal>
#include <sys/types.h>

// This test program started once more as a child process, with `variables` added to its
// environment and its errors passed on, for a test that kills it in the middle of its work. A
// child still running when this goes is killed too.
class KillableChild
{
public:
    explicit KillableChild(std::initializer_list<std::pair<const char *, QString>> variables)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : variables)
            environment.insert(QString::fromLatin1(name), value);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {});
    }
    ~KillableChild() { kill(); }
    KillableChild(const KillableChild &) = delete;
    KillableChild &operator=(const KillableChild &) = delete;

    bool started() { return m_process.waitForStarted(); }
    QProcess &process() { return m_process; }
    // SIGKILL, and the wait for the end; false when it did not end.
    bool kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        return m_process.waitForFinished();
    }

private:
    QProcess m_process;
};
