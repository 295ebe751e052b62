// SPDX-License-Identifier: GPL-3.0-or-later
// One reconciliation pass of the health check: 1,000 sites, 50 of them with the debugger on,
// their debugger pool up (a real PHP 8.2 php-fpm). Prints the mean time of a pass.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "webstack/phpfpmmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoroTask>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    ConfigStore store(dir.path());
    BinaryManager binary(store);
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    PhpFpmManager fpm(store, binary);
    store.ensureDirectories();
    const PhpVersion version(8, 2);

    QList<Site> sites;
    QStringList enabled;
    for (int i = 0; i < 1000; ++i) {
        Site site;
        site.name = QStringLiteral("site%1").arg(i);
        site.path = dir.filePath(site.name);
        site.phpVersion = version;
        sites << site;
        if (i % 20 == 0)
            enabled << site.name;
    }
    defaults.setValue(XdebugManager::enabledSitesStorageKey, enabled);
    XdebugManager xdebug(defaults, fpm);
    xdebug.setSiteListProvider([&sites] { return sites; });
    QFile ini(xdebug.iniPath(version));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(XdebugManager::xdebugIniContents(std::nullopt, xdebug.logPath(version)).toUtf8());
    ini.close();
    QCoro::waitFor(fpm.ensureDebugRunning(version));
    if (fpm.isDebugStopped(version)) {
        QTextStream(stderr) << "the PHP 8.2 debugger pool did not start\n";
        return 1;
    }

    constexpr int passes = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < passes; ++i)
        xdebug.reconcileDebuggerPools(sites);
    const double micros = double(timer.nsecsElapsed()) / 1000.0 / passes;
    QTextStream(stdout) << "reconcileDebuggerPools, 1000 sites, 50 with Xdebug, pool up: "
                        << QString::number(micros, 'f', 1) << " us per pass (target under 2000)\n";
    fpm.stopAll();
    return 0;
}
