// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"
#include "core/processrunner.h"
#include "provisioning/downloader.h"
#include "provisioning/downloadstate.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class BinaryManager;
class ConfigStore;

// A failure of this manager's installs, with the user-facing message the windows show.
class BinaryDownloadError : public DomainError
{
public:
    BinaryDownloadError(int code, const QString &message)
        : DomainError(QStringLiteral("BinaryDownloadManager"), code, message)
    { }
};

// One downloadable file of a release, as the GitHub releases interface describes it.
struct GitHubReleaseAsset
{
    QString name;
    QUrl browserDownloadURL;
    std::optional<QString> digest;
};

// One release: only its assets are read. decode() is none when a required key is missing or of
// the wrong type anywhere in the list.
struct GitHubReleaseResponse
{
    QList<GitHubReleaseAsset> assets;
    static std::optional<GitHubReleaseResponse> decode(const QByteArray &json);
};

// Installs into the application's bin folder what the stack runs but the system may lack: nginx,
// dnsmasq and their libraries (and other formulae on request) from prebuilt bottles. Publishes the
// progress of each install under its name. Confined to the main thread; downloads, hashing and
// tar run off it.
class BinaryDownloadManager final : public QObject
{
    Q_OBJECT
public:
    BinaryDownloadManager(ConfigStore &config, BinaryManager &binaries, QObject *parent = nullptr);
    static BinaryDownloadManager &shared();

    // Hosts, so that tests and mirrors can stand in for the real services.
    QUrl formulaApiBase() const { return m_formulaApiBase; }
    void setFormulaApiBase(const QUrl &url) { m_formulaApiBase = url; }
    QUrl registryBase() const { return m_registryBase; }
    void setRegistryBase(const QUrl &url) { m_registryBase = url; }
    QUrl typesenseBase() const { return m_typesenseBase; }
    void setTypesenseBase(const QUrl &url) { m_typesenseBase = url; }
    QUrl githubApiBase() const { return m_githubApiBase; }
    void setGithubApiBase(const QUrl &url) { m_githubApiBase = url; }
    QUrl composerBase() const { return m_composerBase; }
    void setComposerBase(const QUrl &url) { m_composerBase = url; }

    // The SHA-256 a Typesense archive must have. The built-in table is consulted when no digest
    // was set here; an archive with neither is never installed.
    void setTypesenseDigest(const QString &sha256) { m_typesenseDigest = sha256; }
    // "typesense-server-<version>-linux-<amd64|arm64>.tar.gz" for this machine.
    static QString typesenseArchiveName();
    // "cloudflared-linux-<amd64|arm64>" for this machine.
    static QString cloudflaredAssetName();
    // The `composer` script written beside composer.phar.
    static QByteArray composerWrapperScript();

    QString binDir() const { return m_binDir; }
    Downloader &downloader() { return m_downloader; }

    const QMap<QString, DownloadState> &downloadState() const { return m_downloadState; }
    // idle for a name without an entry.
    DownloadState state(const QString &name) const;

    // Whether a formula is usable. The core programs count when the locator finds an executable
    // one, in bin or on the system; their libraries when bin/lib holds them or when the nginx in
    // use is the system's (the package manager provides its libraries).
    bool isInstalled(const QString &name) const;

    // Installs dnsmasq, openssl@3, pcre2 and nginx, each only when missing. Throws
    // BinaryDownloadError(1, "Failed to download and install <name>: <reason>") on the first that
    // cannot be installed.
    QCoro::Task<void> ensureCoreBinaries();
    // Never throws: the outcome is the final state of the name. A second call for a name whose
    // install is running waits for that install instead of starting another one over the same
    // files.
    QCoro::Task<void> installBottle(QString name);
    // Names containing "typesense" install Typesense (its errors are rethrown); every other name
    // takes the bottle route and throws BinaryDownloadError(1, <failure message>) when it failed.
    QCoro::Task<void> downloadAndInstall(QString name);
    // Publishes under "typesense"; logs; throws the error that ended it.
    QCoro::Task<void> installTypesense();
    // Never throws: the outcome is the final state of "cloudflared".
    QCoro::Task<void> installCloudflared();
    // Never throws: the outcome is the final state of "composer". Skipped when a usable composer
    // is found already.
    QCoro::Task<void> downloadAndInstallComposer();

    // Throws BinaryDownloadError.
    void deployBottle(const QString &name, const QString &extractedFolder);

    // tar -xzf <archive> -C <destination>, off the main thread, 300 s. A launch failure throws
    // ProcessLaunchError; tar's own failure is in the result.
    static QCoro::Task<ProcessResult> extractArchive(QString archive, QString destination);
    // Lists the archive with tar off the main thread and judges the listing with
    // isListingSafe; an unreadable archive or a listing cut at the output cap is unsafe.
    static QCoro::Task<bool> isArchiveSafe(QString archive);
    // tar -tvzf <archive>, off the main thread. A launch failure throws ProcessLaunchError.
    static QCoro::Task<ProcessResult> listArchive(QString archive);
    // A listing that filled the output cap may hide entries past it.
    static bool isListingCut(const ProcessResult &listing);
    // A verbose tar listing (tar -tvzf) is safe when no entry is absolute or climbs with "..",
    // and every symbolic or hard link points inside the entry's own top folder.
    static bool isListingSafe(const QString &verboseListing);
    // The entry names of a safe verbose listing (link targets left out); none when unsafe.
    static std::optional<QStringList> safeListingNames(const QString &verboseListing);

    // The environment for a program: LD_LIBRARY_PATH=<binDir>/lib for a program that runs from
    // the application's own bin (its libraries were put beside it); nothing for system programs.
    static QMap<QString, QString> libraryEnvironment(const QString &binDir, const QString &program);

Q_SIGNALS:
    void downloadStateChanged(const QString &name);
    void installFinished(const QString &name);

private:
    void setState(const QString &name, const DownloadState &state);
    QCoro::Task<void> runBottleInstall(QString name);
    QCoro::Task<void> runTypesenseInstall();
    // Installs of one name share their working files: a second caller waits for the running
    // one. True when there was one to wait for.
    QCoro::Task<bool> awaitRunningInstall(QString name);

    BinaryManager &m_binaries;
    QString m_binDir;
    QUrl m_formulaApiBase;
    QUrl m_registryBase;
    QUrl m_typesenseBase;
    QUrl m_githubApiBase;
    QUrl m_composerBase;
    QString m_typesenseDigest;
    Downloader m_downloader;
    QMap<QString, DownloadState> m_downloadState;
    QSet<QString> m_installing;
};
