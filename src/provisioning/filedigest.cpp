// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/filedigest.h"

#include "core/libcryptoondemand.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>

#include <openssl/evp.h>

#include <memory>

namespace FileDigest {

namespace {

// Computes a file's SHA-256 through OpenSSL block by block, so memory use does not grow with the
// file. The async form runs the blocking one on Qt's global thread pool. File, library and digest
// failures come back as the same empty optional.
constexpr qint64 blockSize = 1024 * 1024;

struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<QString> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // OpenSSL rather than QCryptographicHash: it uses the processor's SHA extensions, several
    // times faster on the archives of several hundred megabytes that installers verify.
    if (LibCrypto::loadError())
        return std::nullopt;
    // The smart pointer frees the context on each early return below.
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    // The block may start uninitialized because only the bytes just read are hashed.
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), blockSize);
        if (read < 0)
            return std::nullopt;
        // Zero means end of file, so an empty file still gets a digest, that of no bytes.
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(read)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // OpenSSL sets the length: 32 bytes here, hence 64 digits.
    return hexDigest(QByteArray(reinterpret_cast<const char *>(digest), int(length)));
}

QString hexDigest(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

// The path is taken by value because the coroutine outlives the call expression.
QCoro::Task<std::optional<QString>> sha256OfFileAsync(QString path)
{
    QFuture<std::optional<QString>> future
        = QtConcurrent::run([path]() { return sha256OfFile(path); });
    std::optional<QString> result = co_await future;
    co_return result;
}

} // namespace FileDigest
