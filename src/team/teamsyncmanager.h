// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "team/teamstackconfig.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryManager;
class ConfigStore;
class NodeManager;
class NotificationManager;
class ServiceManager;
class SiteManager;
struct NodeVersion;

// One .env variable an import would write.
struct TeamEnvironmentChange
{
    QString key;
    std::optional<QString> currentValue;
    QString proposedValue;

    friend bool operator==(const TeamEnvironmentChange &, const TeamEnvironmentChange &) = default;
};

// What importing a team stack file into a site would change.
struct TeamImportPreview
{
    // "PHP 8.2 → 8.3", "Node …", "Global TLD .test → .lab", "HTTPS off → on", in that order; a
    // local domain that cannot be imported is marked "(refused)".
    QStringList runtimeChanges;
    QList<TeamEnvironmentChange> environmentChanges;
    // The target's .env stays as it is.
    bool keepsExistingEnvFile = false;
    // Why the import cannot be applied as it stands (the file's local domain is refused).
    std::optional<QString> refusal;

    friend bool operator==(const TeamImportPreview &, const TeamImportPreview &) = default;
};

// The Node.js operations an import uses, bound to the shared runtime manager by default.
struct TeamNodeRuntime
{
    std::function<std::optional<QString>()> activeVersion;
    std::function<QList<NodeVersion>()> installedVersions;
    std::function<void(const QString &version)> activate;
    // New shells use the system's own Node.js.
    std::function<void()> useSystem;

    static TeamNodeRuntime of(NodeManager &manager);
};

// Writes, reviews and imports team stack files: a site's PHP, Node.js, local domain and HTTPS
// settings, the PHP extensions it needs and a starter .env. Keeps no state of its own; the Team
// Sync window makes one for itself. Main thread only; PHP is inspected on a worker thread.
//
// An import checks everything it can before it changes anything, then changes the local domain,
// the site's PHP version, the active Node.js, the site's HTTPS and its .env in that order; when
// one of them fails, all of them are put back and the first error is thrown.
class TeamSyncManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxFileBytes = 1024 * 1024;
    static constexpr qint64 maxComposerFileBytes = 8 * 1024 * 1024;
    static constexpr double phpTimeoutSeconds = 15;
    static inline const QString backupPrefix = QStringLiteral(".env.calvora-team-backup-");
    static inline const QString fileExtension = QStringLiteral(".calvora");

    TeamSyncManager(ConfigStore &config, SiteManager &sites, ServiceManager &services,
                    BinaryManager &binary, NotificationManager &notifications, TeamNodeRuntime node,
                    QObject *parent = nullptr);
    // With the shared managers.
    explicit TeamSyncManager(QObject *parent = nullptr);

    // Writes <name>.calvora into the site's folder (atomically) and returns its path.
    QCoro::Task<QString> exportSite(Site site);
    // The PHP extensions the project names in composer.json/composer.lock (any "ext-*" key),
    // plus redis, imagick and gd when PHP loads them and the project's settings mention them.
    // Sorted, each once.
    static QStringList requiredExtensions(const QString &projectFolder,
                                          const QSet<QString> &loadedExtensions);

    // Reads and checks a team stack file: a regular file of at most 1 MiB, a known schema, a
    // PHP version of the form major.minor, and no control characters in the texts that reach
    // the settings or .env. The record carries the digest of the bytes read.
    static TeamStackConfig loadConfig(const QString &path);
    // What an import of `config` into `site` would change; reads the site's .env.
    TeamImportPreview previewImport(const TeamStackConfig &config, const Site &site,
                                    bool preserveTargetIdentity) const;
    // Imports the file into the site. `reviewedDigest` is the digest of the record the user
    // reviewed; a file that changed since is refused before anything is changed.
    QCoro::Task<void> apply(QString path, Site site, bool preserveTargetIdentity,
                            QByteArray reviewedDigest);

    // How an import treats the target's .env: what the review lists and what the import
    // writes come from this one plan.
    struct EnvironmentPlan
    {
        enum class Action { keep, rewrite, create };
        Action action = Action::keep;
        QList<TeamEnvironmentChange> changes;
        // The text written for rewrite and create.
        QString newText;
    };
    static EnvironmentPlan environmentPlan(const TeamStackConfig &config, const Site &site,
                                           bool preserveTargetIdentity, const AppConfig &settings);
    // The address a target keeping its identity answers at after the import: the imported
    // scheme, the site's name under the imported local domain, and the configured port.
    static QString targetUrl(const TeamStackConfig &config, const Site &site,
                             const AppConfig &settings);

private:
    // The "ext-*" names of composer.json and composer.lock; any thread.
    static QSet<QString> composerExtensions(const QString &projectFolder);
    // `names` with redis, imagick and gd where PHP loads them and the settings mention them.
    static QStringList withSettingsExtensions(const QString &projectFolder,
                                              const QSet<QString> &loadedExtensions,
                                              QSet<QString> names);
    QStringList runtimeChanges(const TeamStackConfig &config, const Site &site) const;
    // The imported local domain once every check passed.
    QCoro::Task<LocalDomain> checkBeforeApply(const TeamStackConfig &config);
    std::optional<Site> registeredSite(const Site &site) const;

    ConfigStore &m_config;
    SiteManager &m_sites;
    ServiceManager &m_services;
    BinaryManager &m_binary;
    NotificationManager &m_notifications;
    TeamNodeRuntime m_node;
};
