// SPDX-License-Identifier: GPL-3.0-or-later
// What a pool is made of on disk: the names of its files, the pool file's text, the ini folders
// other subsystems fill, and the PHP_INI_SCAN_DIR that ties them to the PHP build's own folder.
#include "webstack/phpfpmmanager.h"


#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filecontent.h"
#include "core/processrunner.h"
#include "core/stackdaemons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>

#include <sys/stat.h>

namespace {

// The cache value a `php --ini` run yields; none when the run does not count (not cached).
std::optional<std::optional<QString>> scanDirectoryFrom(const ProcessResult &result)
{
    if (result.exitCode != 0)
        return std::nullopt;
    return PhpFpmManager::parseIniScanDirectory(result.stdOut + u'\n' + result.stdErr);
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Where the pools keep PHP's sessions: in the application's folder, which goes with it, rather
// than the distribution's shared folder, where they would outlive it.
QString sessionFolder(const ConfigStore &store)
{
    return store.fpmDir() + QStringLiteral("/sessions");
}

// Sessions hold what sites keep of a login (tokens, sometimes a password): only the user may
// enter the folder, also one that an earlier run left more open.
void makeSessionFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        return;
    const int error = errno;
    struct stat status
    {
    };
    if (error != EEXIST || ::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || ((status.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)) {
        throw PhpFpmError(PhpFpmError::fileSystemDomain(), error == EEXIST ? EACCES : error,
                          QStringLiteral("Could not create the folder %1.").arg(path));
    }
}

// Whether the version's pools run the application's own PHP build, which reads the php.ini of
// its install folder, rather than a PHP of the distribution or Homebrew (also one linked into the
// application's folder), which reads that packager's production php.ini.
bool runsOwnBuild(const BinaryManager &binary, PhpVersion version)
{
    const QString program = QFileInfo(binary.phpFpmPath(version)).canonicalFilePath();
    const QString folder = QFileInfo(binary.binDir()).canonicalFilePath();
    return !program.isEmpty() && !folder.isEmpty() && program.startsWith(folder + u'/');
}

// The values for local development that the application's own builds carry in their php.ini.
QByteArray developmentIni(const PhpFpmManager::RequestLimits &limits)
{
    const QByteArray megabytes = QByteArray::number(limits.bodyMegabytes) + 'M';
    return "; Written by Calvora for its PHP-FPM pools: the values its own PHP builds\n"
           "; carry, for a PHP whose php.ini is made for production.\n"
           "max_execution_time = "
        + QByteArray::number(limits.seconds)
        + "\n"
          "memory_limit = 512M\n"
          "display_errors = On\n"
          "post_max_size = "
        + megabytes
        + "\n"
          "upload_max_filesize = "
        + megabytes + '\n';
}

// A write that fails leaves the pool with the packager's values, which still serve.
void writeDevelopmentIni(const QString &folder, const PhpFpmManager::RequestLimits &limits)
{
    const QString path = folder + QStringLiteral("/calvora-development.ini");
    const QByteArray text = developmentIni(limits);
    if (FileContent::holds(path, text))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        file.commit();
}

} // namespace

QString PhpFpmManager::suffix(bool xdebug)
{
    return StackDaemons::poolSuffix(xdebug);
}

QString PhpFpmManager::poolConfigPath(PhpVersion version, bool xdebug) const
{
    return StackDaemons::poolConfigPath(m_configStore, version, xdebug);
}

QString PhpFpmManager::socketPath(PhpVersion version, bool xdebug) const
{
    return StackDaemons::poolSocketPath(m_configStore, version, xdebug);
}

QString PhpFpmManager::pidFilePath(PhpVersion version, bool xdebug) const
{
    return pidFile(version, xdebug).path;
}

OwnProcesses::PidFile PhpFpmManager::pidFile(PhpVersion version, bool xdebug) const
{
    return StackDaemons::phpFpmPool(m_configStore, m_binary, version, xdebug);
}

QString PhpFpmManager::globalLogPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.logDir() + QStringLiteral("/php") + version.toString() + suffix(xdebug)
        + QStringLiteral("-fpm-global.log");
}

QString PhpFpmManager::errorLogPath(PhpVersion version, bool xdebug) const
{
    return m_configStore.logDir() + QStringLiteral("/php") + version.toString() + suffix(xdebug)
        + QStringLiteral("-fpm-error.log");
}

QString PhpFpmManager::poolConfig(PhpVersion version, bool xdebug) const
{
    const QString variant = version.toString() + suffix(xdebug);
    const QStringList lines = {
        QStringLiteral("[global]"),
        QStringLiteral("error_log = \"%1\"").arg(globalLogPath(version, xdebug)),
        QStringLiteral("pid = \"%1\"").arg(pidFilePath(version, xdebug)),
        QStringLiteral("daemonize = no"),
        QString(),
        QStringLiteral("[calvora-php-%1]").arg(variant),
        QStringLiteral("listen = %1").arg(socketPath(version, xdebug)),
        QStringLiteral("listen.mode = 0660"),
        QString(),
        QStringLiteral("pm = dynamic"),
        QStringLiteral("pm.max_children = 5"),
        QStringLiteral("pm.start_servers = 2"),
        QStringLiteral("pm.min_spare_servers = 1"),
        QStringLiteral("pm.max_spare_servers = 3"),
        QString(),
        // The flags a stock PHP gives sendmail: mail libraries that read the setting (Symfony's
        // native transport) refuse a command that names neither -t nor -bs.
        QStringLiteral("php_admin_value[sendmail_path] = \"%1 -t -i\"")
            .arg(m_binary.sendmailShimPath()),
        QStringLiteral("php_admin_value[error_log] = \"%1\"").arg(errorLogPath(version, xdebug)),
        // A site may still choose its own folder. The distribution leaves the clean-up of old
        // sessions to a job of its own that only knows its folder: here PHP does it.
        QStringLiteral("php_value[session.save_path] = \"%1\"").arg(sessionFolder(m_configStore)),
        QStringLiteral("php_value[session.gc_probability] = 1"),
    };
    if (!xdebug)
        return lines.join(u'\n');
    // Xdebug reads its trigger from the environment, GET, POST and cookies; nginx hands it over
    // as a FastCGI parameter, which only reaches PHP's environment with "E" in the order.
    return (lines + QStringList {QStringLiteral("php_admin_value[variables_order] = \"EGPCS\"")})
        .join(u'\n');
}

void PhpFpmManager::writeConfig(PhpVersion version, bool xdebug)
{
    const QString folder = m_configStore.fpmDir();
    if (!QDir().mkpath(folder)) {
        throw PhpFpmError(PhpFpmError::fileSystemDomain(), EACCES,
                          QStringLiteral("Could not create the folder %1.").arg(folder));
    }
    makeSessionFolder(sessionFolder(m_configStore));
    const QString path = poolConfigPath(version, xdebug);
    const QByteArray text = poolConfig(version, xdebug).toUtf8();
    if (FileContent::holds(path, text))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        if (file.commit())
            return;
    }
    throw PhpFpmError(PhpFpmError::fileSystemDomain(), int(file.error()),
                      QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

QString PhpFpmManager::iniDirectory(PhpVersion version, const QString &name) const
{
    if (name.isEmpty() || name.contains(u'/') || name == u".." || name == u".")
        return {};
    const QString path = m_configStore.phpConfigDir() + u'/' + version.toString() + u'/' + name;
    QDir().mkpath(path);
    return path;
}

QString PhpFpmManager::confdIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("conf.d"));
}

QString PhpFpmManager::xdebugIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("xdebug"));
}

QString PhpFpmManager::spxIniDirectory(PhpVersion version) const
{
    return iniDirectory(version, QStringLiteral("spx"));
}

QHash<PhpVersion, std::optional<QString>> &PhpFpmManager::scanCache(bool xdebug)
{
    return xdebug ? m_xdebugSystemScanDirectories : m_systemScanDirectories;
}

std::optional<QString> PhpFpmManager::systemScanDirectory(PhpVersion version, bool xdebug)
{
    auto &cache = scanCache(xdebug);
    if (const auto it = cache.constFind(version); it != cache.constEnd())
        return *it;
    const QString php = m_binary.phpBinaryPath(version);
    if (!isExecutableFile(php))
        return std::nullopt;
    std::optional<std::optional<QString>> value;
    try {
        value = scanDirectoryFrom(ProcessRunner::run(php, {QStringLiteral("--ini")}, {}, {}, 10.0,
                                                     ProcessRunner::defaultMaxOutputBytes));
    } catch (const ProcessLaunchError &) {
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    cache.insert(version, *value);
    return *value;
}

QCoro::Task<void> PhpFpmManager::cacheSystemScanDirectory(PhpVersion version, bool xdebug)
{
    if (scanCache(xdebug).contains(version))
        co_return;
    const QString php = m_binary.phpBinaryPath(version);
    if (!isExecutableFile(php))
        co_return;
    QPointer<PhpFpmManager> self(this);
    std::optional<std::optional<QString>> value;
    try {
        const QStringList arguments {QStringLiteral("--ini")};
        const ProcessResult result = co_await ProcessRunner::runAsync(
            php, arguments, {}, {}, 10.0, ProcessRunner::defaultMaxOutputBytes);
        value = scanDirectoryFrom(result);
    } catch (const ProcessLaunchError &) {
        co_return;
    }
    if (self && value)
        scanCache(xdebug).insert(version, *value);
}

std::optional<QString> PhpFpmManager::parseIniScanDirectory(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString marker = QStringLiteral("Scan for additional .ini files in:");
    const QStringList lines = output.split(lineBreak);
    for (const QString &line : lines) {
        qsizetype begin = 0;
        while (begin < line.size() && (line.at(begin) == u' ' || line.at(begin) == u'\t'))
            ++begin;
        if (!QStringView(line).mid(begin).startsWith(marker))
            continue;
        QString rest = line;
        rest.remove(marker);
        rest = rest.trimmed();
        if (rest.isEmpty() || rest == u"(none)")
            return std::nullopt;
        return rest;
    }
    return std::nullopt;
}

bool PhpFpmManager::iniLoadsXdebug(const QString &path)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s*zend_extension\\s*=.*xdebug"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return line.match(QString::fromUtf8(file.read(64 * 1024))).hasMatch();
}

QString PhpFpmManager::regularScanDirectory(PhpVersion version, const QString &system) const
{
    const QFileInfoList files
        = QDir(system).entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    QStringList kept;
    bool filtered = false;
    for (const QFileInfo &file : files) {
        if (iniLoadsXdebug(file.filePath()))
            filtered = true;
        else
            kept << file.fileName();
    }
    if (!filtered)
        return system;
    const QString copy = iniDirectory(version, QStringLiteral("system-conf.d"));
    QDir folder(copy);
    // Brought up to date in place, so that a php starting meanwhile still sees every file.
    for (const QFileInfo &link : folder.entryInfoList(QDir::Files | QDir::System)) {
        if (!kept.contains(link.fileName()) || link.symLinkTarget() != system + u'/' + link.fileName())
            QFile::remove(link.filePath());
    }
    for (const QString &name : std::as_const(kept)) {
        if (!QFileInfo(copy + u'/' + name).isSymLink())
            QFile::link(system + u'/' + name, copy + u'/' + name);
    }
    return copy;
}

QStringList PhpFpmManager::scanDirectories(PhpVersion version, bool xdebug)
{
    QStringList folders;
    if (const std::optional<QString> system = systemScanDirectory(version, xdebug);
        system && !system->isEmpty())
        folders << (xdebug ? *system : regularScanDirectory(version, *system));
    if (const QString confd = confdIniDirectory(version); !confd.isEmpty())
        folders << confd;
    return folders;
}

QMap<QString, QString> PhpFpmManager::debugEnvironment(PhpVersion version, bool xdebug,
                                                       const QString &extra)
{
    QStringList folders = scanDirectories(version, xdebug);
    // Read before every other folder, so that an ini file of the distribution's conf.d or of
    // ours still has the last word.
    if (!runsOwnBuild(m_binary, version)) {
        if (const QString folder = iniDirectory(version, QStringLiteral("development"));
            !folder.isEmpty()) {
            writeDevelopmentIni(folder, m_requestLimits);
            folders.prepend(folder);
        }
    }
    if (const QString folder = iniDirectory(version, extra); !folder.isEmpty())
        folders << folder;
    return {{QStringLiteral("PHP_INI_SCAN_DIR"), folders.join(u':')}};
}

QMap<QString, QString> PhpFpmManager::spxEnvironment(PhpVersion version)
{
    return debugEnvironment(version, false, QStringLiteral("spx"));
}

QMap<QString, QString> PhpFpmManager::xdebugEnvironment(PhpVersion version)
{
    return debugEnvironment(version, true, QStringLiteral("xdebug"));
}
