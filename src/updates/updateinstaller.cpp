// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/updateinstaller.h"

#include "core/archive/ziparchive.h"
#include "core/folderlock.h"
#include "core/libcryptoondemand.h"
#include "core/processrunner.h"
#include "provisioning/filedigest.h"
#include "updates/updatemanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdio.h>

namespace UpdateInstaller {

namespace {

// Checks a release archive, unpacks it and swaps a release tree with the installed one.
// checkedEntries() judges the archive's listing before extract() writes anything, and extract()
// hands out a folder only once verifyInstall() has accepted it. The signature check is separate:
// extract() does not call verifySignature(), so callers must do so themselves. An archive or
// release that is refused raises an UpdateError of the kind made here, while a failed mkpath or cp
// raises std::runtime_error.
UpdateError artifactError(const QString &message)
{
    return UpdateError(UpdateError::Kind::invalidArtifact, message);
}

// Hidden entries must be included, since the names removeLeftovers() looks for begin with a dot.
QStringList namesIn(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                 | QDir::NoDotAndDotDot);
}

QString commandOutput(const ProcessResult &result)
{
    return result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
}

} // namespace

// Every failure gives false, whether the library, the key, the file or the signature is at fault;
// the caller cannot tell them apart.
bool verifySignature(const QString &file, const QByteArray &signature,
                     const QByteArray &publicKeyPem)
{
    if (LibCrypto::loadError())
        return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // Pins the algorithm: a readable key of another type is refused.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = input.size();
    // Ed25519 is verified in one call over the whole message, so the file is mapped rather than
    // fed in blocks. An empty file cannot be mapped; it is passed below as a valid pointer with
    // length 0.
    const uchar *bytes = size > 0 ? input.map(0, size) : nullptr;
    if (size > 0 && !bytes)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    static const unsigned char empty = 0;
    // The digest argument stays null because Ed25519 does its own hashing. Only 1 means a match;
    // OpenSSL reports errors with other values, some negative, which a plain truth test would
    // accept.
    return context
        && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), bytes ? bytes : &empty, size_t(size))
        == 1;
}

// One bad entry refuses the whole archive, and so does an empty listing.
QStringList checkedEntries(const QString &archive)
{
    ZipArchive::Listing listing;
    try {
        listing = ZipArchive::list(archive);
    } catch (const ZipArchive::ArchiveError &error) {
        throw artifactError(error.message());
    }
    if (listing.entries.isEmpty())
        throw artifactError(QStringLiteral("The ZIP archive contains an unsafe path."));
    QStringList entries;
    for (const ZipArchive::Entry &entry : std::as_const(listing.entries)) {
        if (!UpdateManager::isSafeArchivePath(entry.path))
            throw artifactError(QStringLiteral("The ZIP archive contains an unsafe path."));
        // A link could point the entries after it anywhere on the disk.
        if (entry.kind == ZipArchive::EntryKind::link)
            throw artifactError(QStringLiteral("The ZIP archive contains a symbolic link."));
        entries.append(entry.path);
    }
    return entries;
}

// Without a `version` only the identifier and the program are checked.
void verifyInstall(const QString &folder, const std::optional<QString> &version,
                   const QString &bundleIdentifier)
{
    QFile file(folder + QStringLiteral("/share/calvora/release.json"));
    // A missing or malformed file yields an empty object, which then fails the comparison with any
    // non-empty identifier. A file over 64 KiB is cut off and fails to parse.
    const QJsonObject release = file.open(QIODevice::ReadOnly)
        ? QJsonDocument::fromJson(file.read(64 * 1024)).object()
        : QJsonObject();
    if (release.value(u"identifier").toString() != bundleIdentifier)
        throw artifactError(QStringLiteral("The release identifier does not match Calvora."));
    if (version && release.value(u"version").toString() != *version)
        throw artifactError(QStringLiteral("The app version does not match the update manifest."));
    const QFileInfo program(folder + QStringLiteral("/bin/Calvora"));
    // isFile() follows links, so a link to a program elsewhere has to be ruled out separately.
    if (program.isSymLink() || !program.isFile() || !program.isExecutable())
        throw artifactError(QStringLiteral("The release holds no Calvora program."));
}

QString extract(const QString &archive, const QString &stagingFolder, const QString &version,
                const QString &bundleIdentifier)
{
    checkedEntries(archive);
    const QString extracted = stagingFolder + QStringLiteral("/extracted");
    // Files of an earlier attempt must go first, or the search below could find an old release.
    QDir(extracted).removeRecursively();
    if (!QDir().mkpath(extracted))
        throw std::runtime_error(QStringLiteral("Could not create %1.").arg(extracted).toStdString());
    ZipArchive::ExtractOptions options;
    // Links are refused again while unpacking, independently of the listing checked above.
    options.linksAllowed = false;
    try {
        ZipArchive::extract(archive, extracted, options);
    } catch (const ZipArchive::ArchiveError &error) {
        throw artifactError(error.message());
    }
    QDirIterator walk(extracted, {QStringLiteral("release.json")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    // The first matching file decides: if its release fails verifyInstall(), the error goes to the
    // caller and no other match is tried.
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (!path.endsWith(QStringLiteral("/share/calvora/release.json")))
            continue;
        // The install root lies two levels above the file's folder: for
        // extracted/App/share/calvora/release.json the folder is extracted/App/share/calvora, and
        // the root is extracted/App.
        const QString root = QFileInfo(path).dir().absolutePath() + QStringLiteral("/../..");
        const QString folder = QDir(root).absolutePath();
        verifyInstall(folder, version, bundleIdentifier);
        return folder;
    }
    throw artifactError(QStringLiteral("The archive contains no Calvora release."));
}

// `destination` must not be an existing folder, since cp would then put the source inside it. -a
// keeps modes, times and links, and -- keeps a path that begins with a dash from being read as an
// option.
void copyTree(const QString &source, const QString &destination)
{
    const ProcessResult copy = ProcessRunner::run(
        QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("--"), source, destination});
    if (copy.exitCode != 0)
        throw std::runtime_error(commandOutput(copy).trimmed().toStdString());
}

QByteArray digestList(const QString &folder)
{
    QStringList lines;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (walk.hasNext()) {
        const QFileInfo entry = walk.nextFileInfo();
        const QString relative = base.relativeFilePath(entry.filePath());
        // Tested before hashing, which would read the file behind the link; the link's target is
        // listed instead.
        if (entry.isSymLink()) {
            lines << QStringLiteral("link  ") + relative + QStringLiteral(" -> ") + entry.symLinkTarget();
            continue;
        }
        // A file that cannot be hashed still gets a line, so it does not vanish from the list.
        lines << FileDigest::sha256OfFile(entry.filePath()).value_or(QStringLiteral("unreadable"))
                + QStringLiteral("  ") + relative;
    }
    // The order in which a folder is walked is not fixed; sorting makes the list independent of
    // it.
    lines.sort();
    return lines.join(u'\n').toUtf8() + '\n';
}

void removeLeftovers(const QString &updatesFolder, const QString &installFolder)
{
    if (updatesFolder.isEmpty() || !QFileInfo(updatesFolder).isDir())
        return;
    // Every download, installation and rollback holds this lock: taking it proves that what
    // lies in the staging folder and beside the install folder was left by a process gone.
    std::optional<FolderLock> lock;
    // If the lock cannot be had, nothing is deleted. Once taken, it is held until the function
    // returns, covering all removals below.
    try {
        lock.emplace(updatesFolder);
    } catch (const std::runtime_error &) {
        return;
    }
    QDir(updatesFolder + QStringLiteral("/staging")).removeRecursively();
    if (installFolder.isEmpty())
        return;
    const QString parent = QFileInfo(installFolder).absolutePath();
    for (const QString &prefix : {QStringLiteral(".Calvora-update-"), QStringLiteral(".Calvora-rollback-")}) {
        for (const QString &name : namesIn(parent, prefix + u'*')) {
            // "<prefix>[<version>-]<UUID>", the UUID as this application writes it.
            const QString id = name.right(36);
            // For ".Calvora-update-1.2-<UUID>" the prefix has 16 characters and `rest` is 4 + 36 =
            // 40, with a dash just before the UUID. A `rest` of 36 is a bare UUID; 37 would be a
            // dash with no version and is left alone, as are lower-case UUIDs.
            const qsizetype rest = name.size() - prefix.size();
            const bool own = id == id.toUpper() && !QUuid::fromString(id).isNull()
                && (rest == 36 || (rest > 37 && name.at(name.size() - 37) == u'-'));
            if (own)
                QDir(parent + u'/' + name).removeRecursively();
        }
    }
}

void exchange(const QString &installed, const QString &replacement)
{
    const QByteArray from = QFile::encodeName(replacement);
    const QByteArray to = QFile::encodeName(installed);
    // The exchange is atomic, so the installed path holds a whole tree at every moment. Both paths
    // must exist and lie on the same file system; on failure neither has moved.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        throw UpdateError(UpdateError::Kind::installationFailed,
                          QString::fromLocal8Bit(std::strerror(error)));
    }
    // The old tree now lies at the replacement's path.
    QDir(replacement).removeRecursively();
}

} // namespace UpdateInstaller
