// SPDX-License-Identifier: GPL-3.0-or-later
// Stopping and restarting the stack and single-service control.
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
    m_routingStartWarning.clear();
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
