// SPDX-License-Identifier: GPL-3.0-or-later
// Web Adminer as a local site, and handing a connection to an outside application.
#include "databases/browser/databasebrowser.h"

#include "core/configstore.h"
#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "core/signalwait.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "platform/mimeapplications.h"
#include "provisioning/filedigest.h"
#include "sites/sitemanager.h"
#include "webstack/nginxmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One run of curl with a 60 s time-out; a curl that cannot be started gives exit code 127.
ProcessResult runDownload(const QString &curl, const QStringList &arguments)
{
    // Turning the launch failure into a result lets provisionAdminer treat a missing curl and a
    // failed transfer in the same exit code branch, where this stdErr becomes the detail shown to
    // the user.
    try {
        return ProcessRunner::run(curl, arguments, {}, {}, 60.0);
    } catch (const ProcessLaunchError &) {
        ProcessResult result;
        result.stdErr = u"Unable to launch "_s + curl + u'.';
        result.exitCode = 127;
        return result;
    }
}

// A file of 100,000 bytes or fewer is refused before it is hashed. A missing file has size 0 and
// is refused by the same test.
constexpr qint64 minimumAdminerBytes = 100'001;
// If each probe runs into its time-out, giving up takes about 8 × 2 s + 7 × 0.25 s = 17.75 s, as
// no pause follows the last attempt.
constexpr int probeAttempts = 8;
constexpr int probeTimeoutMs = 2000;
constexpr auto probePause = 250ms;
// Used in the refusal message only; on disk the engine is called adminer.php, the name the
// launcher includes.
const QString adminerFile = u"adminer-4.8.1-en.php"_s;

// The launcher's text with the local domain in the hint of its missing-engine page; 1396 bytes
// for the domain "test".
constexpr QStringView launcherTemplate = uR"PHP(<?php
// Calvora Auto-Provisioned Lightweight Web Database Admin
error_reporting(E_ALL & ~E_WARNING & ~E_NOTICE & ~E_DEPRECATED);

function adminer_object()
{
    class AdminerSoftware extends Adminer
    {
        public function name()
        {
            return 'Calvora Database Manager';
        }

        public function credentials()
        {
            $server = SERVER;
            if ($server === '127.0.0.1:3306' || $server === '127.0.0.1') {
                $fp = @fsockopen('127.0.0.1', 3306, $errno, $errstr, 1);
                if (!$fp) {
                    $server = 'localhost';
                } else {
                    fclose($fp);
                }
            }
            return array($server, $_GET['username'], get_password());
        }

        public function loginForm()
        {
            if (!isset($_GET['username']) && !isset($_POST['auth'])) {
                $_POST['auth'] = array('server' => 'localhost', 'username' => 'root', 'db' => 'laravel');
            }
            return parent::loginForm();
        }
    }

    return new AdminerSoftware();
}

if (file_exists(__DIR__ . '/adminer.php')) {
    include __DIR__ . '/adminer.php';
} else {
    echo '<h2>Calvora Database Manager (Adminer)</h2>';
    echo '<p>Adminer engine binary is missing. Please click <strong>Web Adminer (db.%1)</strong> again in Calvora to re-download.</p>';
}
?>
)PHP";

// Both letter cases pass, in line with the case-insensitive comparison in hasDigest. A text of 63
// digits is refused. The expression is static so that it is compiled once.
bool isSha256Hex(const QString &text)
{
    static const QRegularExpression hex(u"^[0-9a-fA-F]{64}$"_s);
    return hex.match(text).hasMatch();
}

// Whether an index.php in the folder, if any, is the application's own launcher.
bool isOwnLauncherOrAbsent(const QString &indexPath)
{
    QFile index(indexPath);
    if (!index.exists())
        return true;
    // A file that exists but cannot be read counts as somebody else's, so it is not overwritten.
    if (!index.open(QIODevice::ReadOnly))
        return false;
    const QByteArray marker = DatabaseBrowser::adminerMarker().toUtf8();
    // The marker must fill a line of its own. Trimming lets indentation and a trailing carriage
    // return pass, while a longer line that merely mentions the marker does not match.
    const QList<QByteArray> lines = index.readAll().split('\n');
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&marker](const QByteArray &line) { return line.trimmed() == marker; });
}

// The parameters are taken by value because the coroutine can be suspended after the caller's
// arguments are gone; references could dangle by then.
QCoro::Task<bool> hasDigest(QString path, QString expected)
{
    if (QFileInfo(path).size() < minimumAdminerBytes)
        co_return false;
    const std::optional<QString> digest = co_await FileDigest::sha256OfFileAsync(path);
    // A file that yields no digest counts as a mismatch.
    co_return digest && digest->compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace

// The address and the digest are fixed when the program is built. They belong together: changing
// one without the other makes hasDigest reject the download.
AdminerRelease AdminerRelease::configured()
{
    return {QUrl(QStringLiteral(CALVORA_ADMINER_URL)), QStringLiteral(CALVORA_ADMINER_SHA256)};
}

// This has to stay identical to the comment line in launcherTemplate. If they differed, the next
// run would take the launcher written by this program for a foreign project and refuse the folder.
QString DatabaseBrowser::adminerMarker()
{
    return u"// Calvora Auto-Provisioned Lightweight Web Database Admin"_s;
}

// The template has a single %1, in the text for a missing engine: "test" gives db.test there. PHP
// code added to the template must avoid a percent sign followed by a digit, which arg could take
// for a place marker.
QString DatabaseBrowser::adminerLauncher(const QString &tld)
{
    return launcherTemplate.toString().arg(tld);
}

// The shared ending of a failed provisioning: it replaces the progress status with the error, logs
// it, shows it and releases the provisioning flag. It uses the object's members, so after a
// co_await the caller must first check that the browser still exists.
std::optional<QString> DatabaseBrowser::failAdminer(const QString &adminerFolder,
                                                    const QString &description)
{
    const QString message
        = u"Could not prepare Web Adminer in "_s + adminerFolder + u": "_s + description;
    setAdminerStatus(std::nullopt);
    setAdminerError(message);
    logDebug(u"Web Adminer provisioning failed: "_s + message);
    m_presenter.showError(u"Web Adminer Failed"_s, message);
    setProvisioningAdminer(false);
    return std::nullopt;
}

// Puts a verified engine and a fresh launcher into the db folder of the webroot and returns the
// site's address. An empty result means that another run is under way, that the browser is gone,
// or that failAdminer has already reported the reason.
QCoro::Task<std::optional<QUrl>> DatabaseBrowser::provisionAdminer()
{
    // The flag is set before the first suspension, so a second call made while this one waits
    // returns at once. It is cleared by failAdminer or on success; a new exit has to clear it too,
    // or later calls would all end here.
    if (m_isProvisioningAdminer)
        co_return std::nullopt;
    setProvisioningAdminer(true);
    setAdminerError(std::nullopt);
    setAdminerStatus(u"Preparing Adminer directory…"_s);

    const QString folder
        = QDir::cleanPath(SiteManager::resolvedPath(m_config.config().webroot) + u"/db"_s);
    // With a resolved webroot of /srv/www the engine is /srv/www/db/adminer.php, and the download
    // goes to adminer.php.download beside it until it has been verified. The final step is then a
    // rename within one folder.
    const QString adminer = folder + u"/adminer.php"_s;
    const QString staging = adminer + u".download"_s;
    const QString index = folder + u"/index.php"_s;
    // The release and the curl path are copied so that the steps after a suspension and the worker
    // thread do not read them from the object.
    const AdminerRelease release = m_adminer;
    const QString curl = m_curlProgram;

    // Nothing is written before both refusals: an unverifiable engine, and a db folder that is
    // a project of the user's own.
    if (!isSha256Hex(release.sha256)) {
        failAdminer(folder,
                    u"No SHA-256 digest of "_s + adminerFile
                        + u" is pinned in this build, so the Adminer engine cannot be "
                          "verified."_s);
        co_return std::nullopt;
    }
    if (!isOwnLauncherOrAbsent(index)) {
        failAdminer(folder,
                    u"The folder already holds a project of its own (its index.php was "
                    "not written by Calvora). Move or rename it, then retry."_s);
        co_return std::nullopt;
    }
    // With an error_code the call reports failure without throwing. A folder that already exists
    // is not an error, so a repeated run passes.
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error) {
        failAdminer(folder, QString::fromLocal8Bit(error.message()));
        co_return std::nullopt;
    }

    // The pointer turns null if the browser is destroyed while the coroutine is suspended. Every
    // wait below is followed by this check before a member is touched; a new co_await needs one as
    // well.
    const QPointer<DatabaseBrowser> self(this);
    // An installed engine is kept only if its digest still matches. A missing, altered or
    // different one is downloaded again.
    const bool reusable = co_await hasDigest(adminer, release.sha256);
    if (!self)
        co_return std::nullopt;
    if (!reusable) {
        setAdminerStatus(u"Downloading the Adminer engine…"_s);
        // Clears away what an interrupted earlier run may have left under the staging name.
        QFile::remove(staging);
        // With --fail an HTTP error gives a non-zero exit code instead of an error page saved as
        // the engine. --silent together with --show-error drops the progress meter but keeps the
        // error text for the message below, and --location follows redirects.
        const QStringList arguments {u"--fail"_s,
                                     u"--silent"_s,
                                     u"--show-error"_s,
                                     u"--location"_s,
                                     release.url.toString(QUrl::FullyEncoded),
                                     u"--output"_s,
                                     staging};
        // The download blocks for up to a minute, so it runs on a pool thread. The lambda captures
        // copies and not the object, which lets it finish even if the browser is destroyed
        // meanwhile.
        QFuture<ProcessResult> download
            = QtConcurrent::run([curl, arguments] { return runDownload(curl, arguments); });
        const ProcessResult result = co_await download;
        if (!self)
            co_return std::nullopt;
        if (result.exitCode != 0) {
            QFile::remove(staging);
            // The error output is preferred and the standard output is the fallback. If the chosen
            // text is blank, the exit code is named instead, as in "curl exited with code 22.";
            // otherwise the first 500 characters are shown.
            const QString output = result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
            const QString detail = output.trimmed().isEmpty()
                ? u"curl exited with code "_s + QString::number(result.exitCode) + u'.'
                : output.left(500);
            failAdminer(folder, u"Adminer download failed: "_s + detail);
            co_return std::nullopt;
        }
        // The size is read now because the message needs it after the file has been removed.
        const qint64 size = QFileInfo(staging).size();
        const bool verified = co_await hasDigest(staging, release.sha256);
        if (!self)
            co_return std::nullopt;
        if (!verified) {
            QFile::remove(staging);
            failAdminer(folder,
                        u"The downloaded Adminer file was incomplete ("_s + QString::number(size)
                            + u" bytes). Nothing was installed."_s);
            co_return std::nullopt;
        }
        // QFile::rename does not overwrite an existing file, so the old engine is removed first.
        // This comes after the verification, so a failed download leaves the old file where it
        // was.
        QFile::remove(adminer);
        QFile downloaded(staging);
        if (!downloaded.rename(adminer)) {
            const QString reason = downloaded.errorString();
            QFile::remove(staging);
            failAdminer(folder, reason);
            co_return std::nullopt;
        }
    }

    // The launcher is written on every run, even when the engine is reused, so that a changed
    // local domain reaches its text.
    setAdminerStatus(u"Writing the local Adminer launcher…"_s);
    const QString tld = m_config.config().tld;
    // QSaveFile writes to a temporary file and replaces index.php only in commit, so a failed
    // write leaves the previous launcher intact.
    QSaveFile launcher(index);
    if (!launcher.open(QIODevice::WriteOnly) || launcher.write(adminerLauncher(tld).toUtf8()) < 0
        || !launcher.commit()) {
        failAdminer(folder, launcher.errorString());
        co_return std::nullopt;
    }
    const QString address = u"http://db."_s + tld;
    const QUrl url(address, QUrl::StrictMode);
    // Catches a local domain that does not form a plain host name: "test/x" would parse as host
    // db.test with path /x and is refused.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty()) {
        failAdminer(folder, u"Could not construct the Adminer URL from "_s + address + u'.');
        co_return std::nullopt;
    }
    setAdminerStatus(u"Adminer is ready at "_s + url.toString());
    logDebug(u"Web Adminer provisioned at "_s + folder);
    setProvisioningAdminer(false);
    co_return url;
}

// Reports a failure after provisioning has succeeded. Unlike failAdminer it leaves the
// provisioning flag alone, which is already cleared by then.
void DatabaseBrowser::failAdminerOpen(const QString &title, const QString &description)
{
    setAdminerStatus(std::nullopt);
    setAdminerError(description);
    m_presenter.showError(title, description);
}

// Runs the whole chain: provision the files, find the db site, write its nginx configuration and
// reload, wait until it answers, then open it. A failing step reports its own message and ends the
// chain.
QCoro::Task<void> DatabaseBrowser::openWebAdminer()
{
    const QPointer<DatabaseBrowser> self(this);
    const std::optional<QUrl> provisioned = co_await provisionAdminer();
    // A failed provisioning has already been reported, so it ends here without a second message.
    if (!self || !provisioned)
        co_return;

    // The scan must have seen the db folder before the site can be looked up.
    co_await m_sites.scanSites();
    if (!self)
        co_return;
    const QList<Site> &sites = m_sites.sites();
    const auto db = std::find_if(sites.cbegin(), sites.cend(),
                                 [](const Site &site) { return site.name == u"db"; });
    if (db == sites.cend()) {
        failAdminerOpen(u"Web Adminer Routing Failed"_s,
                        u"Adminer files were installed, but its local site could not be "
                        "configured: The db site was not discovered in the configured webroot."_s);
        co_return;
    }
    // Copied because db points into a list owned by the site manager, which may change while the
    // coroutine waits below.
    const Site site = *db;
    // The failure is only recorded in the handler. The check that the browser still exists has to
    // come before the error is shown, and it serves the success path as well. If writing the
    // configuration throws, the reload is skipped.
    std::optional<QString> routingError;
    try {
        co_await m_nginx.writeSiteConfig(site);
        co_await m_nginx.reload();
    } catch (const std::exception &failure) {
        routingError = QString::fromUtf8(failure.what());
    }
    if (!self)
        co_return;
    if (routingError) {
        failAdminerOpen(u"Web Adminer Routing Failed"_s, *routingError);
        co_return;
    }

    const QUrl address(site.url(m_config.config()));
    const bool reachable = co_await isAdminerReachable();
    if (!self)
        co_return;
    if (!reachable) {
        failAdminerOpen(u"Web Adminer Is Not Reachable"_s,
                        u"Adminer was configured, but "_s + address.toString()
                            + u" did not become reachable. Check Nginx and PHP-FPM, then retry."_s);
        co_return;
    }
    // Reached only after a probe has succeeded, so the user's web browser is not sent to a site
    // that is still starting.
    if (!m_desktop.openUrl(address)) {
        const QString description
            = u"Adminer is ready, but the system could not open "_s + address.toString() + u'.';
        logDebug(u"Web Adminer open failed: "_s + description);
        failAdminerOpen(u"Could Not Open Web Adminer"_s, description);
        co_return;
    }
    // Clears an error left by an earlier attempt; the status text set by provisionAdminer stays.
    setAdminerError(std::nullopt);
    m_presenter.showSuccess(u"Web Adminer Ready"_s, address.toString());
}

QCoro::Task<bool> DatabaseBrowser::isAdminerReachable()
{
    // nginx's own port on the loopback with the site's host name: no resolver for the local
    // domain and no port redirection are needed.
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(int(m_nginx.httpListenPort()));
    url.setPath(u"/"_s);
    QNetworkRequest request(url);
    // The request goes to the loopback address, so this header is what lets nginx choose the db
    // site by name.
    request.setRawHeader("Host", adminerHost().toUtf8());
    request.setTransferTimeout(probeTimeoutMs);
    // A cached reply would say nothing about whether the server answers now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Redirects are followed unless they lead from https to http, so the status examined below is
    // that of the last response.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkAccessManager network;
    // Keeps a configured proxy from being asked for the loopback address.
    network.setProxy(QNetworkProxy::NoProxy);
    const QPointer<DatabaseBrowser> self(this);
    for (int attempt = 1; attempt <= probeAttempts; ++attempt) {
        // The network manager does not delete its replies by default, so each attempt owns its
        // own. It is destroyed at the end of the pass, before the manager.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // The finished signal is not repeated, so waiting for it on a reply that is already done
        // would never resume.
        if (!reply->isFinished())
            co_await SignalWait(reply.get(), &QNetworkReply::finished);
        if (!self)
            co_return false;
        // Without an HTTP response the attribute is invalid and converts to 0, which counts as a
        // failed attempt. A 404 or 502 is retried as well, since the reloaded server may need a
        // moment.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status <= 399)
            co_return true;
        if (attempt < probeAttempts) {
            co_await QCoro::sleepFor(probePause);
            if (!self)
                co_return false;
        }
    }
    co_return false;
}

// Outside applications --------------------------------------------------------------------------

QString DatabaseBrowser::adminerHost() const
{
    // For the domain "test" this is db.test, the same host as in the address that provisionAdminer
    // builds.
    return u"db."_s + m_config.config().tld;
}

bool DatabaseBrowser::canOpenInGUI() const
{
    // A server engine needs only the connection, while SQLite also needs the path of the file to
    // hand over.
    return m_isConnected
        && (m_selectedEngine != DatabaseEngineType::sqlite || m_sqliteDatabasePath.has_value());
}

QString DatabaseBrowser::openInGUITitle(DatabaseEngineType engine)
{
    switch (engine) {
    case DatabaseEngineType::mysql:
        return DatabaseManager::externalAction(DatabaseKind::mysql, 0).title();
    case DatabaseEngineType::postgresql:
        return DatabaseManager::externalAction(DatabaseKind::postgresql, 0).title();
    // SQLite leaves the switch for the return below. With no default case, the compiler can warn
    // when an engine is added but not handled here.
    case DatabaseEngineType::sqlite:
        break;
    }
    return u"Open SQLite File"_s;
}

QCoro::Task<void> DatabaseBrowser::openInGUI()
{
    // The server engines are passed on to the database manager, which carries out the action; the
    // rest of the method deals with the SQLite file.
    if (m_selectedEngine != DatabaseEngineType::sqlite) {
        const DatabaseKind kind = m_selectedEngine == DatabaseEngineType::mysql
            ? DatabaseKind::mysql
            : DatabaseKind::postgresql;
        m_databases.performExternalAction(kind);
        co_return;
    }
    // Checked here too, so that a call made without asking canOpenInGUI first gets a warning
    // instead of reading an empty optional.
    if (!m_sqliteDatabasePath) {
        m_presenter.showWarning(u"No SQLite File Selected"_s,
                                u"Connect to a site's database.sqlite file first."_s);
        co_return;
    }
    // The copy keeps the path unchanged through the wait below, even if another database is
    // selected meanwhile. The file may have been removed since the connection was made, so it is
    // tested before any lookup.
    const QString path = *m_sqliteDatabasePath;
    if (!QFileInfo(path).isReadable()) {
        m_presenter.showError(u"SQLite File Is Unavailable"_s,
                              u"The database file can no longer be read at "_s + path + u'.');
        co_return;
    }
    // Handing the file to the desktop succeeds whether or not anything can open it; only a
    // registered application makes the hand-over worth reporting as done.
    const QPointer<DatabaseBrowser> self(this);
    // The lookup runs on a pool thread and captures nothing, so it does not depend on the browser
    // staying alive.
    QFuture<std::optional<QString>> lookup = QtConcurrent::run(
        [] { return MimeApplications::defaultApplication(u"application/vnd.sqlite3"_s); });
    const std::optional<QString> application = co_await lookup;
    if (!self)
        co_return;
    // The order matters: without a registered application the file is not handed over at all. A
    // refused hand-over ends in the same error message as a missing application.
    if (application && m_desktop.openUrl(QUrl::fromLocalFile(path))) {
        m_presenter.showSuccess(u"SQLite File Opened"_s, path);
        co_return;
    }
    m_presenter.showError(u"No SQLite GUI Available"_s,
                          u"The system could not find an application registered to open "_s
                              + QFileInfo(path).fileName()
                              + u". Install a SQLite client such as TablePlus and retry."_s);
}
