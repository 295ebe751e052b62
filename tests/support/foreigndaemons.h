// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processidentity.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Another user's nginx, PHP-FPM 8.2 and dnsmasq, the real programs, each on a configuration and a
// folder of its own: what a number in one of the application's pid files may name once it has
// gone to another process (after a crash or a power cut). As root they run as nobody. None
// listens on a TCP port; dnsmasq answers on a port of its own. Each logs what it does, so that a
// signal it got shows; they are ended with the object.
class ForeignDaemons
{
public:
    enum Daemon { nginx, phpFpm, dnsmasq };

    ForeignDaemons();
    ~ForeignDaemons();
    ForeignDaemons(const ForeignDaemons &) = delete;
    ForeignDaemons &operator=(const ForeignDaemons &) = delete;

    // Starts the three and waits until each has settled; empty then, else what failed.
    QString start();
    qint64 pid(Daemon daemon) const;
    // Writes the daemon's pid into `pidFile` as the daemon itself would.
    bool writePid(Daemon daemon, const QString &pidFile) const;
    // Empty while each still runs as the process it started as, with the workers it started with,
    // and has logged nothing since it settled (a reload, a stop); else what became of which.
    QString untouched() const;

private:
    struct Running
    {
        std::unique_ptr<QProcess> process;
        ProcessIdentity identity;
        QString name;
        QString log;
        QByteArray settledLog;
        // Whether it logs what it is told (PHP-FPM keeps logging of itself).
        bool logTells = true;
        QList<pid_t> workers;
    };
    bool launch(const QString &name, const QString &program, const QStringList &arguments,
                const QString &log, const QByteArray &settled, bool logTells, QString *error);

    QTemporaryDir m_dir;
    std::vector<Running> m_running;
};
