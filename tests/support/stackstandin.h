// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class NginxManager;
class PhpFpmManager;
class QProcess;

// Stands in for a running stack in a test that shows served sites while what serves them is
// beside its point. nginx: the real nginx, as the application's own master that an earlier run
// left would be (its program, a log in the application's folder, behind nginx's pid file), but
// with a configuration of no server at all; the manager signals it to reload and takes the
// blocks on disk for the ones it answers with. A pool: the real php-fpm the same way, on a socket
// of the stand-in's, as the version's program (made the distribution's 8.2 for a version not
// installed). Neither listens on any port. Both are seen running through the managers' own look,
// and stopped when the stand-in goes.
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
    // Starts the program with the arguments and waits until `running` says it runs.
    bool launch(const QString &program, const QStringList &arguments,
                const std::function<bool()> &running);

    NginxManager &m_nginx;
    PhpFpmManager &m_fpm;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
