// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A program that prints one line once it is ready (the X server its display number, the bus its
// address); ended with the bench.
class ReadyLineProcess
{
public:
    ReadyLineProcess() = default;
    ReadyLineProcess(const ReadyLineProcess &) = delete;
    ReadyLineProcess &operator=(const ReadyLineProcess &) = delete;
    ~ReadyLineProcess();

    // Starts `program` and waits up to ten seconds for its first line; false when none came.
    bool start(const QString &program, const QStringList &arguments);
    QString line() const { return m_line; }

private:
    QProcess m_process;
    QString m_line;
};

// Resident memory of the process now, in KiB; -1 when it cannot be read.
qint64 residentKiB(qint64 pid);
// Bytes the process has had written to the disk so far; -1 when they cannot be read.
qint64 bytesWrittenToDisk(qint64 pid);

// Sends SIGTERM to each process named by a *.pid file under `folder`: the web stack outlives the
// application by design, and a bench ends what it started.
void stopDaemons(const QString &folder);

// The desktop application started by a bench as a user starts it: its own executable, on an X
// server (Xvfb, started here unless DISPLAY names one) with a session bus of its own, in a home
// of its own under a folder that goes with this object. The application appends a line to its
// start-up report at each step (the first frame, the stored mail listed, the services running),
// which the bench times.
class RunningApp
{
public:
    // `program` is the application's executable; the one built beside the bench by default.
    explicit RunningApp(const QString &program = QStringLiteral(CALVORA_EXECUTABLE));
    ~RunningApp();
    RunningApp(const RunningApp &) = delete;
    RunningApp &operator=(const RunningApp &) = delete;

    // Why the display, the bus or the folder could not be had; empty when ready.
    QString problem() const { return m_problem; }
    // The data folder of the application's home (settings, mail).
    QString dataFolder() const;
    QString settingsFile() const;

    // Starts the application with these arguments; under the test mode it keeps its data in a
    // folder of its own and starts the local services once it has drawn its first frame.
    bool start(const QStringList &arguments, bool testMode);
    // Milliseconds from the start until the report holds `line`; nothing when it did not come
    // within the time or the application ended.
    std::optional<qint64> waitFor(const QByteArray &line, int timeoutMs);
    qint64 pid() const;
    // Resident memory now, in KiB; -1 when it cannot be read.
    qint64 residentKiB() const;
    // Ends the application and what its stack started.
    void stop();

private:
    std::unique_ptr<ReadyLineProcess> m_display;
    std::unique_ptr<ReadyLineProcess> m_bus;
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QElapsedTimer m_started;
    QString m_report;
    int m_runs = 0;
    QString m_problem;
    QString m_program;
};
