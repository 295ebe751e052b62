// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectworkermanager.h"

#include "core/processrunner.h"

#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Splits at every line break (CR LF being one), drops empty pieces and cuts each line to its
// first maxLineLength characters. What follows the last break is handed back in `rest`.
QStringList completeLines(const QString &text, QString &rest)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        if (i > start)
            lines.append(text.mid(start, std::min<qsizetype>(
                                             i - start, ProjectWorkerManager::maxLineLength)));
        start = i + 1;
    }
    rest = text.mid(start);
    return lines;
}

// The process group when the worker leads one, else the process alone.
pid_t signalTarget(pid_t pid)
{
    return getpgid(pid) == pid ? -pid : pid;
}

// A pipe whose writing end only this process holds (every child closes it at its exec, and a
// guardian below at once): its reading end reads the end of the file once this process is gone,
// killed or not.
struct Lifeline
{
    int read = -1;
    int write = -1;

    static const Lifeline &get()
    {
        static const Lifeline lifeline = [] {
            Lifeline made;
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) == 0) {
                made.read = ends[0];
                made.write = ends[1];
            }
            return made;
        }();
        return lifeline;
    }
};

// Runs in a process forked from a worker before the worker's program starts (and no child of
// it, which the program might wait for), in the worker's group: while it lives, the group's and
// the worker's number stay taken. A worker is ended with the application (the kernel kills it
// when its parent dies), but what it started is not: once the application is gone, the guardian
// ends the whole group, SIGTERM then SIGKILL, itself last. It goes quietly once the worker has
// ended by itself or been stopped. Only what may run between a fork and an exec is used.
[[noreturn]] void guardGroup(pid_t worker, const Lifeline &lifeline, int descriptorLimit)
{
    // Nothing of the application's is held: its sockets and the worker's output pipe close
    // when they are meant to.
    ::dup2(lifeline.read, STDIN_FILENO);
    for (int fd = STDOUT_FILENO; fd < descriptorLimit; ++fd)
        ::close(fd);
    // A stop of the group by the application leaves it to go with the worker or the SIGKILL
    // that follows.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    for (;;) {
        pollfd watched {STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&watched, 1, 500);
        if (ready > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) == 0)
                break;
        } else if (ready == 0 && ::kill(worker, 0) != 0 && errno == ESRCH) {
            // The worker has ended; the application may have as well, in the same moment.
            pollfd last {STDIN_FILENO, POLLIN, 0};
            char byte;
            if (::poll(&last, 1, 0) <= 0 || ::read(STDIN_FILENO, &byte, 1) != 0)
                ::_exit(0);
            break;
        }
    }
    ::kill(-worker, SIGTERM);
    const timespec grace {2, 0};
    ::nanosleep(&grace, nullptr);
    ::kill(-worker, SIGKILL);
    ::_exit(0);
}

} // namespace

struct ProjectWorkerManager::Running
{
    QPointer<QProcess> process;
    QStringDecoder decoder {QStringDecoder::Utf8};
    QString partial;
    QTimer pauseTimer;
};

ProjectWorkerManager::ProjectWorkerManager(QObject *parent)
    : QObject(parent)
{ }

ProjectWorkerManager::~ProjectWorkerManager()
{
    // Whatever still runs at this point goes with us.
    stopAll(true);
    qDeleteAll(m_running);
}

ProjectWorkerManager &ProjectWorkerManager::shared()
{
    static ProjectWorkerManager instance;
    return instance;
}

ProjectWorker *ProjectWorkerManager::find(const QUuid &projectId, const QUuid &workerId)
{
    auto list = m_workers.find(projectId);
    if (list == m_workers.end())
        return nullptr;
    for (ProjectWorker &worker : *list)
        if (worker.id == workerId)
            return &worker;
    return nullptr;
}

QUuid ProjectWorkerManager::startWorker(const QUuid &projectId, const QString &directory,
                                        const QString &name, const QString &executablePath,
                                        const QStringList &arguments,
                                        const std::optional<QMap<QString, QString>> &environment)
{
    QList<ProjectWorker> &list = m_workers[projectId];
    for (const ProjectWorker &worker : std::as_const(list))
        if (worker.name == name && worker.isRunning)
            return worker.id;
    list.removeIf([&](const ProjectWorker &worker) { return worker.name == name; });

    ProjectWorker worker;
    worker.id = QUuid::createUuid();
    worker.name = name;
    worker.command = executablePath;
    worker.arguments = arguments;
    list.append(worker);
    const QUuid workerId = worker.id;
    Q_EMIT activeWorkersChanged(projectId);

    auto *process = new QProcess(this);
    process->setProgram(executablePath);
    process->setArguments(arguments);
    process->setWorkingDirectory(directory);
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (environment) {
        QProcessEnvironment env;
        for (auto it = environment->begin(); it != environment->end(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
    }
    const pid_t parent = getpid();
    const Lifeline &lifeline = Lifeline::get();
    rlimit limit {};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
            && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
        ? int(limit.rlim_cur)
        : 65536;
    process->setChildProcessModifier([parent, &lifeline, descriptorLimit] {
        setpgid(0, 0);
        if (lifeline.read >= 0) {
            const pid_t worker = getpid();
            const pid_t middle = fork();
            if (middle == 0) {
                if (fork() == 0)
                    guardGroup(worker, lifeline, descriptorLimit);
                _exit(0);
            }
            if (middle > 0)
                waitpid(middle, nullptr, 0);
        }
        // The signal follows the thread that forked, which is the main thread here; and the
        // parent may already be gone by the time the request is made.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });

    auto *running = new Running;
    running->process = process;
    running->pauseTimer.setSingleShot(true);
    running->pauseTimer.setInterval(partialLineDelayMs);
    m_running.insert(workerId, running);
    connect(&running->pauseTimer, &QTimer::timeout, this,
            [this, projectId, workerId] { flushPartialLine(projectId, workerId); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, projectId, workerId] { readOutput(projectId, workerId); });
    connect(process, &QProcess::finished, this,
            [this, projectId, workerId, process](int exitCode, QProcess::ExitStatus) {
                if (m_running.contains(workerId)
                    && m_running.value(workerId)->process == process)
                    readOutput(projectId, workerId);
                flushPartialLine(projectId, workerId);
                detach(workerId);
                handleTermination(projectId, workerId, exitCode);
                process->deleteLater();
            });

    process->start();
    if (!process->waitForStarted(-1)) {
        const QString message = process->errorString();
        disconnect(process, nullptr, this, nullptr);
        detach(workerId);
        process->deleteLater();
        handleTermination(projectId, workerId, -1);
        throw ProcessLaunchError(ENOENT, executablePath, message);
    }
    return workerId;
}

void ProjectWorkerManager::readOutput(const QUuid &projectId, const QUuid &workerId)
{
    Running *running = m_running.value(workerId);
    if (!running || !running->process)
        return;
    QByteArray bytes = running->process->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    // Only the first maxChunkLength characters of a read count: the rest is not even decoded,
    // so a flood costs little more than draining the pipe.
    bool truncated = false;
    if (bytes.size() > 4 * maxChunkLength) {
        bytes.truncate(4 * maxChunkLength);
        truncated = true;
    }
    // The decoder keeps a character cut at the end of a read for the next one; bytes that are
    // no UTF-8 become U+FFFD.
    QString text = running->decoder.decode(bytes);
    if (truncated)
        running->decoder.resetState();
    if (text.size() > maxChunkLength) {
        qsizetype cut = maxChunkLength;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
        truncated = true;
    }
    QString rest;
    QStringList lines = completeLines(running->partial + text, rest);
    // A cut chunk ends its line: the text after the cut is gone and must not join the next read.
    if (truncated || rest.size() >= maxLineLength) {
        if (!rest.isEmpty())
            lines.append(rest.left(maxLineLength));
        rest.clear();
    }
    running->partial = rest;
    if (rest.isEmpty())
        running->pauseTimer.stop();
    else
        running->pauseTimer.start();
    appendLines(projectId, workerId, lines);
}

void ProjectWorkerManager::flushPartialLine(const QUuid &projectId, const QUuid &workerId)
{
    Running *running = m_running.value(workerId);
    if (!running)
        return;
    running->pauseTimer.stop();
    const QString tail = running->decoder.decode(QByteArray());
    QString rest = running->partial + tail;
    running->partial.clear();
    if (!rest.isEmpty())
        appendLines(projectId, workerId, {rest.left(maxLineLength)});
}

void ProjectWorkerManager::appendLines(const QUuid &projectId, const QUuid &workerId,
                                       const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    ProjectWorker *worker = find(projectId, workerId);
    if (!worker)
        return;
    worker->logs.append(lines);
    if (worker->logs.size() > maxLogLines)
        worker->logs.remove(0, worker->logs.size() - maxLogLines);
    Q_EMIT activeWorkersChanged(projectId);
}

void ProjectWorkerManager::detach(const QUuid &workerId)
{
    Running *running = m_running.take(workerId);
    if (!running)
        return;
    if (running->process)
        disconnect(running->process, &QProcess::readyReadStandardOutput, this, nullptr);
    delete running;
}

void ProjectWorkerManager::handleTermination(const QUuid &projectId, const QUuid &workerId,
                                             int status)
{
    ProjectWorker *worker = find(projectId, workerId);
    if (!worker)
        return;
    worker->exitCode = status;
    worker->isRunning = false;
    Q_EMIT activeWorkersChanged(projectId);
}

void ProjectWorkerManager::stopWorker(const QUuid &projectId, const QUuid &workerId, bool force)
{
    if (Running *running = m_running.value(workerId)) {
        QPointer<QProcess> process = running->process;
        if (process && process->state() != QProcess::NotRunning) {
            const pid_t pid = pid_t(process->processId());
            const bool leadsGroup = getpgid(pid) == pid;
            ::kill(signalTarget(pid), force ? SIGKILL : SIGTERM);
            // The group outlives its leader when a descendant ignores SIGTERM; its id cannot be
            // taken by another process while any member remains.
            QTimer::singleShot(killDelayMs, this, [process, pid, leadsGroup] {
                if (leadsGroup) {
                    if (::kill(-pid, 0) == 0)
                        ::kill(-pid, SIGKILL);
                } else if (process && process->state() != QProcess::NotRunning) {
                    ::kill(pid, SIGKILL);
                }
            });
        }
        flushPartialLine(projectId, workerId);
        // The end is still recorded: the process's finished() stays connected.
        detach(workerId);
    }
    ProjectWorker *worker = find(projectId, workerId);
    if (worker && worker->isRunning) {
        worker->isRunning = false;
        Q_EMIT activeWorkersChanged(projectId);
    }
}

void ProjectWorkerManager::stopWorkers(const QUuid &projectId)
{
    const QList<ProjectWorker> snapshot = m_workers.value(projectId);
    for (const ProjectWorker &worker : snapshot)
        stopWorker(projectId, worker.id, false);
}

void ProjectWorkerManager::stopAll(bool force)
{
    const QList<QUuid> projects = m_workers.keys();
    for (const QUuid &projectId : projects) {
        const QList<ProjectWorker> snapshot = m_workers.value(projectId);
        for (const ProjectWorker &worker : snapshot)
            stopWorker(projectId, worker.id, force);
    }
}
