// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/updateinstaller.h"

#include "core/processrunner.h"
#include "provisioning/filedigest.h"
#include "updates/updatemanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdio.h>

namespace UpdateInstaller {

namespace {

UpdateError artifactError(const QString &message)
{
    return UpdateError(UpdateError::Kind::invalidArtifact, message);
}

QString commandOutput(const ProcessResult &result)
{
    return result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
}

} // namespace

bool verifySignature(const QString &file, const QByteArray &signature,
                     const QByteArray &publicKeyPem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = input.size();
    const uchar *bytes = size > 0 ? input.map(0, size) : nullptr;
    if (size > 0 && !bytes)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    static const unsigned char empty = 0;
    return context
        && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), bytes ? bytes : &empty, size_t(size))
        == 1;
}

QStringList checkedEntries(const QString &archive)
{
    const ProcessResult names = ProcessRunner::run(QStringLiteral("/usr/bin/zipinfo"),
                                                   {QStringLiteral("-1"), archive}, {}, {}, 60.0);
    const ProcessResult modes = ProcessRunner::run(QStringLiteral("/usr/bin/zipinfo"),
                                                   {QStringLiteral("-s"), archive}, {}, {}, 60.0);
    if (names.exitCode != 0 || modes.exitCode != 0)
        throw artifactError(QStringLiteral("The ZIP archive directory could not be inspected."));
    const QStringList entries = names.stdOut.split(u'\n', Qt::SkipEmptyParts);
    // The short listing has one line per entry between its header and its summary, in the
    // same order; the first character of each is the entry's kind.
    QStringList kinds = modes.stdOut.split(u'\n', Qt::SkipEmptyParts);
    kinds = kinds.mid(2, entries.size());
    if (entries.isEmpty() || kinds.size() != entries.size())
        throw artifactError(QStringLiteral("The ZIP archive contains an unsafe path."));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!UpdateManager::isSafeArchivePath(entries.at(i)))
            throw artifactError(QStringLiteral("The ZIP archive contains an unsafe path."));
        // A link could point the entries after it anywhere on the disk.
        if (kinds.at(i).startsWith(u'l'))
            throw artifactError(QStringLiteral("The ZIP archive contains a symbolic link."));
    }
    return entries;
}

void verifyInstall(const QString &folder, const std::optional<QString> &version,
                   const QString &bundleIdentifier)
{
    QFile file(folder + QStringLiteral("/share/calvora/release.json"));
    const QJsonObject release = file.open(QIODevice::ReadOnly)
        ? QJsonDocument::fromJson(file.read(64 * 1024)).object()
        : QJsonObject();
    if (release.value(u"identifier").toString() != bundleIdentifier)
        throw artifactError(QStringLiteral("The release identifier does not match Calvora."));
    if (version && release.value(u"version").toString() != *version)
        throw artifactError(QStringLiteral("The app version does not match the update manifest."));
    const QFileInfo program(folder + QStringLiteral("/bin/Calvora"));
    if (program.isSymLink() || !program.isFile() || !program.isExecutable())
        throw artifactError(QStringLiteral("The release holds no Calvora program."));
}

QString extract(const QString &archive, const QString &stagingFolder, const QString &version,
                const QString &bundleIdentifier)
{
    checkedEntries(archive);
    const QString extracted = stagingFolder + QStringLiteral("/extracted");
    QDir(extracted).removeRecursively();
    if (!QDir().mkpath(extracted))
        throw std::runtime_error(QStringLiteral("Could not create %1.").arg(extracted).toStdString());
    const ProcessResult unzip = ProcessRunner::run(
        QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), extracted});
    if (unzip.exitCode != 0)
        throw artifactError(commandOutput(unzip));
    QDirIterator walk(extracted, {QStringLiteral("release.json")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (!path.endsWith(QStringLiteral("/share/calvora/release.json")))
            continue;
        const QString root = QFileInfo(path).dir().absolutePath() + QStringLiteral("/../..");
        const QString folder = QDir(root).absolutePath();
        verifyInstall(folder, version, bundleIdentifier);
        return folder;
    }
    throw artifactError(QStringLiteral("The archive contains no Calvora release."));
}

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
        if (entry.isSymLink()) {
            lines << QStringLiteral("link  ") + relative + QStringLiteral(" -> ") + entry.symLinkTarget();
            continue;
        }
        lines << FileDigest::sha256OfFile(entry.filePath()).value_or(QStringLiteral("unreadable"))
                + QStringLiteral("  ") + relative;
    }
    lines.sort();
    return lines.join(u'\n').toUtf8() + '\n';
}

void exchange(const QString &installed, const QString &replacement)
{
    const QByteArray from = QFile::encodeName(replacement);
    const QByteArray to = QFile::encodeName(installed);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        throw UpdateError(UpdateError::Kind::installationFailed,
                          QString::fromLocal8Bit(std::strerror(error)));
    }
    // The old tree now lies at the replacement's path.
    QDir(replacement).removeRecursively();
}

} // namespace UpdateInstaller
