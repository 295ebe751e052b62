// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Owns the public tunnels to local sites. No tunnel can be opened yet; stopping them all is
// what stopping the stack needs of it.
class TunnelManager final : public QObject
{
    Q_OBJECT

public:
    explicit TunnelManager(QObject *parent = nullptr);
    static TunnelManager &shared();

    // Cancels pending tunnel starts and ends every tunnel process. Reports nothing.
    void stopAllTunnels();
};
