// SPDX-License-Identifier: GPL-3.0-or-later
// The windowed application's object with one public tunnel, for the tests of what becomes of the
// tunnel when the application ends. Argument: the stand-in cloudflared to install. Prints
// "active <pid>" when the tunnel is up, quits normally at the first input on its standard input
// (or its end), and then prints "after quit: <state>".
#include "app/calvoraapp.h"
#include "core/binarymanager.h"
#include "core/site.h"
#include "tools/tunnelmanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString stub = QString::fromLocal8Bit(argv[1]);
    const QString target = BinaryManager::shared().binDir() + u"/cloudflared"_s;
    QDir().mkpath(BinaryManager::shared().binDir());
    QFile::remove(target);
    if (!QFile::copy(stub, target)
        || !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return 3;

    CalvoraApp calvora;
    const Site site {QUuid::createUuid(), u"blog"_s, u"/"_s, PhpVersion(8, 2), 80, false, {}, {}};
    TunnelManager &tunnels = TunnelManager::shared();
    // Connected after the application object's own handler, which ends the tunnels first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        const bool stopped = tunnels.tunnelState(site.id).is(TunnelState::Kind::stopped);
        std::printf("after quit: %s\n", stopped ? "stopped" : "running");
        std::fflush(stdout);
    });
    QObject::connect(&tunnels, &TunnelManager::tunnelStatesChanged, [&] {
        if (!tunnels.tunnelState(site.id).is(TunnelState::Kind::active))
            return;
        std::printf("active %lld\n", QCoreApplication::applicationPid());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    tunnels.startTunnel(site, 8080);
    return app.exec();
}
