// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sessionbuswarmup.h"

#include <QDBusConnection>

// Opens Qt's shared session bus connection on a thread, joined before destruction because
// destroying a joinable std::thread terminates the program.
SessionBusWarmUp::SessionBusWarmUp()
    : m_thread([] { QDBusConnection::sessionBus(); })
{ }

SessionBusWarmUp::~SessionBusWarmUp()
{
    m_thread.join();
}
