// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"
#include "core/site.h"
#include "sitecare/migrationcandidate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryManager;
class ConfigStore;
class ProjectSessionManager;
class SiteManager;

// The model of one import window: scans a folder another local PHP tool serves for projects,
// turns the selected ones into linked sites, and undoes the last import. Not shared: every
// window makes its own and drops it with the window. Main-thread confined; the folder scan and
// the port check run off the main thread on copies. Its only output is the published state:
// nothing is thrown, nothing shown.
class SiteMigrationManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)

public:
    // The web-serving port holders a scan reports, as messages. Tests give their own.
    using PortCheck = std::function<QStringList()>;

    SiteMigrationManager(ConfigStore &config, SiteManager &sites, ProjectSessionManager &sessions,
                         BinaryManager &binary, QObject *parent = nullptr);
    // With the shared collaborators.
    explicit SiteMigrationManager(QObject *parent = nullptr);
    ~SiteMigrationManager() override;

    const QList<MigrationCandidate> &candidates() const { return m_candidates; }
    const QStringList &conflicts() const { return m_conflicts; }
    bool isScanning() const { return m_isScanning; }
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }

    void setPortCheck(PortCheck check);

    QCoro::Task<void> scan(QString folder);
    QCoro::Task<void> importSelected(QSet<QString> ids);
    QCoro::Task<void> undoImport();

    // The file-system half of a scan; touches nothing shared.
    static QList<MigrationCandidate> scanFolder(const QString &folder,
                                                PhpVersion defaultVersion,
                                                const QSet<QString> &installedVersions,
                                                const QList<Site> &sites, const QString &tld);
    static bool hasProjectMarker(const QString &folder);
    // Messages for the web ports another program holds; `ownPids` (the stack's nginx and this
    // process) and their children are not counted.
    static QStringList webPortConflicts(const QSet<qint64> &ownPids);

    // A copy of `settings` with the candidates' folders linked and their records stored
    // (lastMigrationPaths untouched). Every candidate is checked again against the settings,
    // the sites and the file system; the first that fails throws MigrationError and nothing is
    // returned. Also used by features that register folders of their own.
    static AppConfig configAddingLinks(const QList<MigrationCandidate> &candidates,
                                       const AppConfig &settings, const QList<Site> &sites);
    // Lower-cased domains and aliases of the sites.
    static QSet<QString> takenHostNames(const QList<Site> &sites, const QString &tld);

Q_SIGNALS:
    void candidatesChanged();
    void conflictsChanged();
    void isScanningChanged();
    void messageChanged();

private:
    void setMessage(const std::optional<QString> &message);
    void setScanning(bool scanning);

    ConfigStore &m_config;
    SiteManager &m_sites;
    ProjectSessionManager &m_sessions;
    BinaryManager &m_binary;
    PortCheck m_portCheck;

    QList<MigrationCandidate> m_candidates;
    QStringList m_conflicts;
    bool m_isScanning = false;
    std::optional<QString> m_message;
    QUuid m_generation = QUuid::createUuid();
};
