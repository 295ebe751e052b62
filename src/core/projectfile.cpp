// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/projectfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProjectFile {

namespace {

// Only the last part of the path goes into the reason: a folder at /srv/app/.env gives ".env is
// not a regular file".
Read refused(const QString &path, const QString &why)
{
    Read result;
    result.outcome = Read::Outcome::refused;
    result.reason = QFileInfo(path).fileName() + u' ' + why;
    return result;
}

QString notRegular()
{
    return QStringLiteral("is not a regular file");
}

QString tooLarge(qint64 maxBytes)
{
    return QStringLiteral("is larger than %1 bytes").arg(maxBytes);
}

} // namespace

Read read(const QString &path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // Checked before opening: opening a device or a FIFO can itself block or act.
    if (::stat(native.constData(), &st) != 0)
        return {};
    // stat follows links, so a link counts as whatever it points to: one to a regular file passes,
    // one to a device is refused.
    if (!S_ISREG(st.st_mode))
        return refused(path, notRegular());
    if (st.st_size > maxBytes)
        return refused(path, tooLarge(maxBytes));

    // O_NONBLOCK keeps a FIFO swapped in since the check from hanging the open, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The name may have been swapped for something else since the check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused(path, notRegular());
    }
    Read result;
    result.bytes.reserve(qsizetype(st.st_size));
    char chunk[16384];
    // A buffer exactly at the cap is read once more, to tell the end of the file from further
    // growth; the overshoot is at most one chunk.
    while (result.bytes.size() <= maxBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            // Bytes read before the error are dropped, and the outcome is absent.
            return {};
        }
        if (n == 0)
            break;
        result.bytes.append(chunk, n);
    }
    ::close(fd);
    if (result.bytes.size() > maxBytes)
        return refused(path, tooLarge(maxBytes)); // it grew after the check
    result.outcome = Read::Outcome::read;
    return result;
}

std::optional<QString> readUtf8(const QString &path, qint64 maxBytes, QString *refusal)
{
    const Read file = read(path, maxBytes);
    if (file.isRefused() && refusal)
        *refusal = file.reason;
    if (!file.isRead())
        return std::nullopt;
    // Stateless makes a character cut off at the end of the file count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the decoding, so hasError() must come after it.
    QString text = decoder.decode(file.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace ProjectFile
