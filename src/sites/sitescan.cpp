// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning the site folders, publishing the result and bringing the web stack in line.
#include "sites/sitemanager.h"

#include "core/appconfig.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/hostname.h"
#include "core/signalwait.h"
#include "sites/calvorayamlconfig.h"
#include "sites/phpversionpin.h"
#include "sites/servingrecord.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>

#include <sys/stat.h>

using namespace std::chrono_literals;

struct SiteManager::ScanResult
{
    QList<Site> sites;
    QStringList unservedNames;
    QHash<QString, QString> unservedReasons; // by name: why it gets no server block
    // Sites whose PHP version a project file or an imported entry asks for, not the default.
    QSet<QString> pinnedNames;
    // Folders left out because a folder before them has their name (letter case aside): each
    // folder with the name of the site that keeps its address.
    QList<std::pair<QString, QString>> shadowedFolders;
    // What the file system knows each listed folder by, whatever its name: by folder path.
    QHash<QString, SiteManager::FolderId> folderIds;
};

namespace {

// Everything the background build reads besides the file system.
struct ScanInput
{
    QString webroot; // listed by the build; empty when there is none
    QStringList linked;
    QMap<QString, ImportedSiteSettings> importedSites;
    PhpVersion defaultVersion;
    QString sitesDir;
    QString tld;
    QHash<QString, QUuid> previousIds; // by folder path; the first site of a path wins
};

// Longest stretch the reconfiguration works on the main thread before it lets
// the event loop run.
constexpr qint64 sliceMilliseconds = 8;

// The first alias nginx would be asked to answer for (one under the local domain) that is no host
// name: nginx refuses the whole block over it, so the site is not served at all.
std::optional<QString> badAlias(const Site &site, const QString &tld)
{
    const QString suffix = u'.' + tld;
    for (const QString &alias : site.aliases) {
        if (alias.endsWith(suffix, Qt::CaseInsensitive) && alias.size() > suffix.size()
            && !HostName::isValid(alias))
            return alias;
    }
    return std::nullopt;
}

// `refusal` receives the reason when a project file the site's serving depends on may not be
// read (a FIFO, a device, a file far too large): the site is listed but not served.
std::optional<Site> makeSite(const QString &candidate, const ScanInput &input, QString &refusal,
                             bool &pinned)
{
    const QFileInfo info(candidate);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    const auto imported = input.importedSites.constFind(candidate);
    const bool hasImported = imported != input.importedSites.cend();
    const QString name = hasImported ? imported->name : info.fileName();
    if (!ServingRecord::isListedFolderName(name))
        return std::nullopt;

    std::optional<CalvoraYamlConfig> yaml;
    bool yamlLoaded = false;
    const auto loadYaml = [&]() -> const std::optional<CalvoraYamlConfig> & {
        if (!yamlLoaded) {
            yaml = CalvoraYamlConfig::load(candidate, &refusal);
            yamlLoaded = true;
        }
        return yaml;
    };
    std::optional<PhpVersion> version = PhpVersionPin::read(candidate, &refusal);
    if (!version && hasImported)
        version = PhpVersion::fromPin(imported->phpVersion);
    if (!version && !hasImported) {
        if (const auto &config = loadYaml(); config && config->php)
            version = PhpVersion::fromPin(*config->php);
    }
    pinned = version.has_value();

    Site site;
    site.name = name;
    site.path = candidate;
    site.phpVersion = version.value_or(input.defaultVersion);
    site.port = 80;
    site.isSecured = SiteManager::isSecuredOnDisk(name, input.sitesDir);
    if (hasImported) {
        site.aliases = imported->aliases;
    } else if (const auto &config = loadYaml(); config && config->aliases) {
        site.aliases = *config->aliases;
    }
    const auto previous = input.previousIds.constFind(candidate);
    site.id = previous != input.previousIds.cend() ? *previous : QUuid::createUuid();
    return site;
}

SiteManager::ScanResult buildSites(const ScanInput &input)
{
    // Entries of the sites folder first, in listing order, then the linked folders; a folder
    // listed twice counts once, where it first appears.
    QStringList candidates;
    if (!input.webroot.isEmpty()) {
        const QStringList entries
            = QDir(input.webroot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
        const QString prefix = input.webroot == u"/" ? QString() : input.webroot;
        for (const QString &entry : entries)
            candidates << prefix + u'/' + entry;
        // A folder that was a site at the last scan keeps its name ahead of one renamed into a
        // name that differs from it only in case, wherever the listing puts either.
        std::stable_partition(candidates.begin(), candidates.end(), [&](const QString &folder) {
            return input.previousIds.contains(folder);
        });
    }
    candidates << input.linked;
    candidates.removeDuplicates();

    SiteManager::ScanResult result;
    QHash<QString, QString> namesByLower; // the site that took each name first
    for (const QString &candidate : std::as_const(candidates)) {
        QString refusal;
        bool pinned = false;
        std::optional<Site> site = makeSite(candidate, input, refusal, pinned);
        if (!site)
            continue;
        const QString lower = site->name.toLower();
        if (const auto first = namesByLower.constFind(lower); first != namesByLower.cend()) {
            result.shadowedFolders.append({candidate, *first});
            continue;
        }
        namesByLower.insert(lower, site->name);
        if (struct stat status; ::stat(QFile::encodeName(candidate).constData(), &status) == 0)
            result.folderIds.insert(candidate, {quint64(status.st_dev), quint64(status.st_ino)});
        if (!HostName::isValid(site->name + u'.' + input.tld))
            site->unservedReason = Site::invalidHostNameReason;
        else if (!refusal.isEmpty())
            site->unservedReason = QStringLiteral("not served: ") + refusal;
        else if (const std::optional<QString> alias = badAlias(*site, input.tld))
            site->unservedReason = ServingRecord::badAliasReason(*alias);
        if (pinned)
            result.pinnedNames.insert(site->name);
        if (!site->isServed()) {
            result.unservedNames << site->name;
            result.unservedReasons.insert(site->name, site->unservedReason);
        }
        result.sites << *site;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.sites.begin(), result.sites.end(), [&](const Site &a, const Site &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    result.unservedNames.sort(Qt::CaseInsensitive);
    return result;
}

bool sameServing(const Site &a, const Site &b)
{
    return a.name == b.name && a.path == b.path && a.phpVersion == b.phpVersion
        && a.isSecured == b.isSecured && a.aliases == b.aliases;
}

} // namespace

void SiteManager::refreshSites()
{
    // Not awaited; the task ends on its own and checks that the registry still exists.
    [](QPointer<SiteManager> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto scan = self->scanSites();
        co_await std::move(scan);
    }(QPointer<SiteManager>(this));
}

void SiteManager::refreshSitesIfEmpty()
{
    if (m_sites.isEmpty() && !m_isScanning)
        refreshSites();
}

QCoro::Task<void> SiteManager::scanSites()
{
    const QUuid generation = QUuid::createUuid();
    m_scanGeneration = generation;
    setScanning(true);
    loadParkedSites();

    const AppConfig &config = m_configStore.config();
    ScanInput input;
    const QString webrootText = config.webroot.trimmed();
    const QString webroot = webrootText.isEmpty() ? QString() : resolvedPath(webrootText);
    if (!webroot.isEmpty() && QFileInfo(webroot).isDir()) {
        m_webroot = webroot;
        input.webroot = webroot;
    } else {
        m_webroot.clear();
    }
    input.linked = linkedSiteURLs();

    input.defaultVersion = config.defaultPhpVersion;
    input.importedSites = config.importedSites;
    input.sitesDir = m_configStore.nginxSitesDir();
    input.tld = config.tld;
    for (const Site &site : std::as_const(m_sites)) {
        if (!input.previousIds.contains(site.path))
            input.previousIds.insert(site.path, site.id);
    }

    const QPointer<SiteManager> self(this);
    QFuture<ScanResult> future = QtConcurrent::run([input]() { return buildSites(input); });
    // A scan of a few folders can end before it is awaited. The result is still published from
    // the event loop, never inside the caller's own call: the registry's constructor and an
    // import rely on setting themselves up before the first publish.
    co_await QCoro::sleepFor(0ms);
    ScanResult result = co_await std::move(future);
    if (!self)
        co_return;
    publishScan(generation, std::move(result));
}

QCoro::Task<void> SiteManager::scanAndServe()
{
    const QPointer<SiteManager> self(this);
    auto scan = scanSites();
    co_await std::move(scan);
    if (self)
        co_await caughtUp();
}

QCoro::Task<void> SiteManager::caughtUp()
{
    const QPointer<SiteManager> self(this);
    // A newer scan may have taken another's place: its publication carries what that one
    // found, and the reconfigurations run in the order they were published.
    // A wait ends at its signal or at the registry's end; the state is read again either way.
    while (self && (m_isScanning || m_reconfiguring)) {
        if (m_isScanning)
            co_await SignalWait(this, &SiteManager::scanPublished);
        else
            co_await SignalWait(this, &SiteManager::reconfigurationFinished);
    }
}

void SiteManager::publishScan(const QUuid &generation, ScanResult result)
{
    if (m_scanGeneration != generation)
        return;
    // A pool of a PHP that is not installed never starts: its block would only answer 502.
    QHash<PhpVersion, bool> installed;
    for (Site &site : result.sites) {
        if (!site.isServed() || !result.pinnedNames.contains(site.name))
            continue;
        auto known = installed.constFind(site.phpVersion);
        if (known == installed.cend())
            known = installed.insert(site.phpVersion,
                                     QFileInfo::exists(m_binary.phpBinaryPath(site.phpVersion)));
        if (*known)
            continue;
        site.unservedReason = ServingRecord::phpNotInstalledReason(site.phpVersion);
        result.unservedNames << site.name;
        result.unservedReasons.insert(site.name, site.unservedReason);
    }
    result.unservedNames.sort(Qt::CaseInsensitive);

    const QList<Site> previous = m_sites;
    keepHttpsAcrossRenames(result.sites, result.folderIds, previous);
    const QList<Site> &next = result.sites;

    // Keyed by path: thousands of sites must not cost a quadratic comparison.
    QMultiHash<QString, const Site *> previousByPath;
    for (const Site &old : previous)
        previousByPath.insert(old.path, &old);
    QSet<QString> nextPaths;
    QSet<QString> nextNames;
    for (const Site &site : next) {
        nextPaths.insert(site.path);
        nextNames.insert(site.name);
    }
    // An alias naming another site's domain is left out of its block, so a site that comes or
    // goes changes the blocks of the sites whose aliases name it.
    QSet<QString> comingOrGoing;
    {
        QSet<QString> before;
        for (const Site &old : previous)
            before.insert(old.name.toLower());
        QSet<QString> after;
        for (const Site &site : next)
            after.insert(site.name.toLower());
        comingOrGoing = (before - after) + (after - before);
    }
    const AppConfig &config = m_configStore.config();
    const QString suffix = u'.' + config.tld;
    const auto namesComingOrGoing = [&](const Site &site) {
        return std::any_of(site.aliases.cbegin(), site.aliases.cend(), [&](const QString &alias) {
            const QString lower = alias.toLower();
            return lower.endsWith(suffix) && comingOrGoing.contains(lower.chopped(suffix.size()));
        });
    };

    QList<Site> removed;
    for (const Site &old : previous) {
        if (!nextPaths.contains(old.path))
            removed << old;
    }
    QList<Site> changed;
    QStringList staleBlocks;
    for (const Site &site : next) {
        const QList<const Site *> olds = previousByPath.values(site.path);
        // A site that was left unserved and may be served now needs its block all the same.
        const bool nowServed
            = m_unservedReasons.contains(site.name) && !result.unservedReasons.contains(site.name);
        if (!nowServed && !namesComingOrGoing(site)
            && std::any_of(olds.cbegin(), olds.cend(),
                           [&](const Site *old) { return sameServing(*old, site); }))
            continue;
        changed << site;
        // A site renamed in place leaves its old block behind, which would keep
        // answering for the old domain.
        for (const Site *old : olds) {
            if (old->name != site.name && !nextNames.contains(old->name))
                staleBlocks << old->name;
        }
    }

    QStringList names;
    for (const Site &site : next)
        names << site.name;
    m_nginx.setSiteNames(names);

    // The launch looks at the pools of the configured versions; one only a pin names, or one
    // installed since, is looked at here, or its sites would wait on a state nobody asks for.
    for (const Site &site : std::as_const(result.sites)) {
        const bool debugger = m_nginx.blockUsesDebuggerPool(site.name);
        if (site.isServed() && !m_phpFpm.observedRunning(site.phpVersion, debugger))
            m_phpFpm.checkRunning(site.phpVersion, debugger);
    }
    // A block nginx refused at its last start keeps its site down until it is written anew; a
    // stopped nginx or pool keeps it down until it runs again.
    m_answersWithoutPhp.clear();
    for (Site &site : result.sites) {
        if (site.isServed())
            site.unservedReason = stackReason(site);
    }
    const bool listChanged = m_sites != next;
    m_sites = next;
    m_folderIds = result.folderIds;
    if (listChanged)
        Q_EMIT sitesChanged();
    noteShadows(result.shadowedFolders, previous);

    if (result.unservedReasons != m_unservedReasons) {
        for (auto it = result.unservedReasons.cbegin(); it != result.unservedReasons.cend(); ++it) {
            if (m_unservedReasons.value(it.key()) != it.value())
                logDebug(QStringLiteral("Site ") + it.key() + QStringLiteral(" is ") + it.value());
        }
        m_unservedSiteNames = result.unservedNames;
        m_unservedReasons = result.unservedReasons;
        m_nginx.setUnservedSites(m_unservedReasons);
        Q_EMIT unservedSiteNamesChanged();
    }

    if (!removed.isEmpty())
        Q_EMIT sitesRemoved(removed);

    // nginx includes every block in the folder: one of a site that no longer exists (or is not
    // served) would keep answering for it, and a broken one would stop the whole server.
    QStringList orphans;
    const QDir blocks(m_configStore.nginxSitesDir());
    const QStringList blockFiles = blocks.entryList(
        {QStringLiteral("*.conf"), QStringLiteral("*.conf") + NginxManager::setAsideSuffix()},
        QDir::Files | QDir::Hidden);
    for (const QString &file : blockFiles) {
        const QString name = file.left(file.lastIndexOf(QStringLiteral(".conf")));
        if (!nextNames.contains(name) || m_unservedReasons.contains(name))
            orphans << file;
    }

    if (!removed.isEmpty() || !changed.isEmpty() || !orphans.isEmpty())
        enqueueReconfiguration({removed, changed, staleBlocks, orphans, onboardingComplete()});

    setPendingChangeCount(0);
    if (m_isWatching)
        updateWatchers();
    if (m_scanGeneration == generation)
        setScanning(false);
    Q_EMIT scanPublished();
}

void SiteManager::enqueueReconfiguration(Reconfiguration job)
{
    // One at a time, in publication order: two overlapping runs could leave an
    // older scan's block on disk.
    m_reconfigurations.append(std::move(job));
    if (!m_reconfiguring)
        runReconfigurations();
}

QCoro::Task<void> SiteManager::runReconfigurations()
{
    const QPointer<SiteManager> self(this);
    m_reconfiguring = true;
    while (self && !m_reconfigurations.isEmpty()) {
        Reconfiguration job = m_reconfigurations.takeFirst();
        auto run = reconfigureWebServer(std::move(job));
        co_await std::move(run);
    }
    if (!self)
        co_return;
    m_reconfiguring = false;
    Q_EMIT reconfigurationFinished();
}

QCoro::Task<void> SiteManager::reconfigureWebServer(Reconfiguration job)
{
    const QPointer<SiteManager> self(this);
    // Every failure here is left to the next scan or to the user's own action;
    // the site list already shows the new state.
    try {
        m_nginx.writeMainConfig();
    } catch (const std::exception &e) {
        logDebug(QStringLiteral("Writing the nginx main configuration failed: ")
                 + QString::fromUtf8(e.what()));
    }

    for (const Site &site : std::as_const(job.removed))
        m_nginx.removeSiteConfig(site);
    for (const QString &name : std::as_const(job.staleBlockNames)) {
        Site stale;
        stale.name = name;
        m_nginx.removeSiteConfig(stale);
    }
    for (const QString &file : std::as_const(job.orphanBlockFiles))
        m_nginx.removeStrayBlock(file);

    // Certificates are made by openssl; making the missing ones off the main
    // thread keeps the writer below from blocking on them.
    QList<QPair<QString, QStringList>> certificates;
    for (const Site &site : std::as_const(job.changed)) {
        if (!site.isSecured || m_unservedSiteNames.contains(site.name))
            continue;
        const QStringList names = m_nginx.hostNames(site);
        if (!QFileInfo::exists(m_certificates.certificatePath(names.constFirst())))
            certificates.append({names.constFirst(), names.mid(1)});
    }
    if (!certificates.isEmpty()) {
        // A failure is left to the writer: it tries again and fails the site's block with the
        // reason.
        for (const auto &[domain, aliases] : std::as_const(certificates)) {
            QFuture<std::exception_ptr> made
                = m_certificates.generateSiteCertificateInBackground(domain, aliases);
            co_await std::move(made);
            if (!self)
                co_return;
        }
    }

    QSet<PhpVersion> poolsChecked;
    QElapsedTimer slice;
    slice.start();
    for (const Site &site : std::as_const(job.changed)) {
        if (job.onboarded && m_phpFpm.startsOnDemand() && !poolsChecked.contains(site.phpVersion)) {
            poolsChecked.insert(site.phpVersion);
            const QString php = m_binary.phpBinaryPath(site.phpVersion);
            if (QFileInfo::exists(php) && m_phpFpm.isStopped(site.phpVersion)) {
                auto scanFolder = m_phpFpm.cacheSystemScanDirectory(site.phpVersion, false);
                co_await std::move(scanFolder);
                if (!self)
                    co_return;
                try {
                    m_phpFpm.writeConfig(site.phpVersion, false);
                } catch (const std::exception &) {
                    // Started all the same: an earlier pool file may still serve.
                }
                try {
                    auto start = m_phpFpm.start(site.phpVersion, false);
                    co_await std::move(start);
                } catch (const std::exception &e) {
                    logDebug(QStringLiteral("PHP-FPM ") + site.phpVersion.toString()
                             + QStringLiteral(" not started: ") + QString::fromUtf8(e.what()));
                }
                if (!self)
                    co_return;
            }
        }
        if (m_unservedSiteNames.contains(site.name))
            continue;
        try {
            auto write = m_nginx.writeSiteConfig(site);
            co_await std::move(write);

        } catch (const std::exception &e) {
            logDebug(QStringLiteral("Server block of ") + site.name
                     + QStringLiteral(" not written: ") + QString::fromUtf8(e.what()));
        }
        if (!self)
            co_return;
        if (slice.elapsed() >= sliceMilliseconds) {
            co_await QCoro::sleepFor(0ms);
            if (!self)
                co_return;
            slice.restart();
        }
    }

    // Also when nginx is being started: it may have read the folder before these blocks were
    // written. A stopped one stays stopped.
    if (job.onboarded) {
        try {
            auto reload = m_nginx.reloadIfRunning();
            co_await std::move(reload);
        } catch (const std::exception &) {
            // A failed reload shows its own toast.
        }
    }
}
