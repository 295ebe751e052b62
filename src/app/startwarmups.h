// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// Work of the desktop's start that is done on a thread of its own while the main thread goes on.
// Each thread is joined when it goes out of scope, or earlier with join().
namespace StartWarmUps {

// Fontconfig reads its configuration and its font caches when a font is first needed, which is
// when the main window is built: 5-25 ms on the way to the first frame, the more the busier the
// machine. Started before the application connects to the display, the thread does that
// meanwhile. Join it before the first font is used: Qt's font database then uses fontconfig from
// the main thread alone.
std::jthread loadFontconfig();

// The session bus is connected when it is first used, which is before the main window is built:
// the desktop's file-manager link holds it, and the menu bar asks it for a global menu. Connecting
// takes a few round trips to the bus (about 3 ms on the way to the first frame). Started once the
// application exists, the thread makes the connection while the main thread sets up the rest; a
// use on the main thread then finds it made, or waits for it as it would have waited anyway.
std::jthread connectSessionBus();

} // namespace StartWarmUps
