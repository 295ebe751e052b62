// SPDX-License-Identifier: GPL-3.0-or-later
// Stopping and restarting the stack, single-service control and the routing repair.
#include "services/servicemanager.h"

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "projects/projectsessionmanager.h"
#include "sites/sitemanager.h"
#include "tools/tunnelmanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QTimer>

void ServiceManager::stopAll()
{
    m_c.sessions.stopAllSessions();
    log(QStringLiteral("Stopping Calvora..."));
    // A start-up still waiting somewhere ends when it resumes instead of bringing the stack back.
    ++m_startGeneration;
    setProvisioning(false);
    m_manuallyStoppedServices = QSet<QString>(serviceNames().cbegin(), serviceNames().cend());
    for (QTimer *timer : std::as_const(m_retryTasks))
        delete timer;
    m_retryTasks.clear();
    m_c.sites.stopWatching();
    m_c.dumpServer.stop();
    updateService(dumpServerName, ServiceState::stopped);
    m_c.webhooks.stop();
    updateService(webhookReceiverName, ServiceState::stopped);
    m_c.mailCatcher.stop();
    updateService(mailCatcherName, ServiceState::stopped);
    m_c.nginx.stop();
    updateService(nginxName, ServiceState::stopped);
    // Stopped on purpose: no scan or block written afterwards brings a pool back.
    m_c.phpFpm.setStartsOnDemand(false);
    // Pools an earlier run left running are part of the stack too.
    m_c.phpFpm.stopEveryPool();
    updateService(phpFpmName, ServiceState::stopped);
    m_c.dnsmasq.stop();
    updateService(dnsmasqName, ServiceState::stopped);
    m_c.databases.stopAllProcesses();
    m_c.tunnels.stopAllTunnels();
    m_startWarnings.clear();
    setGlobalState(ServiceState::stopped);
    stopHealthTimer();
    log(QStringLiteral("All services stopped"));
    notify(QStringLiteral("Calvora Stopped"),
           QStringLiteral("All development services have stopped."));
}

void ServiceManager::restartAll()
{
    stopAll();
    m_manuallyStoppedServices.clear();
    QTimer::singleShot(m_restartDelay, this, &ServiceManager::startAll);
}

void ServiceManager::startService(const QString &name)
{
    m_manuallyStoppedServices.remove(name);
    if (name == phpFpmName)
        m_c.phpFpm.setStartsOnDemand(true);
    cancelRetry(name);
    if (ServiceInfo *info = row(name)) {
        info->restartCount = 0;
        info->lastStartedAt = now();
        info->nextRetryAt.reset();
        m_limitLogged.remove(name);
        Q_EMIT servicesChanged();
    }
    // Not kept; startServiceBody reports through the table and the log.
    startServiceBody(name, false);
}

void ServiceManager::stopService(const QString &name)
{
    m_manuallyStoppedServices.insert(name);
    cancelRetry(name);
    // Stopped on purpose, as by Stop All: no scan, block or debugger switch starts a pool again.
    if (name == phpFpmName)
        m_c.phpFpm.setStartsOnDemand(false);
    stopServiceProcess(name);
    updateService(name, ServiceState::stopped, QStringLiteral("Stopped manually"));
}

void ServiceManager::setAutoRestart(bool enabled, const QString &name)
{
    ServiceInfo *info = row(name);
    if (!info)
        return;
    info->autoRestartEnabled = enabled;
    if (!enabled) {
        cancelRetry(name);
        if (ServiceInfo *again = row(name))
            again->nextRetryAt.reset();
    }
    Q_EMIT servicesChanged();
    log(QStringLiteral("Automatic restart %1 for %2")
            .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), name),
        name);
}

void ServiceManager::lookAtRouting()
{
    setNetworkRoutingWarning(!m_c.privilegedHelper.isInstalled());
}

void ServiceManager::repairNetworkRouting()
{
    if (m_isRepairingNetworkRouting)
        return;
    m_isRepairingNetworkRouting = true;
    Q_EMIT isNetworkRoutingWarningChanged();
    [](QPointer<ServiceManager> self) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto task = self->m_c.privilegedHelper.install();
            co_await std::move(task);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        self->m_isRepairingNetworkRouting = false;
        Q_EMIT self->isNetworkRoutingWarningChanged();
        if (failure) {
            self->log(QStringLiteral("Network routing repair failed: ") + *failure);
            // Shown in the banner too, with its time, so that a refusal like the last one is
            // seen to be new: a notification may be off or missed.
            self->setNetworkRoutingFailure(*failure);
            self->notify(QStringLiteral("Calvora Networking Setup Required"), *failure);
            co_return;
        }
        self->setNetworkRoutingFailure(QString());
        self->setNetworkRoutingWarning(!self->m_c.privilegedHelper.isInstalled());
        self->log(QStringLiteral("Network routing repaired successfully."));
        // The body names what the user configured, not the defaults.
        const AppConfig &config = self->m_c.config.config();
        self->notify(QStringLiteral("Calvora Networking Configured"),
                     QStringLiteral("Port %1 and .%2 domain resolution are now active.")
                         .arg(config.nginxPort)
                         .arg(config.tld));
    }(QPointer<ServiceManager>(this));
}
