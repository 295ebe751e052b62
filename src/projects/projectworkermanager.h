// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class QProcess;

// One long-lived process of a project session (Vite, the queue worker, ...).
struct ProjectWorker
{
    QUuid id;
    QString name;
    QString command;
    QStringList arguments;
    bool isRunning = true;
    // Output lines, oldest first, at most maxLogLines.
    QStringList logs;
    // The exit status (or the number of the signal that ended it) once the end was seen; -1 when
    // the launch itself failed.
    std::optional<int> exitCode;
};

// Runs the worker processes of project sessions, keeps a bounded log of each one's combined
// output, records how each ended and stops them: one, a project's, or all. It knows nothing of
// what the processes are. Main thread only.
//
// Every worker leads its own process group, so a stop reaches what it started too (npm, a PHP
// child), and it dies with this process even when that is killed outright.
class ProjectWorkerManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxLogLines = 1000;
    static constexpr int maxLineLength = 2048;
    static constexpr int maxChunkLength = 16384;
    // A stop sends SIGKILL this long after SIGTERM when the process is still there.
    static constexpr int killDelayMs = 2000;
    // An unfinished line is logged once the worker has been quiet this long.
    static constexpr int partialLineDelayMs = 300;

    explicit ProjectWorkerManager(QObject *parent = nullptr);
    ~ProjectWorkerManager() override;
    static ProjectWorkerManager &shared();

    // Project (site) id to its workers, in start order. Stopped and ended workers stay listed
    // until a start of the same name replaces them.
    const QHash<QUuid, QList<ProjectWorker>> &activeWorkers() const { return m_workers; }
    QList<ProjectWorker> workers(const QUuid &projectId) const { return m_workers.value(projectId); }

    // The id of the running worker of this name, or of a new one started in the folder. Without
    // an environment the child inherits this process's. Throws ProcessLaunchError when the
    // program cannot be started; its record then stays, stopped, with exit code -1.
    QUuid startWorker(const QUuid &projectId, const QString &directory, const QString &name,
                      const QString &executablePath, const QStringList &arguments,
                      const std::optional<QMap<QString, QString>> &environment = std::nullopt);

    // SIGTERM (SIGKILL when forced) to the worker's group, SIGKILL 2 s later if it is still
    // there. Unknown ids do nothing.
    void stopWorker(const QUuid &projectId, const QUuid &workerId, bool force);
    void stopWorkers(const QUuid &projectId);
    void stopAll(bool force);

Q_SIGNALS:
    // A project's worker list changed (a start, a stop, output, an end).
    void activeWorkersChanged(const QUuid &projectId);

private:
    struct Running;

    ProjectWorker *find(const QUuid &projectId, const QUuid &workerId);
    void readOutput(const QUuid &projectId, const QUuid &workerId);
    void flushPartialLine(const QUuid &projectId, const QUuid &workerId);
    void appendLines(const QUuid &projectId, const QUuid &workerId, const QStringList &lines);
    void handleTermination(const QUuid &projectId, const QUuid &workerId, int status);
    void detach(const QUuid &workerId);

    QHash<QUuid, QList<ProjectWorker>> m_workers;
    QHash<QUuid, Running *> m_running;
};
