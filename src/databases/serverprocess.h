// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ownprocesses.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

#include <sys/types.h>

class QProcess;
class QSocketNotifier;
class QTimer;

// One server the database manager watches: a child it started, or a server of an earlier run
// that it adopted by pid. It keeps the last 64 KiB of the child's standard error (a server that
// logs there for days must not grow without bound), logs each line as it arrives, and says once
// that the process has ended. A child keeps running when this object goes away: servers outlive
// the application.
class ServerProcess final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype errorTailBytes = 64 * 1024;

    // Starts the program in a session of its own, with the null device as standard input and
    // output, and waits until it runs. Throws ProcessLaunchError when it cannot be started.
    static ServerProcess *launch(const QString &logName, const QString &program,
                                 const QStringList &arguments,
                                 const QProcessEnvironment &environment,
                                 const QString &workingDirectory, QObject *parent);
    // The same without blocking the caller: the process is on its way once this returns, and
    // waitUntilStarted() says whether it runs.
    static ServerProcess *spawn(const QString &logName, const QString &program,
                                const QStringList &arguments,
                                const QProcessEnvironment &environment,
                                const QString &workingDirectory, QObject *parent);
    // True once the program runs; false when it could not be started (errorString() says why).
    QCoro::Task<bool> waitUntilStarted(std::chrono::milliseconds timeout);
    QString startError() const;
    // Watches a live process that some earlier run started; its exit status cannot be known
    // and is reported as 0.
    static ServerProcess *adopt(const QString &logName, pid_t pid, QObject *parent);
    ~ServerProcess() override;

    // The name its log lines carry: the display name of its kind.
    QString name() const { return m_logName; }
    pid_t pid() const { return m_pid; }
    bool isAdopted() const { return m_process == nullptr; }
    bool hasExited() const { return m_exited; }
    // The status exited() carried; 0 before.
    int exitStatus() const { return m_exitStatus; }
    bool isStopRequested() const { return m_stopRequested; }
    // The signal that ends this server quickly and cleanly (PostgreSQL's is SIGINT, which does
    // not wait for open client sessions).
    void setStopSignal(int signal) { m_stopSignal = signal; }

    // Marks the stop as the user's wish (its exit is then no failure) and sends the stop signal
    // when the process still runs.
    void requestStop();
    void kill();
    // Waits until the process has ended; true when it did within the time.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds timeout);

    // What the server printed on standard error, trimmed; at most the last 64 KiB.
    QString errorOutput() const;
    qsizetype errorTailSize() const { return m_errorTail.size(); }

Q_SIGNALS:
    // Once. The exit status, or the number of the signal that ended the process.
    void exited(int status);

private:
    ServerProcess(const QString &logName, QObject *parent);
    void readErrorOutput();
    void logLines(bool flushPartial);
    void finish(int status);
    void watchAdopted();
    void pollAdopted();

    QString m_logName;
    QProcess *m_process = nullptr;
    pid_t m_pid = 0;
    // Every signal goes through it, so none reaches a process given the number after this one.
    std::optional<OwnProcesses::Held> m_held;
    QSocketNotifier *m_pidNotifier = nullptr;
    QTimer *m_poll = nullptr;
    int m_stopSignal;
    bool m_stopRequested = false;
    bool m_started = false;
    bool m_exited = false;
    int m_exitStatus = 0;
    QByteArray m_errorTail;
    QByteArray m_partialLine;
};
