// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/binarymanager.h"

#include "core/configstore.h"
#include "core/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Finds external programs by building ordered lists of candidate paths and taking the first that
// is on disk. Paths outside the application's bin folder and the user's home get m_systemRoot put
// in front, so a different root redirects the fixed system and Homebrew lookups together. PHP
// lookups have one more step: the unversioned system PHP is run to learn its version, and the
// answer is kept under a mutex because several threads may ask. The sendmail shim is generated
// text that holds the msmtp path and mail port current at the time of writing.
bool exists(const QString &path)
{
    // QFileInfo::exists() follows links, so a link whose target is gone would count as missing;
    // isSymLink() makes it count as present.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Stricter than exists(): a link with no target fails here, because QFileInfo looks through the
// link at the program itself.
bool isExecutable(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isExecutable();
}

} // namespace

// The store is held by reference and must outlive this object. cleanPath() drops a trailing slash,
// so "/tmp/root/" becomes "/tmp/root" and joins cleanly with paths that begin with one. The bin
// folder is read once, here.
BinaryManager::BinaryManager(ConfigStore &store, const QString &systemRoot, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_systemRoot(QDir::cleanPath(systemRoot))
    , m_binDir(store.binaryDir())
{ }

BinaryManager &BinaryManager::shared()
{
    // Built on the first call; evaluating the argument creates the shared ConfigStore before this
    // object.
    static BinaryManager instance(ConfigStore::shared());
    return instance;
}

QString BinaryManager::system(const QString &absolutePath) const
{
    // Joining "/" with "/usr/bin/php" would give "//usr/bin/php", so the plain root adds nothing.
    // A root of "/tmp/r" gives "/tmp/r/usr/bin/php".
    if (m_systemRoot == u"/")
        return absolutePath;
    return m_systemRoot + absolutePath;
}

QString BinaryManager::homebrew(const QString &relativePath) const
{
    // The relative path must not begin with a slash: "bin/nginx" becomes
    // "/home/linuxbrew/.linuxbrew/bin/nginx" under the normal root.
    return system(QStringLiteral("/home/linuxbrew/.linuxbrew/") + relativePath);
}

// The list must not be empty, since constLast() needs an element. A returned path is therefore no
// proof that the program exists.
QString BinaryManager::firstExisting(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (exists(candidate))
            return candidate;
    }
    // The distribution's path comes last: callers try it and report its absence.
    return candidates.constLast();
}

bool BinaryManager::hasOwnBinary(const QString &name) const
{
    // An empty name would test the bin folder itself, and a slash could lead to a path outside it.
    if (name.isEmpty() || name.contains(u'/'))
        return false;
    return exists(m_binDir + u'/' + name);
}

// Tests only the version's folder, not the programs in it. The PHP lookups still check the full
// path, so a folder without php-fpm falls through to the next candidate.
std::optional<QString> BinaryManager::phpInstallDirectory(PhpVersion version) const
{
    const QString dir = m_binDir + QStringLiteral("/php") + version.toString();
    if (!exists(dir))
        return std::nullopt;
    return dir;
}

QString BinaryManager::nginxPath() const
{
    QStringList candidates;
    if (hasOwnBinary(QStringLiteral("nginx")))
        candidates << m_binDir + QStringLiteral("/nginx");
    candidates << homebrew(QStringLiteral("bin/nginx"))
               << system(QStringLiteral("/usr/sbin/nginx"));
    return firstExisting(candidates);
}

QString BinaryManager::dnsmasqPath() const
{
    QStringList candidates;
    if (hasOwnBinary(QStringLiteral("dnsmasq")))
        candidates << m_binDir + QStringLiteral("/dnsmasq");
    candidates << homebrew(QStringLiteral("sbin/dnsmasq"))
               << system(QStringLiteral("/usr/sbin/dnsmasq"));
    return firstExisting(candidates);
}

QString BinaryManager::cloudflaredPath() const
{
    QStringList candidates;
    if (hasOwnBinary(QStringLiteral("cloudflared")))
        candidates << m_binDir + QStringLiteral("/cloudflared");
    // With two system locations, the last one, /usr/local/bin, is the path returned when none
    // exists.
    candidates << homebrew(QStringLiteral("bin/cloudflared"))
               << system(QStringLiteral("/usr/bin/cloudflared"))
               << system(QStringLiteral("/usr/local/bin/cloudflared"));
    return firstExisting(candidates);
}

// cloudflaredPath() returns a path even when nothing is installed, so it cannot answer this
// question. The places tested here must stay the same as the candidates there.
bool BinaryManager::isCloudflaredInstalled() const
{
    return exists(m_binDir + QStringLiteral("/cloudflared"))
        || exists(homebrew(QStringLiteral("bin/cloudflared")))
        || exists(system(QStringLiteral("/usr/bin/cloudflared")))
        || exists(system(QStringLiteral("/usr/local/bin/cloudflared")));
}

QString BinaryManager::phpFpmPath(PhpVersion version) const
{
    const QString text = version.toString();
    QStringList candidates;
    if (const std::optional<QString> own = phpInstallDirectory(version))
        candidates << *own + QStringLiteral("/sbin/php-fpm");
    candidates << homebrew(QStringLiteral("opt/php@") + text + QStringLiteral("/sbin/php-fpm"))
               << system(QStringLiteral("/usr/sbin/php-fpm") + text);
    return firstExistingOrUnversioned(candidates, version, QStringLiteral("/usr/sbin/php-fpm"));
}

QString BinaryManager::phpBinaryPath(PhpVersion version) const
{
    const QString text = version.toString();
    QStringList candidates;
    if (const std::optional<QString> own = phpInstallDirectory(version))
        candidates << *own + QStringLiteral("/bin/php");
    candidates << homebrew(QStringLiteral("opt/php@") + text + QStringLiteral("/bin/php"))
               << system(QStringLiteral("/usr/bin/php") + text);
    return firstExistingOrUnversioned(candidates, version, QStringLiteral("/usr/bin/php"));
}

std::optional<PhpVersion> BinaryManager::unversionedSystemPhpVersion() const
{
    const QString php = system(QStringLiteral("/usr/bin/php"));
    const QFileInfo info(php);
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    // The resolved path is part of the cache key, so pointing /usr/bin/php at another program
    // makes the stored version stale.
    const QString target = info.canonicalFilePath();
    const QFileInfo program(target);
    {
        // The lock covers only the comparison, not the run below, so a slow PHP does not hold up
        // other threads. Two threads that both miss may each run the program, and the later result
        // is stored.
        const QMutexLocker locker(&m_unversionedLock);
        if (m_unversionedPhp.path == target && m_unversionedPhp.size == program.size()
            && m_unversionedPhp.modified == program.lastModified())
            return m_unversionedPhp.version;
    }
    std::optional<PhpVersion> version;
    try {
        // The -n option skips php.ini, so the user's settings cannot add output to the answer. PHP
        // 8.3 prints "8.3".
        const ProcessResult result = ProcessRunner::run(
            php,
            {QStringLiteral("-n"), QStringLiteral("-r"),
             QStringLiteral("echo PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;")},
            {}, {}, 10.0);
        if (result.exitCode == 0)
            version = PhpVersion::fromText(QStringView(result.stdOut).trimmed());
    } catch (const std::exception &) {
        // A program that cannot be run serves no version.
    }
    const QMutexLocker locker(&m_unversionedLock);
    // A failed run is stored too, with no version, so a broken program is not started again until
    // its path, size or time changes.
    m_unversionedPhp = {target, program.size(), program.lastModified(), version};
    return version;
}

QString BinaryManager::firstExistingOrUnversioned(const QStringList &candidates, PhpVersion version,
                                                  const QString &unversionedPath) const
{
    for (const QString &candidate : candidates) {
        if (exists(candidate))
            return candidate;
    }
    const QString unversioned = system(unversionedPath);
    // The existence test comes first to avoid starting PHP for nothing. An unknown version equals
    // no requested one. If 8.3 is wanted and the system PHP is 8.4, the versioned 8.3 path is
    // returned although it is absent.
    if (exists(unversioned) && unversionedSystemPhpVersion() == version)
        return unversioned;
    return candidates.constLast();
}

std::optional<QString> BinaryManager::composerPath() const
{
    // The phar only has to exist, while the candidates below must be executable.
    if (exists(m_binDir + QStringLiteral("/composer.phar")))
        return m_binDir + QStringLiteral("/composer.phar");
    const QString home = QDir::homePath();
    const QStringList executables = {
        m_binDir + QStringLiteral("/composer"),
        homebrew(QStringLiteral("bin/composer")),
        system(QStringLiteral("/usr/local/bin/composer")),
        system(QStringLiteral("/usr/bin/composer")),
        home + QStringLiteral("/.composer/vendor/bin/composer"),
        home + QStringLiteral("/.config/composer/vendor/bin/composer"),
    };
    for (const QString &candidate : executables) {
        if (isExecutable(candidate))
            return candidate;
    }
    // The PATH search comes last, so the fixed locations win over whatever the environment offers.
    return ProcessRunner::which(QStringLiteral("composer"));
}

QString BinaryManager::mimeTypesPath() const
{
    return firstExisting({m_binDir + QStringLiteral("/mime.types"),
                          homebrew(QStringLiteral("etc/nginx/mime.types")),
                          system(QStringLiteral("/etc/nginx/mime.types"))});
}

QString BinaryManager::msmtpPath() const
{
    return firstExisting(
        {homebrew(QStringLiteral("bin/msmtp")), system(QStringLiteral("/usr/bin/msmtp"))});
}

QList<PhpVersion> BinaryManager::installedPhpVersions() const
{
    // Reads the store, which is confined to the main thread; worker threads pass their own list to
    // the other overload.
    return installedPhpVersions(m_store.config().phpVersions);
}

QList<PhpVersion> BinaryManager::installedPhpVersions(const QList<PhpVersion> &versions) const
{
    QList<PhpVersion> installed;
    for (const PhpVersion version : versions) {
        // phpBinaryPath() falls back to a path that may be absent, so the result has to be
        // checked. Duplicates in the input stay duplicates.
        if (exists(phpBinaryPath(version)))
            installed << version;
    }
    return installed;
}

// The message goes to a temporary file because it is read twice, for its headers and for delivery.
// Each loop pass shifts one argument off the front and appends its rewritten form, so order is
// kept: "-r a@b" and "-ra@b" both become "-fa@b". An explicit sender empties the default one. The
// sed command stops at the first blank line, so "From:" in the body does not count.
QString BinaryManager::sendmailShimScript(qint64 port) const
{
    // PHP pipes the message in; msmtp delivers it to the mail catcher on
    // loopback. The envelope sender is PHP's -f (or sendmail's older -r, which
    // msmtp lacks), else the message's From header, else a fixed local
    // address, so mail without a From still arrives.
    QString script = QStringLiteral(
        "#!/bin/sh\n"
        "# Written by Calvora: delivers PHP's mail to the local mail catcher.\n"
        "message=$(mktemp \"${TMPDIR:-/tmp}/calvora-mail.XXXXXX\") || exit 75\n"
        "trap 'rm -f \"$message\"' EXIT\n"
        "cat >\"$message\"\n"
        "sender=--from=%1\n"
        "sender_next=\n"
        "for arg do\n"
        "    shift\n"
        "    if [ -n \"$sender_next\" ]; then\n"
        "        sender_next=\n"
        "        arg=-f$arg\n"
        "    else\n"
        "        case $arg in\n"
        "            -r) sender_next=1; continue ;;\n"
        "            -r*) arg=-f${arg#-r} ;;\n"
        "        esac\n"
        "    fi\n"
        "    case $arg in -f*|--from=*|--read-envelope-from) sender= ;; esac\n"
        "    set -- \"$@\" \"$arg\"\n"
        "done\n"
        "if [ -n \"$sender\" ] && sed -n '/^\\r\\{0,1\\}$/q;p' \"$message\" | grep -qi '^from:'; "
        "then\n"
        "    sender=--read-envelope-from\n"
        "fi\n"
        "%2 -C /dev/null --host=127.0.0.1 --port=%3 -t $sender \"$@\" <\"$message\"\n");
    // The three-argument arg() replaces all markers in one pass, so a "%1" inside the msmtp path
    // would stay as it is.
    return script.arg(fallbackSender(), msmtpPath(), QString::number(port));
}

void BinaryManager::installSendmailShim() const
{
    constexpr QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QDir().mkpath(m_binDir);
    // QSaveFile writes to a temporary file and replaces the target on commit(), so an early return
    // leaves the previous shim in place.
    QSaveFile file(sendmailShimPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The port is fixed in the text, so a changed mail port needs this method to run again.
    file.write(sendmailShimScript(m_store.config().mailSmtpPort).toUtf8());
    // Executable before it replaces the old script, so PHP never finds a
    // shim it cannot run.
    file.setPermissions(mode);
    // The mode is applied to the final path only after a successful commit; otherwise the old
    // script would be touched.
    if (file.commit())
        QFile::setPermissions(sendmailShimPath(), mode);
}
