// SPDX-License-Identifier: GPL-3.0-or-later
// What `list` and `open` say of a site is what a running registry decided about it, for every
// reason it can have: its name, a project file it may not read, nginx refusing its block.
#include "clisandbox.h"
#include "foreigndaemons.h"
#include "sites/sitesfixture.h"
#include "testenvironment.h"

#include "sites/servingrecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include <csignal>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<ServingRecord::Verdicts>)

class TestCliServing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void listTellsTheRegistrysVerdict_data();
    void listTellsTheRegistrysVerdict();
    void openTellsTheRegistrysVerdict_data();
    void openTellsTheRegistrysVerdict();
    void listsWhatTheRegistryLists();
    void aStackNotSeenRunningServesNothing();
    void whatTheRecordCannotVouchForIsNotServed_data();
    void whatTheRecordCannotVouchForIsNotServed();
    void aPhpSiteIsServedOnlyWhileItsPoolRuns();

private:
    // What the command line must print for the current row's site: the registry's verdict.
    void expectColumn(QByteArray &column);
    void onTheRegistrysFolders(CliSandbox &sandbox) const;
    std::unique_ptr<SitesFixture> m_sites;
};

void TestCliServing::initTestCase()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    m_sites = std::make_unique<SitesFixture>();
    SitesFixture &f = *m_sites;
    AppConfig config = f.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    // On disk, for the command line.
    QVERIFY(f.app.store().save());
    for (const QString &name : {u"blog"_s, u"my_app"_s, u"configured"_s, u"pinned"_s, u"shop"_s,
                                u"aliased"_s, u"wants84"_s})
        f.makeFolder(f.sitePath(name));
    // What nginx could not serve though the folder's name is fine: a block with a name that is no
    // host name, a pool of a PHP that is not there.
    QVERIFY(TestFiles::write(f.sitePath(u"aliased/calvora.yml"_s),
                             "aliases:\n  - api.aliased.test\n  - \"bad name.test\"\n"));
    QVERIFY(f.makeFolder(f.sitePath(u"wants84/.calvora"_s)).size() > 0);
    QVERIFY(TestFiles::write(f.sitePath(u"wants84/.calvora/php-version"_s), "8.4\n"));
    QVERIFY(!QFile::exists(f.binary.phpBinaryPath(PhpVersion(8, 4))));
    // A restore's staging folder, which the registry does not list.
    f.makeFolder(f.sitePath(u".calvora-restore-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s));
    // Project files far larger than any the registry reads.
    QVERIFY(TestFiles::write(f.sitePath(u"configured/calvora.yml"_s),
                             QByteArray(2 * 1024 * 1024, '#')));
    QVERIFY(
        TestFiles::write(f.sitePath(u"pinned/.php-version"_s), QByteArray(2 * 1024 * 1024, '8')));
    SiteManager &m = f.start();
    QVERIFY(f.hasBlock(u"shop"_s));

    QVERIFY(f.startNginxWithBrokenBlock(u"shop"_s));
    // The pool of the served site, which has no page of its own to answer without it.
    QVERIFY(f.stackStandIn().runPool(f.config().defaultPhpVersion));
    QVERIFY(!m.unservedReason(u"shop"_s).isEmpty());
    QTRY_COMPARE(ServingRecord::read(ServingRecord::path(f.app.store()))
                     .value_or(ServingRecord::Verdicts())
                     .value(u"shop"_s),
                 m.unservedReason(u"shop"_s));

    // Folders made after the registry's last scan (it does not watch here).
    f.makeFolder(f.sitePath(u"fresh"_s));
    f.makeFolder(f.sitePath(u"fresh_one"_s));
}

void TestCliServing::cleanupTestCase()
{
    m_sites.reset();
}

void TestCliServing::listTellsTheRegistrysVerdict_data()
{
    QTest::addColumn<QString>("site");
    // How the registry's reason starts and what it says besides; empty for a served site.
    QTest::addColumn<QString>("reasonStart");
    QTest::addColumn<QString>("reasonHolds");
    // What the command line adds: what the user can do about it.
    QTest::addColumn<QString>("advice");
    // False for a folder the registry has not judged yet: it is not called served, and the
    // reason is the whole of `reasonStart`.
    QTest::addColumn<bool>("scanned");

    QTest::newRow("served") << u"blog"_s << QString() << QString() << QString() << true;
    QTest::newRow("invalid host name")
        << u"my_app"_s << u"not served: invalid host name"_s << QString()
        << u"; rename the folder or link it under a host name"_s << true;
    QTest::newRow("calvora.yml refused")
        << u"configured"_s << u"not served: calvora.yml"_s << QString() << QString() << true;
    QTest::newRow("version pin refused")
        << u"pinned"_s << u"not served: .php-version"_s << QString() << QString() << true;
    QTest::newRow("server block nginx refused")
        << u"shop"_s << u"not served: "_s << u"bogus_directive"_s << QString() << true;
    QTest::newRow("alias is no host name")
        << u"aliased"_s << u"not served: the alias \"bad name.test\" is not a host name"_s
        << QString() << QString() << true;
    QTest::newRow("pinned PHP not installed")
        << u"wants84"_s << u"not served: PHP 8.4 is not installed: install it or change the pin"_s
        << QString() << QString() << true;
    QTest::newRow("not scanned yet")
        << u"fresh"_s << u"not served: Calvora has not looked at it yet"_s << QString()
        << QString() << false;
    QTest::newRow("not scanned yet, invalid host name")
        << u"fresh_one"_s << u"not served: invalid host name"_s << QString()
        << u"; rename the folder or link it under a host name"_s << false;
}

void TestCliServing::expectColumn(QByteArray &column)
{
    QFETCH(QString, site);
    QFETCH(QString, reasonStart);
    QFETCH(QString, reasonHolds);
    QFETCH(QString, advice);
    QFETCH(bool, scanned);
    if (!scanned) {
        QVERIFY(!m_sites->site(site));
        column = reasonStart.isEmpty() ? "served" : (reasonStart + advice).toUtf8();
        return;
    }
    const QString reason = m_sites->manager->unservedReason(site);
    QVERIFY2(reason.startsWith(reasonStart) && reason.contains(reasonHolds), qPrintable(reason));
    QCOMPARE(reason.isEmpty(), reasonStart.isEmpty());
    column = reason.isEmpty() ? "served" : (reason + advice).toUtf8();
}

void TestCliServing::onTheRegistrysFolders(CliSandbox &sandbox) const
{
    sandbox.setVariable(u"XDG_DATA_HOME"_s, m_sites->app.base());
}

void TestCliServing::listTellsTheRegistrysVerdict()
{
    QFETCH(QString, site);
    QByteArray column;
    expectColumn(column);
    if (QTest::currentTestFailed())
        return;
    CliSandbox sandbox;
    onTheRegistrysFolders(sandbox);

    const CliRun list = sandbox.run({u"list"_s});
    QCOMPARE(list.err, QByteArray());
    QCOMPARE(list.status, 0);
    // One whole line of the list, wherever the site sorts.
    const QByteArray listed = '\n' + list.out;
    const QByteArray line
        = '\n' + (site + u".test\t"_s + m_sites->sitePath(site) + u'\t').toUtf8() + column + '\n';
    QVERIFY2(listed.contains(line), list.out.constData());
}

void TestCliServing::openTellsTheRegistrysVerdict_data()
{
    listTellsTheRegistrysVerdict_data();
}

void TestCliServing::openTellsTheRegistrysVerdict()
{
    QFETCH(QString, site);
    QByteArray column;
    expectColumn(column);
    if (QTest::currentTestFailed())
        return;
    CliSandbox sandbox;
    onTheRegistrysFolders(sandbox);
    const QString opened = sandbox.path(u"opened.txt"_s);
    CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                            "printf '%s\\n' \"$@\" >> '" + opened.toUtf8() + "'\n");

    const CliRun open = sandbox.run({u"open"_s, site});
    if (column == "served") {
        QCOMPARE(open.err, QByteArray());
        QCOMPARE(open.status, 0);
        QCOMPARE(TestFiles::read(opened), "http://" + site.toUtf8() + ".test\n");
    } else {
        QCOMPARE(open.err, "Site '" + site.toUtf8() + "' is " + column + '\n');
        QCOMPARE(open.status, 1);
        QVERIFY(!QFile::exists(opened));
    }
}

void TestCliServing::listsWhatTheRegistryLists()
{
    CliSandbox sandbox;
    onTheRegistrysFolders(sandbox);
    const CliRun list = sandbox.run({u"list"_s});
    QCOMPARE(list.status, 0);
    QStringList listed;
    for (const QByteArray &line : list.out.split('\n')) {
        if (!line.isEmpty())
            listed << QString::fromUtf8(line.left(line.indexOf(".test\t")));
    }
    QStringList registered;
    for (const Site &site : m_sites->manager->sites())
        registered << site.name;
    // Folders made after the registry's scan.
    registered << u"fresh"_s << u"fresh_one"_s;
    listed.sort();
    registered.sort();
    QCOMPARE(listed, registered);
}

void TestCliServing::aStackNotSeenRunningServesNothing()
{
    if (!requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("php-fpm8.2 is not installed");
    // The stack stopped and not started at launch: the registry scans, nothing runs.
    SitesFixture f;
    f.useDefaultPhpOnFreePorts();
    QVERIFY(f.app.store().save());
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.php"_s,
                             "<?php echo 'blog';"));
    f.nginx.writeMainConfig();
    f.fpm.setStartsOnDemand(false);
    f.start();
    const QString reason = f.site(u"blog"_s)->unservedReason;
    QVERIFY2(reason.startsWith(u"not served: "_s), qPrintable(reason));
    QTRY_COMPARE(ServingRecord::read(ServingRecord::path(f.app.store()))
                     .value_or(ServingRecord::Verdicts())
                     .value(u"blog"_s),
                 reason);

    CliSandbox sandbox;
    sandbox.setVariable(u"XDG_DATA_HOME"_s, f.app.base());
    const QString opened = sandbox.path(u"opened.txt"_s);
    CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                            "printf '%s\\n' \"$@\" >> '" + opened.toUtf8() + "'\n");
    const QByteArray line = (u"blog.test\t"_s + f.sitePath(u"blog"_s) + u'\t').toUtf8();
    CliRun list = sandbox.run({u"list"_s});
    QCOMPARE(list.status, 0);
    QVERIFY2(list.out.startsWith(QByteArray(line + reason.toUtf8())), list.out.constData());
    CliRun open = sandbox.run({u"open"_s, u"blog"_s});
    QVERIFY2(open.err.startsWith("Site 'blog' is not served: "), open.err.constData());
    QCOMPARE(open.status, 1);
    QVERIFY(!QFile::exists(opened));

    // Once nginx and the pool run, the site is served and opens.
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.fpm.writeConfig(PhpVersion(8, 2), false);
    QVERIFY(Waiting::succeeds(f.fpm.start(PhpVersion(8, 2), false)));
    QTRY_VERIFY(f.site(u"blog"_s)->isServed());
    QTRY_COMPARE(sandbox.run({u"list"_s}).out, line + "served\n");
    open = sandbox.run({u"open"_s, u"blog"_s});
    QCOMPARE(open.err, QByteArray());
    QCOMPARE(open.status, 0);
    QCOMPARE(TestFiles::read(opened), "http://blog.test\n");
}

void TestCliServing::whatTheRecordCannotVouchForIsNotServed_data()
{
    // The record as the registry left it (none: no registry ran), the folders of the sites
    // folder, and what `list` and `open` must say of one of them while no nginx of ours runs.
    QTest::addColumn<std::optional<ServingRecord::Verdicts>>("record");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("column");
    // Whether the pid files name another user's nginx, PHP-FPM and dnsmasq.
    QTest::addColumn<bool>("foreignDaemons");

    const QString notRunning = ServingRecord::nginxDownReason();
    QTest::newRow("before the first launch")
        << std::optional<ServingRecord::Verdicts>() << QStringList {u"blog"_s} << u"blog"_s
        << ServingRecord::notLookedAtReason() << false;
    QTest::newRow("recorded served, nginx gone since (a crash, a reboot)")
        << std::optional(ServingRecord::Verdicts {{u"blog"_s, QString()}})
        << QStringList {u"blog"_s} << u"blog"_s << notRunning << false;
    // What a pid file holds once its number went to another process.
    QTest::newRow("recorded served, the pid files name another user's daemons")
        << std::optional(ServingRecord::Verdicts {{u"blog"_s, QString()}})
        << QStringList {u"blog"_s} << u"blog"_s << notRunning << true;
    QTest::newRow("made after Stop All")
        << std::optional(ServingRecord::Verdicts {{u"blog"_s, notRunning}})
        << QStringList {u"blog"_s, u"late"_s} << u"late"_s << notRunning << false;
    // The registry serves one folder of a name whatever its case; the other is dropped.
    QTest::newRow("a case duplicate")
        << std::optional(ServingRecord::Verdicts {{u"dup"_s, QString()}})
        << QStringList {u"dup"_s, u"Dup"_s} << u"Dup"_s << ServingRecord::caseTwinReason(u"dup"_s)
        << false;
}

void TestCliServing::whatTheRecordCannotVouchForIsNotServed()
{
    QFETCH(std::optional<ServingRecord::Verdicts>, record);
    QFETCH(QStringList, folders);
    QFETCH(QString, site);
    QFETCH(QString, column);
    QFETCH(bool, foreignDaemons);

    CliSandbox sandbox;
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(sandbox.sites() + u'/' + folder));
    sandbox.writeConfig({{u"webroot"_s, sandbox.sites()}});
    if (record)
        QVERIFY(sandbox.writeServingRecord(*record));
    ForeignDaemons foreign;
    if (foreignDaemons) {
        const QString started = foreign.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(foreign.writePid(ForeignDaemons::nginx, sandbox.appSupport() + u"/nginx.pid"_s));
        QVERIFY(foreign.writePid(ForeignDaemons::phpFpm,
                                 sandbox.appSupport() + u"/php-fpm/php-8.2.pid"_s));
        QVERIFY(
            foreign.writePid(ForeignDaemons::dnsmasq, sandbox.appSupport() + u"/dnsmasq.pid"_s));
    }
    const QString opened = sandbox.path(u"opened.txt"_s);
    CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                            "printf '%s\\n' \"$@\" >> '" + opened.toUtf8() + "'\n");

    const CliRun list = sandbox.run({u"list"_s});
    QCOMPARE(list.status, 0);
    const QByteArray line = '\n' + (site + u".test\t"_s + sandbox.sites() + u'/' + site + u'\t'
                                    + column + u'\n')
                                       .toUtf8();
    const QByteArray listed = '\n' + list.out + '\n';
    QVERIFY2(listed.contains(line), list.out.constData());

    const CliRun open = sandbox.run({u"open"_s, site});
    QCOMPARE(open.err, "Site '" + site.toUtf8() + "' is " + column.toUtf8() + '\n');
    QCOMPARE(open.status, 1);
    QVERIFY(!QFile::exists(opened));
    if (foreignDaemons) {
        const QJsonObject services = QJsonDocument::fromJson(sandbox.run({u"status"_s}).out)
                                         .object()
                                         .value(u"services"_s)
                                         .toObject();
        for (const QString &service : {u"nginx"_s, u"phpFpm"_s, u"dnsmasq"_s})
            QVERIFY2(!services.value(service).toBool(), qPrintable(service));
        const QString untouched = foreign.untouched();
        QVERIFY2(untouched.isEmpty(), qPrintable(untouched));
    }
}

// With the application gone (its registry's record left saying served), a PHP site is served
// only while nginx and the pool its block names both run; a debugger pool that runs does not
// stand in for the regular one.
void TestCliServing::aPhpSiteIsServedOnlyWhileItsPoolRuns()
{
    if (!requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("php-fpm8.2 is not installed");
    SitesFixture f;
    f.useDefaultPhpOnFreePorts();
    QVERIFY(f.app.store().save());
    QVERIFY(TestFiles::write(f.makeFolder(f.sitePath(u"blog"_s)) + u"/index.php"_s,
                             "<?php echo 'blog';"));
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.fpm.writeConfig(PhpVersion(8, 2), false);
    QVERIFY(Waiting::succeeds(f.fpm.start(PhpVersion(8, 2), false)));
    f.fpm.writeConfig(PhpVersion(8, 2), true);
    QVERIFY(Waiting::succeeds(f.fpm.start(PhpVersion(8, 2), true)));
    f.start(true);
    QTRY_VERIFY(f.site(u"blog"_s)->isServed());
    QTRY_COMPARE(ServingRecord::read(ServingRecord::path(f.app.store()))
                     .value_or(ServingRecord::Verdicts())
                     .value(u"blog"_s, u"none"_s),
                 QString());

    CliSandbox sandbox;
    sandbox.setVariable(u"XDG_DATA_HOME"_s, f.app.base());
    const QString opened = sandbox.path(u"opened.txt"_s);
    CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                            "printf '%s\\n' \"$@\" >> '" + opened.toUtf8() + "'\n");
    const QByteArray line = (u"blog.test\t"_s + f.sitePath(u"blog"_s) + u'\t').toUtf8();
    QCOMPARE(sandbox.run({u"list"_s}).out, line + "served\n");

    // The application is killed, and then the pool.
    f.manager.reset();
    const std::optional<qint32> pool = f.fpm.ownMasterPid(PhpVersion(8, 2), false);
    QVERIFY(pool);
    QCOMPARE(::kill(pid_t(*pool), SIGKILL), 0);
    QTRY_VERIFY(!f.fpm.isOwnProcess(PhpVersion(8, 2), false, *pool));
    QVERIFY(f.fpm.ownMasterPid(PhpVersion(8, 2), true));

    Site down;
    down.unservedReason = ServingRecord::poolDownReason(PhpVersion(8, 2));
    const QByteArray column = (down.unservedReason + u"; "_s + down.unservedAdvice()).toUtf8();
    QCOMPARE(sandbox.run({u"list"_s}).out, line + column + '\n');
    const CliRun open = sandbox.run({u"open"_s, u"blog"_s});
    QCOMPARE(open.err, "Site 'blog' is " + column + '\n');
    QCOMPARE(open.status, 1);
    QVERIFY(!QFile::exists(opened));
    const QJsonObject services = QJsonDocument::fromJson(sandbox.run({u"status"_s}).out)
                                     .object()
                                     .value(u"services"_s)
                                     .toObject();
    QCOMPARE(services.value(u"nginx"_s).toBool(), true);
    QCOMPARE(services.value(u"phpFpm"_s).toBool(), false);
}

QTEST_GUILESS_MAIN(TestCliServing)
#include "tst_cliserving.moc"
