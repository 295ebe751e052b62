// SPDX-License-Identifier: GPL-3.0-or-later
#include "diskalone.h"

#include "anchorio.h"

#include <QFile>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

namespace MailBench {

namespace {

using Clock = std::chrono::steady_clock;

// Megabytes a second of `writes` synced writes of `bytes`, the n-th at `offset(n)`, after
// `before(n)`; 0 when one fails. The file is removed after.
template<typename Before, typename Offset>
double timedWrites(int fd, const QString &path, qsizetype bytes, int writes, Before before,
                   Offset offset)
{
    const std::string block(std::size_t(bytes), 'x');
    bool ok = fd >= 0;
    const Clock::time_point start = Clock::now();
    for (int n = 0; ok && n < writes; ++n)
        ok = before(n) && AnchorIo::writeAllAt(fd, block, offset(n)) && ::fdatasync(fd) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fd >= 0)
        ::close(fd);
    QFile::remove(path);
    return ok && seconds > 0 ? double(bytes) * writes / seconds / 1e6 : 0;
}

int newFile(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0600);
}

} // namespace

DiskAlone measureDiskAlone(const QString &folder, qsizetype bytes, int writes)
{
    const QString path = folder + QStringLiteral("/disk-alone");
    const auto always = [](int) {
        return true;
    };
    const auto inTurn = [bytes](int n) {
        return off_t(n) * bytes;
    };
    DiskAlone rates;
    rates.overwritten = timedWrites(AnchorIo::prefilledFile(path, off_t(bytes) * writes), path,
                                    bytes, writes, always, inTurn);
    rates.appended = timedWrites(newFile(path), path, bytes, writes, always, inTurn);
    // Room as a store that keeps its newest first makes it: the size is a whole number of blocks.
    const int front = newFile(path);
    rates.inFront = timedWrites(
        front, path, bytes, writes,
        [front, bytes](int n) {
            return n == 0 || ::fallocate(front, FALLOC_FL_INSERT_RANGE, 0, bytes) == 0;
        },
        [](int) { return off_t(0); });
    return rates;
}

} // namespace MailBench
