// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "debugging/debuggerextensionmanager.h"
#include "debugging/extensionruntimestate.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class SpxManager;

// The operation under way for one site.
enum class XdebugSiteOperation { enabling, disabling, installing, verifying };

// One PHP install, as the background search for its Xdebug extension needs it: values only,
// so that the search touches no manager.
struct XdebugDiscoveryContext
{
    QString version;
    QString phpPath;
    QString binaryDirectory;
    QString configDirectory;
};

// The answer of the probe page, as the site's PHP reported it.
struct XdebugWebProbe
{
    QString token;
    QString phpVersion;
    bool loaded = false;
    QString xdebugVersion;
    QString mode;
    QString clientHost;
    QString clientPort;

    friend bool operator==(const XdebugWebProbe &, const XdebugWebProbe &) = default;
};

// A prebuilt extension the bottle route may fetch: its blob's digest (also its address in the
// registry) and the Xdebug version inside.
struct PinnedXdebugBottle
{
    QString sha256;
    QString xdebugVersion;
};
// PHP version → bottle tag → bottle.
using PinnedXdebugBottles = QMap<QString, QMap<QString, PinnedXdebugBottle>>;

// Owns the per-site debugger switches. Each PHP version with a switched-on site runs a second
// PHP-FPM master, the debugger pool, which alone loads Xdebug through the managed ini file of
// the version; the nginx writer sends those sites' PHP requests to it. The manager keeps the
// runtime state of each version (whether a loadable Xdebug exists and the set-up works), the
// operation under way and the last message of each site, installs a missing extension and
// proves a site's set-up through a request to its own URL.
//
// Main thread only. The searches, PHP checks and installs run on worker threads and hand their
// results back before anything published changes.
class XdebugManager final : public DebuggerExtensionSwitches<XdebugSiteOperation>
{
    Q_OBJECT

public:
    static inline const QString enabledSitesStorageKey
        = QStringLiteral("calvora.xdebug.enabledSiteNames");
    static inline const QString autoTriggerStorageKey
        = QStringLiteral("calvora.xdebug.autoTriggerEnabled");
    // Where the bottle route asks for prebuilt extensions (an https base URL) and whose
    // repositories it reads; settings, so that no remote host is wired into the code.
    static inline const QString bottleRegistryStorageKey
        = QStringLiteral("calvora.xdebug.bottleRegistry");
    static inline const QString bottleOwnerStorageKey
        = QStringLiteral("calvora.xdebug.bottleOwner");
    static inline const QString xdebugIniFileName = QStringLiteral("99-calvora-xdebug.ini");

    // How long a debugger pool that failed to come up is left alone.
    static constexpr int runtimeRetrySeconds = 60;

    XdebugManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent = nullptr);
    static XdebugManager &shared();

    // Collaborators the shared instance finds by itself; tests set their own.
    // The manager hands nginx its pool routing.
    void setNginxManager(NginxManager *nginx) override;
    // SpxManager::shared() when none is set.
    void setSpxManager(SpxManager *spx);
    // The current time for the restart back-off.
    void setClock(std::function<QDateTime()> clock);
    void setPinnedBottles(PinnedXdebugBottles bottles);
    // The distribution's install command (e.g. pkexec apt-get install -y) and its name of the
    // Xdebug package, "%1" standing for the PHP version; tried before the bottle for the
    // distribution's own PHP, the one whose program lies under `distributionPrefix`. An empty
    // command turns the route off.
    void setPackageRoute(QStringList command, QString packagePattern,
                         QString distributionPrefix = QStringLiteral("/usr"));

    // Published state beside the shared one.
    bool autoTriggerEnabled() const { return m_autoTriggerEnabled; }

    // Queries of the views.
    bool isBusy(const Site &site) const;
    std::optional<QString> operationStatusText(const Site &site) const;
    static QString statusText(XdebugSiteOperation operation);
    // Switched on, the version active, the ini file there, the debugger pool up and the site's
    // nginx file naming the debugger socket.
    bool isActive(const Site &site) const;

    // Automatic or manual triggers for every switched-on site; rewrites their nginx files.
    QCoro::Task<void> setAutoTriggerEnabled(bool enabled, QList<Site> sites);
    // Recomputes the runtime state of a version (of each version once).
    QCoro::Task<void> refreshRuntime(PhpVersion version);
    QCoro::Task<void> refreshRuntimes(QList<PhpVersion> versions);
    // Gives the site's version a loadable extension, then switches the site on; true when the
    // site ends up switched on.
    QCoro::Task<bool> installXdebug(Site site);
    // Proves through a request to the site's own URL that its PHP loads Xdebug in debug mode.
    QCoro::Task<void> testWebRuntime(Site site);

    // Routing questions of the nginx writer.
    // The site has its switch on and its version's Xdebug ini file exists.
    bool routesToDebuggerPool(const Site &site) const;
    // Automatic triggers are on and the site has its switch on.
    bool autoTriggerApplies(const Site &site) const;
    // The site is served by its regular pool because its debugger pool could not be had.
    void recordRuntimeFallback(const QString &error, const Site &site);

    // The registry's calls.
    QCoro::Task<void> removeSites(QList<Site> sites);
    QCoro::Task<void> handlePhpVersionChange(Site oldSite, Site newSite);
    // One health pass: restarts the debugger pool of each version that a switched-on site needs,
    // is configured and is down, unless it failed less than a minute ago or one of its sites
    // has an operation under way. Returns at once; the restart goes on in the background.
    void reconcileDebuggerPools(const QList<Site> &sites);
    // A restart of the version's debugger pool started by a pass is still under way.
    bool isReconciling(PhpVersion version) const { return m_reconciling.contains(version); }

    // The site's nginx file passes PHP to its version's debugger socket.
    bool siteConfigRoutesToDebugger(const Site &site) const;
    // Throws XdebugError when the debugger pool is down or the site is not routed to it.
    void verifyDebuggerRouting(const Site &site) const;

    // The extension search and checks; the static ones touch no manager and run on any thread.
    XdebugDiscoveryContext makeDiscoveryContext(PhpVersion version) const;
    static std::optional<QString> discoverExtension(const XdebugDiscoveryContext &context);
    static bool canLoadExtension(const QString &extensionPath, const QString &phpPath);
    static QString cleanDiagnosticOutput(const QString &text);
    static QString xdebugIniContents(const std::optional<QString> &extensionPath,
                                     const QString &logPath);
    // Whether the version's php, with the Xdebug scan folders, loads Xdebug in debug mode. The
    // check runs on a worker thread. Quiet: false instead of XdebugError. A php that cannot be
    // started throws ProcessLaunchError either way.
    QCoro::Task<bool> verifyRuntime(PhpVersion version, bool quiet);
    // The probe page's answer, decoded and checked; throws XdebugError.
    static XdebugWebProbe validateWebProbe(const QByteArray &data, const QString &token);
    static QString probePageText(const QString &token);

    // The installation's steps: a found or installed extension with its message, else none
    // with the failure's description.
    QCoro::Task<std::pair<std::optional<QString>, QString>>
    installExtension(XdebugDiscoveryContext context);
    QCoro::Task<std::optional<QString>> installBottle(XdebugDiscoveryContext context);

    QString iniPath(PhpVersion version) const override;
    QString logPath(PhpVersion version) const;

Q_SIGNALS:
    void autoTriggerEnabledChanged();

private:
    QCoro::Task<void> enable(Site site) override;
    QCoro::Task<void> disable(Site site) override;
    DebuggerExtensionManager &otherTool() const override;
    QCoro::Task<void> rollBackEnabling(Site site, SwitchSnapshot before, bool keptPool,
                                       QString error);
    QCoro::Task<void> reconcileVersion(PhpVersion version, QList<Site> group);
    QCoro::Task<std::optional<QString>> discoverInBackground(XdebugDiscoveryContext context);
    // Whether the build loads Xdebug by itself (a distribution's package), in any mode, so that
    // the managed file must not load it a second time.
    QCoro::Task<bool> loadedWithoutManagedIni(PhpVersion version);
    QCoro::Task<std::optional<QString>> installPackage(XdebugDiscoveryContext context);
    void stopDebuggerPool(PhpVersion version);
    // Stops the version's debugger pool and removes its ini file.
    void unloadFromVersion(PhpVersion version);
    QDateTime now() const;
    SpxManager &spx() const;

    SpxManager *m_spx = nullptr;
    std::function<QDateTime()> m_clock;
    PinnedXdebugBottles m_pinnedBottles;
    QStringList m_packageInstallCommand;
    QString m_packagePattern;
    QString m_distributionPrefix = QStringLiteral("/usr");

    bool m_autoTriggerEnabled = false;
    QMap<PhpVersion, QDateTime> m_runtimeRetryAfter;
    QSet<PhpVersion> m_reconciling;
};
