// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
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

class BinaryManager;
class ConfigStore;
class Desktop;
class ErrorPresenter;
class NginxManager;
class PhpFpmManager;
class QNetworkAccessManager;
class UserDefaults;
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
class SpxManager final : public QObject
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
    ~SpxManager() override;
    static SpxManager &shared();

    // Collaborators the shared instance finds by itself; tests set their own.
    void setSiteListProvider(std::function<QList<Site>()> provider);
    void setNginxManager(NginxManager *nginx);
    void setXdebugManager(XdebugManager *xdebug);
    void setPresenter(ErrorPresenter *presenter);
    void setDesktop(Desktop *desktop);
    void setRootCertificatePath(QString path);
    // The brew program to use; none to look in the usual places.
    void setHomebrewPath(std::optional<QString> path);

    // Published state.
    const QSet<QString> &enabledSiteNames() const { return m_enabledSiteNames; }
    const QMap<PhpVersion, SpxRuntimeState> &runtimeStates() const { return m_runtimeStates; }
    const QMap<QString, SpxSiteOperation> &siteOperations() const { return m_siteOperations; }
    const QSet<PhpVersion> &installingVersions() const { return m_installingVersions; }
    const QMap<QString, QString> &lastError() const { return m_lastError; }
    const QMap<QString, QString> &lastSuccess() const { return m_lastSuccess; }

    SpxRuntimeState runtimeState(PhpVersion version) const;
    std::optional<QString> statusText(const Site &site) const;
    static QString statusText(SpxSiteOperation operation);
    std::optional<QString> lastErrorText(const Site &site) const;
    std::optional<QString> lastSuccessText(const Site &site) const;
    // Switched on, not switched on for Xdebug, the version active, the ini file there and the
    // site's nginx file naming the regular socket.
    bool isActive(const Site &site) const;
    bool checkNginxRouting(const Site &site) const;
    bool hasEnabledSite(PhpVersion version) const;
    // The secret of the profiler's web interface; made and stored on first use.
    QString accessKey();
    QString spxDataDirectory(PhpVersion version) const;
    QString iniPath(PhpVersion version) const;

    // Operations of the views; never throw, report through the published state.
    QCoro::Task<void> setEnabled(bool enabled, Site site);
    QCoro::Task<void> refreshRuntime(PhpVersion version);
    // True when the profiler ends up active for the site.
    QCoro::Task<bool> install(Site site);
    QCoro::Task<void> openProfiler(Site site);

    // The registry's calls.
    QCoro::Task<void> removeSites(QList<Site> sites);
    QCoro::Task<void> handlePhpVersionChange(Site previous, Site updated);

    void recordFailure(const QString &message, const Site &site);
    void persistEnabledSiteNames();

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

Q_SIGNALS:
    void enabledSiteNamesChanged();
    void runtimeStatesChanged();
    void siteOperationsChanged();
    void installingVersionsChanged();
    void lastErrorChanged();
    void lastSuccessChanged();

private:
    QCoro::Task<void> enable(Site site);
    QCoro::Task<void> disable(Site site);
    QCoro::Task<void> restartRegularPool(PhpVersion version);
    QCoro::Task<void> unloadFromVersion(PhpVersion version);
    QCoro::Task<void> rewriteAndReload(Site site);
    QCoro::Task<bool> loadedWithoutManagedIni(PhpVersion version);
    void setEnabledSiteNames(QSet<QString> names);
    void setRuntimeState(PhpVersion version, const SpxRuntimeState &state);
    void setOperation(const QString &name, std::optional<SpxSiteOperation> operation);
    void setInstalling(PhpVersion version, bool installing);
    void setLastError(const QString &name, std::optional<QString> message);
    void setLastSuccess(const QString &name, std::optional<QString> message);
    void clearMessages(const QString &name);
    QString domainOf(const Site &site) const;
    NginxManager &nginx() const;
    XdebugManager &xdebug() const;
    ErrorPresenter &presenter() const;
    Desktop &desktop() const;

    UserDefaults &m_defaults;
    PhpFpmManager &m_phpFpm;
    ConfigStore &m_config;
    BinaryManager &m_binary;
    NginxManager *m_nginx = nullptr;
    XdebugManager *m_xdebug = nullptr;
    ErrorPresenter *m_presenter = nullptr;
    Desktop *m_desktop = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    std::function<QList<Site>()> m_siteList;
    QString m_rootCertificatePath;
    std::optional<QString> m_homebrewPath;
    std::optional<QString> m_accessKey;

    QSet<QString> m_enabledSiteNames;
    QMap<PhpVersion, SpxRuntimeState> m_runtimeStates;
    QMap<QString, SpxSiteOperation> m_siteOperations;
    QSet<PhpVersion> m_installingVersions;
    QMap<QString, QString> m_lastError;
    QMap<QString, QString> m_lastSuccess;
    // Sites whose switch waits for Xdebug to let go; a second switch is refused.
    QSet<QString> m_handingOver;
};
