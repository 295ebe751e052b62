// SPDX-License-Identifier: GPL-3.0-or-later
// The application's pid files naming another user's nginx, PHP-FPM and dnsmasq, as they may once
// a crash or a power cut has left them and their numbers went to other processes: a launch adopts
// none of them, Start All starts the application's own and Stop All ends only those, and none of
// the others gets a signal.
#include "foreigndaemons.h"
#include "servicestack.h"

#include "testenvironment.h"
#include "waiting.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TstForeignPidFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foreignDaemonsAreNeitherAdoptedNorSignalled();
};

void TstForeignPidFiles::foreignDaemonsAreNeitherAdoptedNorSignalled()
{
    ForeignDaemons foreign;
    const QString started = foreign.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    ServiceStack stack;
    const PhpVersion php(8, 2);
    const auto nameForeignDaemons = [&] {
        return foreign.writePid(ForeignDaemons::nginx, stack.nginx.pidFilePath())
            && foreign.writePid(ForeignDaemons::phpFpm, stack.fpm.pidFilePath(php, false))
            && foreign.writePid(ForeignDaemons::phpFpm, stack.fpm.pidFilePath(php, true))
            && foreign.writePid(ForeignDaemons::dnsmasq, stack.dnsmasq.pidFilePath());
    };
    QVERIFY(nameForeignDaemons());

    // A launch that starts nothing finds nothing of its own running.
    ServiceManager &manager = stack.start([](ServiceManager &m) { m.lookAtLaunch(false); });
    QCOMPARE(stack.nginx.observedRunning(), false);
    QVERIFY(stack.fpm.isStopped(php));
    QVERIFY(stack.fpm.isDebugStopped(php));
    QVERIFY(!stack.dnsmasq.ownPid());
    for (const QString &service :
         {ServiceManager::nginxName, ServiceManager::phpFpmName, ServiceManager::dnsmasqName})
        QVERIFY2(manager.service(service)->state != ServiceState::running, qPrintable(service));

    // Stop All with the files naming them.
    manager.stopAll();
    QString untouched = foreign.untouched();
    QVERIFY2(untouched.isEmpty(), qPrintable(untouched));

    // Start All starts the application's own.
    QVERIFY(nameForeignDaemons());
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    const std::optional<qint32> nginx = stack.nginx.ownMasterPid();
    const std::optional<qint32> pool = stack.fpm.ownMasterPid(php, false);
    const std::optional<qint32> dnsmasq = stack.dnsmasq.ownPid();
    QVERIFY(nginx && *nginx != foreign.pid(ForeignDaemons::nginx));
    QVERIFY(pool && *pool != foreign.pid(ForeignDaemons::phpFpm));
    QVERIFY(dnsmasq && *dnsmasq != foreign.pid(ForeignDaemons::dnsmasq));
    // A reload signals the application's nginx alone.
    QVERIFY(Waiting::succeeds(stack.nginx.reload()));
    QCOMPARE(stack.nginx.ownMasterPid(), nginx);
    untouched = foreign.untouched();
    QVERIFY2(untouched.isEmpty(), qPrintable(untouched));

    // Stop All ends those.
    manager.stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(!stack.nginx.isOwnProcess(*nginx), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!stack.fpm.isOwnProcess(php, false, *pool), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!stack.dnsmasq.isOwnProcess(*dnsmasq), 10000);
    untouched = foreign.untouched();
    QVERIFY2(untouched.isEmpty(), qPrintable(untouched));
}

QTEST_GUILESS_MAIN(TstForeignPidFiles)
#include "tst_foreignpidfiles.moc"
