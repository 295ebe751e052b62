// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startwarmups.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

namespace StartWarmUps {

std::jthread loadFontconfig()
{
    // Loads the default configuration; later calls find it loaded.
    return std::jthread([] { FcInit(); });
}

std::jthread connectSessionBus()
{
    // The returned handle can go: Qt keeps the connection.
    return std::jthread([] { QDBusConnection::sessionBus(); });
}

} // namespace StartWarmUps
