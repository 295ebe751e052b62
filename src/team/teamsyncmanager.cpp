// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/teamsyncmanager.h"

#include "team/teambackground.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/envfile.h"
#include "core/filerestore.h"
#include "core/notificationmanager.h"
#include "core/processrunner.h"
#include "provisioning/nodemanager.h"
#include "services/servicemanager.h"
#include "sites/envfiles.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <exception>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exports a site's runtime recipe to a JSON file in its project folder, and checks, previews and
// applies such a file to a site. An export combines the output of `php -m`, the Composer files,
// the .env and the current settings. An import starts with loadConfig(), whose digest marks the
// reviewed bytes; previewImport() then describes the effects, and apply() reads the file again and
// refuses it if the digest differs. Preview and apply both take the .env outcome from
// environmentPlan(), so the two follow the same rules. Checks come before changes, and a failure
// among the changes is answered by restoring the earlier state.
const QString envName = QStringLiteral(".env");
const QString appName = QStringLiteral("APP_NAME");
const QString appUrl = QStringLiteral("APP_URL");

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// The label is joined directly to the old value and so brings its own space or dot: "PHP ", "8.2"
// and "8.3" give "PHP 8.2 → 8.3".
QString arrowLine(const QString &label, const QString &from, const QString &to)
{
    return label + from + QStringLiteral(" \u2192 ") + to;
}

// The loaded extensions as `php -m` lists them: one lower-cased line each.
QSet<QString> loadedExtensions(const QString &output)
{
    QSet<QString> loaded;
    // Section headings such as "[PHP Modules]" enter the set as well. Lookups must use lower-case
    // names, because the set compares exactly.
    for (const QString &line : output.split(u'\n'))
        loaded.insert(line.toLower());
    return loaded;
}

// The "ext-*" keys of every object of a valid JSON text, at any depth. A key is a string that a
// colon follows; the text is walked once, without building a tree (lock files run to megabytes).
void collectExtensionKeys(const QByteArray &json, QSet<QString> &names)
{
    const char *text = json.constData();
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] != '"')
            continue;
        const qsizetype start = i;
        bool escaped = false;
        // Skips the character after each backslash, so an escaped quote does not end the string.
        // The loop leaves i on the closing quote, and the outer loop then continues behind it.
        for (++i; i < size && text[i] != '"'; ++i) {
            if (text[i] == '\\') {
                escaped = true;
                ++i;
            }
        }
        const qsizetype end = i;
        // The look-ahead uses its own index, because whitespace may stand between a key and its
        // colon.
        qsizetype next = end + 1;
        while (next < size
               && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n'
                   || text[next] == '\r'))
            ++next;
        // A string without a colon after it is a value, so a text such as "ext-gd" inside a list
        // is not taken for a key.
        if (next >= size || text[next] != ':')
            continue;
        // No other character lower-cases to an ASCII "e", so most keys end here.
        if (!escaped && (end - start <= 4 || (text[start + 1] | 0x20) != 'e'))
            continue;
        QString key;
        if (escaped)
            key = QJsonDocument::fromJson('[' + json.mid(start, end - start + 1) + ']')
                      .array()
                      .at(0)
                      .toString();
        else
            key = QString::fromUtf8(text + start + 1, end - start - 1);
        key = key.toLower();
        // Cutting four characters leaves the name as `php -m` knows it: "ext-redis" becomes
        // "redis".
        if (key.startsWith(QStringLiteral("ext-")))
            names.insert(key.mid(4));
    }
}

// No value means the file could not be opened; an empty file gives an empty array instead. apply()
// relies on this to restore an empty .env rather than treat it as unread.
std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString systemErrorText(const QString &path, int error)
{
    return QStringLiteral("The file ") + path + QStringLiteral(" could not be read: ")
        + QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

// `php -m`; a failed run throws the inspection error of an export or of an import.
QCoro::Task<QSet<QString>> inspectPhp(QString php, QString version, bool forExport)
{
    const QStringList arguments {QStringLiteral("-m")};
    QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
        php, arguments, QMap<QString, QString>(), QString(), TeamSyncManager::phpTimeoutSeconds,
        ProcessRunner::defaultMaxOutputBytes);
    const ProcessResult result = co_await std::move(run);
    // The caller's flag only chooses the wording: the same failed run is reported as an export or
    // as an import problem.
    if (result.exitCode != 0 && forExport)
        throw TeamSyncError::exportInspectionFailed(version);
    if (result.exitCode != 0)
        throw TeamSyncError::phpInspectionFailed(version);
    co_return loadedExtensions(result.stdOut);
}

} // namespace

TeamSyncManager::TeamSyncManager(ConfigStore &config, SiteManager &sites, ServiceManager &services,
                                 BinaryManager &binary, NotificationManager &notifications,
                                 TeamNodeRuntime node, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_sites(sites)
    , m_services(services)
    , m_binary(binary)
    , m_notifications(notifications)
    , m_node(std::move(node))
{ }

QCoro::Task<QString> TeamSyncManager::exportSite(Site site)
{
    const QString version = site.phpVersion.toString();
    // A QCoro task starts running when it is created, so PHP is already at work while the lines
    // below set up the Composer scan.
    QCoro::Task<QSet<QString>> inspection
        = inspectPhp(m_binary.phpBinaryPath(site.phpVersion), version, true);
    // A large lock file is read while PHP answers, not after it.
    const QString folder = site.path;
    // The closure holds its own copy of the folder and no pointer to the manager, so the worker
    // thread can finish even if the manager is destroyed meanwhile.
    std::function<QSet<QString>()> scan = [folder] {
        return composerExtensions(folder);
    };
    QCoro::Task<QSet<QString>> composer = inBackground(std::move(scan));
    // PHP and the scan may outlast this manager (the application quitting).
    const QPointer<TeamSyncManager> self(this);
    const QSet<QString> loaded = co_await std::move(inspection);
    const QSet<QString> named = co_await std::move(composer);
    if (!self)
        throw std::runtime_error("The export was abandoned: the application quits.");

    // A .env that cannot be read is treated as empty, so the name and URL below then come from the
    // site itself.
    const QMap<QString, QString> env = EnvFile::parse(
        EnvFiles::readUtf8File(QDir(site.path).filePath(envName)).value_or(QString()));
    TeamStackConfig config;
    config.name = site.name;
    // The test is for the key, not for a non-empty value: a line "APP_NAME=" is exported as an
    // empty name, and only a missing key falls back to the site's name.
    config.sourceAppName = env.contains(appName) ? env.value(appName) : site.name;
    config.sourceAppURL = env.contains(appUrl) ? env.value(appUrl) : site.url(m_config.config());
    config.phpVersion = version;
    // "system" is the word that checkBeforeApply() and apply() recognise as no managed Node
    // version; all three places must agree on it.
    config.nodeVersion = m_node.activeVersion().value_or(QStringLiteral("system"));
    config.tld = m_config.config().tld.text();
    config.isSecured = site.isSecured;
    config.requiredExtensions = withSettingsExtensions(site.path, loaded, named);

    // The file name depends on the site's name alone, so a repeated export goes to the same path.
    const QString path = QDir(site.path).filePath(site.name + fileExtension);
    EnvFiles::writeFileAtomically(path, config.toJson());
    co_return path;
}

QSet<QString> TeamSyncManager::composerExtensions(const QString &projectFolder)
{
    const QDir folder(projectFolder);
    QSet<QString> names;
    for (const QString &name : {QStringLiteral("composer.json"), QStringLiteral("composer.lock")}) {
        const QString path = folder.filePath(name);
        // The size is tested before reading so that a huge file is never loaded, and again on the
        // bytes read, since the file may have grown in between.
        if (QFileInfo(path).size() > maxComposerFileBytes)
            continue;
        const std::optional<QByteArray> bytes = readAll(path);
        if (!bytes || bytes->size() > maxComposerFileBytes)
            continue;
        // collectExtensionKeys() relies on well-formed JSON to find where strings end. A file that
        // does not parse yields a null document and adds no names.
        const QJsonDocument document = QJsonDocument::fromJson(*bytes);
        if (document.isObject() || document.isArray())
            collectExtensionKeys(*bytes, names);
    }
    return names;
}

QStringList TeamSyncManager::withSettingsExtensions(const QString &projectFolder,
                                                    const QSet<QString> &loadedExtensions,
                                                    QSet<QString> names)
{
    const QDir folder(projectFolder);
    QStringList texts;
    for (const QString &name : {QStringLiteral(".env"), QStringLiteral("config/database.php"),
                                QStringLiteral("config/cache.php")}) {
        if (std::optional<QByteArray> bytes = readAll(folder.filePath(name)))
            texts.append(QString::fromUtf8(*bytes).toLower());
    }
    const QString joined = texts.join(u'\n');
    // These extensions are often used without being declared to Composer. A name is added when it
    // is loaded and occurs anywhere in the lower-cased texts, as redis does in
    // "CACHE_DRIVER=redis". Names that came from Composer stay even if they are not loaded.
    for (const QString &name :
         {QStringLiteral("redis"), QStringLiteral("imagick"), QStringLiteral("gd")}) {
        if (loadedExtensions.contains(name) && joined.contains(name))
            names.insert(name);
    }
    // A QSet has no stable order; sorting gives the same list for the same set, so repeated
    // exports do not differ by chance.
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The blocking form of what exportSite() does in two parts, where the Composer half runs on a
// worker thread.
QStringList TeamSyncManager::requiredExtensions(const QString &projectFolder,
                                                const QSet<QString> &loadedExtensions)
{
    return withSettingsExtensions(projectFolder, loadedExtensions,
                                  composerExtensions(projectFolder));
}

TeamStackConfig TeamSyncManager::loadConfig(const QString &path)
{
    // Opened without following a final symbolic link and examined through the open descriptor,
    // so that what is checked is what is read.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message below may call functions that overwrite
        // errno.
        const int error = errno;
        // With O_NOFOLLOW, open() reports ELOOP when the last part of the path is a symbolic link,
        // so a link gets the same refusal as any other non-regular file.
        if (error == ELOOP)
            throw TeamSyncError::fileRefused();
        throw std::runtime_error(systemErrorText(path, error).toStdString());
    }
    // Once opened with AutoCloseHandle, the QFile owns the descriptor and closes it on each later
    // throw. If its open() fails, the descriptor is still ours and is closed by hand.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw std::runtime_error(systemErrorText(path, EIO).toStdString());
    }
    struct stat status
    {
    };
    // O_NONBLOCK lets the open of a named pipe return without waiting for a writer, so that this
    // test can turn it away.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
        throw TeamSyncError::fileRefused();
    // Asking for one byte above the limit exposes a file that grew after fstat(): a full read of
    // maxFileBytes + 1 is refused, exactly maxFileBytes is accepted.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes)
        throw TeamSyncError::fileRefused();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());

    TeamStackConfig config = TeamStackConfig::fromJson(bytes);
    if (config.schemaVersion != 1 && config.schemaVersion != 2)
        throw TeamSyncError::unsupportedSchema(config.schemaVersion);
    if (const std::optional<QString> key = config.keyWithControlCharacters())
        throw TeamSyncError::controlCharacters(*key);
    // The version names a folder of PHP programs: only its plain form may reach a path.
    const std::optional<PhpVersion> php = PhpVersion::fromText(config.phpVersion);
    // The version must survive the trip through PhpVersion unchanged; a text that parses but
    // prints differently is refused. checkBeforeApply() and apply() dereference fromText() on the
    // strength of this check.
    if (!php || php->toString() != config.phpVersion)
        throw TeamSyncError::phpMissing(config.phpVersion);
    // Taken over the raw bytes, so even a change in spacing or an ignored key makes apply() ask
    // for a new review.
    config.contentDigest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return config;
}

QStringList TeamSyncManager::runtimeChanges(const TeamStackConfig &config, const Site &site) const
{
    QStringList lines;
    const QString php = site.phpVersion.toString();
    if (php != config.phpVersion)
        lines << arrowLine(QStringLiteral("PHP "), php, config.phpVersion);
    const QString node = m_node.activeVersion().value_or(QStringLiteral("system"));
    if (node != config.nodeVersion)
        lines << arrowLine(QStringLiteral("Node "), node, config.nodeVersion);
    const LocalDomain &current = m_config.config().tld;
    // Parsed domains are compared, not raw texts. The label already ends in the dot of the current
    // TLD, so the imported one needs its own. A refused TLD is listed whatever the current one is.
    if (const std::optional<LocalDomain> imported = LocalDomain::parse(config.tld)) {
        if (*imported != current)
            lines << arrowLine(QStringLiteral("Global TLD ."), current, u'.' + *imported);
    } else {
        lines << arrowLine(QStringLiteral("Global TLD ."), current,
                           u'.' + config.tld + QStringLiteral(" (refused)"));
    }
    if (site.isSecured != config.isSecured)
        lines << arrowLine(QStringLiteral("HTTPS "), onOff(site.isSecured),
                           onOff(config.isSecured));
    return lines;
}

// Changes nothing and does not throw for a bad TLD: the refusal is put into the preview as text.
// Node, PHP and extension requirements are not tested here but in checkBeforeApply().
TeamImportPreview TeamSyncManager::previewImport(const TeamStackConfig &config, const Site &site,
                                                 bool preserveTargetIdentity) const
{
    const EnvironmentPlan plan
        = environmentPlan(config, site, preserveTargetIdentity, m_config.config());
    TeamImportPreview preview {runtimeChanges(config, site), plan.changes,
                               plan.action == EnvironmentPlan::Action::keep, std::nullopt};
    if (const std::optional<LocalDomain::Refusal> refusal = LocalDomain::refusal(config.tld))
        preview.refusal = TeamSyncError::invalidTld(*refusal).message();
    return preview;
}

QString TeamSyncManager::targetUrl(const TeamStackConfig &config, const Site &site,
                                   const AppConfig &settings)
{
    const std::optional<LocalDomain> domain = LocalDomain::parse(config.tld);
    // A TLD that does not parse is used as written, so that a preview can still show a URL next to
    // the refusal.
    const QString tld = domain ? domain->text() : config.tld;
    const bool https = config.isSecured;
    const qint64 port = https ? settings.nginxSslPort : settings.nginxPort;
    QString url = (https ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://")
        + site.name + u'.' + tld;
    // The port appears only when it is not the scheme's own: 443 is dropped for https, 8443 is
    // appended as ":8443". It comes from the local settings, not from the imported file.
    if (port != (https ? 443 : 80))
        url += u':' + QString::number(port);
    return url;
}

TeamSyncManager::EnvironmentPlan TeamSyncManager::environmentPlan(const TeamStackConfig &config,
                                                                  const Site &site,
                                                                  bool preserveTargetIdentity,
                                                                  const AppConfig &settings)
{
    const QString envPath = QDir(site.path).filePath(envName);
    const QFileInfo info(envPath);
    // exists() follows links and is false for a dangling one, so the link test keeps such a .env
    // from being taken for a missing file and created anew.
    const bool exists = info.exists() || info.isSymLink();
    const std::optional<QString> current = EnvFiles::readUtf8File(envPath);
    const auto setting = [](const QString &text, const QString &key, const QString &value) {
        // Texts with line breaks were refused when the file was loaded.
        return SiteEnvironmentManager::settingEnvValue(key, value, text).value_or(text);
    };

    EnvironmentPlan plan;
    // A .env that is there but cannot be read as text is left alone, so it is shown as kept.
    if (exists && (preserveTargetIdentity || !current))
        return plan;

    const QMap<QString, QString> values = EnvFile::parse(current.value_or(QString()));
    // Keeps an absent key apart from one with an empty value, so that the preview can tell an
    // addition from a change.
    const auto currentValue = [&values](const QString &key) -> std::optional<QString> {
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key);
    };
    const QString name = preserveTargetIdentity ? site.name : config.sourceAppName;
    const QString url
        = preserveTargetIdentity ? targetUrl(config, site, settings) : config.sourceAppURL;
    plan.changes << TeamEnvironmentChange {appName, currentValue(appName), name}
                 << TeamEnvironmentChange {appUrl, currentValue(appUrl), url};

    const QString base = exists ? *current : config.envTemplate;
    plan.action = exists ? EnvironmentPlan::Action::rewrite : EnvironmentPlan::Action::create;
    // The inner call sets the name and the outer one sets the URL in its result, so both settings
    // end up in one text.
    plan.newText = setting(setting(base, appName, name), appUrl, url);
    // A new file brings in the whole template, so its other keys are listed as additions, in the
    // map's key order. The two identity keys are skipped because they are listed above with their
    // final values.
    if (!exists) {
        const QMap<QString, QString> templateValues = EnvFile::parse(config.envTemplate);
        for (auto it = templateValues.constBegin(); it != templateValues.constEnd(); ++it) {
            if (it.key() != appName && it.key() != appUrl)
                plan.changes << TeamEnvironmentChange {it.key(), std::nullopt, it.value()};
        }
    }
    return plan;
}

// Finds the registry's present entry by path. The Site handed to an import is a copy and does not
// show what later steps changed.
std::optional<Site> TeamSyncManager::registeredSite(const Site &site) const
{
    for (const Site &candidate : m_sites.sites()) {
        if (candidate.path == site.path)
            return candidate;
    }
    return std::nullopt;
}

// Makes no changes, so a throw from here needs no rollback. The config is held by reference across
// the wait for PHP, so the caller must keep it alive until the task ends, as apply() does by
// awaiting it.
QCoro::Task<LocalDomain> TeamSyncManager::checkBeforeApply(const TeamStackConfig &config)
{
    if (config.nodeVersion != QStringLiteral("system")) {
        const QList<NodeVersion> installed = m_node.installedVersions();
        const bool found
            = std::any_of(installed.cbegin(), installed.cend(), [&config](const NodeVersion &v) {
                  // The version text has to match exactly, and a listed version that is not
                  // installed does not count.
                  return v.version == config.nodeVersion && v.isInstalled;
              });
        if (!found)
            throw TeamSyncError::nodeMissing(config.nodeVersion);
    }
    const std::optional<LocalDomain> domain = LocalDomain::parse(config.tld);
    if (!domain)
        throw TeamSyncError::invalidTld(*LocalDomain::refusal(config.tld));
    // loadConfig() let only the plain form through.
    const PhpVersion version = *PhpVersion::fromText(config.phpVersion);
    const QString php = m_binary.phpBinaryPath(version);
    const QFileInfo info(php);
    if (!info.isFile() || !info.isExecutable())
        throw TeamSyncError::phpMissing(config.phpVersion);
    // With no extensions required, PHP is not run at all.
    if (config.requiredExtensions.isEmpty())
        co_return *domain;
    QCoro::Task<QSet<QString>> inspection = inspectPhp(php, config.phpVersion, false);
    const QSet<QString> loaded = co_await std::move(inspection);
    QStringList missingNames;
    // Gathers all the missing names before throwing, so the user sees the full list at once. From
    // the wait on, no member of the manager is used.
    for (const QString &name : config.requiredExtensions) {
        if (!loaded.contains(name.toLower()))
            missingNames << name;
    }
    if (!missingNames.isEmpty())
        throw TeamSyncError::extensionsMissing(missingNames);
    co_return *domain;
}

QCoro::Task<void> TeamSyncManager::apply(QString path, Site site, bool preserveTargetIdentity,
                                         QByteArray reviewedDigest)
{
    const TeamStackConfig config = loadConfig(path);
    // The file is read afresh above, so this comparison ties what is applied to the bytes that
    // were reviewed.
    if (config.contentDigest != reviewedDigest)
        throw TeamSyncError::changedSinceReview();
    // Every step below may outlast this manager (the application quitting): none of it is
    // touched after a wait that did.
    const QPointer<TeamSyncManager> self(this);
    const auto stillHere = [&self] {
        if (!self)
            throw std::runtime_error("The import was abandoned: the application quits.");
    };
    QCoro::Task<LocalDomain> checks = checkBeforeApply(config);
    const LocalDomain domain = co_await std::move(checks);
    stillHere();

    // The state to return to is recorded after the last check and before the first change.
    const AppConfig previousSettings = m_config.config();
    const PhpVersion previousPhp = site.phpVersion;
    const std::optional<QString> previousNode = m_node.activeVersion();
    const bool previousSecure = site.isSecured;
    const QString envPath = QDir(site.path).filePath(envName);
    const QFileInfo envInfo(envPath);
    const bool envExisted = envInfo.exists() || envInfo.isSymLink();
    // No value can mean an absent .env or one that could not be read; envExisted tells the two
    // apart during the rollback.
    const std::optional<QByteArray> previousEnv = envExisted ? readAll(envPath) : std::nullopt;

    AppConfig newSettings = previousSettings;
    newSettings.tld = domain;
    // The previous settings suffice here, since the plan takes the TLD from the config and needs
    // only the ports from the settings.
    const EnvironmentPlan plan
        = environmentPlan(config, site, preserveTargetIdentity, previousSettings);

    // C++ forbids co_await inside a catch handler, and the rollback has to wait for several tasks.
    // The exception is therefore stored and handled after the block.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> settings = m_services.applySettings(newSettings);
        co_await std::move(settings);
        stillHere();
        QCoro::Task<bool> php
            = m_sites.setPhpVersion(site, *PhpVersion::fromText(config.phpVersion));
        const bool phpApplied = co_await std::move(php);
        stillHere();
        if (!phpApplied)
            throw TeamSyncError::phpVersionNotApplied();
        if (config.nodeVersion == QStringLiteral("system"))
            m_node.useSystem();
        else
            m_node.activate(config.nodeVersion);
        // The HTTPS state is read from the registry at this point, after the PHP change. The step
        // is skipped if it already matches or if the site is not registered.
        if (const std::optional<Site> registered = registeredSite(site);
            registered && registered->isSecured != config.isSecured) {
            QCoro::Task<bool> https = m_sites.setSecure(config.isSecured, *registered);
            const bool httpsApplied = co_await std::move(https);
            stillHere();
            if (!httpsApplied)
                throw TeamSyncError::httpsNotApplied();
        }
        // Only an existing file is backed up; a failed copy throws before the .env is touched. The
        // copy stays in the project folder, even after a rollback.
        if (plan.action == EnvironmentPlan::Action::rewrite) {
            // Two imports within one second each keep their own copy.
            const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
            QString backup = QDir(site.path).filePath(backupPrefix + stamp);
            // If the plain stamped name is taken, "-2", "-3" and so on are tried. The link test
            // also counts a dangling link as taken, which exists() would miss.
            for (int n = 2; QFileInfo::exists(backup) || QFileInfo(backup).isSymLink(); ++n)
                backup = QDir(site.path).filePath(backupPrefix + stamp + u'-' + QString::number(n));
            QFile source(envPath);
            if (!source.copy(backup))
                throw std::runtime_error(
                    QString(QStringLiteral("Could not back up .env: ") + source.errorString())
                        .toStdString());
        }
        if (plan.action != EnvironmentPlan::Action::keep)
            EnvFiles::writeFileAtomically(envPath, plan.newText.toUtf8());
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Earlier bytes are written back, and a file that did not exist before is removed. A .env
        // that existed but could not be read is left alone. This step comes first because it needs
        // no manager and so works even when the manager is gone.
        if (previousEnv)
            restoreFileContents(previousEnv, envPath);
        else if (!envExisted)
            removeFileIgnoringErrors(envPath);
        if (!self)
            std::rethrow_exception(failure);
        QCoro::Task<bool> php = m_sites.setPhpVersion(site, previousPhp);
        // The result is not looked at: a rollback step that reports false does not stop the ones
        // after it.
        co_await std::move(php);
        if (!self)
            std::rethrow_exception(failure);
        // No earlier active version means the system's Node was in use, the same reading as in
        // exportSite().
        if (previousNode)
            m_node.activate(*previousNode);
        else
            m_node.useSystem();
        // Compared with the registry as it is now, so HTTPS is switched back only if the import
        // got far enough to change it.
        if (const std::optional<Site> registered = registeredSite(site);
            registered && registered->isSecured != previousSecure) {
            QCoro::Task<bool> https = m_sites.setSecure(previousSecure, *registered);
            co_await std::move(https);
            if (!self)
                std::rethrow_exception(failure);
        }
        try {
            QCoro::Task<void> settings = m_services.applySettings(previousSettings);
            co_await std::move(settings);
        } catch (...) {
            // The error that started the rollback is the one reported.
        }
        std::rethrow_exception(failure);
    }

    // Reached only on success, because the rollback block ends by rethrowing. The domain is worked
    // out from the settings as they stand after the import.
    m_notifications.send(QStringLiteral("Team Stack Config Imported"),
                         QStringLiteral("Configured ") + site.domain(m_config.config())
                             + QStringLiteral(" with PHP ") + config.phpVersion
                             + QStringLiteral(", Node ") + config.nodeVersion + QStringLiteral(", ")
                             + domain + QStringLiteral(", and HTTPS ") + onOff(config.isSecured)
                             + u'.');
}
