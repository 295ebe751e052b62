// SPDX-License-Identifier: GPL-3.0-or-later
// Laravel Reverb: the WebSocket server that runs inside one chosen project.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "databases/serverprocess.h"
#include "platform/userdefaults.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Picks the one project that Reverb runs in, checks that it can run there, installs the package
// and launches the server. The choice is held in m_reverbSitePath as a resolved folder, not as a
// Site, so each lookup matches it afresh against the current site list. Starting goes through
// reverbSite, reverbIssue and checkReverbPort before a process exists, and throws on the first
// obstacle. Choosing and installing instead report their own failures as the error text kept under
// Reverb's name.
const QString reverbName = QStringLiteral("Reverb");
const QString reverbSiteKey = QStringLiteral("calvora.reverbSitePath");

// The folder with its symbolic links resolved; the cleaned path when it does not exist.
QString resolvedFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Without a folder on disk only the text is tidied: "/srv/app/../shop" becomes "/srv/shop",
    // while links in it stay unresolved.
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString artisanPath(const Site &site)
{
    return QDir(site.path).filePath(QStringLiteral("artisan"));
}

QString notLaravelText(const Site &site)
{
    return site.name + QStringLiteral(" is not a Laravel project (artisan was not found).");
}

} // namespace

QList<Site> DatabaseManager::sites() const
{
    return m_hooks.sites ? m_hooks.sites() : QList<Site>();
}

// Yields nothing when no project was chosen and also when the chosen folder has left the list. If
// two sites resolve to the same folder, the first in the list wins.
std::optional<Site> DatabaseManager::reverbSite(const QList<Site> &sites) const
{
    if (!m_reverbSitePath)
        return std::nullopt;
    for (const Site &site : sites) {
        // The stored path was resolved when it was chosen, so the site's path must be resolved
        // too; otherwise a site reached through a link would not match.
        if (resolvedFolder(site.path) == *m_reverbSitePath)
            return site;
    }
    return std::nullopt;
}

std::optional<Site> DatabaseManager::reverbSite() const
{
    return reverbSite(sites());
}

void DatabaseManager::setReverbSite(const std::optional<Site> &site)
{
    ServerProcess *running = m_processes.value(reverbName);
    // An exited process that is still in the map does not block the change.
    if (running && !running->hasExited()) {
        setErrorByName(reverbName,
                       QStringLiteral("Stop the running Reverb server before changing its project."));
        return;
    }
    const std::optional<QString> path
        = site ? std::optional<QString>(resolvedFolder(site->path)) : std::nullopt;
    // The signal is announced only on a real change, whereas the setting below is written or
    // removed each time.
    if (path != m_reverbSitePath) {
        m_reverbSitePath = path;
        announce(&DatabaseManager::reverbSitePathChanged);
    }
    if (path)
        m_defaults.setValue(reverbSiteKey, *path);
    else
        m_defaults.remove(reverbSiteKey);
    setErrorByName(reverbName, std::nullopt);
    // The task is not awaited, so discovery may still be under way when this returns.
    discoverServices();
}

bool DatabaseManager::isReverbInstalled(const QString &projectFolder)
{
    const QDir folder(projectFolder);
    const QFileInfo vendor(folder.filePath(QStringLiteral("vendor/laravel/reverb")));
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (vendor.exists() || vendor.isSymLink())
        return true;
    QFile lock(folder.filePath(QStringLiteral("composer.lock")));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(lock.readAll());
    // The whole lock text is searched rather than parsed, once with a space after the colon and
    // once without, so both spaced and compact JSON match.
    return text.contains(u"\"name\": \"laravel/reverb\"")
        || text.contains(u"\"name\":\"laravel/reverb\"");
}

// Returns the first obstacle found, or nothing when the project can run Reverb. The site is tested
// first because the later checks dereference it.
std::optional<QString> DatabaseManager::reverbIssue(const std::optional<Site> &site) const
{
    if (!site)
        return DatabaseError::reverbProjectRequired().message();
    if (!QFileInfo::exists(artisanPath(*site)))
        return notLaravelText(*site);
    if (!isReverbInstalled(site->path))
        return DatabaseError::reverbNotInstalled(site->name).message();
    const QFileInfo php(m_binaries.phpBinaryPath(site->phpVersion));
    // A directory can count as executable too, hence the separate isFile() test.
    if (!php.isFile() || !php.isExecutable())
        return QStringLiteral("PHP ") + site->phpVersion.toString() + QStringLiteral(" is not installed for ")
            + site->name + u'.';
    return std::nullopt;
}

// The site is taken by value because the coroutine goes on after its caller has returned; a
// reference could dangle after the first suspension.
QCoro::Task<void> DatabaseManager::installReverb(Site site)
{
    // Turns null if the manager is destroyed while a command is awaited. It has to be tested after
    // each wait, before a member is touched.
    QPointer<DatabaseManager> self(this);
    if (!QFileInfo::exists(artisanPath(site))) {
        setErrorByName(reverbName, notLaravelText(site));
        co_return;
    }
    setReverbSite(site);
    setInstalling(reverbName, true);
    setStatus(reverbName, QStringLiteral("Installing laravel/reverb in ") + site.name
                              + QStringLiteral("…"));
    setErrorByName(reverbName, std::nullopt);
    const auto lastOutput = [this] {
        return m_hooks.lastOutput ? m_hooks.lastOutput() : QString();
    };

    bool composed = false;
    // Without a hook `composed` stays false, and the run ends in the failure branch below.
    if (m_hooks.runComposer) {
        QCoro::Task<bool> composer = m_hooks.runComposer(
            {QStringLiteral("require"), QStringLiteral("laravel/reverb"),
             QStringLiteral("--no-interaction")},
            site.path, site.phpVersion);
        composed = co_await std::move(composer);
    }
    if (!self)
        co_return;
    if (!composed) {
        setInstalling(reverbName, false);
        setStatus(reverbName, std::nullopt);
        const QString output = lastOutput();
        setErrorByName(reverbName, output.isEmpty() ? QStringLiteral("Composer is not available.")
                                                    : output);
        co_return;
    }

    setStatus(reverbName, QStringLiteral("Publishing Reverb configuration…"));
    bool published = false;
    if (m_hooks.runArtisan) {
        QCoro::Task<bool> artisan = m_hooks.runArtisan(
            {QStringLiteral("reverb:install"), QStringLiteral("--no-interaction")}, site.path,
            site.phpVersion);
        published = co_await std::move(artisan);
    }
    if (!self)
        co_return;
    setInstalling(reverbName, false);
    setStatus(reverbName, std::nullopt);
    // A failed publish leaves its output as the error but does not stop the discovery that
    // follows, since Composer has already added the package.
    if (!published)
        setErrorByName(reverbName, lastOutput());
    QCoro::Task<void> discovery = discoverServices();
    // No member is used after this wait, so `self` needs no further test.
    co_await std::move(discovery);
}

void DatabaseManager::checkReverbPort(qint64 port) const
{
    const AppConfig &config = m_config.config();
    // The web server's configured ports are refused whether or not it is listening at the moment.
    if (port == NginxManager::httpListenPort(config) || port == NginxManager::httpsListenPort(config))
        throw DatabaseError::portReserved(DatabaseKind::reverb, port);
    // The range is tested before the narrowing cast: 73626 would otherwise wrap to 8090 and probe
    // an unrelated port.
    if (port > 0 && port <= 65535 && isPortInUse(quint16(port)))
        throw DatabaseError::portInUse(DatabaseKind::reverb, port);
}

void DatabaseManager::startReverb(qint64 port)
{
    const std::optional<Site> site = reverbSite();
    if (!site)
        throw DatabaseError::reverbProjectRequired();
    // An issue is only a text, so it is wrapped in an exception here to reach the caller in the
    // same way as the other failures.
    if (const std::optional<QString> issue = reverbIssue(site))
        throw DomainError(QStringLiteral("CalvoraReverb"), 1, *issue);
    checkReverbPort(port);
    const QString php = m_binaries.phpBinaryPath(site->phpVersion);
    logDebug(QStringLiteral("Starting Reverb in ") + site->name + QStringLiteral(" on 127.0.0.1:")
             + QString::number(port));
    ServerProcess *server
        = ServerProcess::launch(reverbName, php, reverbArguments(artisanPath(*site), port),
                                QProcessEnvironment::systemEnvironment(), site->path, this);
    server->setProperty("siteName", site->name);
    publishLaunched(DatabaseKind::reverb, php);
    track(DatabaseKind::reverb, server);
    waitUntilReady(server, port, DatabaseKind::reverb);
}

// The project's name comes from the caller instead of reverbSite(), so the message does not depend
// on what is chosen by now.
void DatabaseManager::handleReverbExit(ServerProcess *, int status, const QString &siteName)
{
    setErrorByName(reverbName, QStringLiteral("Reverb exited with code ") + QString::number(status)
                                   + QStringLiteral(". Run php artisan reverb:start in ")
                                   + siteName
                                   + QStringLiteral(" for detailed Laravel output."));
}
