// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/debuggerextensionmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/processrunner.h"
#include "core/stackdaemons.h"
#include "debugging/debuggingfiles.h"
#include "debugging/extensionsearch.h"
#include "platform/userdefaults.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>

namespace {

// Limit for the PHP process started by phpLoadsExtensionFile, whose caller waits until the result
// is there.
constexpr double phpTimeoutSeconds = 30.0;

} // namespace

// The configuration store and the binary manager are taken from the PHP-FPM manager, so this
// object works on the same ones. The string parameters are moved from, so the body must use the
// members.
DebuggerExtensionManager::DebuggerExtensionManager(QString toolName, QString enabledSitesStorageKey,
                                                   UserDefaults &defaults, PhpFpmManager &phpFpm,
                                                   QObject *parent)
    : QObject(parent)
    , m_toolName(std::move(toolName))
    , m_enabledSitesStorageKey(std::move(enabledSitesStorageKey))
    , m_defaults(defaults)
    , m_phpFpm(phpFpm)
    , m_config(phpFpm.configStore())
    , m_binary(phpFpm.binaryManager())
    , m_network(new QNetworkAccessManager(this))
{
    // The stored list becomes a set, so a name stored twice counts once. It is assigned directly,
    // without a signal, as nobody can be connected yet.
    const QStringList names = m_defaults.value(m_enabledSitesStorageKey).toStringList();
    m_enabledSiteNames = QSet<QString>(names.cbegin(), names.cend());
    // A default below the nginx configuration directory, in force until setRootCertificatePath
    // replaces it.
    m_rootCertificatePath = m_config.nginxConfigDir() + QStringLiteral("/ssl/CalvoraRootCA.pem");
}

DebuggerExtensionManager::~DebuggerExtensionManager() = default;

void DebuggerExtensionManager::useSharedCollaborators(DebuggerExtensionManager &manager)
{
    manager.setRootCertificatePath(CertificateAuthorityManager::shared().rootCertificatePath());
    manager.setNginxManager(&NginxManager::shared());
}

void DebuggerExtensionManager::setSiteListProvider(std::function<QList<Site>()> provider)
{
    m_siteList = std::move(provider);
}

void DebuggerExtensionManager::setNginxManager(NginxManager *nginx)
{
    m_nginx = nginx;
}

void DebuggerExtensionManager::setPresenter(ErrorPresenter *presenter)
{
    m_presenter = presenter;
}

void DebuggerExtensionManager::setRootCertificatePath(QString path)
{
    m_rootCertificatePath = std::move(path);
}

// The fallback is looked up at each call and not stored, so a manager set later takes effect at
// once and setting null returns to the shared one. The presenter below works the same way.
NginxManager &DebuggerExtensionManager::nginx() const
{
    return m_nginx ? *m_nginx : NginxManager::shared();
}

ErrorPresenter &DebuggerExtensionManager::presenter() const
{
    return m_presenter ? *m_presenter : ErrorPresenter::shared();
}

QString DebuggerExtensionManager::domainOf(const Site &site) const
{
    return site.domain(m_config.config());
}

// Tells from the site's file on disk which pool it uses, not from what nginx has loaded. The
// search text is the whole directive with its quotes and semicolon, so a socket path that merely
// begins the same does not match. A file that cannot be read counts as no.
bool DebuggerExtensionManager::siteConfigPassesTo(const Site &site, bool debuggerPool) const
{
    const std::optional<QByteArray> text = DebuggingFiles::read(
        m_config.nginxSitesDir() + u'/' + site.name + QStringLiteral(".conf"));
    if (!text)
        return false;
    const QString fragment = QStringLiteral("fastcgi_pass \"unix:")
        + StackDaemons::poolSocketPath(m_config, site.phpVersion, debuggerPool)
        + QStringLiteral("\";");
    return QString::fromUtf8(*text).contains(fragment);
}

QString DebuggerExtensionManager::describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Published state ------------------------------------------------------------------------------

void DebuggerExtensionManager::setEnabledSiteNames(QSet<QString> names)
{
    // Changes the names in memory only. Writing them to the settings is a separate step,
    // persistEnabledSiteNames, which finishEnabling and finishDisabling take once a switch has
    // worked; a switch that is rolled back before then leaves the stored list as it was.
    if (names == m_enabledSiteNames)
        return;
    m_enabledSiteNames = std::move(names);
    Q_EMIT enabledSiteNamesChanged();
}

void DebuggerExtensionManager::setRuntimeState(PhpVersion version,
                                               const ExtensionRuntimeState &state)
{
    if (PublishedState::setEntry(m_runtimeStates, version, std::optional(state)))
        Q_EMIT runtimeStatesChanged();
}

void DebuggerExtensionManager::setInstalling(PhpVersion version, bool installing)
{
    if (PublishedState::setMember(m_installingVersions, version, installing))
        Q_EMIT installingVersionsChanged();
}

void DebuggerExtensionManager::setLastError(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastError, name, message))
        Q_EMIT lastErrorChanged();
}

void DebuggerExtensionManager::setLastSuccess(const QString &name, std::optional<QString> message)
{
    if (PublishedState::setEntry(m_lastSuccess, name, message))
        Q_EMIT lastSuccessChanged();
}

void DebuggerExtensionManager::clearMessages(const QString &name)
{
    setLastError(name, std::nullopt);
    setLastSuccess(name, std::nullopt);
}

// Takes a version back from active while keeping the path of its extension. A state that carries
// no path stays as it is.
void DebuggerExtensionManager::demoteToInstalled(PhpVersion version)
{
    if (const std::optional<QString> path = runtimeState(version).path())
        setRuntimeState(version, ExtensionRuntimeState::installed(*path));
}

void DebuggerExtensionManager::persistEnabledSiteNames()
{
    QStringList names(m_enabledSiteNames.cbegin(), m_enabledSiteNames.cend());
    // A set has no fixed order, so sorting makes the same names give the same stored list.
    names.sort();
    m_defaults.setValue(m_enabledSitesStorageKey, names);
}

// Queries ---------------------------------------------------------------------------------------

ExtensionRuntimeState DebuggerExtensionManager::runtimeState(PhpVersion version) const
{
    return m_runtimeStates.value(version, ExtensionRuntimeState::unchecked());
}

std::optional<QString> DebuggerExtensionManager::lastErrorText(const Site &site) const
{
    const auto it = m_lastError.constFind(site.name);
    if (it == m_lastError.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> DebuggerExtensionManager::lastSuccessText(const Site &site) const
{
    const auto it = m_lastSuccess.constFind(site.name);
    if (it == m_lastSuccess.cend())
        return std::nullopt;
    return *it;
}

bool DebuggerExtensionManager::hasEnabledSite(PhpVersion version) const
{
    if (!m_siteList)
        return false;
    const QList<Site> sites = m_siteList();
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &site) {
        return site.phpVersion == version && m_enabledSiteNames.contains(site.name);
    });
}

// Clears the success text so that a site does not show both results. The operation stays open
// here; failSwitch is the variant that also ends it.
void DebuggerExtensionManager::recordFailure(const QString &message, const Site &site)
{
    setLastError(site.name, message);
    setLastSuccess(site.name, std::nullopt);
    logDebug(m_toolName + QStringLiteral(" error for ") + domainOf(site) + QStringLiteral(": ")
             + message);
    presenter().showError(m_toolName + QStringLiteral(" Error"), message,
                          QStringLiteral("View Logs"));
}

// Switching -------------------------------------------------------------------------------------

QCoro::Task<void> DebuggerExtensionManager::setEnabled(bool enabled, Site site)
{
    // A switch waiting for the other tool to let go of the site counts as under way too, so that
    // a second click cannot start a competing chain.
    if (hasOperation(site.name) || m_handingOver.contains(site.name))
        co_return;
    // The task completes only when the switch has run its course, but it returns no result. It
    // also completes after the early return above, so a caller that needs the outcome has to look
    // at enabledSiteNames afterwards.
    if (enabled)
        co_await enable(site);
    else
        co_await disable(site);
}

// Yields true once the other tool no longer has the site, and false if this tool must not go on.
// The site is taken by value because the coroutine outlives the caller's argument when it
// suspends.
QCoro::Task<bool> DebuggerExtensionManager::releaseFromOtherTool(Site site)
{
    DebuggerExtensionManager &other = otherTool();
    const QString name = site.name;
    if (!other.enabledSiteNames().contains(name))
        co_return true;
    // From here until the wait is over, setEnabled and mayInstall turn this site away, although no
    // step has been marked for it yet.
    m_handingOver.insert(name);
    // Either manager can be destroyed while the other tool switches off, so both are checked
    // before they are used again.
    const QPointer<DebuggerExtensionManager> self(this);
    const QPointer<DebuggerExtensionManager> otherLeft(&other);
    co_await other.setEnabled(false, site);
    if (!self)
        co_return false;
    // Taken back before the outcome is looked at, so that every path after the wait leaves the
    // site free for a new attempt.
    m_handingOver.remove(name);
    if (!otherLeft)
        co_return false;
    // The set decides, since setEnabled reports nothing: the other tool may have failed, or may
    // have returned at once because it was busy with this site.
    if (!other.enabledSiteNames().contains(name))
        co_return true;
    recordFailure(other.m_toolName
                      + QStringLiteral(" could not be disabled. SPX and Xdebug cannot be active "
                                       "on the same site."),
                  site);
    co_return false;
}

DebuggerExtensionManager::SwitchSnapshot
DebuggerExtensionManager::snapshot(PhpVersion version) const
{
    // Must be taken before the names or the ini file change, as restore puts back exactly what is
    // held here.
    return {m_enabledSiteNames, DebuggingFiles::read(iniPath(version))};
}

// Undoes the names in memory and the ini file. The whole set of names goes back, not just one
// site's entry, and the runtime state and the stored list are left alone.
void DebuggerExtensionManager::restore(const SwitchSnapshot &snapshot, PhpVersion version)
{
    setEnabledSiteNames(snapshot.enabledSiteNames);
    restoreFileContents(snapshot.ini, iniPath(version));
}

void DebuggerExtensionManager::addEnabledSite(const QString &name)
{
    // Works on a copy because the setter compares with the member. A change made in the member
    // itself would look like no change, and the signal would not be sent.
    QSet<QString> names = m_enabledSiteNames;
    names.insert(name);
    setEnabledSiteNames(names);
}

// An empty result means that the site was not enabled: only its messages were cleared and no step
// is open. Otherwise the disabling step is marked and the caller holds the snapshot for a
// rollback. The caller also has to end the operation, as finishDisabling does not.
std::optional<DebuggerExtensionManager::SwitchSnapshot>
DebuggerExtensionManager::beginDisabling(const Site &site)
{
    clearMessages(site.name);
    if (!m_enabledSiteNames.contains(site.name))
        return std::nullopt;
    markStep(site.name, Step::disabling);
    // Taken while the site is still in the set, so that a restore enables it again.
    const SwitchSnapshot before = snapshot(site.phpVersion);
    QSet<QString> names = m_enabledSiteNames;
    names.remove(site.name);
    setEnabledSiteNames(names);
    return before;
}

// With remaining set the version stays active; otherwise it falls back to installed, with the same
// path. A version without a known path keeps its state.
void DebuggerExtensionManager::finishDisabling(PhpVersion version, bool remaining)
{
    persistEnabledSiteNames();
    if (const std::optional<QString> path = runtimeState(version).path()) {
        setRuntimeState(version,
                        remaining ? ExtensionRuntimeState::active(*path)
                                  : ExtensionRuntimeState::installed(*path));
    }
}

void DebuggerExtensionManager::finishEnabling(const Site &site, const QString &extensionPath,
                                              const QString &message, const QString &toastText)
{
    persistEnabledSiteNames();
    setRuntimeState(site.phpVersion, ExtensionRuntimeState::active(extensionPath));
    setLastSuccess(site.name, message);
    logDebug(m_toolName + QStringLiteral(" enabled for ") + domainOf(site)
             + QStringLiteral(" on PHP ") + site.phpVersion.toString() + u'.');
    presenter().showSuccess(m_toolName + QStringLiteral(" Enabled"), toastText);
    // Last, so that the site counts as busy until the names, the state and the messages are all in
    // place.
    endOperation(site.name);
}

void DebuggerExtensionManager::failSwitch(const Site &site, const QString &error)
{
    recordFailure(error, site);
    endOperation(site.name);
}

// Tries one extension file on its own. With -n PHP reads no php.ini, so the file named by -d is
// what gets loaded, for example with "zend_extension=/path/xdebug.so". The script exits with 0 if
// PHP then reports the extension as loaded, and with 1 if not.
bool DebuggerExtensionManager::phpLoadsExtensionFile(const QString &phpPath,
                                                     const QString &directive,
                                                     const QString &extensionPath,
                                                     const QString &extensionName)
{
    try {
        const ProcessResult result
            = ProcessRunner::run(phpPath,
                                 {QStringLiteral("-n"), QStringLiteral("-d"),
                                  directive + u'=' + extensionPath, QStringLiteral("-r"),
                                  QStringLiteral("exit(extension_loaded('") + extensionName
                                      + QStringLiteral("') ? 0 : 1);")},
                                 {}, {}, phpTimeoutSeconds, ProcessRunner::defaultMaxOutputBytes);
        return result.exitCode == 0;
    } catch (const ProcessLaunchError &) {
        // A PHP that cannot be started counts as not loading the file. Other exceptions pass
        // through to the caller.
        return false;
    }
}

// Unlike phpLoadsExtensionFile, this asks whether the extension loads through the ini files of the
// given pool, not from a single file.
QCoro::Task<bool> DebuggerExtensionManager::buildLoadsExtension(PhpVersion version,
                                                                bool debuggerPool,
                                                                QString extensionName)
{
    const QPointer<DebuggerExtensionManager> self(this);
    // Awaited before scanDirectories is called for the same version and pool below, and that order
    // must stay. The manager can be gone afterwards, hence the check before the members are used.
    co_await m_phpFpm.cacheSystemScanDirectory(version, debuggerPool);
    if (!self)
        co_return false;
    // PHP takes several directories in this variable, separated by colons: "/a" and "/b" become
    // "/a:/b", and both are searched for ini files.
    const QMap<QString, QString> environment {
        {QStringLiteral("PHP_INI_SCAN_DIR"),
         m_phpFpm.scanDirectories(version, debuggerPool).join(u':')}};
    co_return co_await ExtensionSearch::loadsExtension(m_binary.phpBinaryPath(version), environment,
                                                       extensionName);
}

// An installation is locked by version as well as by site. While one site on 8.3 installs, another
// site on 8.3 is refused, since both would need the same extension.
bool DebuggerExtensionManager::mayInstall(const Site &site) const
{
    return !m_installingVersions.contains(site.phpVersion) && !hasOperation(site.name)
        && !m_handingOver.contains(site.name);
}

// Sets the version lock and the site's step together; endInstalling must follow on success and on
// failure, or both stay set.
void DebuggerExtensionManager::beginInstalling(const Site &site)
{
    clearMessages(site.name);
    setInstalling(site.phpVersion, true);
    markStep(site.name, Step::installing);
    setRuntimeState(site.phpVersion, ExtensionRuntimeState::checking());
}

// Frees the version and the site first, so neither outcome leaves a lock behind. A missing path
// means failure, and only then is the message used. Success ends at installed, not active, because
// finishEnabling makes that step.
bool DebuggerExtensionManager::endInstalling(const Site &site,
                                             const std::optional<QString> &extensionPath,
                                             const QString &message)
{
    setInstalling(site.phpVersion, false);
    endOperation(site.name);
    if (!extensionPath) {
        setRuntimeState(site.phpVersion, ExtensionRuntimeState::failed(message));
        recordFailure(message, site);
        return false;
    }
    setRuntimeState(site.phpVersion, ExtensionRuntimeState::installed(*extensionPath));
    return true;
}

DebuggerExtensionManager::DroppedSites DebuggerExtensionManager::dropSites(const QList<Site> &sites)
{
    DroppedSites dropped;
    QSet<QString> names = m_enabledSiteNames;
    for (const Site &site : sites) {
        // The removal reports whether the name was there, so a site that is not enabled, or is
        // listed twice, is passed over. With b and c enabled, both on 8.3, the sites a, b and c
        // give b and c as dropped and 8.3 once.
        if (!names.remove(site.name))
            continue;
        dropped.sites << site;
        if (!dropped.versions.contains(site.phpVersion))
            dropped.versions << site.phpVersion;
    }
    // One change for the whole batch, so that listeners hear a single signal. The stored list is
    // not written here.
    if (!dropped.sites.isEmpty())
        setEnabledSiteNames(names);
    return dropped;
}

// Takes a site out of the enabled set when its PHP version changes, for example from 8.2 to 8.3.
// It looks for the previous name, since that is the one in the set. True tells the caller that the
// names changed; they are not stored here.
bool DebuggerExtensionManager::dropMovedSite(const Site &previous, const Site &updated)
{
    if (previous.phpVersion == updated.phpVersion || !m_enabledSiteNames.contains(previous.name))
        return false;
    QSet<QString> names = m_enabledSiteNames;
    names.remove(previous.name);
    setEnabledSiteNames(names);
    return true;
}

// The list is a copy, so it stays valid across the waits. A site whose file cannot be written does
// not hold up the others, and the reload still follows.
QCoro::Task<void> DebuggerExtensionManager::rewriteAndReload(QList<Site> sites)
{
    const QPointer<DebuggerExtensionManager> self(this);
    for (const Site &site : std::as_const(sites)) {
        try {
            co_await nginx().writeSiteConfig(site);
        } catch (const std::exception &) {
            // The writer records its own fallback; a rollback goes on regardless.
        }
        // Needed after each write, because both the next round and the reload reach nginx through
        // this object. After the reload no member is used, so no check follows there.
        if (!self)
            co_return;
    }
    try {
        co_await nginx().reload();
    } catch (const std::exception &) {
        // A failing reload shows its own toast.
    }
}
