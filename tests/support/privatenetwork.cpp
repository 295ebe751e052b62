// SPDX-License-Identifier: GPL-3.0-or-later
#include "privatenetwork.h"

#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PrivateNetwork {

bool enter()
{
    // The root check comes first, so an ordinary user is turned away before anything changes.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    // A new namespace has its loopback down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    // The request starts zeroed and the copy stops one byte short, so the name stays terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // SIOCSIFFLAGS replaces the whole set, so the flags just read are kept and two bits added.
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

} // namespace PrivateNetwork
