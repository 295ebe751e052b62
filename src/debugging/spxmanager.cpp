// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/spxmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "debugging/debuggingfiles.h"
#include "debugging/extensionsearch.h"
#include "debugging/publishedstate.h"
#include "debugging/xdebugmanager.h"
#include "platform/desktop.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QUuid>

#include <algorithm>

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SpxManager::SpxManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
    , m_config(phpFpm.configStore())
    , m_binary(phpFpm.binaryManager())
    , m_network(new QNetworkAccessManager(this))
{
    const QStringList names = m_defaults.value(enabledSitesStorageKey).toStringList();
    m_enabledSiteNames = QSet<QString>(names.cbegin(), names.cend());
    m_rootCertificatePath = m_config.nginxConfigDir() + QStringLiteral("/ssl/CalvoraRootCA.pem");
}

SpxManager::~SpxManager() = default;

SpxManager &SpxManager::shared()
{
    static SpxManager *instance = [] {
        auto *manager = new SpxManager(UserDefaults::shared(), PhpFpmManager::shared());
        manager->setRootCertificatePath(
            CertificateAuthorityManager::shared().rootCertificatePath());
        return manager;
    }();
    return *instance;
}

void SpxManager::setSiteListProvider(std::function<QList<Site>()> provider)
{
    m_siteList = std::move(provider);
}

void SpxManager::setNginxManager(NginxManager *nginx)
{
    m_nginx = nginx;
}

void SpxManager::setXdebugManager(XdebugManager *xdebug)
{
    m_xdebug = xdebug;
}

void SpxManager::setPresenter(ErrorPresenter *presenter)
{
    m_presenter = presenter;
}

void SpxManager::setDesktop(Desktop *desktop)
{
    m_desktop = desktop;
}

void SpxManager::setRootCertificatePath(QString path)
{
    m_rootCertificatePath = std::move(path);
}

void SpxManager::setHomebrewPath(std::optional<QString> path)
{
    m_homebrewPath = std::move(path);
}

NginxManager &SpxManager::nginx() const
{
    return m_nginx ? *m_nginx : NginxManager::shared();
}

XdebugManager &SpxManager::xdebug() const
{
    return m_xdebug ? *m_xdebug : XdebugManager::shared();
}

ErrorPresenter &SpxManager::presenter() const
{
    return m_presenter ? *m_presenter : ErrorPresenter::shared();
}

Desktop &SpxManager::desktop() const
{
    return m_desktop ? *m_desktop : Desktop::shared();
}

QString SpxManager::domainOf(const Site &site) const
{
    return site.domain(m_config.config());
}

QString SpxManager::iniPath(PhpVersion version) const
{
    return m_phpFpm.spxIniDirectory(version) + u'/' + iniFileName;
}

QString SpxManager::spxDataDirectory(PhpVersion version) const
{
    return m_config.appSupportDir() + QStringLiteral("/spx/") + version.toString();
}

QString SpxManager::accessKey()
{
    if (m_accessKey)
        return *m_accessKey;
    const QString stored = m_defaults.string(accessKeyStorageKey);
    if (stored.size() > 31) {
        m_accessKey = stored;
        return stored;
    }
    QString key = QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    key = key.remove(u'-').toLower();
    m_defaults.setValue(accessKeyStorageKey, key);
    m_accessKey = key;
    return key;
}

// Published state ------------------------------------------------------------------------------

void SpxManager::setEnabledSiteNames(QSet<QString> names)
{
    if (names == m_enabledSiteNames)
        return;
    m_enabledSiteNames = std::move(names);
    Q_EMIT enabledSiteNamesChanged();
}

void SpxManager::setRuntimeState(PhpVersion version, const SpxRuntimeState &state)
{
    if (PublishedState::setEntry(m_runtimeStates, version, std::optional(state)))
        Q_EMIT runtimeStatesChanged();
}

void SpxManager::setOperation(const QString &name, std::optional<SpxSiteOperation> operation)
{
    if (PublishedState::setEntry(m_siteOperations, name, operation))
        Q_EMIT siteOperationsChanged();
}

void SpxManager::setInstalling(PhpVersion version, bool installing)
{
    if (PublishedState::setMember(m_installingVersions, version, installing))
        Q_EMIT installingVersionsChanged();
}

void SpxManager::setLastError(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastError, name, message))
        Q_EMIT lastErrorChanged();
}

void SpxManager::setLastSuccess(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastSuccess, name, message))
        Q_EMIT lastSuccessChanged();
}

void SpxManager::clearMessages(const QString &name)
{
    setLastError(name, std::nullopt);
    setLastSuccess(name, std::nullopt);
}

void SpxManager::persistEnabledSiteNames()
{
    QStringList names(m_enabledSiteNames.cbegin(), m_enabledSiteNames.cend());
    names.sort();
    m_defaults.setValue(enabledSitesStorageKey, names);
}

// Queries ---------------------------------------------------------------------------------------

SpxRuntimeState SpxManager::runtimeState(PhpVersion version) const
{
    return m_runtimeStates.value(version, SpxRuntimeState::unchecked());
}

QString SpxManager::statusText(SpxSiteOperation operation)
{
    switch (operation) {
    case SpxSiteOperation::checking:
        return QStringLiteral("Checking SPX…");
    case SpxSiteOperation::installing:
        return QStringLiteral("Installing SPX…");
    case SpxSiteOperation::enabling:
        return QStringLiteral("Enabling SPX…");
    case SpxSiteOperation::disabling:
        return QStringLiteral("Disabling SPX…");
    case SpxSiteOperation::opening:
        return QStringLiteral("Verifying profiler…");
    }
    return {};
}

std::optional<QString> SpxManager::statusText(const Site &site) const
{
    const auto it = m_siteOperations.constFind(site.name);
    if (it == m_siteOperations.cend())
        return std::nullopt;
    return statusText(*it);
}

std::optional<QString> SpxManager::lastErrorText(const Site &site) const
{
    const auto it = m_lastError.constFind(site.name);
    if (it == m_lastError.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> SpxManager::lastSuccessText(const Site &site) const
{
    const auto it = m_lastSuccess.constFind(site.name);
    if (it == m_lastSuccess.cend())
        return std::nullopt;
    return *it;
}

bool SpxManager::checkNginxRouting(const Site &site) const
{
    const std::optional<QByteArray> text = DebuggingFiles::read(
        m_config.nginxSitesDir() + u'/' + site.name + QStringLiteral(".conf"));
    if (!text)
        return false;
    const QString fragment = QStringLiteral("fastcgi_pass \"unix:") + m_config.fpmDir() + u'/'
        + site.phpVersion.toString() + QStringLiteral(".sock\";");
    return QString::fromUtf8(*text).contains(fragment);
}

bool SpxManager::isActive(const Site &site) const
{
    return m_enabledSiteNames.contains(site.name)
        && !xdebug().enabledSiteNames().contains(site.name)
        && runtimeState(site.phpVersion).kind() == SpxRuntimeState::Kind::active
        && QFileInfo::exists(iniPath(site.phpVersion)) && checkNginxRouting(site);
}

bool SpxManager::hasEnabledSite(PhpVersion version) const
{
    if (!m_siteList)
        return false;
    const QList<Site> sites = m_siteList();
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &site) {
        return site.phpVersion == version && m_enabledSiteNames.contains(site.name);
    });
}

void SpxManager::recordFailure(const QString &message, const Site &site)
{
    setLastError(site.name, message);
    setLastSuccess(site.name, std::nullopt);
    logDebug(QStringLiteral("SPX error for ") + domainOf(site) + QStringLiteral(": ") + message);
    presenter().showError(QStringLiteral("SPX Error"), message, QStringLiteral("View Logs"));
}

std::runtime_error SpxManager::makeError(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Switching -------------------------------------------------------------------------------------

QCoro::Task<void> SpxManager::setEnabled(bool enabled, Site site)
{
    if (m_siteOperations.contains(site.name) || m_handingOver.contains(site.name))
        co_return;
    if (enabled)
        co_await enable(site);
    else
        co_await disable(site);
}

QCoro::Task<void> SpxManager::restartRegularPool(PhpVersion version)
{
    m_phpFpm.stop(version, false);
    m_phpFpm.writeConfig(version, false);
    co_await m_phpFpm.start(version, false);
}

QCoro::Task<void> SpxManager::unloadFromVersion(PhpVersion version)
{
    removeFileIgnoringErrors(iniPath(version));
    try {
        co_await restartRegularPool(version);
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("SPX: PHP-FPM ") + version.toString()
                 + QStringLiteral(" pool not restarted: ") + describe(e));
    }
}

QCoro::Task<void> SpxManager::rewriteAndReload(Site site)
{
    try {
        co_await nginx().writeSiteConfig(site);
    } catch (const std::exception &) {
        // A rollback goes on regardless.
    }
    try {
        co_await nginx().reload();
    } catch (const std::exception &) {
        // A failing reload shows its own toast.
    }
}

QCoro::Task<void> SpxManager::enable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    m_handingOver.insert(name);
    co_await refreshRuntime(version);
    m_handingOver.remove(name);
    const std::optional<QString> path = runtimeState(version).path();
    if (!path) {
        recordFailure(QStringLiteral("SPX is not installed for PHP ") + version.toString()
                          + QStringLiteral(". Use Install SPX before enabling this site."),
                      site);
        co_return;
    }
    clearMessages(name);
    setOperation(name, SpxSiteOperation::enabling);
    if (xdebug().enabledSiteNames().contains(name)) {
        co_await xdebug().setEnabled(false, site);
        if (xdebug().enabledSiteNames().contains(name)) {
            recordFailure(QStringLiteral("Xdebug could not be disabled. SPX and Xdebug cannot be "
                                         "active on the same site."),
                          site);
            setOperation(name, std::nullopt);
            co_return;
        }
    }
    const QString ini = iniPath(version);
    const QSet<QString> previousNames = m_enabledSiteNames;
    const std::optional<QByteArray> previousIni = DebuggingFiles::read(ini);
    std::optional<QString> failure;
    try {
        const QString data = spxDataDirectory(version);
        if (!QDir().mkpath(data))
            throw makeError(QStringLiteral("Could not create the SPX data folder ") + data + u'.');
        // Profiles hold request data: only the user may read them.
        QFile::setPermissions(
            data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const bool loaded = co_await loadedWithoutManagedIni(version);
        // The ini file holds the interface's key.
        DebuggingFiles::writeAtomically(
            ini, spxIniContents(loaded ? std::nullopt : path, accessKey(), data).toUtf8(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        co_await verifyRuntime(version);
        co_await restartRegularPool(version);
        QSet<QString> names = m_enabledSiteNames;
        names.insert(name);
        setEnabledSiteNames(names);
        co_await nginx().writeSiteConfig(site);
        co_await nginx().reload();
        if (!checkNginxRouting(site))
            throw makeError(
                QStringLiteral("Nginx is not routing this site to the SPX-compatible PHP pool."));
    } catch (const std::exception &e) {
        failure = describe(e);
    }
    if (failure) {
        setEnabledSiteNames(previousNames);
        restoreFileContents(previousIni, ini);
        try {
            co_await restartRegularPool(version);
        } catch (const std::exception &) {
            // Ignored: the pool is restarted by the next reconfiguration.
        }
        co_await rewriteAndReload(site);
        setRuntimeState(version, SpxRuntimeState::failed(*failure));
        recordFailure(*failure, site);
        setOperation(name, std::nullopt);
        co_return;
    }
    persistEnabledSiteNames();
    setRuntimeState(version, SpxRuntimeState::active(*path));
    setLastSuccess(name,
                   QStringLiteral("SPX is active. Xdebug was disabled for this site because "
                                  "both tools instrument PHP requests."));
    logDebug(QStringLiteral("SPX enabled for ") + domainOf(site) + QStringLiteral(" on PHP ")
             + version.toString() + u'.');
    presenter().showSuccess(QStringLiteral("SPX Enabled"),
                            domainOf(site) + QStringLiteral(" is ready for profiling."));
    setOperation(name, std::nullopt);
}

QCoro::Task<void> SpxManager::disable(Site site)
{
    const PhpVersion version = site.phpVersion;
    const QString name = site.name;
    clearMessages(name);
    if (!m_enabledSiteNames.contains(name))
        co_return;
    setOperation(name, SpxSiteOperation::disabling);
    const QString ini = iniPath(version);
    const QSet<QString> previousNames = m_enabledSiteNames;
    const std::optional<QByteArray> previousIni = DebuggingFiles::read(ini);
    QSet<QString> names = m_enabledSiteNames;
    names.remove(name);
    setEnabledSiteNames(names);
    if (!hasEnabledSite(version)) {
        removeFileIgnoringErrors(ini);
        std::optional<QString> failure;
        try {
            co_await restartRegularPool(version);
        } catch (const std::exception &e) {
            failure = describe(e);
        }
        if (failure) {
            setEnabledSiteNames(previousNames);
            restoreFileContents(previousIni, ini);
            try {
                co_await restartRegularPool(version);
            } catch (const std::exception &) {
                // Ignored: reported below.
            }
            recordFailure(*failure, site);
            setOperation(name, std::nullopt);
            co_return;
        }
    }
    persistEnabledSiteNames();
    if (const std::optional<QString> path = runtimeState(version).path()) {
        setRuntimeState(version,
                        hasEnabledSite(version) ? SpxRuntimeState::active(*path)
                                                : SpxRuntimeState::installed(*path));
    }
    setLastSuccess(name, QStringLiteral("SPX profiling was disabled for ") + domainOf(site) + u'.');
    setOperation(name, std::nullopt);
}

QCoro::Task<void> SpxManager::removeSites(QList<Site> sites)
{
    QList<PhpVersion> versions;
    QSet<QString> names = m_enabledSiteNames;
    for (const Site &site : std::as_const(sites)) {
        if (names.remove(site.name) && !versions.contains(site.phpVersion))
            versions << site.phpVersion;
    }
    if (versions.isEmpty())
        co_return;
    setEnabledSiteNames(names);
    persistEnabledSiteNames();
    for (PhpVersion version : std::as_const(versions)) {
        if (hasEnabledSite(version))
            continue;
        co_await unloadFromVersion(version);
        if (const std::optional<QString> path = runtimeState(version).path())
            setRuntimeState(version, SpxRuntimeState::installed(*path));
    }
}

QCoro::Task<void> SpxManager::handlePhpVersionChange(Site previous, Site updated)
{
    if (previous.phpVersion == updated.phpVersion || !m_enabledSiteNames.contains(previous.name))
        co_return;
    QSet<QString> names = m_enabledSiteNames;
    names.remove(previous.name);
    setEnabledSiteNames(names);
    persistEnabledSiteNames();
    if (!hasEnabledSite(previous.phpVersion))
        co_await unloadFromVersion(previous.phpVersion);
    co_await refreshRuntime(updated.phpVersion);
    co_await setEnabled(true, updated);
}
