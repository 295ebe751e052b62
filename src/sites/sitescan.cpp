// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning the site folders, publishing the result and bringing the web stack in line.
#include "sites/sitemanager.h"

#include "core/appconfig.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugmanager.h"
#include "projects/projectsessionmanager.h"
#include "sites/calvorayamlconfig.h"
#include "sites/phpversionpin.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxconfig.h"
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

using namespace std::chrono_literals;

struct SiteManager::ScanResult
{
    QList<Site> sites;
    QStringList unservedNames;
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

std::optional<Site> makeSite(const QString &candidate, const ScanInput &input)
{
    const QFileInfo info(candidate);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    const auto imported = input.importedSites.constFind(candidate);
    const bool hasImported = imported != input.importedSites.cend();
    const QString name = hasImported ? imported->name : info.fileName();
    if (name.startsWith(u'.') || name.isEmpty())
        return std::nullopt;

    std::optional<CalvoraYamlConfig> yaml;
    bool yamlLoaded = false;
    const auto loadYaml = [&]() -> const std::optional<CalvoraYamlConfig> & {
        if (!yamlLoaded) {
            yaml = CalvoraYamlConfig::load(candidate);
            yamlLoaded = true;
        }
        return yaml;
    };
    std::optional<PhpVersion> version = PhpVersionPin::read(candidate);
    if (!version && hasImported)
        version = PhpVersion::fromPin(imported->phpVersion);
    if (!version && !hasImported) {
        if (const auto &config = loadYaml(); config && config->php)
            version = PhpVersion::fromPin(*config->php);
    }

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
    }
    candidates << input.linked;
    candidates.removeDuplicates();

    SiteManager::ScanResult result;
    QSet<QString> lowerNames;
    for (const QString &candidate : std::as_const(candidates)) {
        std::optional<Site> site = makeSite(candidate, input);
        if (!site)
            continue;
        const QString lower = site->name.toLower();
        if (lowerNames.contains(lower))
            continue;
        lowerNames.insert(lower);
        if (!NginxConfig::isValidHostname(site->name + u'.' + input.tld))
            result.unservedNames << site->name;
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
    input.tld = AppConfig::normalizedTLD(config.tld).value_or(config.tld.trimmed().toLower());
    for (const Site &site : std::as_const(m_sites)) {
        if (!input.previousIds.contains(site.path))
            input.previousIds.insert(site.path, site.id);
    }

    const QPointer<SiteManager> self(this);
    QFuture<ScanResult> future = QtConcurrent::run([input]() { return buildSites(input); });
    ScanResult result = co_await std::move(future);
    if (!self)
        co_return;
    publishScan(generation, std::move(result));
}

void SiteManager::publishScan(const QUuid &generation, ScanResult result)
{
    if (m_scanGeneration != generation)
        return;
    const QList<Site> previous = m_sites;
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

    QList<Site> removed;
    for (const Site &old : previous) {
        if (!nextPaths.contains(old.path))
            removed << old;
    }
    QList<Site> changed;
    QStringList staleBlocks;
    for (const Site &site : next) {
        const QList<const Site *> olds = previousByPath.values(site.path);
        if (std::any_of(olds.cbegin(), olds.cend(),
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

    const bool listChanged = m_sites != next;
    m_sites = next;
    if (listChanged)
        Q_EMIT sitesChanged();

    if (result.unservedNames != m_unservedSiteNames) {
        for (const QString &name : std::as_const(result.unservedNames)) {
            if (!m_unservedSiteNames.contains(name))
                logDebug(QStringLiteral("Site ") + name + QStringLiteral(" is ")
                         + invalidHostNameNote);
        }
        m_unservedSiteNames = result.unservedNames;
        Q_EMIT unservedSiteNamesChanged();
    }

    for (const Site &site : std::as_const(removed))
        m_sessions.stop(site.id);
    if (!removed.isEmpty())
        forgetToolSwitches(removed);

    if (!removed.isEmpty() || !changed.isEmpty())
        enqueueReconfiguration({removed, changed, staleBlocks, onboardingComplete()});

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
        CertificateAuthorityManager *authority = &m_certificates;
        QFuture<void> made = QtConcurrent::run([authority, certificates]() {
            for (const auto &[domain, aliases] : certificates) {
                try {
                    authority->generateSiteCertificate(domain, aliases);
                } catch (const std::exception &) {
                    // The writer tries again and fails the site's block with the reason.
                }
            }
        });
        co_await std::move(made);
        if (!self)
            co_return;
    }

    QSet<PhpVersion> poolsChecked;
    QElapsedTimer slice;
    slice.start();
    for (const Site &site : std::as_const(job.changed)) {
        if (job.onboarded && !poolsChecked.contains(site.phpVersion)) {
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

    if (job.onboarded) {
        const std::optional<qint32> pid = m_nginx.readPid();
        if (pid && NginxManager::isRunning(*pid)) {
            try {
                auto reload = m_nginx.reload();
                co_await std::move(reload);
            } catch (const std::exception &) {
                // A failed reload shows its own toast.
            }
        }
    }
}
