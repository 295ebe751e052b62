// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class NginxManager;
class PhpFpmManager;
class QProcess;

// Stands in for a running stack in a test that shows served sites while what serves them is
// beside its point. nginx: a master by nginx's name behind nginx's pid file, as one an earlier
// run left would be; the real nginx tests the configuration and signals it to reload, and the
// manager takes the blocks on disk for the ones it answers with. A pool: a process by
// php-fpm's name behind the pool's pid file. Neither listens on any port. Both are seen running
// through the managers' own look, and stopped when the stand-in goes.
class StackStandIn
{
public:
    StackStandIn(NginxManager &nginx, PhpFpmManager &fpm);
    ~StackStandIn();

    // nginx seen running and answering with the blocks now on disk. False when it could not be.
    bool runNginx();
    // The version's pool (`xdebug`: its debugger pool) seen running. False when it could not be.
    bool runPool(PhpVersion version, bool xdebug = false);
    // runNginx() and the regular pool of every version given.
    bool run(const QList<PhpVersion> &versions);

private:
    // Starts the program `name` of the stand-in folder and writes its pid to `pidFile`.
    bool launch(const QString &name, const QString &pidFile);

    NginxManager &m_nginx;
    PhpFpmManager &m_fpm;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
