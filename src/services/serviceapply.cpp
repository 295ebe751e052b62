// SPDX-License-Identifier: GPL-3.0-or-later
// Applying a changed settings record to the running stack, with rollback.
#include "services/servicemanager.h"

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/settingschange.h"
#include "services/loginitemmanager.h"
#include "sites/sitemanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QTimer>

#include <exception>

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

struct ChangeFlags
{
    bool webServer = false;
    bool routing = false;
    bool domain = false;
    bool mailPort = false;
    bool login = false;
    bool linkedSites = false;
};

ChangeFlags changesBetween(const AppConfig &a, const AppConfig &b)
{
    ChangeFlags flags;
    flags.routing
        = a.tld != b.tld || a.nginxPort != b.nginxPort || a.nginxSslPort != b.nginxSslPort;
    flags.webServer = flags.routing || a.webroot != b.webroot || a.nginxWorkers != b.nginxWorkers
        || a.defaultPhpVersion != b.defaultPhpVersion;
    flags.domain = a.tld != b.tld;
    flags.mailPort = a.mailSmtpPort != b.mailSmtpPort;
    flags.login = a.launchAtLogin != b.launchAtLogin;
    flags.linkedSites = a.linkedSitePaths != b.linkedSitePaths;
    return flags;
}

} // namespace

QCoro::Task<void> ServiceManager::applySettings(AppConfig config)
{
    // What the caller changed is measured against the settings it started from (the current
    // ones), so that only those fields travel through the queue.
    auto task = applySettingsChange(SettingsChange::between(m_c.config.config(), config));
    co_await std::move(task);
}

QCoro::Task<void> ServiceManager::applySettingsChange(SettingsChange change)
{
    // One apply at a time, in the order they were asked for: a second one running beside the
    // first would take its half-applied record as the previous settings, and two rollbacks
    // would interleave.
    QPointer<ServiceManager> self(this);
    const quint64 ticket = m_nextApplyTicket++;
    setApplyingSettings(true);
    co_await ApplyTurn {this, ticket};

    std::exception_ptr failure;
    try {
        auto task = runApplySettings(std::move(change));
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        ++m_servingApplyTicket;
        setApplyingSettings(m_servingApplyTicket != m_nextApplyTicket);
        // The next apply goes on from the event loop, not from inside this one's frame.
        if (const auto waiting = m_applyWaiters.take(m_servingApplyTicket))
            QTimer::singleShot(0, this, [waiting] { waiting.resume(); });
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool ServiceManager::ApplyTurn::await_ready() const noexcept
{
    return manager->m_servingApplyTicket == ticket;
}

void ServiceManager::ApplyTurn::await_suspend(std::coroutine_handle<> waiting)
{
    manager->m_applyWaiters.insert(ticket, waiting);
}

void ServiceManager::setApplyingSettings(bool value)
{
    if (m_applyingSettings == value)
        return;
    m_applyingSettings = value;
    Q_EMIT isApplyingSettingsChanged();
}

QCoro::Task<void> ServiceManager::runApplySettings(SettingsChange change)
{
    const AppConfig previous = m_c.config.config();
    const AppConfig next = change.appliedTo(previous);
    if (previous == next)
        co_return;
    const bool nginxWasRunning = isNginxUp();
    const bool dnsmasqWasRunning = isDnsmasqUp();
    const bool mailWasRunning = m_c.mailCatcher.lifecycle().isRunning();
    const bool dumpWasListening = m_c.dumpServer.isListening();

    m_c.config.setConfig(next);
    if (!m_c.config.save()) {
        m_c.config.setConfig(previous);
        throw ServiceError(ServiceError::settingsDomain(), 1,
                           m_c.config.lastSaveError().value_or(
                               QStringLiteral("Settings could not be written to disk.")));
    }

    QPointer<ServiceManager> self(this);
    std::exception_ptr failure;
    try {
        auto task = applySteps(previous, next, false, nginxWasRunning, dnsmasqWasRunning,
                               mailWasRunning, dumpWasListening);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        // Only this change's own fields go back: anything another part of the application
        // stored meanwhile (a linked site, say) stays.
        const AppConfig reached = m_c.config.config();
        const AppConfig restored = change.revertedIn(reached, previous);
        m_c.config.setConfig(restored);
        m_c.config.save();
        try {
            auto task = applySteps(reached, restored, true, nginxWasRunning, dnsmasqWasRunning,
                                   mailWasRunning, dumpWasListening);
            co_await std::move(task);
        } catch (...) {
            // applySteps logs its own failures while rolling back and never throws then.
        }
        if (self)
            refreshServicePorts();
        std::rethrow_exception(failure);
    }
    refreshServicePorts();
    refreshServiceStatus();
    log(QStringLiteral("Applied settings and reconfigured affected services."));
}

QCoro::Task<void> ServiceManager::applySteps(AppConfig from, AppConfig to, bool rollback,
                                             bool nginxWasRunning, bool dnsmasqWasRunning,
                                             bool mailWasRunning, bool dumpWasListening)
{
    const ChangeFlags flags = changesBetween(from, to);
    QPointer<ServiceManager> self(this);
    // Forward, the first failure ends the steps; in the rollback every step runs, so that one
    // refused prompt does not leave nginx and dnsmasq configured for settings that are gone.
    const auto handle = [&](const std::exception_ptr &error) {
        if (!error)
            return;
        if (!rollback)
            std::rethrow_exception(error);
        if (self)
            self->log(QStringLiteral("Settings rollback also encountered an error: ")
                      + describe(error));
    };

    if (flags.login) {
        std::exception_ptr error;
        try {
            m_c.loginItem.setEnabled(to.launchAtLogin);
        } catch (...) {
            error = std::current_exception();
        }
        handle(error);
    }

    // The redirect moves with the ports wherever the stack serves, adopted from an earlier run
    // too, and wherever it was set up for the settings left behind.
    const bool routed = flags.routing
        && (m_globalState == ServiceState::running || nginxWasRunning
            || m_c.privilegedHelper.isInstalledFor(from));
    if (routed) {
        std::exception_ptr error;
        try {
            auto task = m_c.privilegedHelper.reinstall(from.tld);
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        // What was seen of the table before speaks of other ports.
        m_routeCarried.reset();
        ++m_routeLooks;
        handle(error);
    }

    if (flags.domain && dnsmasqWasRunning) {
        std::exception_ptr error;
        try {
            m_c.dnsmasq.stop();
            auto task = m_c.dnsmasq.start();
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        handle(error);
    }

    if (flags.webServer) {
        std::exception_ptr error;
        try {
            auto task = regenerateNginxConfig(nginxWasRunning);
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        // The rescan runs whatever came of the files: it rewrites the blocks on its own. A new
        // sites folder is only applied once nginx serves its sites (and no longer the old ones).
        if (!error || rollback) {
            auto scan = m_c.sites.scanAndServe();
            co_await std::move(scan);
            if (!self)
                co_return;
        }
        handle(error);
    } else if (flags.linkedSites && !rollback) {
        auto scan = m_c.sites.scanAndServe();
        co_await std::move(scan);
        if (!self)
            co_return;
    }

    // Moved is what carries a request: nginx now answers on its new port.
    if (routed && !rollback && needsRedirect() && isNginxUp()) {
        auto look = lookAtRoute();
        co_await std::move(look);
        if (!self)
            co_return;
        if (m_routeCarried == false)
            handle(std::make_exception_ptr(
                ServiceError(ServiceError::settingsDomain(), 2, routeNotCarriedText())));
    }

    if (flags.mailPort) {
        m_c.binaries.installSendmailShim();
        if (mailWasRunning) {
            std::exception_ptr error;
            try {
                m_c.mailCatcher.stop();
                m_c.mailCatcher.start();
            } catch (...) {
                error = std::current_exception();
            }
            handle(error);
        }
        if (dumpWasListening) {
            std::exception_ptr error;
            try {
                m_c.dumpServer.stop();
                m_c.dumpServer.start();
            } catch (...) {
                error = std::current_exception();
            }
            handle(error);
        }
    }
}

QCoro::Task<void> ServiceManager::regenerateNginxConfig(bool nginxWasRunning)
{
    // Hundreds of sites are hundreds of files: they are written off the main thread.
    QPointer<ServiceManager> self(this);
    auto mainConfig = m_c.nginx.writeMainConfigAsync();
    co_await std::move(mainConfig);
    if (!self)
        co_return;
    // Blocks for the served sites only, as a scan writes them: a folder whose name is no host
    // name, or whose project file was refused, has none, and one nginx refused at the start
    // stays set aside.
    QList<Site> served;
    for (const Site &site : m_c.sites.sites()) {
        if (m_c.sites.unservedReason(site.name).isEmpty())
            served.append(site);
    }
    auto blocks = m_c.nginx.writeSiteConfigs(served);
    co_await std::move(blocks);
    if (!self)
        co_return;
    if (nginxWasRunning) {
        auto task = m_c.nginx.reload();
        co_await std::move(task);
    } else {
        auto task = m_c.nginx.testConfig();
        co_await std::move(task);
    }
}
