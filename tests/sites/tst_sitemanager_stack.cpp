// SPDX-License-Identifier: GPL-3.0-or-later
// The registry driving a real nginx and real PHP-FPM pools on loopback.
#include "sitesfixture.h"

#include "core/processrunner.h"
#include "sites/servingrecord.h"

#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

enum class ScanEnd { beforeTheStart, whileNginxStarts, afterTheStart };

// What nginx answers for `host`, or curl's complaint.
QString request(const SitesFixture &f, const QString &host, bool https = false)
{
    const qint64 port = https ? f.nginx.httpsListenPort() : f.nginx.httpListenPort();
    QStringList arguments {u"-sS"_s, u"--noproxy"_s, u"*"_s, u"--resolve"_s,
                           host + u':' + QString::number(port) + u":127.0.0.1"_s};
    if (https)
        arguments << u"--cacert"_s << f.certificates.rootCertificatePath();
    arguments << (https ? u"https://"_s : u"http://"_s) + host + u':' + QString::number(port)
            + u'/';
    const ProcessResult result = ProcessRunner::run(u"/usr/bin/curl"_s, arguments, {}, {}, 20);
    return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
}

// A reload returns before the new workers answer: ask until they do (a loaded machine can take
// many seconds to bring a pool up).
bool answers(const SitesFixture &f, const QString &host, const QString &expected,
             bool https = false)
{
    return QTest::qWaitFor([&] { return request(f, host, https) == expected; }, 60000);
}

// An nginx whose start is held where a real one is slow: after the master has read its
// configuration and detached, before its pid file is there. The program puts a copy of the real
// nginx in its own place and starts that (so that the master runs the program the application
// knows for its nginx), hides the pid file and writes `held`, and puts the pid file back once
// `gate` exists. Tests go straight to the real one; later commands run the copy.
bool installHeldNginx(const SitesFixture &f, const QString &held, const QString &gate)
{
    QByteArray script = R"(#!/bin/sh
case " $* " in *' -t '*) exec /usr/sbin/nginx "$@" ;; esac
cp /usr/sbin/nginx "$0.copy" && mv "$0.copy" "$0" || exit 1
"$0" "$@" || exit $?
n=0
while [ ! -s '@PID@' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done
mv '@PID@' '@PID@.held' && : > '@HELD@'
n=0
while [ ! -e '@GATE@' ] && [ $n -lt 6000 ]; do sleep 0.01; n=$((n+1)); done
mv '@PID@.held' '@PID@'
)";
    script.replace("@PID@", QFile::encodeName(f.nginx.pidFilePath()))
        .replace("@HELD@", QFile::encodeName(held))
        .replace("@GATE@", QFile::encodeName(gate));
    const QString path = f.binary.binDir() + u"/nginx"_s;
    return TestFiles::write(path, script) && QFile::setPermissions(path, TestFiles::mode0755)
        && f.binary.nginxPath() == path;
}

// The site "blog", a PHP page, answered by nginx and the 8.2 pool as after onboarding.
bool serveBlog(SitesFixture &f)
{
    f.useDefaultPhpOnFreePorts();
    if (!TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.php"_s,
                          "<?php echo 'blog';"))
        return false;
    f.nginx.writeMainConfig();
    if (!Waiting::succeeds(f.nginx.start()))
        return false;
    f.start(true);
    return answers(f, u"blog.test"_s, u"blog"_s) && f.site(u"blog"_s)->isServed();
}

} // namespace

Q_DECLARE_METATYPE(ScanEnd)

class TstSiteManagerStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servesScannedSites();
    void blockNginxRefusedLeavesItsSiteUnserved();
    void stoppedNginxOrPoolLeavesItsSitesUnserved();
    void aStackNotLookedAtServesNothing();
    void aSiteNginxHasNotLoadedIsNotServed();
    void aStopEndsWhatARefusalSaid();
    void aUserBlockHoldingASiteNameIsSaid();
    void aScanIsServedHoweverItMeetsTheStart_data();
    void aScanIsServedHoweverItMeetsTheStart();
};

void TstSiteManagerStack::servesScannedSites()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    // Two PHP versions: this machine has only 8.2, so "8.3" runs the same programs.
    f.installPhp(PhpVersion(8, 2), true);
    f.installPhp(PhpVersion(8, 3), true);
    AppConfig config = f.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);

    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(blog + u"/.calvora/php-version"_s, "8.2"));
    QVERIFY(TestFiles::write(blog + u"/public/index.php"_s, "<?php echo 'blog ', PHP_SAPI;"));
    const QString shop = f.makeFolder(f.app.path(u"Projects/shop"_s));
    QVERIFY(TestFiles::write(shop + u"/.php-version"_s, "8.3"));
    QVERIFY(TestFiles::write(shop + u"/index.php"_s, "<?php echo 'shop ', PHP_SAPI;"));
    config = f.config();
    config.linkedSitePaths = {shop};
    f.setConfig(config);

    // nginx runs already (the service start brings it up before the first scan publishes).
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    QVERIFY(f.nginx.readPid());

    SiteManager &m = f.start(true);
    QCOMPARE(m.sites().size(), 2);
    QVERIFY(!f.fpm.isStopped(PhpVersion(8, 2)));
    QVERIFY(!f.fpm.isStopped(PhpVersion(8, 3)));
    QVERIFY2(answers(f, u"blog.test"_s, u"blog fpm-fcgi"_s),
             qPrintable(request(f, u"blog.test"_s)));
    QVERIFY(answers(f, u"shop.test"_s, u"shop fpm-fcgi"_s));

    // A new folder is served after the rescan's reload; a removed one loses its block.
    const QString news = f.makeFolder(f.sitePath(u"news"_s));
    QVERIFY(TestFiles::write(news + u"/index.php"_s, "<?php echo 'news';"));
    config = f.config();
    config.linkedSitePaths.clear();
    f.setConfig(config);
    f.scan();
    QVERIFY(!f.site(u"shop"_s));
    QVERIFY(!f.hasBlock(u"shop"_s));
    QVERIFY(answers(f, u"news.test"_s, u"news"_s));
    // Old workers finish their last requests with the old blocks: ask until they are gone.
    QVERIFY(
        QTest::qWaitFor([&] { return request(f, u"shop.test"_s) != u"shop fpm-fcgi"_s; }, 60000));

    // Securing: certificate, HTTPS block, reload.
    QVERIFY(awaitResult(m.toggleSecure(f.site(u"news"_s)->id)));
    QVERIFY(answers(f, u"news.test"_s, u"news"_s, true));
    QVERIFY(awaitResult(m.toggleSecure(f.site(u"news"_s)->id)));
    QVERIFY(!SiteManager::isSecuredOnDisk(u"news"_s, f.app.store().nginxSitesDir()));
    QVERIFY(answers(f, u"news.test"_s, u"news"_s));

    // Changing the version: pin, the version's pool, the block, the reload.
    QVERIFY(awaitResult(m.setPhpVersion(*f.site(u"news"_s), PhpVersion(8, 3))));
    QCOMPARE(TestFiles::read(news + u"/.calvora/php-version"_s), QByteArray("8.3"));
    QVERIFY(TestFiles::read(f.blockPath(u"news"_s))
                .contains(f.fpm.socketPath(PhpVersion(8, 3), false).toUtf8()));
    QVERIFY(answers(f, u"news.test"_s, u"news"_s));
    QCOMPARE(m.lastError(), std::nullopt);
}

void TstSiteManagerStack::blockNginxRefusedLeavesItsSiteUnserved()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    SitesFixture f;
    AppConfig config = f.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    // Pages of their own: no PHP pool runs here.
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.html"_s, "blog"));
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"shop"_s)) + u"/index.html"_s, "shop"));
    SiteManager &m = f.start();
    QVERIFY(f.hasBlock(u"shop"_s));

    QVERIFY(f.startNginxWithBrokenBlock(u"shop"_s));
    QVERIFY(f.nginx.refusedSiteBlocks().contains(u"shop"_s));
    const QString reason = f.site(u"shop"_s)->unservedReason;
    QVERIFY2(reason.startsWith(u"not served: "_s) && reason.contains(u"bogus_directive"_s),
             qPrintable(reason));
    QVERIFY(f.site(u"blog"_s)->isServed());
    // A rescan keeps what nginx found.
    f.scan();
    QCOMPARE(f.site(u"shop"_s)->unservedReason, reason);

    // Its block written anew, the site is served again once nginx has loaded it.
    QVERIFY(Waiting::succeeds(f.nginx.writeSiteConfig(*f.site(u"shop"_s))));
    QCOMPARE(m.unservedReason(u"shop"_s), QString());
    QCOMPARE(f.site(u"shop"_s)->unservedReason, ServingRecord::notLoadedReason(QString()));
    QVERIFY(Waiting::succeeds(f.nginx.reload()));
    QVERIFY(f.site(u"shop"_s)->isServed());
    QVERIFY(answers(f, u"shop.test"_s, u"shop"_s));
}

void TstSiteManagerStack::stoppedNginxOrPoolLeavesItsSitesUnserved()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    QVERIFY(serveBlog(f));
    SiteManager &m = *f.manager;
    const auto recorded = [&] {
        return ServingRecord::read(ServingRecord::path(f.app.store()))
            .value_or(ServingRecord::Verdicts())
            .value(u"blog"_s);
    };

    // nginx ended from outside, as the health pass finds it.
    const std::optional<qint32> pid = f.nginx.readPid();
    QVERIFY(pid);
    QCOMPARE(::kill(pid_t(*pid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.nginx.isOwnProcess(*pid), 10000);
    QVERIFY(!f.nginx.checkRunning());
    QCOMPARE(f.site(u"blog"_s)->unservedReason, ServingRecord::nginxDownReason());
    // Pickers still offer it: it answers once nginx runs again.
    QCOMPARE(m.servedSites().size(), 1);
    QTRY_COMPARE(recorded(), ServingRecord::nginxDownReason());
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    QVERIFY(f.site(u"blog"_s)->isServed());
    QTRY_COMPARE(recorded(), QString());

    // The site's pool stopped, then its master ended from outside.
    f.fpm.stop(PhpVersion(8, 2), false);
    QCOMPARE(f.site(u"blog"_s)->unservedReason, ServingRecord::poolDownReason(PhpVersion(8, 2)));
    QCOMPARE(f.site(u"blog"_s)->unservedReason, u"not served: the PHP 8.2 pool is not running"_s);
    QCOMPARE(f.site(u"blog"_s)->unservedAdvice(), Site::poolDownAdvice);
    QVERIFY(Waiting::succeeds(f.fpm.start(PhpVersion(8, 2), false)));
    QVERIFY(f.site(u"blog"_s)->isServed());
    QVERIFY(answers(f, u"blog.test"_s, u"blog"_s));
    const QProcess *master = f.fpm.trackedProcess(PhpVersion(8, 2), false);
    QVERIFY(master);
    QCOMPARE(::kill(pid_t(master->processId()), SIGKILL), 0);
    QTRY_COMPARE(f.site(u"blog"_s)->unservedReason,
                 ServingRecord::poolDownReason(PhpVersion(8, 2)));
}

void TstSiteManagerStack::aStackNotLookedAtServesNothing()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    f.useDefaultPhpOnFreePorts();
    // A PHP page, which needs its pool, and a static one, which needs nginx alone.
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.php"_s,
                             "<?php echo 'blog';"));
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"notes"_s)) + u"/index.html"_s, "notes"));
    f.nginx.writeMainConfig();
    // As at a launch that starts nothing: no one has asked nginx or the pool whether they run,
    // and no pool starts on demand.
    f.fpm.setStartsOnDemand(false);
    SiteManager &m = f.start();
    QVERIFY(f.nginx.readPid() == std::nullopt);
    const auto recorded = [&](const QString &name) {
        return ServingRecord::read(ServingRecord::path(f.app.store()))
            .value_or(ServingRecord::Verdicts())
            .value(name, u"(no verdict)"_s);
    };
    for (const QString &name : {u"blog"_s, u"notes"_s}) {
        const Site *site = f.site(name);
        QVERIFY(site);
        QCOMPARE(site->unservedReason, ServingRecord::nginxUnknownReason());
        // Starting the stack serves it: pickers still offer it.
        QVERIFY2(ServingRecord::waitsForStack(*site), qPrintable(site->unservedReason));
        QTRY_COMPARE(recorded(name), site->unservedReason);
    }
    QCOMPARE(m.servedSites().size(), 2);

    // nginx seen running serves the static page; the PHP page waits for its pool, which the
    // registry looked at since nothing else did.
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    QVERIFY2(f.site(u"notes"_s)->isServed(), qPrintable(f.site(u"notes"_s)->unservedReason));
    QCOMPARE(f.site(u"blog"_s)->unservedReason, ServingRecord::poolDownReason(PhpVersion(8, 2)));
    QTRY_COMPARE(recorded(u"blog"_s), ServingRecord::poolDownReason(PhpVersion(8, 2)));

    // Once the pool is seen running too, both are served, and the record says so.
    f.fpm.writeConfig(PhpVersion(8, 2), false);
    QVERIFY(Waiting::succeeds(f.fpm.start(PhpVersion(8, 2), false)));
    for (const QString &name : {u"blog"_s, u"notes"_s}) {
        QTRY_VERIFY2(f.site(name)->isServed(), qPrintable(f.site(name)->unservedReason));
        QTRY_COMPARE(recorded(name), QString());
    }
    QVERIFY(answers(f, u"blog.test"_s, u"blog"_s));
    QVERIFY(answers(f, u"notes.test"_s, u"notes"_s));
}

void TstSiteManagerStack::aSiteNginxHasNotLoadedIsNotServed()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    QVERIFY(serveBlog(f));
    SiteManager &m = *f.manager;

    // A file of the include folder that nginx refuses: every reload fails and no block is to
    // blame, so nginx goes on with what it had.
    const QString include = f.app.store().nginxConfigDir() + u"/dozu.conf.d/zz.conf"_s;
    QVERIFY(TestFiles::write(include, "bogus_directive on;\n"));
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"news"_s)) + u"/index.php"_s,
                             "<?php echo 'news';"));
    f.scan();
    QVERIFY(f.hasBlock(u"news"_s));
    const QString reason = f.site(u"news"_s)->unservedReason;
    // nginx's complaint names the include, not the site's block.
    QVERIFY2(reason.startsWith(u"not served: nginx has not loaded its server block: it refused "
                               "its configuration: "_s)
                 && reason.contains(u"bogus_directive"_s) && reason.contains(include),
             qPrintable(reason));
    QVERIFY(request(f, u"news.test"_s) != u"news"_s);
    // The site nginx loaded before is served all along, also once its block is written anew
    // (the reload is refused, and nginx answers with the block it holds).
    QVERIFY(f.site(u"blog"_s)->isServed());
    Site renamed = *f.site(u"blog"_s);
    renamed.aliases = {u"www.blog.test"_s};
    // Written whatever becomes of the reload it asks for.
    (void)Waiting::succeeds(f.nginx.writeSiteConfig(renamed));
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s)).contains("www.blog.test"));
    QVERIFY2(f.site(u"blog"_s)->isServed(), qPrintable(f.site(u"blog"_s)->unservedReason));
    QVERIFY(answers(f, u"blog.test"_s, u"blog"_s));
    // Pickers leave it out, and the command line reads the same verdict.
    QCOMPARE(m.servedSites().size(), 1);
    const auto recorded = [&] {
        return ServingRecord::read(ServingRecord::path(f.app.store()))
            .value_or(ServingRecord::Verdicts())
            .value(u"news"_s);
    };
    QTRY_COMPARE(recorded(), reason);

    // Mended in place: the reload is tried again without a scan or a restart.
    QFile mended(include);
    QVERIFY(mended.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mended.write("# nothing\n");
    mended.close();
    QTRY_VERIFY_WITH_TIMEOUT(f.site(u"news"_s)->isServed(), 20000);
    QVERIFY(answers(f, u"news.test"_s, u"news"_s));
    QTRY_COMPARE(recorded(), QString());
}

void TstSiteManagerStack::aStopEndsWhatARefusalSaid()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    QVERIFY(serveBlog(f));
    const QString include = f.app.store().nginxConfigDir() + u"/dozu.conf.d/zz.conf"_s;
    QVERIFY(TestFiles::write(include, "bogus_directive on;\n"));
    QVERIFY(!Waiting::succeeds(f.nginx.reload()));
    QVERIFY(!f.nginx.refusal().isEmpty());
    QVERIFY(f.site(u"blog"_s)->isServed());

    // The user's own stop: nginx is down because it was stopped, whatever it refused while it ran.
    f.nginx.stop();
    QCOMPARE(f.site(u"blog"_s)->unservedReason, ServingRecord::nginxDownReason());
}

void TstSiteManagerStack::aUserBlockHoldingASiteNameIsSaid()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    QVERIFY(serveBlog(f));
    // The user's own block for a name a site is about to take, read before the sites' blocks.
    const QString include = f.app.store().nginxConfigDir() + u"/dozu.conf.d/mine.conf"_s;
    QVERIFY(TestFiles::write(include, "server { listen 127.0.0.1:"
                                          + QByteArray::number(f.nginx.httpListenPort())
                                          + "; server_name news.test; return 200 \"mine\"; }\n"));
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"news"_s)) + u"/index.php"_s,
                             "<?php echo 'news';"));
    f.scan();
    QVERIFY(f.hasBlock(u"news"_s));
    QVERIFY(answers(f, u"news.test"_s, u"mine"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!f.site(u"news"_s)->unservedReason.isEmpty(), 20000);
    const QString reason = f.site(u"news"_s)->unservedReason;
    QVERIFY2(reason.startsWith(u"not served: another server block of nginx's holds its name: "_s)
                 && reason.contains(u"conflicting server name \"news.test\""_s),
             qPrintable(reason));
    QVERIFY(f.site(u"blog"_s)->isServed());
}

void TstSiteManagerStack::aScanIsServedHoweverItMeetsTheStart_data()
{
    QTest::addColumn<ScanEnd>("scanEnd");
    QTest::newRow("before the start") << ScanEnd::beforeTheStart;
    QTest::newRow("while nginx starts") << ScanEnd::whileNginxStarts;
    QTest::newRow("after the start") << ScanEnd::afterTheStart;
}

void TstSiteManagerStack::aScanIsServedHoweverItMeetsTheStart()
{
    QFETCH(ScanEnd, scanEnd);
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    SitesFixture f;
    f.useDefaultPhpOnFreePorts();
    const QString held = f.app.path(u"nginx-held"_s);
    const QString gate = f.app.path(u"nginx-may-go-on"_s);
    QVERIFY(installHeldNginx(f, held, gate));
    if (scanEnd != ScanEnd::whileNginxStarts)
        QVERIFY(TestFiles::write(gate, ""));
    // A site whose pool runs before the scans below, so that they write their blocks at once.
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.php"_s,
                             "<?php echo 'blog';"));
    SiteManager &m = f.start(true);
    QVERIFY(!f.fpm.isStopped(PhpVersion(8, 2)));
    const auto addSite = [&] {
        return TestFiles::write(f.makeFolder(f.sitePath(u"news"_s)) + u"/index.php"_s,
                                "<?php echo 'news';");
    };

    if (scanEnd == ScanEnd::beforeTheStart) {
        QVERIFY(addSite());
        f.scan();
    }
    f.nginx.writeMainConfig();
    QCoro::Task<void> starting = f.nginx.start();
    if (scanEnd == ScanEnd::whileNginxStarts) {
        // nginx has read the folder and has no pid file yet when the scan writes its block.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);
        const bool added = addSite();
        QVERIFY(Waiting::succeeds(m.scanSites()));
        const bool written = f.hasBlock(u"news"_s);
        // Let go before checking, so that no nginx is left without its pid file.
        QVERIFY(TestFiles::write(gate, ""));
        QVERIFY(added && written);
    }
    QVERIFY(Waiting::ends(std::move(starting)));
    QVERIFY(f.nginx.readPid());
    if (scanEnd == ScanEnd::afterTheStart) {
        QVERIFY(addSite());
        f.scan();
    }
    QVERIFY(f.waitForReconfiguration());
    QVERIFY2(answers(f, u"news.test"_s, u"news"_s), qPrintable(request(f, u"news.test"_s)));
    QVERIFY(answers(f, u"blog.test"_s, u"blog"_s));
}

QTEST_GUILESS_MAIN(TstSiteManagerStack)
#include "tst_sitemanager_stack.moc"
