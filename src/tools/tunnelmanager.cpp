// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/tunnelmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/mainthread.h"
#include "core/site.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Runs one cloudflared child process per site and turns its output and exit into a state that
// listeners can watch. startTunnel records an instance in the table, launches it and arms a
// watchdog. Output lines are searched for the public address, and the address or the end of the
// process comes back through queued calls that check the table before touching the state. Taking
// an instance out of the table is therefore what silences it, and the stopping paths do so before
// or while handing its process over to die. State changes go through setState, which emits the
// signal.
Q_LOGGING_CATEGORY(lcTunnel, "app.calvora.TunnelManager", QtInfoMsg)

// One launched cloudflared process and the output it has not yet ended with a line feed. The
// manager owns it through its table; the callbacks end with it.
class TunnelInstance final : public QObject
{
public:
    TunnelInstance(const QUuid &siteId, QString siteDomain, QObject *parent)
        : QObject(parent)
        , siteId(siteId)
        , siteDomain(std::move(siteDomain))
        , process(new QProcess(this))
    { }

    // Merged output, one reader; a launch failure reports -1.
    void launch(const QString &program, const QStringList &arguments)
    {
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        // The tunnel must not outlive the application, even one that is killed. The signal is
        // tied to the forking thread, hence the start from the main thread. A parent that died
        // before the request took effect is caught by the parent check.
        const pid_t parent = ::getpid();
        // This runs in the child between fork and exec, so it keeps to plain system calls. _exit
        // skips the exit handlers and buffered output that the child inherited from the
        // application.
        process->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
        });
        connect(process, &QProcess::readyReadStandardOutput, this, &TunnelInstance::readOutput);
        // By now the last output has been offered to readOutput. A final piece without a line feed
        // stays in the buffer and is neither logged nor searched.
        connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
            disconnect(process, &QProcess::readyReadStandardOutput, this, nullptr);
            if (onTerminated)
                onTerminated(code);
        });
        // A failed start never emits finished, so it is reported from here. The other errors are
        // ignored because a crash is followed by finished, and reporting both would end the tunnel
        // twice.
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            disconnect(process, &QProcess::readyReadStandardOutput, this, nullptr);
            if (onTerminated)
                onTerminated(-1);
        });
        process->start(program, arguments);
    }

    // Ends the process without reporting its end: the process is handed to `keeper` until it
    // has exited, so that dropping this instance neither kills it hard nor waits for it.
    void stop(QObject *keeper)
    {
        // Callbacks are cut first, so the end caused below cannot be taken for a failure of the
        // tunnel.
        process->disconnect(this);
        onTerminated = nullptr;
        onURLFound = nullptr;
        // A process that is not running stays a child of this instance and is deleted with it.
        if (process->state() == QProcess::NotRunning)
            return;
        QProcess *ending = process;
        ending->setParent(keeper);
        connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
        ending->terminate();
        // The keeper owns the process from here on. The member is cleared, so neither launch nor
        // stop may be called on this instance again.
        process = nullptr;
    }

    const QUuid siteId;
    const QString siteDomain;
    QProcess *process;
    QByteArray buffer;
    // Both callbacks must be set before launch. The second receives the exit code, or -1 when the
    // program did not start.
    std::function<void(const QString &)> onURLFound;
    std::function<void(int)> onTerminated;

private:
    void readOutput()
    {
        const QByteArray data = process->readAllStandardOutput();
        if (data.isEmpty())
            return;
        buffer += data;
        qsizetype end;
        // Reads can split a line anywhere: after "abc\nde" the line "abc" is handled and "de"
        // waits for the next read. Decoding whole lines also keeps a multi-byte character intact
        // when it arrives in two reads.
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray bytes = buffer.left(end);
            buffer.remove(0, end + 1);
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString line = decoder.decode(bytes);
            // A line that is not valid UTF-8 is dropped, without being logged or searched.
            if (decoder.hasError())
                continue;
            qCInfo(lcTunnel, "[cloudflared %s] %s",
                   qUtf8Printable(siteId.toString(QUuid::WithoutBraces).toUpper()),
                   qUtf8Printable(line));
            const QString address = TunnelManager::publicAddressIn(line);
            if (!address.isEmpty() && onURLFound)
                onURLFound(address);
        }
    }
};

TunnelManager::TunnelManager(ConfigStore &config, BinaryManager &binaries, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_binaries(binaries)
{ }

TunnelManager::~TunnelManager()
{
    // Tests drop their managers; the application's lives until the process ends.
    stopAllTunnels();
    // stopAllTunnels has made the running processes direct children of the manager, beside those
    // stopped earlier and still ending. Each gets two seconds to obey SIGTERM, then is killed.
    // Their deleteLater is deferred, so the pointers in this list stay valid while finished is
    // emitted during the wait.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (!process->waitForFinished(2000)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

TunnelManager &TunnelManager::shared()
{
    static TunnelManager *instance
        = adoptedByMainThread(new TunnelManager(ConfigStore::shared(), BinaryManager::shared()));
    return *instance;
}

TunnelState TunnelManager::tunnelState(const QUuid &siteId) const
{
    return m_tunnelStates.value(siteId, TunnelState::stopped());
}

QString TunnelManager::publicAddressIn(const QString &line)
{
    // Only one host label of letters, digits and hyphens may precede the domain, and anything
    // after the host is left out. Without a match the result is empty, which readOutput takes as
    // no address.
    static const QRegularExpression pattern(u"https://[A-Za-z0-9-]+\\.trycloudflare\\.com"_s);
    return pattern.match(line).captured();
}

void TunnelManager::setState(const QUuid &siteId, const TunnelState &state)
{
    // An equal state is not announced again. A site without an entry gets one even for stopped,
    // and that first entry does emit the signal.
    auto it = m_tunnelStates.find(siteId);
    if (it != m_tunnelStates.end() && *it == state)
        return;
    m_tunnelStates.insert(siteId, state);
    Q_EMIT tunnelStatesChanged(siteId);
}

void TunnelManager::startTunnel(const Site &site, qint64 port)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QUuid siteId = site.id;
    const TunnelState current = tunnelState(siteId);
    if (current.is(TunnelState::Kind::starting) || current.is(TunnelState::Kind::active))
        return;
    cancelWatchdog(siteId);
    if (TunnelInstance *leftover = m_activeInstances.take(siteId))
        stopInstance(leftover);

    const QString program = m_binaries.cloudflaredPath();
    if (!m_binaries.isCloudflaredInstalled()) {
        setState(siteId,
                 TunnelState::failed(u"cloudflared utility not found. Please install it first."_s));
        return;
    }
    setState(siteId, TunnelState::starting());

    const QString domain = site.domain(m_config.config());
    auto *instance = new TunnelInstance(siteId, domain, this);
    const QPointer<TunnelInstance> weak(instance);
    // Both callbacks run their effect from the event loop, like any later output, and only
    // while the instance is still the one the manager holds.
    instance->onURLFound = [this, weak, siteId](const QString &address) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, siteId, address] {
                // The null check comes first because a missing table entry also yields null, and
                // two nulls would compare equal. If the site was stopped and restarted before this
                // call ran, the table holds the newer instance and the old address is discarded.
                if (weak && m_activeInstances.value(siteId) == weak)
                    addressFound(siteId, address);
            },
            Qt::QueuedConnection);
    };
    instance->onTerminated = [this, weak, siteId](int status) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, siteId, status] {
                if (weak && m_activeInstances.value(siteId) == weak)
                    processEnded(siteId, status);
            },
            Qt::QueuedConnection);
    };
    // The instance enters the table before the launch, since the queued callbacks accept only what
    // the table holds.
    m_activeInstances.insert(siteId, instance);
    instance->launch(program,
                     {u"tunnel"_s, u"--url"_s, u"http://127.0.0.1:"_s + QString::number(port),
                      u"--http-host-header"_s, domain});
    startWatchdog(siteId, instance);
}

void TunnelManager::stopTunnel(const QUuid &siteId)
{
    cancelWatchdog(siteId);
    // The state is settled here because stopInstance clears the callbacks, so the process reports
    // nothing more.
    setState(siteId, TunnelState::stopped());
    if (TunnelInstance *instance = m_activeInstances.take(siteId))
        stopInstance(instance);
}

void TunnelManager::stopTunnelOfUnservedSite(const Site &site)
{
    const TunnelState state = tunnelState(site.id);
    // A failed tunnel is left alone, so its error message survives.
    if (site.isServed()
        || (!state.is(TunnelState::Kind::active) && !state.is(TunnelState::Kind::starting)))
        return;
    logDebug(u"Stopping the tunnel of "_s + site.name + u": the site is "_s + site.unservedReason);
    stopTunnel(site.id);
}

void TunnelManager::stopAllTunnels()
{
    for (const QUuid &siteId : m_startupTimeoutTasks.keys())
        cancelWatchdog(siteId);
    // The table is emptied before the states change, so slots reacting to the signal do not alter
    // the hash being walked. Sites without an instance keep their state, including a failure.
    const auto instances = std::exchange(m_activeInstances, {});
    for (auto it = instances.begin(); it != instances.end(); ++it) {
        setState(it.key(), TunnelState::stopped());
        if (it.value())
            stopInstance(it.value());
    }
}

void TunnelManager::cancelWatchdog(const QUuid &siteId)
{
    if (QTimer *timer = m_startupTimeoutTasks.take(siteId)) {
        timer->stop();
        // The timer may be cancelled from its own timeout handler, where deleting it at once would
        // destroy the running lambda and its captures.
        timer->deleteLater();
    }
}

void TunnelManager::startWatchdog(const QUuid &siteId, TunnelInstance *instance)
{
    cancelWatchdog(siteId);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const QPointer<TunnelInstance> weak(instance);
    const QPointer<QTimer> self(timer);
    connect(timer, &QTimer::timeout, this, [this, siteId, weak, self] {
        if (!weak || !tunnelState(siteId).is(TunnelState::Kind::starting)
            || m_activeInstances.value(siteId) != weak)
            return;
        m_activeInstances.remove(siteId);
        stopInstance(weak);
        if (m_startupTimeoutTasks.value(siteId) == self)
            cancelWatchdog(siteId);
        // The state changes last, so a slot that restarts the tunnel finds no old instance or
        // timer. The text uses the default, 30000 / 1000 = 30 seconds, even if a shorter time-out
        // was set.
        setState(siteId,
                 TunnelState::failed(u"Tunnel startup timed out after "_s
                                     + QString::number(defaultStartupTimeoutMs / 1000)
                                     + u" seconds. Check connectivity and retry."_s));
    });
    m_startupTimeoutTasks.insert(siteId, timer);
    timer->start(m_startupTimeoutMs);
}

void TunnelManager::addressFound(const QUuid &siteId, const QString &address)
{
    // Only the first address counts: once the tunnel is active, later matches in the output change
    // nothing.
    if (!tunnelState(siteId).is(TunnelState::Kind::starting))
        return;
    cancelWatchdog(siteId);
    setState(siteId, TunnelState::active(address));
}

void TunnelManager::processEnded(const QUuid &siteId, int status)
{
    cancelWatchdog(siteId);
    if (!tunnelState(siteId).is(TunnelState::Kind::stopped)) {
        // A clean exit and the number of SIGTERM count as an ordinary stop. Code 1 gives "Tunnel
        // exited with code 1.", also for a tunnel that was already active.
        if (status == 0 || status == SIGTERM)
            setState(siteId, TunnelState::stopped());
        else if (status == -1)
            setState(siteId, TunnelState::failed(u"cloudflared could not be launched."_s));
        else
            setState(siteId,
                     TunnelState::failed(u"Tunnel exited with code "_s + QString::number(status)
                                         + u'.'));
    }
    if (TunnelInstance *instance = m_activeInstances.take(siteId))
        instance->deleteLater();
}

void TunnelManager::stopInstance(TunnelInstance *instance)
{
    // The process must be handed over before the instance is deleted, as it would otherwise be
    // destroyed along with its parent.
    instance->stop(this);
    instance->deleteLater();
}
