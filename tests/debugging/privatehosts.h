// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// Site names resolve to loopback for this test program only: as root, the program starts itself
// again in a private mount namespace with a hosts file of its own bind-mounted over /etc/hosts.
// Elsewhere it runs as it is, and hasPrivateHosts() is false.
namespace PrivateHosts {

// Call first in main(); returns only when the program is to run in this process.
void enter(int argc, char **argv, const QStringList &names);
bool hasPrivateHosts();

} // namespace PrivateHosts
