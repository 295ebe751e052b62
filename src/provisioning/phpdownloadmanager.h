// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/phpversion.h"
#include "provisioning/downloadstate.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class BinaryManager;
class ConfigStore;
class Downloader;
class ErrorPresenter;
class PhpFpmManager;

// A failure of the static-build route: "PHPDownload" for the downloads and their checks,
// "PHPExtract" for unpacking, "FileSystem" for the working folders.
class PhpDownloadError : public DomainError
{
public:
    using DomainError::DomainError;

    static QString downloadDomain() { return QStringLiteral("PHPDownload"); }
    static QString extractDomain() { return QStringLiteral("PHPExtract"); }
    static QString fileSystemDomain() { return QStringLiteral("FileSystem"); }
};

// Installs PHP runtimes into bin/php<major.minor>/{bin/php,sbin/php-fpm,etc/php.ini}: from the
// static builds of a pinned full version when their digests are trusted, otherwise from the
// distribution's packages through the administrator prompt. Publishes one DownloadState per
// version; a new install folder is assembled beside the old one, which stays until the new one
// is in place. Main thread only.
class PhpDownloadManager final : public QObject
{
    Q_OBJECT

public:
    PhpDownloadManager(ConfigStore &config, BinaryManager &binary, PhpFpmManager &fpm,
                       ErrorPresenter &errors, QObject *parent = nullptr);
    static PhpDownloadManager &shared();

    // major.minor -> the full version of its static builds.
    static const QMap<PhpVersion, QString> &pinnedFullVersions();
    // The installer's own lookup: pinned table, then the configured manifest.
    std::optional<QString> expectedChecksum(const QString &fullVersion, const QString &kind,
                                            const QString &processor) const;
    static void writeDefaultPhpIni(const QString &installFolder);

    const QMap<PhpVersion, DownloadState> &downloadState() const { return m_downloadState; }
    std::optional<DownloadState> state(PhpVersion version) const;

    // Where the static builds come from ("https://dl.static-php.dev" by default).
    QUrl staticServer() const { return m_staticServer; }
    void setStaticServer(const QUrl &url) { m_staticServer = url; }
    // "x86_64" or "aarch64": the archives of this machine.
    QString processor() const { return m_processor; }
    void setProcessor(const QString &processor) { m_processor = processor; }
    QString checksumManifestPath() const { return m_checksumManifestPath; }
    void setChecksumManifestPath(const QString &path) { m_checksumManifestPath = path; }
    // Program and leading arguments; the package names follow. Default: Homebrew's
    // `brew install` when Homebrew is installed (it refuses to run as root), otherwise
    // apt-get install -y, through pkexec unless the application runs as root.
    QStringList packageInstallCommand() const { return m_packageInstallCommand; }
    void setPackageInstallCommand(const QStringList &command) { m_packageInstallCommand = command; }
    // The package manager's name in the texts the user sees.
    QString packageManagerName() const { return m_packageManagerName; }
    void setPackageManagerName(const QString &name) { m_packageManagerName = name; }
    // The packages of a version, with "%1" standing for the version: "php%1-cli" and
    // "php%1-fpm" for apt, "php@%1" for Homebrew; dnf's "php-cli" and "php-fpm" name none.
    QStringList packagePatterns() const { return m_packagePatterns; }
    void setPackagePatterns(const QStringList &patterns) { m_packagePatterns = patterns; }
    // Homebrew's outside tap of the PHP 8 formulae; empty for the distribution's package
    // managers, which have no tap step.
    QString homebrewTap() const { return m_homebrewTap; }
    void setHomebrewTap(const QString &tap) { m_homebrewTap = tap; }
    // How versions are installed when no static build serves them.
    struct PackageRoute
    {
        QString name;
        QStringList command;
        QStringList packagePatterns;
        QString tap;
    };
    // Homebrew, apt or dnf as they are found under `systemRoot` (the default at construction).
    static PackageRoute defaultPackageRoute(const QString &systemRoot = QStringLiteral("/"));
    void usePackageRoute(const PackageRoute &route);

    // The packages to install: tap-qualified for PHP 8 when installing through the tap.
    QStringList packageNames(PhpVersion version) const;

    // Installs one version; returns when the attempt has ended, at once when the version is
    // already being installed. Never throws.
    QCoro::Task<void> download(PhpVersion version);
    // download() of every configured version whose command-line PHP is missing, one by one.
    QCoro::Task<void> installMissingVersions();
    QCoro::Task<void> installStatic(PhpVersion version, QString fullVersion);
    QCoro::Task<void> installViaPackageManager(PhpVersion version,
                                               std::optional<QString> staticFailure);

    static void removeTemporaryFiles(const QString &stagingFolder, const QString &cliArchive,
                                     const QString &fpmArchive);

Q_SIGNALS:
    void downloadStateChanged(PhpVersion version);

private:
    struct WorkingPaths;

    void setState(PhpVersion version, const DownloadState &state);
    // The package names as the user reads them, without the tap.
    QStringList packageLabels(PhpVersion version) const;
    // The first program of the package install command, when it exists.
    bool packageManagerAvailable() const;
    QUrl archiveUrl(const QString &fullVersion, const QString &kind) const;
    QCoro::Task<void> runStaticSteps(PhpVersion version, QUrl cliUrl, QUrl fpmUrl,
                                     QString cliDigest, QString fpmDigest, WorkingPaths paths);
    QCoro::Task<void> downloadArchive(PhpVersion version, QUrl url, QString destination, bool fpm);
    QCoro::Task<void> checkArchive(PhpVersion version, QString archive, bool fpm);
    QCoro::Task<void> unpackProgram(QString archive, QString extractionFolder, QString targetFolder,
                                    bool fpm);
    void swapIntoPlace(const QString &stagingFolder, const QString &installFolder) const;

    ConfigStore &m_config;
    BinaryManager &m_binary;
    PhpFpmManager &m_fpm;
    ErrorPresenter &m_errors;
    QString m_binDir;
    // The URL session of the downloads: 30 s without data or 300 s in all fail a transfer.
    Downloader *m_session;
    QMap<PhpVersion, DownloadState> m_downloadState;
    QUrl m_staticServer;
    QString m_processor;
    QString m_checksumManifestPath;
    QStringList m_packageInstallCommand;
    QString m_packageManagerName;
    QStringList m_packagePatterns;
    QString m_homebrewTap;
};
