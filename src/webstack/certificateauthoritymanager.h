// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QFuture>
#include <QObject>
#include <QRecursiveMutex>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class ConfigStore;

// A failure of the local certificate authority, in the domain "CalvoraCA".
class CertificateAuthorityError : public DomainError
{
public:
    enum Code {
        RootCreationFailed = 1,
        TrustFailed = 2,
        KeyGenerationFailed = 3,
        CsrGenerationFailed = 4,
        SigningFailed = 5,
        // A domain or alias that is not a plain DNS name: it would reach a file name, an
        // openssl argument and the extension file.
        InvalidName = 6,
        // The ssl folder or the extension file could not be written, or openssl / certutil could
        // not be started; the message is the system's.
        SystemFailure = 7,
    };

    CertificateAuthorityError(int code, const QString &message)
        : DomainError(errorDomain(), code, message)
    { }

    static QString errorDomain() { return QStringLiteral("CalvoraCA"); }
};

// Where trust lives on this computer, replaceable so that tests never touch /etc or the user's
// browser databases.
struct CertificateTrustEnvironment
{
    // The system's CA bundle (a PEM file) or hashed certificate folder. "Trusted" means the root
    // verifies against it.
    QString systemStorePath;
    // The folder holding .pki/nssdb and Firefox's profiles (the user's home folder).
    QString nssHome;
    // The user's configuration folder, where recent Firefox releases keep their profiles; empty
    // for nssHome/.config.
    QString configHome;
    QString certutilPath = QStringLiteral("/usr/bin/certutil");
    // Puts the PEM file into the system trust store (through the root helper). Throws on failure;
    // the exception's what() is shown to the user.
    std::function<QCoro::Task<void>(QString pemPath)> installInSystemStore;

    // The running system: the first existing distribution bundle, the home folder and the root
    // helper.
    static CertificateTrustEnvironment system();
};

// Keeps the local root certificate authority and one certificate per secured site in
// <nginxConfigDir>/ssl. The root is trusted in the system store and in the user's NSS databases
// so that browsers and command-line clients accept the sites without warnings.
class CertificateAuthorityManager final : public QObject
{
    Q_OBJECT

public:
    explicit CertificateAuthorityManager(ConfigStore &store, QObject *parent = nullptr);
    CertificateAuthorityManager(ConfigStore &store, CertificateTrustEnvironment trust,
                                QObject *parent = nullptr);
    static CertificateAuthorityManager &shared();

    QString sslDirectory() const;
    QString certificatePath(const QString &domain) const;
    QString keyPath(const QString &domain) const;
    QString rootCertificatePath() const;
    QString rootKeyPath() const;

    // Both root files exist; nothing else is examined.
    bool rootCAExists() const;
    // Whether the root verifies against the system store, and every browser database there is
    // (the user's NSS database, each Firefox profile's) holds it as an authority for web sites,
    // as the browser reading it would. Never fails; runs off the main thread.
    QCoro::Task<bool> isRootCATrusted();
    // The NSS databases browsers read: the user's own (~/.pki/nssdb) when it exists, then every
    // Firefox profile's (FirefoxProfiles::databases).
    QStringList browserDatabases() const;
    // Makes sure the root key and certificate exist. Throws CertificateAuthorityError.
    // This and generateSiteCertificate() may run on worker threads; they take turns.
    void createRootCA();
    // Makes sure the root exists, puts it into the system store and the user's NSS databases and
    // checks that it is now trusted. Throws CertificateAuthorityError (code 2 when trusting fails).
    QCoro::Task<void> trustRootCA();
    // Makes sure the domain has a key and a certificate signed by the current root naming the
    // domain and every alias. An existing certificate is kept unless it expires within 30 days,
    // lacks one of the names, no longer verifies against the root or has lost its key.
    // Throws CertificateAuthorityError.
    void generateSiteCertificate(const QString &domain, const QStringList &aliases);
    // generateSiteCertificate() off the main thread, on threads this manager waits for when it is
    // destroyed: a caller that goes away meanwhile leaves no run behind on a manager gone. The
    // failure, or none.
    QFuture<std::exception_ptr> generateSiteCertificateInBackground(const QString &domain,
                                                                    const QStringList &aliases);

    // The extension file text used to sign a site certificate.
    static QString extensionFileText(const QString &domain, const QStringList &aliases);
    // A DNS name that may go into a certificate: ASCII labels of letters, digits and hyphens
    // (1..63 characters, no hyphen at either end), separated by dots, with an optional leading
    // "*." when allowWildcard.
    static bool isValidCertificateName(const QString &name, bool allowWildcard);
    // Reads a certificate file in DER or PEM form (PEM markers and blank lines are tolerated).
    static std::optional<QSslCertificate> readCertificateFile(const QString &path);

private:
    QCoro::Task<void> addToNssDatabases(QString pemFile);
    // The first browser database that does not hold `root` trusted for web sites; none when
    // every one does, or when certutil is missing and none can be read.
    QCoro::Task<std::optional<QString>> databaseWithoutRoot(QSslCertificate root);

    // Two makers of one file (the root, a site's key) at once would leave a mismatched pair.
    QRecursiveMutex m_generationLock;

    ConfigStore &m_store;
    CertificateTrustEnvironment m_trust;
    // Last: destroyed first, it waits for the runs still reading the members above.
    QThreadPool m_generators;
};
