// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "debugging/debuggingfiles.h"
#include "debugging/publishedstate.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugerror.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <algorithm>

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

XdebugManager::XdebugManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
    , m_config(phpFpm.configStore())
    , m_binary(phpFpm.binaryManager())
    , m_network(new QNetworkAccessManager(this))
{
    const QStringList names = m_defaults.value(enabledSitesStorageKey).toStringList();
    m_enabledSiteNames = QSet<QString>(names.cbegin(), names.cend());
    if (m_defaults.contains(autoTriggerStorageKey))
        m_autoTriggerEnabled = m_defaults.value(autoTriggerStorageKey).toBool();
    m_rootCertificatePath = m_config.nginxConfigDir() + QStringLiteral("/ssl/CalvoraRootCA.pem");
}

XdebugManager::~XdebugManager() = default;

XdebugManager &XdebugManager::shared()
{
    static XdebugManager *instance = [] {
        auto *manager = new XdebugManager(UserDefaults::shared(), PhpFpmManager::shared());
        manager->setRootCertificatePath(
            CertificateAuthorityManager::shared().rootCertificatePath());
        return manager;
    }();
    return *instance;
}

void XdebugManager::setSiteListProvider(std::function<QList<Site>()> provider)
{
    m_siteList = std::move(provider);
}

void XdebugManager::setNginxManager(NginxManager *nginx)
{
    m_nginx = nginx;
}

void XdebugManager::setSpxManager(SpxManager *spx)
{
    m_spx = spx;
}

void XdebugManager::setPresenter(ErrorPresenter *presenter)
{
    m_presenter = presenter;
}

void XdebugManager::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void XdebugManager::setPinnedBottles(PinnedXdebugBottles bottles)
{
    m_pinnedBottles = std::move(bottles);
}

void XdebugManager::setPackageRoute(QStringList command, QString packagePattern,
                                    QString distributionPrefix)
{
    m_packageInstallCommand = std::move(command);
    m_packagePattern = std::move(packagePattern);
    m_distributionPrefix = std::move(distributionPrefix);
}

void XdebugManager::setRootCertificatePath(QString path)
{
    m_rootCertificatePath = std::move(path);
}

NginxManager &XdebugManager::nginx() const
{
    return m_nginx ? *m_nginx : NginxManager::shared();
}

SpxManager &XdebugManager::spx() const
{
    return m_spx ? *m_spx : SpxManager::shared();
}

ErrorPresenter &XdebugManager::presenter() const
{
    return m_presenter ? *m_presenter : ErrorPresenter::shared();
}

QDateTime XdebugManager::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QString XdebugManager::domainOf(const Site &site) const
{
    return site.domain(m_config.config());
}

QString XdebugManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.xdebugIniDirectory(version) + u'/' + xdebugIniFileName;
}

QString XdebugManager::logPath(PhpVersion version) const
{
    return m_config.logDir() + QStringLiteral("/xdebug-php") + version.toString()
        + QStringLiteral(".log");
}

// Published state ------------------------------------------------------------------------------

void XdebugManager::setEnabledSiteNames(QSet<QString> names)
{
    if (names == m_enabledSiteNames)
        return;
    m_enabledSiteNames = std::move(names);
    Q_EMIT enabledSiteNamesChanged();
}

void XdebugManager::setRuntimeState(PhpVersion version, const XdebugRuntimeState &state)
{
    if (PublishedState::setEntry(m_runtimeStates, version, std::optional(state)))
        Q_EMIT runtimeStatesChanged();
}

void XdebugManager::setOperation(const QString &name, std::optional<XdebugSiteOperation> operation)
{
    if (PublishedState::setEntry(m_siteOperations, name, operation))
        Q_EMIT siteOperationsChanged();
}

void XdebugManager::setInstalling(PhpVersion version, bool installing)
{
    if (PublishedState::setMember(m_installingVersions, version, installing))
        Q_EMIT installingVersionsChanged();
}

void XdebugManager::setLastError(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastError, name, message))
        Q_EMIT lastErrorChanged();
}

void XdebugManager::setLastSuccess(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastSuccess, name, message))
        Q_EMIT lastSuccessChanged();
}

void XdebugManager::clearMessages(const QString &name)
{
    setLastError(name, std::nullopt);
    setLastSuccess(name, std::nullopt);
}

void XdebugManager::demoteToInstalled(PhpVersion version)
{
    if (const std::optional<QString> path = runtimeState(version).path())
        setRuntimeState(version, XdebugRuntimeState::installed(*path));
}

void XdebugManager::persistEnabledSiteNames()
{
    QStringList names(m_enabledSiteNames.cbegin(), m_enabledSiteNames.cend());
    names.sort();
    m_defaults.setValue(enabledSitesStorageKey, names);
}

// Queries ---------------------------------------------------------------------------------------

XdebugRuntimeState XdebugManager::runtimeState(PhpVersion version) const
{
    return m_runtimeStates.value(version, XdebugRuntimeState::unchecked());
}

bool XdebugManager::isBusy(const Site &site) const
{
    return m_siteOperations.contains(site.name) || m_installingVersions.contains(site.phpVersion);
}

QString XdebugManager::statusText(XdebugSiteOperation operation)
{
    switch (operation) {
    case XdebugSiteOperation::enabling:
        return QStringLiteral("Enabling Xdebug…");
    case XdebugSiteOperation::disabling:
        return QStringLiteral("Disabling Xdebug…");
    case XdebugSiteOperation::installing:
        return QStringLiteral("Installing Xdebug…");
    case XdebugSiteOperation::verifying:
        return QStringLiteral("Testing site runtime…");
    }
    return {};
}

std::optional<QString> XdebugManager::operationStatusText(const Site &site) const
{
    const auto it = m_siteOperations.constFind(site.name);
    if (it == m_siteOperations.cend())
        return std::nullopt;
    return statusText(*it);
}

std::optional<QString> XdebugManager::lastErrorText(const Site &site) const
{
    const auto it = m_lastError.constFind(site.name);
    if (it == m_lastError.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> XdebugManager::lastSuccessText(const Site &site) const
{
    const auto it = m_lastSuccess.constFind(site.name);
    if (it == m_lastSuccess.cend())
        return std::nullopt;
    return *it;
}

bool XdebugManager::isActive(const Site &site) const
{
    return m_enabledSiteNames.contains(site.name)
        && runtimeState(site.phpVersion).kind() == XdebugRuntimeState::Kind::active
        && QFileInfo::exists(iniPath(site.phpVersion)) && !m_phpFpm.isDebugStopped(site.phpVersion)
        && siteConfigRoutesToDebugger(site);
}

bool XdebugManager::siteConfigRoutesToDebugger(const Site &site) const
{
    const std::optional<QByteArray> text = DebuggingFiles::read(
        m_config.nginxSitesDir() + u'/' + site.name + QStringLiteral(".conf"));
    if (!text)
        return false;
    const QString fragment = QStringLiteral("fastcgi_pass \"unix:") + m_config.fpmDir() + u'/'
        + site.phpVersion.toString() + QStringLiteral("-xdebug.sock\";");
    return QString::fromUtf8(*text).contains(fragment);
}

void XdebugManager::verifyDebuggerRouting(const Site &site) const
{
    if (m_phpFpm.isDebugStopped(site.phpVersion)) {
        throw XdebugError::makeSiteVerificationFailed(
            domainOf(site),
            QStringLiteral("The dedicated PHP ") + site.phpVersion.toString()
                + QStringLiteral(" debugger pool is not running."));
    }
    if (!siteConfigRoutesToDebugger(site)) {
        throw XdebugError::makeSiteVerificationFailed(
            domainOf(site),
            QStringLiteral("Nginx did not route the site to the Xdebug PHP-FPM socket."));
    }
}

bool XdebugManager::hasEnabledSite(PhpVersion version) const
{
    if (!m_siteList)
        return false;
    const QList<Site> sites = m_siteList();
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &site) {
        return site.phpVersion == version && m_enabledSiteNames.contains(site.name);
    });
}

void XdebugManager::recordFailure(const QString &message, const Site &site)
{
    setLastError(site.name, message);
    setLastSuccess(site.name, std::nullopt);
    logDebug(QStringLiteral("Xdebug error for ") + domainOf(site) + QStringLiteral(": ") + message);
    presenter().showError(QStringLiteral("Xdebug Error"), message, QStringLiteral("View Logs"));
}

// Switching -------------------------------------------------------------------------------------

QCoro::Task<void> XdebugManager::setEnabled(bool enabled, Site site)
{
    // A switch waiting for SPX to let go of the site counts as under way too, so that a second
    // click cannot start a competing chain.
    if (m_siteOperations.contains(site.name) || m_handingOver.contains(site.name))
        co_return;
    if (enabled)
        co_await enable(site);
    else
        co_await disable(site);
}

void XdebugManager::stopDebuggerPool(PhpVersion version)
{
    m_phpFpm.stop(version, true);
}

QCoro::Task<void> XdebugManager::enable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    if (!QFileInfo::exists(m_binary.phpBinaryPath(version))) {
        recordFailure(XdebugError::makePhpUnavailable(version).message(), site);
        co_return;
    }
    if (spx().enabledSiteNames().contains(name)) {
        m_handingOver.insert(name);
        co_await spx().setEnabled(false, site);
        m_handingOver.remove(name);
        if (spx().enabledSiteNames().contains(name)) {
            recordFailure(QStringLiteral("SPX could not be disabled. SPX and Xdebug cannot be "
                                         "active on the same site."),
                          site);
            co_return;
        }
    }
    clearMessages(name);
    setOperation(name, XdebugSiteOperation::enabling);

    const std::optional<QString> path
        = co_await discoverInBackground(makeDiscoveryContext(version));
    if (!path) {
        setRuntimeState(version, XdebugRuntimeState::missing());
        recordFailure(XdebugError::makeExtensionNotFound(version).message(), site);
        setOperation(name, std::nullopt);
        co_return;
    }

    const QString ini = iniPath(version);
    const QSet<QString> previousNames = m_enabledSiteNames;
    const std::optional<QByteArray> previousIni = DebuggingFiles::read(ini);

    bool keptPool = false;
    std::optional<QString> failure;
    if (hasEnabledSite(version) && QFileInfo::exists(ini)) {
        try {
            keptPool = co_await verifyRuntime(version, false);
        } catch (const std::exception &) {
            keptPool = false;
        }
    }
    if (!keptPool) {
        try {
            const bool loaded = co_await loadedWithoutManagedIni(version);
            DebuggingFiles::writeAtomically(
                ini, xdebugIniContents(loaded ? std::nullopt : path, logPath(version)).toUtf8());
            co_await verifyRuntime(version, false);
            stopDebuggerPool(version);
            m_phpFpm.writeConfig(version, true);
            co_await m_phpFpm.start(version, true);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
    }
    if (!failure) {
        QSet<QString> names = m_enabledSiteNames;
        names.insert(name);
        setEnabledSiteNames(names);
        try {
            co_await nginx().writeSiteConfig(site);
            co_await nginx().reload();
            verifyDebuggerRouting(site);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
    }
    if (failure) {
        co_await rollBackEnabling(site, previousNames, previousIni, keptPool, *failure);
        co_return;
    }

    persistEnabledSiteNames();
    setRuntimeState(version, XdebugRuntimeState::active(*path));
    setLastSuccess(name,
                   m_autoTriggerEnabled
                       ? QStringLiteral("Xdebug is active. Start listening for PHP debug "
                                        "connections in your IDE.")
                       : QStringLiteral("Xdebug is active. Start your IDE listener and send "
                                        "XDEBUG_TRIGGER with the request."));
    logDebug(QStringLiteral("Xdebug enabled for ") + domainOf(site) + QStringLiteral(" on PHP ")
             + version.toString() + u'.');
    presenter().showSuccess(QStringLiteral("Xdebug Enabled"),
                            domainOf(site) + QStringLiteral(" is ready on IDE port 9003."));
    setOperation(name, std::nullopt);
}

QCoro::Task<void> XdebugManager::rollBackEnabling(Site site, QSet<QString> previousNames,
                                                  std::optional<QByteArray> previousIni,
                                                  bool keptPool, QString error)
{
    const PhpVersion version = site.phpVersion;
    const Site target = site;
    setEnabledSiteNames(previousNames);
    restoreFileContents(previousIni, iniPath(version));
    if (!keptPool) {
        stopDebuggerPool(version);
        // Other sites of the version still route to the debugger pool: with their ini file put
        // back, they get their pool back instead of failing until the next health pass.
        if (previousIni && hasEnabledSite(version)) {
            try {
                m_phpFpm.writeConfig(version, true);
                co_await m_phpFpm.start(version, true);
            } catch (const std::exception &e) {
                logDebug(QStringLiteral("Xdebug: PHP ") + version.toString()
                         + QStringLiteral(" debugger pool not restarted: ") + describe(e));
            }
        }
    }
    const QList<Site> rewritten {target};
    co_await rewriteAndReload(rewritten);
    setRuntimeState(version, XdebugRuntimeState::failed(error));
    recordFailure(error, target);
    setOperation(target.name, std::nullopt);
}

QCoro::Task<void> XdebugManager::rewriteAndReload(QList<Site> sites)
{
    for (const Site &site : std::as_const(sites)) {
        try {
            co_await nginx().writeSiteConfig(site);
        } catch (const std::exception &) {
            // The writer records its own fallback; a rollback goes on regardless.
        }
    }
    try {
        co_await nginx().reload();
    } catch (const std::exception &) {
        // A failing reload shows its own toast.
    }
}

QCoro::Task<void> XdebugManager::disable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    clearMessages(name);
    if (!m_enabledSiteNames.contains(name))
        co_return;
    setOperation(name, XdebugSiteOperation::disabling);
    const QString ini = iniPath(version);
    const QSet<QString> previousNames = m_enabledSiteNames;
    const std::optional<QByteArray> previousIni = DebuggingFiles::read(ini);

    QSet<QString> names = m_enabledSiteNames;
    names.remove(name);
    setEnabledSiteNames(names);
    const bool remaining = hasEnabledSite(version);
    if (!remaining) {
        stopDebuggerPool(version);
        removeFileIgnoringErrors(ini);
    }
    std::optional<QString> failure;
    try {
        co_await nginx().writeSiteConfig(site);
        co_await nginx().reload();
    } catch (const std::exception &e) {
        failure = describe(e);
    }
    if (failure) {
        setEnabledSiteNames(previousNames);
        restoreFileContents(previousIni, ini);
        stopDebuggerPool(version);
        bool written = true;
        try {
            m_phpFpm.writeConfig(version, true);
        } catch (const std::exception &) {
            written = false;
        }
        if (written) {
            try {
                co_await m_phpFpm.start(version, true);
            } catch (const std::exception &) {
                // Ignored: the health pass tries again.
            }
        }
        const QList<Site> rewritten {site};
        co_await rewriteAndReload(rewritten);
        recordFailure(*failure, site);
        setOperation(name, std::nullopt);
        co_return;
    }

    persistEnabledSiteNames();
    if (const std::optional<QString> path = runtimeState(version).path()) {
        setRuntimeState(version,
                        remaining ? XdebugRuntimeState::active(*path)
                                  : XdebugRuntimeState::installed(*path));
    }
    logDebug(QStringLiteral("Xdebug disabled for ") + domainOf(site) + u'.');
    presenter().showSuccess(QStringLiteral("Xdebug Disabled"),
                            QStringLiteral("Debug triggers were removed from ") + domainOf(site)
                                + u'.');
    setOperation(name, std::nullopt);
}

QCoro::Task<void> XdebugManager::removeSites(QList<Site> sites)
{
    QList<Site> removed;
    for (const Site &site : std::as_const(sites)) {
        if (m_enabledSiteNames.contains(site.name))
            removed << site;
    }
    if (removed.isEmpty())
        co_return;
    QSet<QString> names = m_enabledSiteNames;
    QList<PhpVersion> versions;
    for (const Site &site : std::as_const(removed)) {
        names.remove(site.name);
        if (!versions.contains(site.phpVersion))
            versions << site.phpVersion;
    }
    setEnabledSiteNames(names);
    for (PhpVersion version : std::as_const(versions)) {
        if (hasEnabledSite(version))
            continue;
        stopDebuggerPool(version);
        removeFileIgnoringErrors(iniPath(version));
        demoteToInstalled(version);
    }
    for (const Site &site : std::as_const(removed))
        clearMessages(site.name);
    persistEnabledSiteNames();
}

QCoro::Task<void> XdebugManager::handlePhpVersionChange(Site oldSite, Site newSite)
{
    if (oldSite.phpVersion == newSite.phpVersion || !m_enabledSiteNames.contains(oldSite.name))
        co_return;
    QSet<QString> names = m_enabledSiteNames;
    names.remove(oldSite.name);
    setEnabledSiteNames(names);
    if (!hasEnabledSite(oldSite.phpVersion)) {
        stopDebuggerPool(oldSite.phpVersion);
        removeFileIgnoringErrors(iniPath(oldSite.phpVersion));
        demoteToInstalled(oldSite.phpVersion);
    }
    persistEnabledSiteNames();
    co_await refreshRuntime(newSite.phpVersion);
    co_await setEnabled(true, newSite);
    if (!m_enabledSiteNames.contains(newSite.name)) {
        const QList<Site> rewritten {newSite};
        co_await rewriteAndReload(rewritten);
    }
}
