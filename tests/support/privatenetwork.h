// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// As root, a test process can have a network of its own: a loopback whose ports no other test
// holds and a firewall whose tables (a redirect of port 80, say) reach no other process; both go
// away with the process.
namespace PrivateNetwork {

// Moves this process, and whatever it starts from then on, into a network namespace of its own
// with its loopback up. Call first in main(), before any thread starts: threads started earlier
// keep the system's network. False where that is not allowed.
bool enter();

} // namespace PrivateNetwork
