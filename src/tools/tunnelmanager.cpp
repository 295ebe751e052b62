// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/tunnelmanager.h"

#include "core/mainthread.h"

TunnelManager::TunnelManager(QObject *parent)
    : QObject(parent)
{ }

TunnelManager &TunnelManager::shared()
{
    static TunnelManager *instance = adoptedByMainThread(new TunnelManager);
    return *instance;
}

void TunnelManager::stopAllTunnels() { }
