// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// The session bus is connected when it is first used, which is before the main window is built:
// the desktop's file-manager link holds it, and the menu bar asks it for a global menu. Connecting
// takes a few round trips to the bus (about 3 ms on the way to the first frame). A thread started
// once the application exists makes the connection while the main thread sets up the rest; a use
// on the main thread then finds it made, or waits for it as it would have waited anyway. The
// destructor waits for the thread.
class SessionBusWarmUp final
{
public:
    // Call once the QApplication exists.
    SessionBusWarmUp();
    ~SessionBusWarmUp();
    SessionBusWarmUp(const SessionBusWarmUp &) = delete;
    SessionBusWarmUp &operator=(const SessionBusWarmUp &) = delete;

private:
    std::thread m_thread;
};
