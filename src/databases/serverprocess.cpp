// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/serverprocess.h"

#include "core/filelogger.h"
#include "core/processrunner.h"
#include "platform/processinfo.h"

#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoroTimer>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A line of a flooding server is cut here in the log, not in the tail.
constexpr qsizetype longestLoggedLine = 4096;

} // namespace

ServerProcess::ServerProcess(const QString &logName, QObject *parent)
    : QObject(parent)
    , m_logName(logName)
    , m_stopSignal(SIGTERM)
{ }

ServerProcess *ServerProcess::spawn(const QString &logName, const QString &program,
                                    const QStringList &arguments,
                                    const QProcessEnvironment &environment,
                                    const QString &workingDirectory, QObject *parent)
{
    auto *server = new ServerProcess(logName, parent);
    auto *process = new QProcess(server);
    process->setProgram(program);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // A session of its own: a terminal's interrupt for the application does not reach it.
    process->setChildProcessModifier([] { ::setsid(); });
    QObject::connect(process, &QProcess::readyReadStandardError, server,
                     &ServerProcess::readErrorOutput);
    // A server may end before anyone asks whether it started; that it did is kept.
    QObject::connect(process, &QProcess::started, server, [server] { server->m_started = true; });
    QObject::connect(process, &QProcess::finished, server,
                     [server](int code, QProcess::ExitStatus) {
                         server->readErrorOutput();
                         server->logLines(true);
                         server->finish(code);
                     });
    server->m_process = process;
    process->start();
    server->m_pid = pid_t(process->processId());
    // Held before the event loop can wait for it.
    server->m_held = OwnProcesses::holdKnown(server->m_pid);
    return server;
}

ServerProcess *ServerProcess::launch(const QString &logName, const QString &program,
                                     const QStringList &arguments,
                                     const QProcessEnvironment &environment,
                                     const QString &workingDirectory, QObject *parent)
{
    ServerProcess *server = spawn(logName, program, arguments, environment, workingDirectory, parent);
    if (!server->m_process->waitForStarted(10000) && !server->m_started) {
        const QString reason = server->startError();
        delete server;
        throw ProcessLaunchError(ENOENT, program, program + QStringLiteral(": ") + reason);
    }
    return server;
}

QCoro::Task<bool> ServerProcess::waitUntilStarted(std::chrono::milliseconds timeout)
{
    // Looked at in short steps: the launch is told apart from a failed one within a few
    // milliseconds, and the window keeps drawing meanwhile.
    QPointer<ServerProcess> self(this);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (self && !self->m_started && self->m_process
           && self->m_process->state() == QProcess::Starting
           && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(5ms);
    co_return self && self->m_started;
}

QString ServerProcess::startError() const
{
    return m_process ? m_process->errorString() : QString();
}

ServerProcess *ServerProcess::adopt(const QString &logName, pid_t pid, QObject *parent)
{
    auto *server = new ServerProcess(logName, parent);
    server->m_pid = pid;
    server->watchAdopted();
    return server;
}

ServerProcess::~ServerProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The handle frees itself once the server ends, instead of ending the server with it.
        m_process->disconnect(this);
        m_process->setParent(nullptr);
        QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    }
}

void ServerProcess::watchAdopted()
{
    m_held = OwnProcesses::holdKnown(m_pid);
    if (m_held && m_held->descriptor() >= 0) {
        m_pidNotifier
            = new QSocketNotifier(qintptr(m_held->descriptor()), QSocketNotifier::Read, this);
        connect(m_pidNotifier, &QSocketNotifier::activated, this, [this] {
            m_pidNotifier->setEnabled(false);
            finish(0);
        });
        return;
    }
    // Without process descriptors the process is looked at twice a second.
    m_poll = new QTimer(this);
    m_poll->setInterval(500);
    connect(m_poll, &QTimer::timeout, this, &ServerProcess::pollAdopted);
    m_poll->start();
}

void ServerProcess::pollAdopted()
{
    if (!ProcessInfo::isAlive(m_pid)) {
        m_poll->stop();
        finish(0);
    }
}

void ServerProcess::requestStop()
{
    m_stopRequested = true;
    if (!m_exited && m_held)
        m_held->signal(m_stopSignal);
}

void ServerProcess::kill()
{
    if (!m_exited && m_held)
        m_held->signal(SIGKILL);
}

QCoro::Task<bool> ServerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // Looked at in short steps rather than awaited as a signal: the handle may be released
    // as soon as the exit is handled, and a wait on a signal of a deleted object never ends.
    QPointer<ServerProcess> self(this);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (self && !self->m_exited) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await QCoro::sleepFor(20ms);
    }
    co_return true;
}

QString ServerProcess::errorOutput() const
{
    return QString::fromUtf8(m_errorTail).trimmed();
}

void ServerProcess::readErrorOutput()
{
    if (!m_process)
        return;
    const QByteArray chunk = m_process->readAllStandardError();
    if (chunk.isEmpty())
        return;
    m_errorTail += chunk;
    if (m_errorTail.size() > errorTailBytes)
        m_errorTail = m_errorTail.right(errorTailBytes);
    m_partialLine += chunk;
    logLines(false);
}

void ServerProcess::logLines(bool flushPartial)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_partialLine.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArray line = m_partialLine.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            logDebug(u'[' + m_logName + QStringLiteral("] ")
                     + QString::fromUtf8(line.left(longestLoggedLine)));
        start = end + 1;
    }
    m_partialLine.remove(0, start);
    // A line that never ends is logged in pieces rather than held.
    if ((flushPartial || m_partialLine.size() > longestLoggedLine)
        && !m_partialLine.trimmed().isEmpty()) {
        logDebug(u'[' + m_logName + QStringLiteral("] ")
                 + QString::fromUtf8(m_partialLine.trimmed().left(longestLoggedLine)));
        m_partialLine.clear();
    }
}

void ServerProcess::finish(int status)
{
    if (m_exited)
        return;
    m_exited = true;
    m_exitStatus = status;
    Q_EMIT exited(status);
}
