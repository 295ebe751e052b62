// SPDX-License-Identifier: GPL-3.0-or-later
#include "privatemount.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
bool s_entered = false;
}

namespace PrivateMount {

bool enter()
{
    if (s_entered)
        return true;
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted here may reach the system's table through a shared mount.
    s_entered = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return s_entered;
}

bool bindOver(const QString &folder, const QString &target)
{
    return s_entered
        && ::mount(QFile::encodeName(folder).constData(), QFile::encodeName(target).constData(),
                   nullptr, MS_BIND, nullptr)
        == 0;
}

Mounted::~Mounted()
{
    // Detached at once, even while files on it are still open.
    if (!m_target.isEmpty())
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

Mounted smallDisk(const QString &target, qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (s_entered
        && ::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   options.constData())
            == 0)
        return Mounted(target);
    return Mounted();
}

} // namespace PrivateMount
