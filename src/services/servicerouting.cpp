// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the sites' addresses reach nginx: the root-level files, and the redirect of a port
// below 1024 asked to carry a request; the banner, the sites' verdicts and the start's warning
// follow, and the repair.
#include "services/servicemanager.h"

#include "core/configstore.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QRegularExpression>

bool ServiceManager::needsRedirect() const
{
    const AppConfig &config = m_c.config.config();
    return NginxManager::httpListenPort(config) != config.nginxPort;
}

bool ServiceManager::isRoutingInPlace() const
{
    // The files stay when a firewall reload empties the table: only a request it carried tells.
    return m_c.privilegedHelper.isInstalled() && m_routeCarried != false;
}

void ServiceManager::followRouting()
{
    setNetworkRoutingWarning(!isRoutingInPlace());
}

QCoro::Task<void> ServiceManager::lookAtRoute()
{
    const quint64 look = ++m_routeLooks;
    if (!needsRedirect()) {
        m_routeCarried.reset();
        followRouting();
        co_return;
    }
    const QPointer<ServiceManager> self(this);
    const auto port = quint16(m_c.config.config().nginxPort);
    ++m_routeLooksUnderWay;
    auto asking = m_c.nginx.reachesThrough(port);
    const std::optional<bool> carried = co_await std::move(asking);
    if (!self)
        co_return;
    --m_routeLooksUnderWay;
    // A newer look (a repair, a change of the ports) decides.
    if (look != m_routeLooks)
        co_return;
    // Without a block to ask for (nginx down or reloading) the last answer stands.
    if (carried)
        m_routeCarried = carried;
    followRouting();
}

void ServiceManager::lookAtRouteInBackground()
{
    followRouting();
    if (m_routeLooksUnderWay > 0 || !needsRedirect())
        return;
    [](QPointer<ServiceManager> self) -> QCoro::Task<void> {
        co_await self->lookAtRoute();
    }(QPointer<ServiceManager>(this));
}

void ServiceManager::lookAtRouting()
{
    lookAtRouteInBackground();
}

QString ServiceManager::routingWarning(const QString &failure) const
{
    const AppConfig &config = m_c.config.config();
    const qint64 listenPort = NginxManager::httpListenPort(config);
    // The failure is sentences of its own (the administrator prompt's advice, with the prompt's
    // words in brackets): it follows the headline rather than sitting in a bracket of it.
    QString warning = QStringLiteral("Port %1 & DNS routing not set up: ").arg(config.nginxPort)
        + failure.trimmed();
    static const QRegularExpression ended(QStringLiteral("[.!?]\\)?$"));
    if (!warning.contains(ended))
        warning += u'.';
    if (listenPort != config.nginxPort)
        warning += QStringLiteral(" Sites answer on port %1 until \u201cFix Port 80 & "
                                  "DNS\u201d in Services succeeds.")
                       .arg(listenPort);
    return warning;
}

QString ServiceManager::routeNotCarriedText() const
{
    const AppConfig &config = m_c.config.config();
    return QStringLiteral("port %1 does not reach nginx: the system's redirect to port %2 is "
                          "not loaded")
        .arg(config.nginxPort)
        .arg(NginxManager::httpListenPort(config));
}

void ServiceManager::setNetworkRoutingWarning(bool value)
{
    // A site's address on a privileged port reaches nginx only through the redirect.
    const AppConfig &config = m_c.config.config();
    const qint64 listenPort = NginxManager::httpListenPort(config);
    m_c.sites.setRouteProblem(value && listenPort != config.nginxPort
                                  ? ServingRecord::routeMissingReason(config.nginxPort, listenPort)
                                  : QString());
    if (!value)
        setNetworkRoutingFailure(QString());
    // The start's word on the routing follows it: the foot and the tray read it.
    if (m_globalState == ServiceState::running && !m_isProvisioning) {
        if (!value && !m_routingStartWarning.isEmpty()) {
            m_startWarnings.removeAll(std::exchange(m_routingStartWarning, QString()));
            Q_EMIT servicesChanged();
        } else if (value && m_routingStartWarning.isEmpty() && listenPort != config.nginxPort) {
            m_routingStartWarning = routingWarning(routeNotCarriedText());
            m_startWarnings.append(m_routingStartWarning);
            Q_EMIT servicesChanged();
        }
    }
    if (m_isNetworkRoutingWarning == value)
        return;
    m_isNetworkRoutingWarning = value;
    // The table names the port the sites answer on, as the tray does.
    refreshServicePorts();
    Q_EMIT isNetworkRoutingWarningChanged();
}

void ServiceManager::setNetworkRoutingFailure(const QString &failure)
{
    if (failure.isEmpty() && m_networkRoutingFailure.isEmpty())
        return;
    m_networkRoutingFailure = failure;
    m_networkRoutingFailedAt = failure.isEmpty() ? QDateTime() : now();
    Q_EMIT isNetworkRoutingWarningChanged();
}

QCoro::Task<std::optional<QString>> ServiceManager::installRouting()
{
    const QPointer<ServiceManager> self(this);
    std::optional<QString> failure;
    try {
        auto task = m_c.privilegedHelper.install();
        co_await std::move(task);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || failure)
        co_return failure;
    // The table was loaded again: what was seen of the one before says nothing of it.
    m_routeCarried.reset();
    co_await lookAtRoute();
    if (self && m_routeCarried == false)
        failure = routeNotCarriedText();
    co_return failure;
}

void ServiceManager::repairNetworkRouting()
{
    if (m_isRepairingNetworkRouting)
        return;
    m_isRepairingNetworkRouting = true;
    Q_EMIT isNetworkRoutingWarningChanged();
    [](QPointer<ServiceManager> self) -> QCoro::Task<void> {
        auto task = self->installRouting();
        const std::optional<QString> failure = co_await std::move(task);
        if (!self)
            co_return;
        self->m_isRepairingNetworkRouting = false;
        Q_EMIT self->isNetworkRoutingWarningChanged();
        if (failure) {
            self->log(QStringLiteral("Network routing repair failed: ") + *failure);
            // Shown in the banner too, with its time, so that a refusal like the last one is
            // seen to be new: a notification may be off or missed.
            self->setNetworkRoutingFailure(*failure);
            self->followRouting();
            self->notify(QStringLiteral("Calvora Networking Setup Required"), *failure);
            co_return;
        }
        self->setNetworkRoutingFailure(QString());
        self->followRouting();
        self->log(QStringLiteral("Network routing repaired successfully."));
        // The body names what the user configured, not the defaults.
        const AppConfig &config = self->m_c.config.config();
        self->notify(QStringLiteral("Calvora Networking Configured"),
                     QStringLiteral("Port %1 and .%2 domain resolution are now active.")
                         .arg(config.nginxPort)
                         .arg(config.tld));
    }(QPointer<ServiceManager>(this));
}
