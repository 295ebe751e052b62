// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/certificateauthoritymanager.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "webstack/firefoxprofiles.h"
#include "webstack/privilegedhelpermanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// An absolute path, so the PATH of the session has no say in which openssl runs.
const QString opensslPath = u"/usr/bin/openssl"_s;
const QString rootKeyName = u"CalvoraRootCA.key"_s;
const QString rootCertificateName = u"CalvoraRootCA.pem"_s;
const QString rootSubject = u"/CN=Calvora Local Development Root CA/O=Calvora"_s;
// The name under which addToNssDatabases stores the root and databaseWithoutRoot looks it up. If
// it changes, roots imported under the former name are no longer found and count as untrusted.
const QString nssNickname = u"Calvora Root CA"_s;
const QString unverifiedTrustMessage
    = u"The trusted certificate fingerprint could not be verified."_s;
// openssl and certutil finish in well under a second; the limit only guards against a hang.
constexpr double commandTimeoutSeconds = 60;
// A certificate this close to its end is replaced before browsers start refusing it.
constexpr int renewalWindowSeconds = 30 * 24 * 60 * 60;

const QFile::Permissions folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions keyMode = QFile::ReadOwner | QFile::WriteOwner;

// Blocks until the program ends. Only a failed launch becomes an exception; a nonzero exit code is
// returned, and each caller decides what it means.
ProcessResult runCommand(const QString &program, const QStringList &arguments)
{
    try {
        return ProcessRunner::run(program, arguments, {}, {}, commandTimeoutSeconds);
    } catch (const ProcessLaunchError &error) {
        throw CertificateAuthorityError(CertificateAuthorityError::SystemFailure, error.message());
    }
}

// The non-blocking twin of runCommand, with the same split between launch failures and exit codes.
// The parameters are taken by value so that they live in the coroutine frame while it is
// suspended.
QCoro::Task<ProcessResult> runCommandAsync(QString program, QStringList arguments)
{
    const QMap<QString, QString> noEnvironment;
    const QString noWorkingFolder;
    try {
        ProcessResult result = co_await ProcessRunner::runAsync(
            program, arguments, noEnvironment, noWorkingFolder, commandTimeoutSeconds);
        co_return result;
    } catch (const ProcessLaunchError &error) {
        throw CertificateAuthorityError(CertificateAuthorityError::SystemFailure, error.message());
    }
}

QString errorOrOutput(const ProcessResult &result)
{
    return result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
}

// Arguments of `openssl verify` that trust only the given file or hashed folder, never the
// default locations, so that an injected store is the whole store.
QStringList verifyArguments(const QString &trustedPath, const QString &certificatePath)
{
    QStringList arguments {u"verify"_s, u"-no-CAstore"_s};
    // A folder is searched by hashed file names and a file is read as a bundle, so the kind of
    // path selects the option, and the other default location is switched off in both cases.
    if (QFileInfo(trustedPath).isDir())
        arguments << u"-no-CAfile"_s << u"-CApath"_s << trustedPath;
    else
        arguments << u"-no-CApath"_s << u"-CAfile"_s << trustedPath;
    arguments << certificatePath;
    return arguments;
}

void ensureFolder(const QString &sslDir)
{
    if (!QDir().mkpath(sslDir)) {
        throw CertificateAuthorityError(CertificateAuthorityError::SystemFailure,
                                        u"Could not create the folder %1."_s.arg(sslDir));
    }
    // Applied to a folder that already existed as well, so that its access is narrowed to the
    // owner each time.
    QFile::setPermissions(sslDir, folderMode);
}

QStringList rootCreationArguments(const QString &keyPath, const QString &certificatePath)
{
    // With -nodes the key is written unencrypted, so later signing needs no passphrase; this is
    // why the callers restrict the key file to its owner afterwards. -x509 makes the result a
    // self-signed certificate instead of a request.
    return {u"req"_s,        u"-x509"_s,   u"-new"_s,  u"-nodes"_s, u"-keyout"_s,
            keyPath,         u"-sha256"_s, u"-days"_s, u"3650"_s,   u"-out"_s,
            certificatePath, u"-subj"_s,   rootSubject};
}

void throwIfRootFailed(const ProcessResult &result)
{
    if (result.exitCode != 0)
        throw CertificateAuthorityError(CertificateAuthorityError::RootCreationFailed,
                                        errorOrOutput(result));
}

// Names are lowered here because DNS names ignore case; the caller lowers the requested name in
// the same way before comparing. Entries of other types, such as IP addresses, are left out.
QStringList dnsNames(const QSslCertificate &certificate)
{
    QStringList names;
    const auto entries = certificate.subjectAlternativeNames();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key() == QSsl::DnsEntry)
            names << it.value().toLower();
    }
    return names;
}

QCoro::Task<void> trustThroughRootHelper(QString pemPath)
{
    co_await PrivilegedHelperManager::shared().trustRootCertificate(pemPath);
}

} // namespace

CertificateTrustEnvironment CertificateTrustEnvironment::system()
{
    CertificateTrustEnvironment environment;
    // Debian and Ubuntu, then Fedora and openSUSE: the bundle that the update tool rebuilds.
    const QStringList bundles {u"/etc/ssl/certs/ca-certificates.crt"_s,
                               u"/etc/pki/tls/certs/ca-bundle.crt"_s, u"/etc/ssl/ca-bundle.pem"_s};
    // Remains in force when none of the bundles exists, so the path is never empty; the trust
    // check then fails on the missing file.
    environment.systemStorePath = bundles.constFirst();
    for (const QString &bundle : bundles) {
        if (QFileInfo::exists(bundle)) {
            environment.systemStorePath = bundle;
            break;
        }
    }
    environment.nssHome = QDir::homePath();
    // An unset variable reads as an empty string, which is not an absolute path, so unset and
    // relative values both leave configHome at its default.
    if (const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QDir::isAbsolutePath(config))
        environment.configHome = config;
    environment.installInSystemStore = trustThroughRootHelper;
    return environment;
}

CertificateAuthorityManager::CertificateAuthorityManager(ConfigStore &store, QObject *parent)
    : CertificateAuthorityManager(store, CertificateTrustEnvironment::system(), parent)
{ }

// Everything outside the config store that trust depends on comes in through the environment: the
// system store, the browser databases, certutil and the installer. Another set can be passed
// without changing the methods below.
CertificateAuthorityManager::CertificateAuthorityManager(ConfigStore &store,
                                                         CertificateTrustEnvironment trust,
                                                         QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_trust(std::move(trust))
{ }

CertificateAuthorityManager &CertificateAuthorityManager::shared()
{
    static CertificateAuthorityManager instance(ConfigStore::shared(), [] {
        CertificateTrustEnvironment trust = CertificateTrustEnvironment::system();
        // Under the test harness the browser databases in the home folder of whoever runs the
        // tests stay untouched, as the system store does (the root helper's own test root).
        if (ConfigStore::isRunningTests()) {
            // Both values must change together: a configHome left from the real session would
            // still lead the Firefox profile search to the user's own databases.
            trust.nssHome = ConfigStore::defaultBase() + u"/home"_s;
            trust.configHome.clear();
        }
        return trust;
    }());
    return instance;
}

QString CertificateAuthorityManager::sslDirectory() const
{
    return m_store.nginxConfigDir() + u"/ssl"_s;
}

// The domain is joined into the path as it stands. generateSiteCertificate passes it through
// isValidCertificateName first, which rules out slashes and empty labels.
QString CertificateAuthorityManager::certificatePath(const QString &domain) const
{
    return sslDirectory() + u'/' + domain + u".crt"_s;
}

QString CertificateAuthorityManager::keyPath(const QString &domain) const
{
    return sslDirectory() + u'/' + domain + u".key"_s;
}

QString CertificateAuthorityManager::rootCertificatePath() const
{
    return sslDirectory() + u'/' + rootCertificateName;
}

QString CertificateAuthorityManager::rootKeyPath() const
{
    return sslDirectory() + u'/' + rootKeyName;
}

// Key and certificate are useful only as a pair. With one of them missing the answer is false, and
// the creating methods then write both anew; site certificates signed by the former root are
// reissued when they are next requested.
bool CertificateAuthorityManager::rootCAExists() const
{
    return QFileInfo::exists(rootKeyPath()) && QFileInfo::exists(rootCertificatePath());
}

void CertificateAuthorityManager::createRootCA()
{
    // generateSiteCertificate calls this method while already holding the same lock, so the mutex
    // has to be a recursive one.
    const QMutexLocker locker(&m_generationLock);
    ensureFolder(sslDirectory());
    // An existing root is kept even when damaged: regenerating it orphans every site certificate.
    if (!rootCAExists())
        throwIfRootFailed(
            runCommand(opensslPath, rootCreationArguments(rootKeyPath(), rootCertificatePath())));
    QFile::setPermissions(rootKeyPath(), keyMode);
}

// Trusted means two things at once: openssl verifies the root against the system store, and no
// browser database that can be examined lacks it. Failures on the way, such as an unreadable root
// or an openssl that does not start, answer false instead of throwing.
QCoro::Task<bool> CertificateAuthorityManager::isRootCATrusted()
{
    const std::optional<QSslCertificate> root = readCertificateFile(rootCertificatePath());
    if (!root)
        co_return false;
    // openssl reads PEM only, while the root file may be DER or loosely formatted PEM.
    QTemporaryFile pem;
    // openssl opens the file by name in another process, so the bytes must be flushed out of Qt's
    // buffer first. The file is removed when pem is destroyed, which is after the verification has
    // finished.
    if (!pem.open() || pem.write(root->toPem()) < 0 || !pem.flush())
        co_return false;
    try {
        const QStringList arguments = verifyArguments(m_trust.systemStorePath, pem.fileName());
        const ProcessResult result = co_await runCommandAsync(opensslPath, arguments);
        if (result.exitCode != 0)
            co_return false;
    } catch (const std::exception &error) {
        logDebug(u"Root CA trust check failed: "_s + QString::fromUtf8(error.what()));
        co_return false;
    }
    // A browser that reads its own database warns about every site the system trusts when the
    // root is missing there.
    const std::optional<QString> untrusting = co_await databaseWithoutRoot(*root);
    if (untrusting)
        logDebug(u"The root CA is not trusted in the browser database %1"_s.arg(*untrusting));
    co_return !untrusting;
}

QStringList CertificateAuthorityManager::browserDatabases() const
{
    QStringList databases;
    const QString userDatabase = m_trust.nssHome + u"/.pki/nssdb"_s;
    // An NSS database in the SQL format is recognised by its cert9.db; a folder without one is not
    // listed, since certutil would have nothing to open there.
    if (QFileInfo::exists(userDatabase + u"/cert9.db"_s))
        databases << userDatabase;
    return databases + FirefoxProfiles::databases(m_trust.nssHome, m_trust.configHome);
}

// Returns the first database in which the root is missing, lacks authority for web sites or is a
// different certificate. No value means that no such database was found, which includes the case
// that certutil is not installed.
QCoro::Task<std::optional<QString>>
CertificateAuthorityManager::databaseWithoutRoot(QSslCertificate root)
{
    const QString certutil = m_trust.certutilPath;
    // Without certutil no database can be read, so the system store alone decides the result of
    // isRootCATrusted.
    if (!QFileInfo(certutil).isExecutable())
        co_return std::nullopt;
    const QStringList databases = browserDatabases();
    for (const QString &database : databases) {
        const QString location = u"sql:"_s + database;
        const QStringList listArguments {u"-L"_s, u"-d"_s, location};
        const QStringList heldArguments {u"-L"_s, u"-d"_s, location, u"-n"_s, nssNickname,
                                         u"-a"_s};
        try {
            // The trust flags, "SSL,S/MIME,JAR/XPI", after the nickname: C makes it an
            // authority for web sites.
            const ProcessResult listed = co_await runCommandAsync(certutil, listArguments);
            bool authority = false;
            for (const QString &line : listed.stdOut.split(u'\n')) {
                // The nickname must be followed by white space, so a longer name that merely
                // begins with it is skipped. The size is compared before at() because a line
                // holding only the nickname has no character at that index.
                if (!line.startsWith(nssNickname) || line.size() == nssNickname.size()
                    || !line.at(nssNickname.size()).isSpace())
                    continue;
                // From "Calvora Root CA    C,," the nickname is cut off, "C,," remains after
                // trimming, and the part before the first comma is "C". The comparison respects
                // case, so a lower-case "c" does not count.
                authority = line.mid(nssNickname.size()).trimmed().section(u',', 0, 0).contains(
                    u'C');
            }
            // And the certificate under that name is this root, not one made before it.
            const ProcessResult held = co_await runCommandAsync(certutil, heldArguments);
            // The -a option prints the stored certificate as PEM, which is parsed and compared as
            // a whole with the root file, so a matching nickname alone is not enough.
            const QList<QSslCertificate> certificates
                = QSslCertificate::fromData(held.stdOut.toUtf8(), QSsl::Pem);
            if (listed.exitCode == 0 && held.exitCode == 0 && authority
                && certificates.contains(root))
                continue;
        } catch (const std::exception &error) {
            // The exception is only logged; control then reaches the return below, so a database
            // that cannot be read is reported as one without the root.
            logDebug(u"Reading %1 failed: %2"_s.arg(database, QString::fromUtf8(error.what())));
        }
        co_return database;
    }
    co_return std::nullopt;
}

// Creates the root if needed, installs it in the system store, adds it to the browser databases
// and finally checks the outcome. The order matters: both installation steps read the root file,
// and the check needs both to be done. A failure at any step ends the task with an exception.
QCoro::Task<void> CertificateAuthorityManager::trustRootCA()
{
    // The trust waits on the user's password: the application may quit meanwhile.
    const QPointer<CertificateAuthorityManager> self(this);
    const auto abandoned = [] {
        return CertificateAuthorityError(CertificateAuthorityError::TrustFailed,
                                         u"Trusting the root certificate was abandoned."_s);
    };
    // The paths are copied into the coroutine frame, so the steps after a suspension can use them
    // without asking the manager again.
    const QString keyFile = rootKeyPath();
    const QString pemFile = rootCertificatePath();
    ensureFolder(sslDirectory());
    if (!rootCAExists()) {
        const QStringList arguments = rootCreationArguments(keyFile, pemFile);
        const ProcessResult created = co_await runCommandAsync(opensslPath, arguments);
        throwIfRootFailed(created);
        // Any co_await may outlive the manager, so self is tested after it and before the next use
        // of a member.
        if (!self)
            throw abandoned();
    }
    QFile::setPermissions(keyFile, keyMode);

    // An environment without an installer skips this step, but the final check still demands that
    // its system store trusts the root.
    if (m_trust.installInSystemStore) {
        // Caught here and rethrown outside the handler: a co_await inside a catch block is not
        // allowed, and the helper's own error type stays an implementation detail.
        std::exception_ptr failure;
        try {
            co_await m_trust.installInSystemStore(pemFile);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            QString message;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                // Stays empty when the exception does not derive from std::exception or has no
                // text; the general message is used then.
                message = QString::fromUtf8(error.what());
            } catch (...) { }
            throw CertificateAuthorityError(CertificateAuthorityError::TrustFailed,
                                            message.isEmpty() ? unverifiedTrustMessage : message);
        }
        if (!self)
            throw abandoned();
    }

    co_await addToNssDatabases(pemFile);
    if (!self)
        throw abandoned();

    // Success is decided by reading the stores back, not by the installers having returned without
    // an error.
    const bool trusted = co_await isRootCATrusted();
    if (!trusted)
        throw CertificateAuthorityError(CertificateAuthorityError::TrustFailed,
                                        unverifiedTrustMessage);
}

// Browsers keep their own trust in NSS databases and ignore the system store.
QCoro::Task<void> CertificateAuthorityManager::addToNssDatabases(QString pemFile)
{
    const QString certutil = m_trust.certutilPath;
    // A missing certutil is not an error here, and databaseWithoutRoot passes over it too, so
    // trusting can still succeed through the system store.
    if (!QFileInfo(certutil).isExecutable()) {
        logDebug(u"certutil not found at %1; browsers keep their own trust"_s.arg(certutil));
        co_return;
    }
    const QString userDatabase = m_trust.nssHome + u"/.pki/nssdb"_s;
    // The shared user database is created when absent, so that a browser started later finds the
    // root already there. It must happen before browserDatabases() is called, which lists only
    // databases that exist.
    if (!QFileInfo::exists(userDatabase + u"/cert9.db"_s)) {
        QDir().mkpath(userDatabase);
        QFile::setPermissions(userDatabase, folderMode);
        // -N creates the database, and the empty password keeps certutil from prompting for one,
        // which nobody could answer here.
        const QStringList arguments {u"-N"_s, u"-d"_s, u"sql:"_s + userDatabase,
                                     u"--empty-password"_s};
        const ProcessResult created = co_await runCommandAsync(certutil, arguments);
        if (created.exitCode != 0)
            throw CertificateAuthorityError(CertificateAuthorityError::TrustFailed,
                                            created.stdErr.isEmpty() ? unverifiedTrustMessage
                                                                     : created.stdErr);
    }
    // Each Firefox profile trusts only its own database, wherever its packaging keeps it; one
    // left out would warn about every secured site while the others are verified.
    const QStringList databases = browserDatabases();
    for (const QString &database : databases) {
        // "C,," makes the root an authority for web sites only; the fields for mail and for code
        // signing stay empty.
        const QStringList arguments {u"-A"_s,     u"-d"_s,  u"sql:"_s + database,
                                     u"-t"_s,     u"C,,"_s, u"-n"_s,
                                     nssNickname, u"-i"_s,  pemFile};
        const ProcessResult added = co_await runCommandAsync(certutil, arguments);
        if (added.exitCode == 0)
            continue;
        // The first failure ends the loop: databases handled before it keep the root, and later
        // ones are not attempted.
        throw CertificateAuthorityError(
            CertificateAuthorityError::TrustFailed,
            u"The root certificate could not be added to the browser database %1: %2"_s.arg(
                database, added.stdErr.isEmpty() ? added.stdOut : added.stdErr));
    }
}

QFuture<std::exception_ptr>
CertificateAuthorityManager::generateSiteCertificateInBackground(const QString &domain,
                                                                 const QStringList &aliases)
{
    // The exception travels as the future's value: a null pointer means success, and anything else
    // is for the caller to rethrow or report. The names are copied into the task, but the manager
    // is captured by pointer and must stay alive until the task has ended.
    return QtConcurrent::run(&m_generators, [this, domain, aliases]() -> std::exception_ptr {
        try {
            generateSiteCertificate(domain, aliases);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    });
}

// Keeps a certificate that is still fit for use and otherwise issues a new one in four steps: key,
// signing request, extension file, signature. It blocks while openssl runs;
// generateSiteCertificateInBackground runs it on another thread.
void CertificateAuthorityManager::generateSiteCertificate(const QString &domain,
                                                          const QStringList &aliases)
{
    // The names reach a file name, an openssl argument and the extension file, and aliases come
    // from project files: only plain DNS names pass.
    if (!isValidCertificateName(domain, false))
        throw CertificateAuthorityError(CertificateAuthorityError::InvalidName,
                                        u"Invalid domain for a certificate: %1"_s.arg(domain));
    // A leading wildcard is allowed for aliases only, because the domain itself becomes part of
    // file names.
    for (const QString &alias : aliases) {
        if (!isValidCertificateName(alias, true))
            throw CertificateAuthorityError(CertificateAuthorityError::InvalidName,
                                            u"Invalid alias for a certificate: %1"_s.arg(alias));
    }

    // Held through all openssl runs, so two requests for one domain cannot write the same files at
    // once. The second waits, then finds the finished certificate and usually returns early.
    const QMutexLocker locker(&m_generationLock);
    createRootCA();
    const QString sslDir = sslDirectory();
    QFile::setPermissions(sslDir, folderMode);
    const QString key = keyPath(domain);
    const QString csr = sslDir + u'/' + domain + u".csr"_s;
    const QString ext = sslDir + u'/' + domain + u".ext"_s;
    const QString crt = certificatePath(domain);

    // The checks form a chain in which the first failure supplies the reason. An empty reason at
    // the end means that the certificate is kept.
    if (QFileInfo::exists(crt)) {
        QFile::setPermissions(key, keyMode);
        QString reason;
        const std::optional<QSslCertificate> existing = readCertificateFile(crt);
        // Tested first because a web server cannot use a certificate without its key, however
        // valid the certificate itself may be.
        if (!QFileInfo::exists(key)) {
            reason = u"its key is missing"_s;
        } else if (!existing) {
            // -checkend exits with 0 only if the certificate is still valid after the given number
            // of seconds: 30 * 24 * 60 * 60 = 2592000, or 30 days.
            reason = u"it cannot be read"_s;
        } else if (runCommand(opensslPath,
                              {u"x509"_s, u"-checkend"_s, QString::number(renewalWindowSeconds),
                               u"-noout"_s, u"-in"_s, crt})
                       .exitCode
                   != 0) {
            // The next check catches certificates signed by a root that has since been replaced:
            // they may be far from expiry, yet browsers that trust the new root would refuse them.
            reason = u"it expires within 30 days"_s;
        } else if (runCommand(opensslPath, verifyArguments(rootCertificatePath(), crt)).exitCode
                   != 0) {
            reason = u"it does not verify against the current root"_s;
        } else {
            const QStringList present = dnsNames(*existing);
            // Only missing names cause a new certificate. One issued for shop.test and
            // api.shop.test is kept when later only shop.test is requested, so removing an alias
            // changes nothing.
            for (const QString &name : QStringList {domain} + aliases) {
                if (!present.contains(name.toLower())) {
                    reason = u"it does not name %1"_s.arg(name);
                    break;
                }
            }
        }
        if (reason.isEmpty())
            return;
        logDebug(u"Reissuing the certificate of %1: %2"_s.arg(domain, reason));
    }

    // Every reissue also makes a new key, so the existing key file is overwritten, and a server
    // has to load key and certificate again together.
    const ProcessResult keyResult
        = runCommand(opensslPath, {u"genrsa"_s, u"-out"_s, key, u"2048"_s});
    if (keyResult.exitCode != 0)
        throw CertificateAuthorityError(CertificateAuthorityError::KeyGenerationFailed,
                                        u"Failed to generate private key: "_s + keyResult.stdErr);
    QFile::setPermissions(key, keyMode);

    // The request carries only the domain as its common name. The aliases reach the certificate
    // through the extension file. A slash would start a new field in -subj, which the name check
    // at the top excludes.
    const ProcessResult csrResult = runCommand(opensslPath,
                                               {u"req"_s, u"-new"_s, u"-key"_s, key, u"-out"_s, csr,
                                                u"-subj"_s, u"/CN="_s + domain + u"/O=Calvora"_s});
    if (csrResult.exitCode != 0)
        throw CertificateAuthorityError(CertificateAuthorityError::CsrGenerationFailed,
                                        u"Failed to generate CSR: "_s + csrResult.stdErr);

    // QSaveFile puts the content in place only at commit(), so the commit has to succeed before
    // openssl is started on this path.
    QSaveFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly)
        || extFile.write(extensionFileText(domain, aliases).toUtf8()) < 0 || !extFile.commit()) {
        throw CertificateAuthorityError(
            CertificateAuthorityError::SystemFailure,
            u"Could not write %1: %2"_s.arg(ext, extFile.errorString()));
    }

    // openssl does not copy extensions from a request by default, so without -extfile the
    // certificate would carry no alternative names and browsers would refuse it. -CAcreateserial
    // creates the root's serial number file if there is none yet.
    const ProcessResult signResult
        = runCommand(opensslPath,
                     {u"x509"_s, u"-req"_s, u"-in"_s, csr, u"-CA"_s, rootCertificatePath(),
                      u"-CAkey"_s, rootKeyPath(), u"-CAcreateserial"_s, u"-out"_s, crt, u"-days"_s,
                      u"825"_s, u"-sha256"_s, u"-extfile"_s, ext});
    if (signResult.exitCode != 0) {
        // openssl opens the output before it reads the CA key: an empty certificate left behind
        // would look like a finished one to the next call.
        QFile::remove(crt);
        throw CertificateAuthorityError(CertificateAuthorityError::SigningFailed,
                                        u"Failed to sign certificate: "_s + signResult.stdErr);
    }
    QFile::setPermissions(key, keyMode);
}

// For shop.test with the alias *.shop.test the last section reads "DNS.1 = shop.test" and "DNS.2 =
// *.shop.test". The domain is listed too because browsers match the alternative names and ignore
// the common name.
QString CertificateAuthorityManager::extensionFileText(const QString &domain,
                                                       const QStringList &aliases)
{
    QStringList lines {u"authorityKeyIdentifier=keyid,issuer"_s,
                       u"basicConstraints=CA:FALSE"_s,
                       u"keyUsage = digitalSignature, nonRepudiation, keyEncipherment, "
                       u"dataEncipherment"_s,
                       u"subjectAltName = @alt_names"_s,
                       QString(),
                       u"[alt_names]"_s};
    const QStringList names = QStringList {domain} + aliases;
    // The number keeps the keys within the section distinct, so that every name is taken up as an
    // entry of its own.
    for (qsizetype i = 0; i < names.size(); ++i)
        lines << u"DNS.%1 = %2"_s.arg(i + 1).arg(names.at(i));
    return lines.join(u'\n');
}

// Accepts ASCII host names, including single labels such as localhost. International names pass
// only in their "xn--" form. Line breaks, slashes and equals signs fail, which keeps a name from
// adding lines to the extension file.
bool CertificateAuthorityManager::isValidCertificateName(const QString &name, bool allowWildcard)
{
    QStringView rest(name);
    // Only a leading "*." is removed, so "*.shop.test" is checked as "shop.test". A star anywhere
    // else fails the character test, and "*." alone leaves an empty rest.
    if (allowWildcard && rest.startsWith(u"*."))
        rest = rest.mid(2);
    if (rest.isEmpty() || rest.size() > 253)
        return false;
    for (const QStringView label : rest.tokenize(u'.')) {
        // Empty tokens are kept by tokenize(), so "a..test" and a trailing dot, as in
        // "shop.test.", are refused here.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
                || (u >= u'0' && u <= u'9') || u == u'-';
            if (!ok)
                return false;
        }
    }
    return true;
}

// Tries the bytes as DER first and then as PEM text, decoding the base64 itself so that irregular
// line lengths do not matter. Unreadable, empty and malformed files all give no value, which
// callers treat as no usable certificate.
std::optional<QSslCertificate> CertificateAuthorityManager::readCertificateFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;

    QSslCertificate der(bytes, QSsl::Der);
    if (!der.isNull())
        return der;

    // Bytes above 0x7f are tolerated only as part of valid UTF-8; otherwise the file is refused.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        for (const char byte : bytes) {
            if (static_cast<unsigned char>(byte) > 0x7f)
                return std::nullopt;
        }
        text = QString::fromLatin1(bytes);
    }
    QByteArray base64;
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        // Trimming also removes the carriage return of Windows line ends. The BEGIN and END lines
        // are dropped by their dashes, which leaves only the base64 text.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u"-----"))
            continue;
        base64 += trimmed.toLatin1();
    }
    // Strict decoding makes any foreign character fail the whole file. The lenient default would
    // skip it and could hand altered bytes to the DER parser.
    const auto decoded
        = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QSslCertificate certificate(*decoded, QSsl::Der);
    // Valid base64 need not be a certificate: a file with only BEGIN and END lines decodes to
    // nothing and ends here.
    if (certificate.isNull())
        return std::nullopt;
    return certificate;
}
