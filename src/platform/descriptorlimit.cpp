// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/descriptorlimit.h"

#include <QFile>

#include <limits>

#include <sys/resource.h>

namespace {

// The kernel refuses a soft limit above fs.nr_open even when the hard limit
// says "unlimited".
rlim_t kernelCeiling()
{
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // trimmed() drops the newline that ends the file. Unreadable, unparsable or zero content
        // leads to the fallback of 1,048,576.
        const qulonglong value = file.readAll().trimmed().toULongLong(&ok);
        if (ok && value > 0)
            return rlim_t(value);
    }
    return 1024 * 1024;
}

qint64 asNumber(rlim_t value)
{
    // RLIM_INFINITY is the largest unsigned value on Linux, and a plain cast would turn it into
    // -1.
    if (value == RLIM_INFINITY || value > rlim_t(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

} // namespace

namespace DescriptorLimit {

qint64 raiseToHardLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return current();
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY)
        wanted = kernelCeiling();
    // The limit is only ever raised: a soft limit of 1,024 under a hard limit of 524,288 becomes
    // 524,288.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back from the kernel, so a refused change reports the old limit.
    return current();
}

qint64 current()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return asNumber(limit.rlim_cur);
}

} // namespace DescriptorLimit
