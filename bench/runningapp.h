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
    struct Helper;
    std::unique_ptr<Helper> m_display;
    std::unique_ptr<Helper> m_bus;
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QElapsedTimer m_started;
    QString m_report;
    int m_runs = 0;
    QString m_problem;
    QString m_program;
};
