// SPDX-License-Identifier: GPL-3.0-or-later
// The debugger switches on a real stack: PHP 8.2 with the distribution's Xdebug, its PHP-FPM
// pools and nginx on loopback ports, requests through the sites' own names, which no resolver
// answers here.
#include "sites/sitesfixture.h"

#include "core/filerestore.h"
#include "core/processrunner.h"
#include "debugging/xdebugerror.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"

#include "emptyresolver.h"
#include "missingtools.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtConcurrent>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Starting a pool runs PHP-FPM's configuration test and the pool itself: seconds on a loaded
// machine.
constexpr int poolDeadlineMs = 60000;

// The switches report their failures through their state; what matters here is that they end.
#define AWAIT_SWITCH(task)                                                                         \
    QVERIFY2(Waiting::ends(task, std::chrono::milliseconds(poolDeadlineMs)), #task " did not end")

const QByteArray reportPage
    = "<?php echo extension_loaded('xdebug') ? 'xdebug ' . ini_get('xdebug.mode') : 'none';";

} // namespace

class TstXdebugStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void switchingRoutesOnlyThatSite();
    void failedSetUpPutsEverythingBack();
    void killedPoolComesBackAndFailuresBackOff();
    void triggersReachTheListener();
    void webProbeThroughTheSiteUrl();
    void versionWithoutXdebugEndsMissing();

private:
    QString request(const QString &host, const QString &query = {});
    static QString fetch(qint64 port, const QString &host, const QString &query);
    bool answers(const QString &host, const QString &expected);
    Site site(const QString &name) const { return *m_f->site(name); }
    void enable(const QString &name);

    std::unique_ptr<SitesFixture> m_f;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

void TstXdebugStack::init()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s)
        || !QFile::exists(u"/etc/php/8.2/mods-available/xdebug.ini"_s))
        SKIP_OR_FAIL_MISSING_TOOL("nginx, php-fpm8.2 or php8.2-xdebug is not installed");
    m_f = std::make_unique<SitesFixture>();
    SitesFixture &f = *m_f;
    f.installPhp(PhpVersion(8, 2), true);
    AppConfig config = f.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    f.xdebug.setClock([this] { return m_now; });
    for (const QString &name : {u"blog"_s, u"shop"_s, u"news"_s}) {
        const QString folder = f.makeFolder(f.sitePath(name));
        QVERIFY(TestFiles::write(folder + u"/.calvora/php-version"_s, "8.2"));
        QVERIFY(TestFiles::write(folder + u"/index.php"_s, reportPage));
    }
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.start(true);
    QVERIFY2(answers(u"blog.test"_s, u"none"_s), qPrintable(request(u"blog.test"_s)));
}

void TstXdebugStack::cleanup()
{
    if (!m_f)
        return;
    // What is left of the pools once the fixture has stopped them, found the way the product
    // finds its own leftovers: php-fpm holding a file or socket in the fixture's folder.
    const LeftoverProcesses::Identity identity {u"/usr/sbin/php-fpm8.2"_s, QString(),
                                                m_f->app.base()};
    m_f.reset();
    const auto left = [&identity] {
        QList<pid_t> found;
        for (const pid_t pid : ProcessInfo::allProcesses()) {
            if (OwnProcesses::matches(pid, identity))
                found << pid;
        }
        return found;
    };
    const bool gone = QTest::qWaitFor([&] { return left().isEmpty(); }, poolDeadlineMs);
    QStringList described;
    const QList<pid_t> leftovers = left();
    for (const pid_t pid : leftovers)
        described << QString::number(pid) + u' ' + ProcessInfo::arguments(pid).join(u' ');
    // Ended also when the test fails, so that no run leaves them to the next.
    LeftoverProcesses::end(leftovers, identity, 2s);
    QVERIFY2(gone, qPrintable(u"left running: "_s + described.join(u", "_s)));
}

QString TstXdebugStack::request(const QString &host, const QString &query)
{
    return fetch(m_f->nginx.httpListenPort(), host, query);
}

QString TstXdebugStack::fetch(qint64 port, const QString &host, const QString &query)
{
    const QStringList arguments {u"-sS"_s,
                                 u"--noproxy"_s,
                                 u"*"_s,
                                 u"--resolve"_s,
                                 host + u':' + QString::number(port) + u":127.0.0.1"_s,
                                 u"http://"_s + host + u':' + QString::number(port) + u"/"_s
                                     + query};
    const ProcessResult result = ProcessRunner::run(u"/usr/bin/curl"_s, arguments, {}, {}, 20);
    return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
}

bool TstXdebugStack::answers(const QString &host, const QString &expected)
{
    // The registry's first scan serves the sites in the background: ask until they answer.
    return QTest::qWaitFor([&] { return request(host) == expected; }, 60000);
}

void TstXdebugStack::enable(const QString &name)
{
    AWAIT_SWITCH(m_f->xdebug.setEnabled(true, site(name)));
    QVERIFY2(m_f->xdebug.enabledSiteNames().contains(name),
             qPrintable(m_f->xdebug.lastErrorText(site(name)).value_or(u"?"_s)));
}

void TstXdebugStack::switchingRoutesOnlyThatSite()
{
    SitesFixture &f = *m_f;
    const PhpVersion v(8, 2);
    const QString ini = f.xdebug.iniPath(v);

    enable(u"blog"_s);
    // The distribution's scan folder loads the extension already: the file adds the settings.
    QCOMPARE(TestFiles::read(ini),
             XdebugManager::xdebugIniContents(std::nullopt, f.xdebug.logPath(v)).toUtf8());
    QVERIFY(QFileInfo::exists(f.fpm.socketPath(v, true)));
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s))
                .contains(QByteArray("fastcgi_pass \"unix:" + f.fpm.socketPath(v, true).toUtf8()
                                     + "\";")));
    QVERIFY(f.xdebug.isActive(site(u"blog"_s)));
    QCOMPARE(f.xdebug.runtimeState(v).kind(), XdebugRuntimeState::Kind::active);
    QCOMPARE(f.xdebug.lastSuccessText(site(u"blog"_s)),
             u"Xdebug is active. Start your IDE listener and send XDEBUG_TRIGGER with the "
             "request."_s);
    QCOMPARE(f.presenter.activeToasts().constLast().message,
             u"blog.test is ready on IDE port 9003."_s);
    QCOMPARE(f.defaults.value(XdebugManager::enabledSitesStorageKey).toStringList(),
             QStringList {u"blog"_s});
    QVERIFY2(answers(u"blog.test"_s, u"xdebug debug,develop"_s),
             qPrintable(request(u"blog.test"_s)));
    // The regular pool of the same version never loads it.
    QCOMPARE(request(u"shop.test"_s), u"none"_s);

    // A second site shares the pool.
    const std::optional<qint32> pool = PhpFpmManager::readPid(f.fpm.pidFilePath(v, true));
    enable(u"shop"_s);
    QCOMPARE(PhpFpmManager::readPid(f.fpm.pidFilePath(v, true)), pool);
    QVERIFY(answers(u"shop.test"_s, u"xdebug debug,develop"_s));
    QCOMPARE(f.defaults.value(XdebugManager::enabledSitesStorageKey).toStringList(),
             (QStringList {u"blog"_s, u"shop"_s}));

    // SPX cannot stay on beside it: the SPX switch of a site goes first (here it is off).
    QCOMPARE(f.spx.enabledSiteNames(), QSet<QString>());

    // Off one by one: the pool and its file go with the last site.
    AWAIT_SWITCH(f.xdebug.setEnabled(false, site(u"blog"_s)));
    QVERIFY(!f.fpm.isDebugStopped(v));
    QVERIFY(QFileInfo::exists(ini));
    QCOMPARE(f.xdebug.runtimeState(v).kind(), XdebugRuntimeState::Kind::active);
    QVERIFY(answers(u"blog.test"_s, u"none"_s));
    AWAIT_SWITCH(f.xdebug.setEnabled(false, site(u"shop"_s)));
    QVERIFY(f.fpm.isDebugStopped(v));
    QVERIFY(!QFileInfo::exists(ini));
    QCOMPARE(f.xdebug.runtimeState(v).kind(), XdebugRuntimeState::Kind::installed);
    QCOMPARE(f.presenter.activeToasts().constLast().title, u"Xdebug Disabled"_s);
    QVERIFY(answers(u"shop.test"_s, u"none"_s));
    QCOMPARE(f.defaults.value(XdebugManager::enabledSitesStorageKey).toStringList(), QStringList());
}

void TstXdebugStack::failedSetUpPutsEverythingBack()
{
    SitesFixture &f = *m_f;
    const PhpVersion v(8, 2);
    const QString ini = f.xdebug.iniPath(v);
    enable(u"blog"_s);

    // The version's set-up no longer passes, and a settings file after ours switches the debug
    // mode off: shop's set-up from scratch fails its check.
    const QByteArray broken = "; broken by hand\nxdebug.mode=develop\n";
    QVERIFY(TestFiles::write(ini, broken));
    const QString override = f.fpm.xdebugIniDirectory(v) + u"/zz-override.ini"_s;
    QVERIFY(TestFiles::write(override, "xdebug.mode=off\n"));
    AWAIT_SWITCH(f.xdebug.setEnabled(true, site(u"shop"_s)));

    QVERIFY(!f.xdebug.enabledSiteNames().contains(u"shop"_s));
    QVERIFY(f.xdebug.enabledSiteNames().contains(u"blog"_s));
    const QString error = f.xdebug.lastErrorText(site(u"shop"_s)).value_or(QString());
    QVERIFY2(error.startsWith(u"PHP 8.2 could not load Xdebug. "_s), qPrintable(error));
    QCOMPARE(f.xdebug.runtimeState(v), XdebugRuntimeState::failed(error));
    QCOMPARE(TestFiles::read(ini), broken);
    QVERIFY(!TestFiles::read(f.blockPath(u"shop"_s)).contains("-xdebug.sock"));
    QCOMPARE(f.defaults.value(XdebugManager::enabledSitesStorageKey).toStringList(),
             QStringList {u"blog"_s});
    // blog still routes to the debugger pool, which was started again with its old file.
    QVERIFY(!f.fpm.isDebugStopped(v));
    QTRY_VERIFY_WITH_TIMEOUT(request(u"blog.test"_s).startsWith(u"xdebug"_s), 60000);
    QVERIFY(f.xdebug.siteOperations().isEmpty());
    removeFileIgnoringErrors(override);
}

void TstXdebugStack::killedPoolComesBackAndFailuresBackOff()
{
    SitesFixture &f = *m_f;
    const PhpVersion v(8, 2);
    enable(u"blog"_s);
    // The master alone, as a crash leaves it: the workers stay behind for the next start to end.
    // With them, when the program is replaced next: the workers run the old one, and nothing
    // that starts the new one would take them for its own.
    const auto killPool = [&](bool withWorkers) {
        const std::optional<qint32> pid = PhpFpmManager::readPid(f.fpm.pidFilePath(v, true));
        if (pid)
            ::kill(withWorkers ? -pid_t(*pid) : pid_t(*pid), SIGKILL);
        return pid && QTest::qWaitFor([&] { return f.fpm.isDebugStopped(v); }, 10000);
    };
    QVERIFY(killPool(false));
    f.xdebug.reconcileDebuggerPools(f.manager->sites());
    QTRY_VERIFY_WITH_TIMEOUT(!f.xdebug.isReconciling(v), poolDeadlineMs);
    QVERIFY(!f.fpm.isDebugStopped(v));
    QVERIFY(f.xdebug.isActive(site(u"blog"_s)));
    QVERIFY(answers(u"blog.test"_s, u"xdebug debug,develop"_s));

    // A pool that cannot start: the site falls back to the regular pool, and the version is
    // left alone for a minute.
    // A php-fpm that fails its configuration test.
    QVERIFY(killPool(true));
    const QString fpmProgram = f.binary.binDir() + u"/php8.2/sbin/php-fpm"_s;
    QVERIFY(QFile::remove(fpmProgram));
    QVERIFY(TestFiles::write(fpmProgram, "#!/bin/sh\necho broken >&2\nexit 78\n"));
    QVERIFY(QFile::setPermissions(fpmProgram, TestFiles::mode0755));
    f.xdebug.reconcileDebuggerPools(f.manager->sites());
    QTRY_VERIFY_WITH_TIMEOUT(!f.xdebug.isReconciling(v), poolDeadlineMs);
    QVERIFY(f.xdebug.lastErrorText(site(u"blog"_s))->contains(u"broken"_s));
    QCOMPARE(f.xdebug.runtimeState(v).kind(), XdebugRuntimeState::Kind::failed);
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s))
                .contains(QByteArray(f.fpm.socketPath(v, false).toUtf8() + "\";")));
    QVERIFY(QFile::remove(fpmProgram));
    QVERIFY(QFile::link(u"/usr/sbin/php-fpm8.2"_s, fpmProgram));
    m_now = m_now.addSecs(30);
    f.xdebug.reconcileDebuggerPools(f.manager->sites());
    // Within the back-off no attempt is made, although the program is back.
    QTRY_VERIFY_WITH_TIMEOUT(!f.xdebug.isReconciling(v), poolDeadlineMs);
    QVERIFY(f.fpm.isDebugStopped(v));
    m_now = m_now.addSecs(31);
    f.xdebug.reconcileDebuggerPools(f.manager->sites());
    QTRY_VERIFY_WITH_TIMEOUT(!f.fpm.isDebugStopped(v), poolDeadlineMs);
    QVERIFY(answers(u"blog.test"_s, u"xdebug debug,develop"_s));
    // Recovered: no "needs attention" left behind until the next start of the application.
    QTRY_COMPARE_WITH_TIMEOUT(f.xdebug.runtimeState(v).kind(), XdebugRuntimeState::Kind::active,
                              poolDeadlineMs);
    QCOMPARE(f.xdebug.lastErrorText(site(u"blog"_s)), std::nullopt);
}

void TstXdebugStack::triggersReachTheListener()
{
    SitesFixture &f = *m_f;
    QTcpServer ide;
    if (!ide.listen(QHostAddress::LocalHost, 9003))
        SKIP_OR_FAIL_MISSING_TOOL("port 9003 is taken");
    // The IDE key of each session Xdebug opened, from its init packet.
    QStringList sessions;
    connect(&ide, &QTcpServer::newConnection, &ide, [&] {
        while (QTcpSocket *socket = ide.nextPendingConnection()) {
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::readyRead, socket, [&sessions, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("</init>"))
                    return;
                static const QRegularExpression key(u"idekey=\"([^\"]*)\""_s);
                sessions << key.match(QString::fromUtf8(*buffer)).captured(1);
                socket->close();
                socket->deleteLater();
            });
        }
    });
    enable(u"blog"_s);
    const auto requestAndWait = [&](const QString &host, const QString &query) {
        // The request blocks while Xdebug talks to the listener: let the event loop answer.
        const qint64 port = f.nginx.httpListenPort();
        QFuture<QString> answer
            = QtConcurrent::run([port, host, query] { return fetch(port, host, query); });
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 20000);
    };

    // Manual triggers: a plain request opens no session, a triggered one does.
    QVERIFY(answers(u"blog.test"_s, u"xdebug debug,develop"_s));
    requestAndWait(u"blog.test"_s, QString());
    QCOMPARE(sessions, QStringList());
    requestAndWait(u"blog.test"_s, u"?XDEBUG_TRIGGER=CALVORA"_s);
    QTRY_COMPARE(sessions, QStringList {u"CALVORA"_s});

    // Automatic triggers: nginx hands every request the trigger.
    AWAIT_SWITCH(f.xdebug.setAutoTriggerEnabled(true, f.manager->sites()));
    QVERIFY(f.defaults.value(XdebugManager::autoTriggerStorageKey).toBool());
    QVERIFY(
        TestFiles::read(f.blockPath(u"blog"_s)).contains("fastcgi_param XDEBUG_TRIGGER CALVORA;"));
    QCOMPARE(f.presenter.activeToasts().constLast().title, u"Automatic Xdebug Triggers Enabled"_s);
    // The switch is done once nginx serves the new blocks: the next plain request carries the
    // trigger.
    requestAndWait(u"blog.test"_s, QString());
    QTRY_VERIFY_WITH_TIMEOUT(sessions.size() >= 2, 20000);
    QCOMPARE(sessions, (QStringList {u"CALVORA"_s, u"CALVORA"_s}));
    // A site of the regular pool never reaches the listener.
    const qsizetype before = sessions.size();
    requestAndWait(u"shop.test"_s, u"?XDEBUG_TRIGGER=1"_s);
    QCOMPARE(sessions.size(), before);
}

void TstXdebugStack::webProbeThroughTheSiteUrl()
{
    SitesFixture &f = *m_f;
    const QString folder = f.sitePath(u"blog"_s);
    const auto probePages = [&] {
        return QDir(folder).entryList({u".calvora-xdebug-check-*"_s}, QDir::Files | QDir::Hidden);
    };
    // Not switched on: refused, nothing written.
    AWAIT_SWITCH(f.xdebug.testWebRuntime(site(u"blog"_s)));
    QCOMPARE(f.xdebug.lastErrorText(site(u"blog"_s)),
             u"Xdebug is not active on blog.test. Turn on this site's Xdebug switch and wait for "
             "the Active status before testing."_s);
    QVERIFY(probePages().isEmpty());

    // The switch is done once nginx serves the debugger pool: the probe passes at once.
    enable(u"blog"_s);
    AWAIT_SWITCH(f.xdebug.testWebRuntime(site(u"blog"_s)));
    const QString success
        = f.xdebug.lastSuccessText(site(u"blog"_s))
              .value_or(f.xdebug.lastErrorText(site(u"blog"_s)).value_or(QString()));
    QVERIFY2(success.startsWith(u"Verified through blog.test: PHP 8.2."_s), qPrintable(success));
    QVERIFY(success.endsWith(u", mode debug,develop, client 127.0.0.1:9003."_s));
    QVERIFY(probePages().isEmpty());

    // Over HTTPS, trusting the application's own authority.
    QVERIFY(awaitResult(f.manager->toggleSecure(site(u"blog"_s).id)));
    QVERIFY(site(u"blog"_s).isSecured);
    // Done once nginx serves the HTTPS block.
    AWAIT_SWITCH(f.xdebug.testWebRuntime(site(u"blog"_s)));
    QVERIFY2(f.xdebug.lastSuccessText(site(u"blog"_s)).has_value(),
             qPrintable(f.xdebug.lastErrorText(site(u"blog"_s)).value_or(QString())));
    QVERIFY(probePages().isEmpty());
}

void TstXdebugStack::versionWithoutXdebugEndsMissing()
{
    SitesFixture &f = *m_f;
    enable(u"blog"_s);
    // 8.3 exists as a command that loads nothing.
    f.installPhp(PhpVersion(8, 3), false);
    Site moved = site(u"blog"_s);
    moved.phpVersion = PhpVersion(8, 3);
    AWAIT_SWITCH(f.xdebug.handlePhpVersionChange(site(u"blog"_s), moved));
    QVERIFY(!f.xdebug.enabledSiteNames().contains(u"blog"_s));
    QVERIFY(f.fpm.isDebugStopped(PhpVersion(8, 2)));
    QVERIFY(!QFileInfo::exists(f.xdebug.iniPath(PhpVersion(8, 2))));
    QCOMPARE(f.xdebug.runtimeState(PhpVersion(8, 2)).kind(), XdebugRuntimeState::Kind::installed);
    QCOMPARE(f.xdebug.runtimeState(PhpVersion(8, 3)), XdebugRuntimeState::missing());
    QCOMPARE(f.xdebug.lastErrorText(moved),
             XdebugError::makeExtensionNotFound(PhpVersion(8, 3)).message());
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s))
                .contains(QByteArray(f.fpm.socketPath(PhpVersion(8, 3), false).toUtf8() + "\";")));
}

int main(int argc, char **argv)
{
    EmptyResolver::enter(argc, argv);
    QCoreApplication app(argc, argv);
    TstXdebugStack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xdebugstack.moc"
