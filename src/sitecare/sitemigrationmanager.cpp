// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/sitemigrationmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "projects/projectsessionmanager.h"
#include "sitecare/migrationerror.h"
#include "sites/calvorayamlconfig.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/portconflictdetector.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace {

const QString alreadyManaged = QStringLiteral("Already managed by Calvora");
const QString invalidVersion = QStringLiteral("Invalid PHP version in the project configuration");
const QString invalidHost = QStringLiteral(
    "Invalid domain or alias. Rename the folder or correct its aliases before importing.");
const QString hostConflict = QStringLiteral("Domain or alias conflicts with another site");
const QString notCopied = QStringLiteral("Existing certificates and database data are not copied.");
const QString nothingFound = QStringLiteral(
    "No PHP or web projects found. Choose a project, parked directory, or Dozu/Valet Sites "
    "directory.");
const QString selectWithoutConflicts = QStringLiteral("Select projects without conflicts.");

// What every evaluation of one scan shares, updated from one entry to the next.
struct ScanContext
{
    PhpVersion defaultVersion;
    // Version texts as PhpVersion::toString() writes them, because they are compared with a
    // candidate's version text.
    QSet<QString> installedVersions;
    QSet<QString> sitePaths;
    QString tld;
    QHash<QString, QStringList> groups; // resolved folder -> entries leading to it
    // Resolved folders that have already been evaluated.
    QSet<QString> seen;
    // Lower-case host names of the registered sites and of the candidates accepted so far.
    QSet<QString> taken;
};

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Turns one entry into a candidate, or into nothing when it is no project or its folder was
// already handled. It updates the context's seen folders and taken hosts, so the result depends on
// the order in which entries are passed.
std::optional<MigrationCandidate> evaluateCandidate(const QString &entry, ScanContext &context)
{
    const QString folder = SiteManager::resolvedPath(entry);
    if (!QFileInfo(folder).isDir() || !SiteMigrationManager::hasProjectMarker(folder))
        return std::nullopt;
    // Several entries can link to one folder. The first in sorted order gives the site its name;
    // the others come back as aliases below.
    if (context.seen.contains(folder))
        return std::nullopt;
    context.seen.insert(folder);

    // The name comes from the entry, not from the resolved folder: a link "Shop" to
    // /srv/code/shop-v2 becomes "shop".
    const QString name = lastComponent(entry).toLower();
    const std::optional<CalvoraYamlConfig> yaml = CalvoraYamlConfig::load(folder);
    const std::optional<PhpVersion> pin = SiteManager::readPhpPin(folder);
    const std::optional<QString> yamlPhp = yaml ? yaml->php : std::nullopt;

    QString version;
    bool versionValid = true;
    // The pin file wins over the project's YAML file, which wins over the default. A YAML version
    // that cannot be parsed is kept as written, so the user can see it, and blocks the import
    // below.
    if (pin) {
        version = pin->toString();
    } else if (yamlPhp) {
        const std::optional<PhpVersion> parsed = PhpVersion::fromPin(*yamlPhp);
        versionValid = parsed.has_value();
        version = parsed ? parsed->toString() : *yamlPhp;
    } else {
        version = context.defaultVersion.toString();
    }

    QStringList aliases = yaml && yaml->aliases ? *yaml->aliases : QStringList();
    // If "blog" and "news" lead to the same folder and the tld is "test", the site is named "blog"
    // and gets the alias "news.test". The entry itself, or one differing only in case, adds
    // nothing.
    for (const QString &other : context.groups.value(folder)) {
        const QString otherName = lastComponent(other).toLower();
        if (otherName != name)
            aliases.append(otherName + u'.' + context.tld);
    }
    aliases.removeDuplicates();
    std::sort(aliases.begin(), aliases.end());

    QStringList hostNames {name + u'.' + context.tld};
    for (const QString &alias : std::as_const(aliases))
        hostNames.append(alias.toLower());

    // The first reason that applies is the one shown. A candidate claims its hosts only when
    // nothing blocks it, so a blocked one does not cause conflicts for those after it.
    std::optional<QString> blocking;
    if (context.sitePaths.contains(folder))
        blocking = alreadyManaged;
    else if (!versionValid)
        blocking = invalidVersion;
    else if (!std::all_of(hostNames.cbegin(), hostNames.cend(), NginxManager::isValidHostname))
        blocking = invalidHost;
    else if (std::any_of(hostNames.cbegin(), hostNames.cend(),
                         [&](const QString &host) { return context.taken.contains(host); }))
        blocking = hostConflict;
    else
        for (const QString &host : std::as_const(hostNames))
            context.taken.insert(host);

    // Warnings do not prevent the import and are gathered for blocked candidates as well.
    QStringList warnings {notCopied};
    if (!pin && !yamlPhp)
        warnings.append(QStringLiteral("No PHP pin found. This preview uses Calvora default PHP ")
                        + context.defaultVersion.toString() + u'.');
    if (!context.installedVersions.contains(version))
        warnings.append(QStringLiteral("PHP ") + version
                        + QStringLiteral(" is not installed in Calvora. Install it in Settings "
                                         "before starting."));

    // The resolved folder is stored as the path and so serves as the candidate's id, whichever
    // link led to it.
    return MigrationCandidate {folder, ImportedSiteSettings {name, version, aliases}, warnings,
                               blocking};
}

} // namespace

SiteMigrationManager::SiteMigrationManager(ConfigStore &config, SiteManager &sites,
                                           ProjectSessionManager &sessions, BinaryManager &binary,
                                           QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_sites(sites)
    , m_sessions(sessions)
    , m_binary(binary)
{ }

// Wires the manager to the application's shared services; the other constructor takes them
// explicitly.
SiteMigrationManager::SiteMigrationManager(QObject *parent)
    : SiteMigrationManager(ConfigStore::shared(), SiteManager::shared(),
                           ProjectSessionManager::shared(), BinaryManager::shared(), parent)
{ }

SiteMigrationManager::~SiteMigrationManager() = default;

// Replaces the port check that scan() would otherwise build. It is run on a pool thread, so it
// must not rely on the main thread; an empty function brings the built-in check back.
void SiteMigrationManager::setPortCheck(PortCheck check)
{
    m_portCheck = std::move(check);
}

void SiteMigrationManager::setMessage(const std::optional<QString> &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void SiteMigrationManager::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

// One marker is enough. The list covers front controllers both in the folder itself and under
// public/.
bool SiteMigrationManager::hasProjectMarker(const QString &folder)
{
    static const QStringList markers {
        QStringLiteral("artisan"),       QStringLiteral("composer.json"),
        QStringLiteral("index.php"),     QStringLiteral("public/index.php"),
        QStringLiteral("index.html"),    QStringLiteral("wp-config.php"),
        QStringLiteral("wp-settings.php"),
    };
    const QDir dir(folder);
    return std::any_of(markers.cbegin(), markers.cend(),
                       [&](const QString &marker) { return QFileInfo::exists(dir.filePath(marker)); });
}

// Static and working only from its arguments, so that scan() can run it on a pool thread without
// touching the manager.
QList<MigrationCandidate> SiteMigrationManager::scanFolder(const QString &folder,
                                                           PhpVersion defaultVersion,
                                                           const QSet<QString> &installedVersions,
                                                           const QList<Site> &sites,
                                                           const QString &tld)
{
    QStringList entries;
    // A folder that is itself a project is the sole entry, and its subfolders are not offered as
    // sites. Otherwise its direct children are examined, one level deep.
    if (hasProjectMarker(folder)) {
        entries.append(folder);
    } else {
        const QDir dir(folder);
        // The System flag also lets special files and broken links through, which
        // evaluateCandidate() drops as non-folders. Hidden entries are not listed. Sorting is left
        // to the call below.
        for (const QString &name :
             dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort))
            entries.append(dir.filePath(name));
    }

    ScanContext context {defaultVersion, installedVersions, {}, tld, {}, {}, {}};
    // The groups must be complete before the first evaluation, which reads from them the other
    // entries that lead to its folder.
    for (const QString &entry : std::as_const(entries))
        context.groups[SiteManager::resolvedPath(entry)].append(entry);
    for (const Site &site : sites)
        context.sitePaths.insert(SiteManager::resolvedPath(site.path));
    context.taken = takenHostNames(sites, tld);

    // The order decides who gets a disputed host: the earlier entry keeps it and the later one is
    // blocked.
    sortByLastPathComponent(entries);
    QList<MigrationCandidate> candidates;
    for (const QString &entry : std::as_const(entries)) {
        if (std::optional<MigrationCandidate> candidate = evaluateCandidate(entry, context))
            candidates.append(std::move(*candidate));
    }
    return candidates;
}

// Gives one message for each of the four ports that a process outside ownPids holds, in the order
// listed.
QStringList SiteMigrationManager::webPortConflicts(const QSet<qint64> &ownPids)
{
    QStringList messages;
    for (const int port : {80, 443, 8080, 8443}) {
        if (const std::optional<PortConflict> conflict
            = PortConflictDetector::checkExcept(port, QStringLiteral("Web serving"), ownPids))
            messages.append(conflict->message());
    }
    return messages;
}

// Examines the folder and then the ports, both on pool threads, and publishes the two results
// together. The folder is taken by value because the coroutine goes on after the caller's argument
// may be gone.
QCoro::Task<void> SiteMigrationManager::scan(QString folder)
{
    // Marks this run as the current one. A scan started later overwrites the mark, and this one
    // then discards its results.
    const QUuid generation = QUuid::createUuid();
    m_generation = generation;
    setScanning(true);
    setMessage(std::nullopt);

    // The worker gets copies of the settings and sites, taken here before it starts, so later
    // changes cannot reach it while it runs.
    const AppConfig config = m_config.config();
    const QList<Site> sites = m_sites.sites();
    QSet<QString> installed;
    // A configured version counts as installed only when its binary is on disk.
    for (const PhpVersion version : config.phpVersions) {
        if (QFileInfo::exists(m_binary.phpBinaryPath(version)))
            installed.insert(version.toString());
    }

    const QPointer<SiteMigrationManager> self(this);
    QFuture<QList<MigrationCandidate>> scanning = QtConcurrent::run([=]() {
        return scanFolder(folder, config.defaultPhpVersion, installed, sites, config.tld);
    });
    QList<MigrationCandidate> candidates = co_await std::move(scanning);
    // The window may have been closed during the wait; no member may be read before this test.
    if (!self)
        co_return;
    PortCheck portCheck = m_portCheck;
    if (!portCheck) {
        // The stack's own nginx holds web ports too; it is no competitor.
        const OwnProcesses::PidFile pidFile = NginxManager::shared().pidFile();
        portCheck = [pidFile]() {
            return webPortConflicts(PortConflictDetector::ownProcessIds({pidFile}));
        };
    }
    QFuture<QStringList> checking = QtConcurrent::run(portCheck);
    QStringList conflicts = co_await std::move(checking);
    // A superseded scan leaves the scanning flag alone too, since it now belongs to the newer run.
    if (!self || m_generation != generation)
        co_return;

    // Both lists are stored before either signal, so a listener to one never sees the other from
    // an earlier scan.
    m_candidates = std::move(candidates);
    m_conflicts = std::move(conflicts);
    Q_EMIT candidatesChanged();
    Q_EMIT conflictsChanged();
    setScanning(false);
    if (m_candidates.isEmpty())
        setMessage(nothingFound);
}

QCoro::Task<void> SiteMigrationManager::importSelected(QSet<QString> ids)
{
    // While a scan runs, the candidates are still those of the previous one.
    if (m_isScanning)
        co_return;
    QList<MigrationCandidate> selected;
    for (const MigrationCandidate &candidate : std::as_const(m_candidates)) {
        if (ids.contains(candidate.id()))
            selected.append(candidate);
    }
    // Ids that match no candidate are ignored, but a single blocked candidate refuses the whole
    // selection.
    if (selected.isEmpty()
        || std::any_of(selected.cbegin(), selected.cend(),
                       [](const MigrationCandidate &c) { return c.blockingReason.has_value(); })) {
        setMessage(selectWithoutConflicts);
        co_return;
    }

    // Kept for the rollback below.
    const AppConfig previous = m_config.config();
    try {
        AppConfig next = configAddingLinks(selected, previous, m_sites.sites());
        // The list is replaced, so undoImport() takes back the latest import and not earlier ones.
        next.lastMigrationPaths.clear();
        for (const MigrationCandidate &candidate : std::as_const(selected))
            next.lastMigrationPaths.append(SiteManager::resolvedPath(candidate.path));
        m_config.setConfig(next);
        // A failed save is thrown as the same error type as a refused candidate, so both end in
        // the one rollback below.
        if (!m_config.save())
            throw MigrationError::invalid(
                m_config.lastSaveErrorText().isEmpty()
                    ? QStringLiteral("Could not save imported projects.")
                    : m_config.lastSaveErrorText());
    } catch (const MigrationError &error) {
        m_config.setConfig(previous);
        setMessage(error.message());
        co_return;
    }

    const QPointer<SiteMigrationManager> self(this);
    co_await m_sites.scanAndServe();
    if (!self)
        co_return;
    // The imported folders are managed sites now, so the old scan result no longer holds. The
    // count in the message comes from the selection kept in this coroutine.
    m_candidates.clear();
    Q_EMIT candidatesChanged();
    setMessage(QStringLiteral("Imported %1 project(s). Stop Dozu or Valet before starting Calvora "
                              "web services. Undo Import removes only these Calvora links.")
                   .arg(selected.size()));
}

// Removes the links and settings recorded by the last import, then has the registry scan again.
// Without a recorded import it does nothing, so a second call has no effect.
QCoro::Task<void> SiteMigrationManager::undoImport()
{
    const AppConfig previous = m_config.config();
    const QSet<QString> last(previous.lastMigrationPaths.cbegin(),
                             previous.lastMigrationPaths.cend());
    if (last.isEmpty())
        co_return;

    // Sessions are stopped while the sites are still registered, because their ids are looked up
    // there.
    for (const Site &site : m_sites.sites()) {
        if (last.contains(site.path))
            m_sessions.stop(site.id);
    }

    AppConfig next = previous;
    next.linkedSitePaths.removeIf([&](const QString &path) { return last.contains(path); });
    for (const QString &path : last)
        next.importedSites.remove(path);
    next.lastMigrationPaths.clear();
    m_config.setConfig(next);
    if (!m_config.save()) {
        // This also restores the recorded paths, so the undo can be tried again.
        m_config.setConfig(previous);
        setMessage(m_config.lastSaveErrorText());
        co_return;
    }

    const QPointer<SiteMigrationManager> self(this);
    co_await m_sites.scanAndServe();
    if (!self)
        co_return;
    setMessage(QStringLiteral(
        "Calvora import undone. Project files and the previous environment are unchanged."));
}
