// SPDX-License-Identifier: GPL-3.0-or-later
// The health pass and the automatic restart with its back-off.
#include "services/servicemanager.h"

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "debugging/xdebugmanager.h"
#include "sites/sitemanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QTimer>

void ServiceManager::stopHealthTimer()
{
    // Cleared by its guard as it goes.
    delete m_healthTimer.data();
}

void ServiceManager::startHealthTimer()
{
    stopHealthTimer();
    auto *timer = new QTimer(this);
    timer->setInterval(m_healthInterval);
    connect(timer, &QTimer::timeout, this, &ServiceManager::refreshServiceStatus,
            Qt::QueuedConnection);
    m_healthTimer = timer;
    timer->start();
}

bool ServiceManager::isNginxUp() const
{
    // Through nginx's owner, which tells the sites when it went down or came back.
    return m_c.nginx.checkRunning();
}

bool ServiceManager::isDnsmasqUp() const
{
    return m_c.dnsmasq.ownPid().has_value();
}

QList<PhpVersion> ServiceManager::downPhpVersions(const QList<PhpVersion> &versions) const
{
    QList<PhpVersion> down;
    for (const PhpVersion version : versions) {
        if (!m_c.phpFpm.checkRunning(version))
            down.append(version);
    }
    return down;
}

QString ServiceManager::phpVersionsDownBesideOthers() const
{
    // The pools are looked at only while PHP-FPM is not running: views ask at every refresh.
    const std::optional<ServiceInfo> info = service(phpFpmName);
    if (!info || (info->state != ServiceState::stopped && info->state != ServiceState::error))
        return {};
    const QList<PhpVersion> toServe = phpVersionsToServe();
    const QList<PhpVersion> down = downPhpVersions(toServe);
    if (down.isEmpty() || down.size() == toServe.size())
        return {};
    return QStringLiteral("PHP ") + PhpVersion::toStringList(down).join(QStringLiteral(", "));
}

bool ServiceManager::runsNow(const QString &name) const
{
    if (name == nginxName)
        return isNginxUp();
    if (name == dnsmasqName)
        return isDnsmasqUp();
    if (name == phpFpmName) {
        const QList<PhpVersion> versions = phpVersionsToServe();
        return !versions.isEmpty() && downPhpVersions(versions).isEmpty();
    }
    if (name == mailCatcherName)
        return m_c.mailCatcher.lifecycle().isRunning();
    if (name == dumpServerName)
        return m_c.dumpServer.isListening();
    if (name == webhookReceiverName)
        return m_c.webhooks.isListening();
    return false;
}

void ServiceManager::refreshServiceStatus()
{
    refreshServicePorts();
    recordTransition(nginxName, runsNow(nginxName) ? ServiceState::running : ServiceState::stopped);
    recordTransition(dnsmasqName,
                     runsNow(dnsmasqName) ? ServiceState::running : ServiceState::stopped);

    const QList<PhpVersion> versions = phpVersionsToServe();
    // Pools nobody asked to start (the stack was not started by this run) are stopped, not
    // failed.
    const bool started = m_globalState == ServiceState::running;
    if (versions.isEmpty()) {
        recordTransition(phpFpmName, ServiceState::error);
    } else {
        const QList<PhpVersion> down = downPhpVersions(versions);
        if (!down.isEmpty() && m_manuallyStoppedServices.contains(phpFpmName)) {
            // The user's own stop is no failure.
            recordTransition(phpFpmName, ServiceState::stopped);
        } else if (!down.isEmpty()) {
            // A pool whose start failed says why, as the log does.
            QStringList reasons;
            for (const PhpVersion version : down) {
                const std::optional<QString> error = m_c.phpFpm.lastStartError(version);
                reasons << (error ? version.toString() + QStringLiteral(" (") + *error + u')'
                                  : version.toString());
            }
            updateService(phpFpmName, started ? ServiceState::error : ServiceState::stopped,
                          QStringLiteral("Not running: ") + reasons.join(QStringLiteral(", ")));
            if (started)
                autoRestart(phpFpmName);
        } else {
            recordTransition(phpFpmName, ServiceState::running);
        }
    }

    for (const QString &name : {mailCatcherName, dumpServerName, webhookReceiverName})
        recordTransition(name, runsNow(name) ? ServiceState::running : ServiceState::stopped);
    // A debugger pool that fell is brought back only while the stack is started and PHP-FPM was
    // not stopped on purpose.
    if (m_globalState == ServiceState::running && m_c.phpFpm.startsOnDemand())
        m_c.xdebug.reconcileDebuggerPools(m_c.sites.sites());
    // Database servers come and go outside the application as well: every pass looks again,
    // unless the last look is still under way.
    if (!m_c.databases.isDiscovering())
        m_c.databases.discoverServices();
    // The command line reads the sites' verdicts from the record: one changed by hand is put
    // right.
    m_c.sites.keepServingRecord();
    // The redirect is asked only of an nginx that runs; the answer comes after the pass.
    if (m_c.nginx.observedRunning() == true)
        lookAtRouteInBackground();
    else
        followRouting();
    Q_EMIT healthPassFinished();
}

void ServiceManager::lookAtLaunch(bool startsStack)
{
    // Before the first frame: the pools of every version named are looked at, installed or not,
    // since telling which are installed may start a system PHP and wait for it. The pool of a
    // version not installed is simply not running.
    const bool nginxRuns = m_c.nginx.checkRunning();
    QList<PhpVersion> versions = m_c.config.config().phpVersions;
    versions.append(phpVersionsNamed());
    for (const PhpVersion version : std::as_const(versions)) {
        m_c.phpFpm.checkRunning(version, false);
        m_c.phpFpm.checkRunning(version, true);
    }
    // A scan's blocks would start the pools of a stack nobody asked for; beside an nginx that
    // serves, they keep its sites served.
    if (!startsStack && !nginxRuns)
        m_c.phpFpm.setStartsOnDemand(false);
    if (startsStack)
        return;
    // With nothing running the table keeps its first state until a start or a health pass.
    const bool dnsmasqRuns = isDnsmasqUp();
    const QList<PhpVersion> named = phpVersionsNamed();
    if (!nginxRuns && !dnsmasqRuns && downPhpVersions(named).size() == named.size())
        return;
    refreshServiceStatus();
    startHealthTimer();
}

void ServiceManager::followNginx()
{
    const std::optional<bool> runs = m_c.nginx.observedRunning();
    // A start, an apply and a stop by the user say themselves what became of nginx; a table
    // that has said nothing yet is filled by a start or a launch that finds the stack running.
    const std::optional<ServiceInfo> row = service(nginxName);
    if (!runs || m_isProvisioning || m_applyingSettings
        || m_manuallyStoppedServices.contains(nginxName) || !row
        || row->state == ServiceState::unknown)
        return;
    recordTransition(nginxName, *runs ? ServiceState::running : ServiceState::stopped);
}

void ServiceManager::startMendedNginx()
{
    const std::optional<ServiceInfo> nginx = service(nginxName);
    if (m_isProvisioning || m_applyingSettings || !nginx
        || m_manuallyStoppedServices.contains(nginxName) || nginx->state == ServiceState::running)
        return;
    if (m_globalState == ServiceState::error) {
        log(QStringLiteral("nginx's configuration was mended: starting Calvora again"));
        startAll();
    } else if (m_globalState == ServiceState::running) {
        log(QStringLiteral("nginx's configuration was mended: starting nginx again"), nginxName);
        startService(nginxName);
    }
}

void ServiceManager::recordTransition(const QString &name, ServiceState state)
{
    const std::optional<ServiceInfo> before = service(name);
    const bool wasRunning = before && before->state == ServiceState::running;
    updateService(name, state);
    if (m_globalState != ServiceState::running || state == ServiceState::running)
        return;
    if (wasRunning)
        log(name + QStringLiteral(" became ") + ServiceStates::rawValue(state).toLower(), name);
    autoRestart(name);
}

void ServiceManager::autoRestart(const QString &name)
{
    ServiceInfo *info = row(name);
    if (!info)
        return;
    if (m_startingServices.contains(name))
        return;
    if (info->autoRestartEnabled && !m_manuallyStoppedServices.contains(name)
        && !m_retryTasks.contains(name) && info->restartCount < maximumAutomaticRestarts) {
        const int attempt = int(++info->restartCount);
        const int wait = retryWaitSeconds(attempt);
        info->nextRetryAt = now().addSecs(wait);
        Q_EMIT servicesChanged();
        log(QStringLiteral("Retrying %1 in %2s (attempt %3/%4)")
                .arg(name)
                .arg(wait)
                .arg(attempt)
                .arg(maximumAutomaticRestarts),
            name);
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(m_retrySecond * wait);
        connect(timer, &QTimer::timeout, this, [this, name] { runRetry(name); });
        m_retryTasks.insert(name, timer);
        timer->start();
        return;
    }
    // The last attempt is still to come while its retry waits: the limit is reached only once
    // it has run and failed.
    if (m_retryTasks.contains(name))
        return;
    if (info->restartCount >= maximumAutomaticRestarts) {
        if (info->message != QStringLiteral("Automatic restart limit reached")) {
            info->message = QStringLiteral("Automatic restart limit reached");
            Q_EMIT servicesChanged();
        }
        // Once per outage: at every pass the line would push everything else out of the logs.
        if (!m_limitLogged.contains(name)) {
            m_limitLogged.insert(name);
            log(QStringLiteral("Automatic restart limit reached for ") + name, name);
        }
    }
}

void ServiceManager::cancelRetry(const QString &name)
{
    if (QTimer *timer = m_retryTasks.take(name)) {
        timer->stop();
        timer->deleteLater();
    }
}

void ServiceManager::runRetry(const QString &name)
{
    QTimer *timer = m_retryTasks.take(name);
    if (!timer)
        return; // cancelled meanwhile
    timer->deleteLater();
    // Back meanwhile by another way (nginx's own start after a block was set aside, a reload
    // that started it): stopping it now would take down what serves, as a leftover.
    if (runsNow(name)) {
        recordTransition(name, ServiceState::running);
        return;
    }
    if (name == phpFpmName) {
        // Only the pools that are down are cleared away; the healthy ones keep their requests.
        const QList<PhpVersion> down = downPhpVersions(phpVersionsToServe());
        for (const PhpVersion version : down)
            m_c.phpFpm.stop(version, false);
    } else {
        stopServiceProcess(name);
    }
    startServiceBody(name, true);
}

QCoro::Task<void> ServiceManager::startPhpFpmPools(QStringList *failures)
{
    const QList<PhpVersion> versions = phpVersionsToServe();
    if (versions.isEmpty())
        throw ServiceError(ServiceError::phpFpmDomain(), 1,
                           QStringLiteral("No installed PHP runtimes found"));
    const QPointer<ServiceManager> self(this);
    for (const PhpVersion version : versions) {
        try {
            m_c.phpFpm.writeConfig(version, false);
            auto task = m_c.phpFpm.start(version, false);
            co_await std::move(task);
        } catch (const std::exception &error) {
            failures->append(QStringLiteral("PHP ") + version.toString() + QStringLiteral(": ")
                             + QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<void> ServiceManager::startServiceBody(QString name, bool isAutomaticRetry)
{
    if (!serviceNames().contains(name))
        co_return;
    QPointer<ServiceManager> self(this);
    m_startingServices.insert(name);
    std::optional<QString> failure;
    try {
        if (name == nginxName) {
            auto task = m_c.nginx.start();
            co_await std::move(task);
        } else if (name == dnsmasqName) {
            auto task = m_c.dnsmasq.start();
            co_await std::move(task);
        } else if (name == phpFpmName) {
            QStringList failures;
            auto task = startPhpFpmPools(&failures);
            co_await std::move(task);
            if (!failures.isEmpty())
                throw ServiceError(ServiceError::phpFpmDomain(), 2,
                                   failures.join(QStringLiteral("; ")));
        } else if (name == mailCatcherName) {
            m_c.mailCatcher.start();
        } else if (name == dumpServerName) {
            m_c.dumpServer.start();
        } else if (name == webhookReceiverName) {
            m_c.webhooks.start();
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_startingServices.remove(name);
    if (!failure) {
        updateService(name, ServiceState::running);
        log((isAutomaticRetry ? QStringLiteral("Automatic retry ") : QStringLiteral("Started "))
                + name,
            name);
        co_return;
    }
    updateService(name, ServiceState::error, *failure);
    log(QStringLiteral("Failed to start ") + name + QStringLiteral(": ") + *failure, name);
    if (isAutomaticRetry)
        autoRestart(name);
}

void ServiceManager::stopServiceProcess(const QString &name)
{
    if (name == nginxName)
        m_c.nginx.stop();
    else if (name == dnsmasqName)
        m_c.dnsmasq.stop();
    else if (name == phpFpmName)
        m_c.phpFpm.stopEveryPool();
    else if (name == mailCatcherName)
        m_c.mailCatcher.stop();
    else if (name == dumpServerName)
        m_c.dumpServer.stop();
    else if (name == webhookReceiverName)
        m_c.webhooks.stop();
}
