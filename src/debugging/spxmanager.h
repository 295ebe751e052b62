// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "debugging/debuggerextensionmanager.h"
#include "debugging/extensionruntimestate.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class Desktop;
class XdebugManager;

enum class SpxSiteOperation { checking, installing, enabling, disabling, opening };

// The probe page's answer, as the site's PHP reported it.
struct SpxWebProbe
{
    QString token;
    QString phpVersion;
    bool loaded = false;
    QString spxVersion;
    QString httpEnabled;
    QString httpKey;

    friend bool operator==(const SpxWebProbe &, const SpxWebProbe &) = default;
};

// What an installation attempt ended with: the loadable extension, or the message to show.
struct SpxInstallResult
{
    std::optional<QString> extensionPath;
    QString message;
};

// Owns the per-site profiler switches. A PHP version's regular pool loads the profiler through
// the managed ini file of the version while at least one switched-on site uses that version;
// all sites of the version share the pool and its ini file. The manager keeps the runtime state
// of each version, the operation under way and the last message of each site, the secret key of
// the profiler's web interface, installs a missing extension and opens the profiler after
// proving the site's route.
//
// Main thread only. The searches, builds and PHP checks run on worker threads.
class SpxManager final : public DebuggerExtensionSwitches<SpxSiteOperation>
{
    Q_OBJECT

public:
    static inline const QString enabledSitesStorageKey
        = QStringLiteral("calvora.spx.enabledSiteNames");
    static inline const QString accessKeyStorageKey = QStringLiteral("calvora.spx.accessKey");
    // Where the source route fetches the extension's source, and the archive's pinned SHA-256;
    // both empty by default, which turns the route off.
    static inline const QString sourceArchiveUrlStorageKey
        = QStringLiteral("calvora.spx.sourceArchiveUrl");
    static inline const QString sourceArchiveSha256StorageKey
        = QStringLiteral("calvora.spx.sourceArchiveSha256");
    static inline const QString spxIniFileName = QStringLiteral("99-calvora-spx.ini");
    static inline const QString iniFileName = spxIniFileName;

    SpxManager(UserDefaults &defaults, PhpFpmManager &phpFpm, QObject *parent = nullptr);
    static SpxManager &shared();

    // Collaborators the shared instance finds by itself; tests set their own.
    void setXdebugManager(XdebugManager *xdebug);
    void setDesktop(Desktop *desktop);
    // The brew program to use; none to look in the usual places.
    void setHomebrewPath(std::optional<QString> path);

    std::optional<QString> statusText(const Site &site) const;
    static QString statusText(SpxSiteOperation operation);
    // Switched on, not switched on for Xdebug, the version active, the ini file there and the
    // site's nginx file naming the regular socket.
    bool isActive(const Site &site) const;
    bool checkNginxRouting(const Site &site) const;
    // The secret of the profiler's web interface; made and stored on first use.
    QString accessKey();
    QString spxDataDirectory(PhpVersion version) const;
    QString iniPath(PhpVersion version) const override;

    // Operations of the views; never throw, report through the published state.
    QCoro::Task<void> refreshRuntime(PhpVersion version);
    // True when the profiler ends up active for the site.
    QCoro::Task<bool> install(Site site);
    QCoro::Task<void> openProfiler(Site site);

    // The registry's calls.
    QCoro::Task<void> removeSites(QList<Site> sites);
    QCoro::Task<void> handlePhpVersionChange(Site previous, Site updated);

    // The extension search, checks and texts; the static ones run on any thread.
    static std::optional<QString> discoverExtension(const QString &version, const QString &phpPath,
                                                    const QString &configDirectory);
    static bool canLoadExtension(const QString &extensionPath, const QString &phpPath);
    static QString cleanDiagnosticOutput(const QString &text);
    static QString spxIniContents(const std::optional<QString> &extensionPath,
                                  const QString &accessKey, const QString &dataDirectory);
    // Throws an SPX error with the diagnostic when the version's php does not load SPX with its
    // web interface on; a php that cannot start throws ProcessLaunchError. Runs on a worker.
    QCoro::Task<void> verifyRuntime(PhpVersion version);
    static SpxWebProbe validateWebProbe(const QByteArray &body, const QString &token,
                                        const QString &key);
    static QString probePageText(const QString &token);
    // The site's URL with path "/" and the key and interface path as query items.
    static std::optional<QUrl> profilerUrl(const QString &siteUrl, const QString &key);
    static QString publicDirectory(const Site &site);
    static std::runtime_error makeError(const QString &message);
    std::optional<QString> locateHomebrew() const;
    // Where the source route puts the built extension of a version.
    static QString builtExtensionPath(const QString &configDirectory, const QString &version);

    struct InstallRequest
    {
        QString version;
        QString phpPath;
        QString configDirectory;
        std::optional<QString> brew;
        QString sourceUrl;
        QString sourceSha256;
    };
    // The installation itself, on a worker thread: found, Homebrew, or the pinned source.
    static SpxInstallResult installExtension(const InstallRequest &request);

private:
    QCoro::Task<void> enable(Site site) override;
    QCoro::Task<void> disable(Site site) override;
    DebuggerExtensionManager &otherTool() const override;
    QCoro::Task<void> restartRegularPool(PhpVersion version);
    QCoro::Task<void> unloadFromVersion(PhpVersion version);
    QCoro::Task<bool> loadedWithoutManagedIni(PhpVersion version);
    XdebugManager &xdebug() const;
    Desktop &desktop() const;

    XdebugManager *m_xdebug = nullptr;
    Desktop *m_desktop = nullptr;
    std::optional<QString> m_homebrewPath;
    std::optional<QString> m_accessKey;
};
