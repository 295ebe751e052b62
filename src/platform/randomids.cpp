// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/randomids.h"

#include <QByteArrayView>

#include <cerrno>
#include <cstddef>

#include <sys/random.h>

namespace RandomIds {

namespace {

// Makes ids from a buffer of kernel random bytes: next() takes 16 of them, stamps the version and
// variant bits on, and falls back to Qt's generator when the kernel read fails. Each thread has
// its own pool, so no lock is needed.
constexpr std::size_t idBytes = 16;

// The bytes a thread has read from the kernel and not used yet.
struct Pool
{
    unsigned char bytes[4096];
    // Starts as fully used, so the first take() fills the buffer.
    std::size_t used = sizeof bytes;

    bool take(unsigned char *into)
    {
        // One fill gives 4096 / 16 = 256 ids: at used = 4080 the last one still fits, at 4096 a
        // refill is due.
        if (used + idBytes > sizeof bytes) {
            std::size_t filled = 0;
            while (filled < sizeof bytes) {
                const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                filled += std::size_t(n);
            }
            // Reached only after a complete fill, so after a failed read the next call tries
            // again.
            used = 0;
        }
        for (std::size_t i = 0; i < idBytes; ++i)
            into[i] = bytes[used + i];
        used += idBytes;
        return true;
    }
};

} // namespace

QUuid next()
{
    thread_local Pool pool;
    unsigned char bytes[idBytes];
    if (!pool.take(bytes))
        return QUuid::createUuid();
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4: random
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // the variant of RFC 4122
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), idBytes));
}

} // namespace RandomIds
