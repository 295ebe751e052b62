// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// No name under the local domain resolves for this test program, whatever the machine's own
// resolver knows: as root, the program starts itself again in a private mount namespace in
// which /etc/hosts names only localhost, /etc/resolv.conf names a server nobody answers at and
// /etc/nsswitch.conf asks nothing else. Elsewhere it runs as it is, and isActive() is false.
namespace EmptyResolver {

// Call first in main(); returns only when the program is to run in this process.
void enter(int argc, char **argv);
bool isActive();

} // namespace EmptyResolver
