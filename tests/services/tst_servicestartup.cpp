// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up sequence against the real nginx, PHP-FPM 8.2 and dnsmasq on free high ports.
#include "servicestack.h"

#include "core/uniquefd.h"
#include "phpversiontesting.h"
#include "platform/processinfo.h"
#include "sites/servingrecord.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>

#include <QCoroTask>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Step = QPair<QString, double>;

// Records the status text with the progress it had when the next text replaced it.
class StepRecorder
{
public:
    explicit StepRecorder(ServiceManager &manager)
        : m_manager(manager)
    {
        const auto record = [this] {
            const Step step {m_manager.provisioningStatus(), m_manager.provisioningProgress()};
            if (!m_steps.isEmpty() && m_steps.last().first == step.first)
                m_steps.last() = step;
            else
                m_steps.append(step);
        };
        QObject::connect(&manager, &ServiceManager::provisioningStatusChanged, &m_context, record);
        QObject::connect(&manager, &ServiceManager::provisioningProgressChanged, &m_context,
                         record);
    }
    const QList<Step> &steps() const { return m_steps; }

private:
    ServiceManager &m_manager;
    QObject m_context;
    QList<Step> m_steps;
};

// True when `expected` appears in `lines` in this order (other lines in between allowed).
bool containsInOrder(const QStringList &lines, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    return at == expected.size();
}

} // namespace

class TstServiceStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEveryServiceInOrder();
    void aSecondStartChangesNothing();
    void aMissingComponentThatCannotBeInstalled();
    void failureEndsTheStart_data();
    void failureEndsTheStart();
    void defaultPhpNotInstalledGivesWayToAnInstalledOne_data();
    void defaultPhpNotInstalledGivesWayToAnInstalledOne();
    void warnings_data();
    void warnings();
    void refusedRoutingIsAWarningOfTheStart();
    void aSiteBehindAMissingRedirectIsNotServed();
    void withoutMsmtpMailIsAWarning();
    void portConflictsAreNotifiedAndTheStartGoesOn();
    void aStopDuringTheStartEndsIt();
    void aStopWhilePhpLoadsLeavesNoNginxRunning();
    void aSiteFoundByTheStartsOwnScanIsServed_data();
    void aSiteFoundByTheStartsOwnScanIsServed();
    void aStackNobodyStartedStartsNoDebuggerPool();
    void theLaunchLookRunsNoSystemPhp();
    void aStopOfPhpFpmHoldsForTheDebuggerPool();
    void startAllStartsTheDebuggerPoolsTheBlocksName();
    void aStartNginxRefusedGoesOnOnceMended();
};

void TstServiceStartup::startsEveryServiceInOrder()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    StepRecorder recorder(manager);
    QSignalSpy downloading(&manager, &ServiceManager::isDownloadingChanged);
    QVERIFY(stack.startStack());
    // Everything is installed: the start never says it downloads.
    QCOMPARE(downloading.count(), 0);

    const QList<Step> expected = {
        {u"Checking installed core components..."_s, 0.02},
        {u"Nginx and DNS components are already installed. No download needed."_s, 0.25},
        {u"Core web and DNS components are ready."_s, 0.45},
        {u"PHP 8.2 already installed. Starting services..."_s, 0.58},
        {u"Configuring loopback redirect and dns resolver..."_s, 0.65},
        {u"Starting local DNS service..."_s, 0.72},
        {u"Scanning local sites..."_s, 0.78},
        {u"Starting PHP-FPM..."_s, 0.84},
        {u"Starting Nginx..."_s, 0.92},
        {u"Starting developer tools..."_s, 0.96},
        {u"Calvora is ready — all services are running."_s, 1.0},
    };
    QCOMPARE(recorder.steps(), expected);

    QCOMPARE(manager.globalState(), ServiceState::running);
    for (const ServiceInfo &info : manager.services()) {
        QVERIFY2(info.state == ServiceState::running, qPrintable(info.name));
        QVERIFY(!info.message);
        QVERIFY(info.lastStartedAt);
    }
    QVERIFY(manager.hasHealthTimer());
    QVERIFY(!manager.isNetworkRoutingWarning());
    QVERIFY(stack.helper.isInstalled());
    QVERIFY(stack.sites->isWatching());
    QCOMPARE(
        stack.notifier.posted.last(),
        (QPair<QString, QString>(u"Calvora Active"_s, u"All development services are running."_s)));

    const AppConfig config = stack.config();
    const QStringList order = {
        u"Starting Calvora..."_s,
        u"Checking port conflicts..."_s,
        u"No port conflicts found."_s,
        u"Verifying core service binaries (Nginx, Dnsmasq)..."_s,
        u"Configuring loopback redirect and dns resolver..."_s,
        u"Starting dnsmasq..."_s,
        u"Scanning sites..."_s,
        u"Starting PHP-FPM..."_s,
        u"PHP 8.2 started"_s,
        u"Starting nginx..."_s,
        u"Starting Mail Catcher on :%1..."_s.arg(config.mailSmtpPort),
        u"Starting Dump Server on :%1..."_s.arg(config.mailSmtpPort + 1),
        u"Starting Webhook Receiver on :%1..."_s.arg(stack.webhooks.port()),
        u"Calvora is ready — all services running"_s,
    };
    QVERIFY2(containsInOrder(stack.systemLog(), order), qPrintable(stack.systemLog().join(u'\n')));
    // The row ports follow the settings.
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, config.nginxPort);
    QCOMPARE(manager.service(ServiceManager::dumpServerName)->port, config.mailSmtpPort + 1);
}

void TstServiceStartup::aSecondStartChangesNothing()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.startAll();
    manager.startAll(); // while the first one runs
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isProvisioning(), 60000);
    QCOMPARE(stack.systemLog().count(u"Starting Calvora..."_s), 1);
    QCOMPARE(stack.notifier.titles().count(u"Calvora Active"_s), 1);

    const qsizetype logged = stack.systemLog().size();
    manager.startAll(); // while running
    QCOMPARE(manager.provisioningStatus(),
             u"Core components are installed and Calvora is already running."_s);
    QCOMPARE(manager.provisioningProgress(), 1.0);
    QVERIFY(!manager.isProvisioning());
    QCOMPARE(stack.systemLog().size(), logged);
}

void TstServiceStartup::aMissingComponentThatCannotBeInstalled()
{
    ServiceStack stack(false);
    ServiceManager &manager = stack.start();
    StepRecorder recorder(manager);
    QList<bool> downloading;
    connect(&manager, &ServiceManager::isDownloadingChanged, &manager,
            [&] { downloading << manager.isDownloading(); });
    QVERIFY(stack.startStack());
    // It said it downloads while it tried, and no longer once the start failed.
    QCOMPARE(downloading, (QList<bool> {true, false}));

    QVERIFY(recorder.steps().size() >= 3);
    QCOMPARE(recorder.steps().at(1),
             Step(u"Preparing to download: dnsmasq, openssl@3, pcre2, nginx..."_s, 0.08));
    QCOMPARE(manager.globalState(), ServiceState::error);
    const QString description = manager.provisioningErrorText();
    QVERIFY2(description.startsWith(u"Failed to download and install dnsmasq: "_s),
             qPrintable(description));
    QCOMPARE(manager.provisioningStatus(), u"Startup failed: "_s + description);
    QCOMPARE(manager.provisioningProgress(), 0.08);
    // No row is named after this step.
    for (const ServiceInfo &info : manager.services())
        QCOMPARE(info.state, ServiceState::unknown);
    QCOMPARE(stack.notifier.posted.last(),
             (QPair<QString, QString>(u"Calvora Error"_s, description)));
    QVERIFY(!stack.dnsmasq.readPid());
}

void TstServiceStartup::failureEndsTheStart_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("failedRow");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QStringList>("runningRows");
    QTest::addColumn<QStringList>("untouchedRows");

    // The catchers need neither the resolver nor nginx: they run all the same, and the start is
    // still a failure.
    const QStringList tools = {ServiceManager::mailCatcherName, ServiceManager::dumpServerName,
                               ServiceManager::webhookReceiverName};
    QTest::newRow("dnsmasq") << u"dnsmasq"_s << ServiceManager::dnsmasqName << 0.96 << tools
                             << QStringList {ServiceManager::phpFpmName, ServiceManager::nginxName};
    QTest::newRow("nginx") << u"nginx"_s << ServiceManager::nginxName << 0.96
                           << QStringList {ServiceManager::dnsmasqName, ServiceManager::phpFpmName}
                                  + tools
                           << QStringList {};
    // No PHP installed and none to download: no site could ever be served. The progress is the
    // failed download's last step (its package install).
    QTest::newRow("no PHP") << u"nophp"_s << ServiceManager::phpFpmName << 0.3 << QStringList {}
                            << QStringList {ServiceManager::dnsmasqName, ServiceManager::nginxName,
                                            ServiceManager::mailCatcherName};
}

void TstServiceStartup::failureEndsTheStart()
{
    QFETCH(QString, blocked);
    QFETCH(QString, failedRow);
    QFETCH(double, progress);
    QFETCH(QStringList, runningRows);
    QFETCH(QStringList, untouchedRows);

    ServiceStack stack;
    // Another program holds the port the service needs.
    QUdpSocket dnsHolder;
    QTcpServer webHolder;
    if (blocked == u"dnsmasq"_s) {
        QVERIFY(dnsHolder.bind(QHostAddress::LocalHost, stack.dnsmasq.port()));
    } else if (blocked == u"nginx"_s) {
        QVERIFY(webHolder.listen(QHostAddress::LocalHost,
                                 quint16(NginxManager::httpListenPort(stack.config()))));
    } else {
        AppConfig config = stack.config();
        config.phpVersions.clear();
        config.defaultPhpVersion = PhpVersion(8, 1);
        stack.setConfig(config);
        stack.phpDownloads.setStaticServer(QUrl(u"http://127.0.0.1:1"_s));
        stack.phpDownloads.setPackageInstallCommand({u"/bin/false"_s});
    }
    // A site, so that nginx has a server to listen for.
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'hi';"));

    ServiceManager &manager = stack.start();
    if (blocked == u"dnsmasq"_s) {
        // The scan of the set-up started the pools: a start that went on would start them again.
        stack.fpm.stopAll();
        for (const PhpVersion version : manager.phpVersionsToServe())
            QTRY_VERIFY_WITH_TIMEOUT(stack.fpm.isStopped(version), 20000);
    }
    if (blocked == u"nginx"_s)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stack.nginx.siteConfigPath(u"blog"_s)), 20000);
    QVERIFY(stack.startStack());

    QCOMPARE(manager.globalState(), ServiceState::error);
    QVERIFY(manager.provisioningError());
    const QString description = *manager.provisioningError();
    QVERIFY(!description.isEmpty());
    QCOMPARE(manager.provisioningStatus(), u"Startup failed: "_s + description);
    QCOMPARE(manager.provisioningProgress(), progress);
    QCOMPARE(manager.service(failedRow)->state, ServiceState::error);
    QCOMPARE(manager.service(failedRow)->message, description);
    for (const QString &name : runningRows)
        QCOMPARE(manager.service(name)->state, ServiceState::running);
    if (runningRows.contains(ServiceManager::mailCatcherName)) {
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, quint16(stack.config().mailSmtpPort));
        QVERIFY(sender.waitForConnected(10000));
        QVERIFY(sender.waitForReadyRead(10000));
        QVERIFY(sender.readAll().startsWith("220"));
        QVERIFY(stack.dumpServer.isListening());
        QVERIFY(stack.webhooks.isListening());
    }
    for (const QString &name : untouchedRows)
        QCOMPARE(manager.service(name)->state, ServiceState::unknown);
    QVERIFY(stack.systemLog().contains(u"Error: "_s + description));
    QCOMPARE(stack.notifier.posted.last(),
             (QPair<QString, QString>(u"Calvora Error"_s, description)));
    QVERIFY(!manager.hasHealthTimer());
    if (blocked == u"dnsmasq"_s) {
        // Nothing the start goes on to was begun beside dnsmasq: no pool, no nginx.
        QVERIFY(!manager.phpVersionsToServe().isEmpty());
        for (const PhpVersion version : manager.phpVersionsToServe()) {
            QVERIFY(!stack.fpm.trackedProcess(version, false));
            QVERIFY(!QFile::exists(stack.fpm.pidFilePath(version, false)));
        }
        QVERIFY(!stack.nginx.readPid());
        QVERIFY(!stack.systemLog().contains(u"Scanning sites..."_s));
    }
    if (blocked == u"nophp"_s) {
        QVERIFY(stack.systemLog().contains(u"Downloading default PHP 8.1..."_s));
        QCOMPARE(description,
                 u"PHP 8.1 is not installed and could not be downloaded, and no other PHP version "
                 "is installed: no site can be served. Install PHP from Settings."_s);
    }
}

void TstServiceStartup::defaultPhpNotInstalledGivesWayToAnInstalledOne_data()
{
    // The settings as a file without the key reads them (8.3), and a version removed since.
    QTest::addColumn<PhpVersion>("stored");
    QTest::newRow("never installed") << PhpVersion(8, 3);
    QTest::newRow("removed since") << PhpVersion(8, 4);
}

void TstServiceStartup::defaultPhpNotInstalledGivesWayToAnInstalledOne()
{
    QFETCH(PhpVersion, stored);
    ServiceStack stack;
    AppConfig config = stack.config();
    config.defaultPhpVersion = stored;
    config.phpVersions = {PhpVersion(8, 2), stored};
    stack.setConfig(config);
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'hi';"));
    ServiceManager &manager = stack.start();
    QCOMPARE(stack.sites->sites().constFirst().phpVersion, stored);
    QVERIFY(stack.startStack());

    // The start says what it did instead of reporting all ready.
    const QString adopted = u"PHP "_s + stored.toString()
        + u" is not installed; PHP 8.2 becomes the default version."_s;
    QCOMPARE(manager.globalState(), ServiceState::running);
    QCOMPARE(manager.provisioningStatus(), u"Calvora is running with warnings."_s);
    QVERIFY2(stack.systemLog().contains(u"⚠️ "_s + adopted),
             qPrintable(stack.systemLog().join(u'\n')));
    QCOMPARE(stack.notifier.posted.last(),
             (QPair<QString, QString>(u"Calvora Active (with warnings)"_s, adopted)));
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->state, ServiceState::running);
    // Kept for the next launch, and the site goes to the pool that runs.
    QCOMPARE(stack.config().defaultPhpVersion, PhpVersion(8, 2));
    const QJsonObject saved
        = QJsonDocument::fromJson(TestFiles::read(stack.app.store().configPath())).object();
    QCOMPARE(saved.value(u"defaultPhpVersion"_s).toString(), u"8.2"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stack.sites->sites().constFirst().phpVersion, PhpVersion(8, 2),
                              20000);
}

void TstServiceStartup::warnings_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("rowName");
    QTest::addColumn<QString>("rowMessagePrefix");
    QTest::addColumn<QString>("bodyPrefix");

    QTest::newRow("mail port taken") << u"mail"_s << ServiceManager::mailCatcherName
                                     << u"Could not bind port"_s << u"Mail Catcher: "_s;
    QTest::newRow("one PHP version broken")
        << u"php"_s << ServiceManager::phpFpmName << u"Failed to start: 8.1"_s << u"8.1"_s;
}

void TstServiceStartup::warnings()
{
    QFETCH(QString, cause);
    QFETCH(QString, rowName);
    QFETCH(QString, rowMessagePrefix);
    QFETCH(QString, bodyPrefix);

    ServiceStack stack;
    QTcpServer mailHolder;
    if (cause == u"mail"_s) {
        QVERIFY(mailHolder.listen(QHostAddress::LocalHost, quint16(stack.config().mailSmtpPort)));
    } else {
        stack.installBrokenPhp(PhpVersion(8, 1));
    }
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());

    QCOMPARE(manager.globalState(), ServiceState::running);
    QCOMPARE(manager.provisioningStatus(), u"Calvora is running with warnings."_s);
    QCOMPARE(manager.service(rowName)->state, ServiceState::error);
    QVERIFY2(manager.service(rowName)->message.value_or(QString()).startsWith(rowMessagePrefix),
             qPrintable(manager.service(rowName)->message.value_or(QString())));
    const auto [title, body] = stack.notifier.posted.last();
    QCOMPARE(title, u"Calvora Active (with warnings)"_s);
    QVERIFY2(body.startsWith(bodyPrefix), qPrintable(body));
    QCOMPARE(stack.systemLog().last(), u"Calvora is running with warnings: "_s + body);
    if (cause == u"php"_s) {
        QCOMPARE(body, u"8.1"_s);
        // Once the health pass finds the pool down, the row's reason keeps the start's error,
        // the one the log holds.
        const std::optional<QString> error = stack.fpm.lastStartError(PhpVersion(8, 1));
        QVERIFY(error && !error->isEmpty());
        const QString logged = u"Error: PHP 8.1: "_s + *error;
        const QStringList log = stack.systemLog();
        QVERIFY(std::any_of(log.cbegin(), log.cend(),
                            [&](const QString &line) { return line.startsWith(logged); }));
        manager.refreshServiceStatus();
        QCOMPARE(manager.service(rowName)->message,
                 std::optional<QString>(u"Not running: 8.1 ("_s + *error + u')'));
    }
}

void TstServiceStartup::withoutMsmtpMailIsAWarning()
{
    // A system with the stack's programs but without msmtp.
    ServiceStack stack(false);
    for (const QString &path :
         {u"/usr/sbin/nginx"_s, u"/etc/nginx/mime.types"_s, u"/usr/sbin/dnsmasq"_s,
          u"/usr/bin/php8.2"_s, u"/usr/sbin/php-fpm8.2"_s}) {
        const QString placed = stack.root.path() + path;
        QVERIFY(QDir().mkpath(QFileInfo(placed).path()));
        QVERIFY(QFile::link(path, placed));
    }
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());

    QCOMPARE(manager.globalState(), ServiceState::running);
    QCOMPARE(manager.provisioningStatus(), u"Calvora is running with warnings."_s);
    const QString warning = u"PHP mail(): msmtp is not installed, so mail sent by PHP is lost; "
                            "install the msmtp package"_s;
    QVERIFY2(stack.systemLog().contains(u"⚠️ "_s + warning),
             qPrintable(stack.systemLog().join(u'\n')));
    const auto [title, body] = stack.notifier.posted.last();
    QCOMPARE(title, u"Calvora Active (with warnings)"_s);
    QCOMPARE(body, warning);
    // The mail catcher itself runs: only PHP's way to it is missing.
    QCOMPARE(manager.service(ServiceManager::mailCatcherName)->state, ServiceState::running);
}

void TstServiceStartup::refusedRoutingIsAWarningOfTheStart()
{
    ServiceStack stack;
    stack.refuseAdministratorPrompt();
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());

    QCOMPARE(manager.globalState(), ServiceState::running);
    QVERIFY(manager.isNetworkRoutingWarning());
    QVERIFY(stack.systemLog().contains(
        u"Initial network routing setup skipped or failed: Authorization cancelled or failed."_s));
    // The sites' addresses do not reach nginx: that is no "all services are running".
    QCOMPARE(manager.provisioningStatus(), u"Calvora is running with warnings."_s);
    QCOMPARE(stack.notifier.posted.last().first, u"Calvora Active (with warnings)"_s);
    QCOMPARE(manager.networkRoutingFailure(), u"Authorization cancelled or failed."_s);
}

void TstServiceStartup::aSiteBehindAMissingRedirectIsNotServed()
{
    // Port 80 reaches nginx's own port only through the redirect; nothing here is installed.
    ServiceStack stack;
    AppConfig config = stack.config();
    config.nginxPort = 80;
    stack.setConfig(config);
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.html"_s, "blog"));
    ServiceManager &manager = stack.start();
    // Looked at when the application starts, whether or not the stack is started.
    manager.lookAtRouting();
    QVERIFY(manager.isNetworkRoutingWarning());
    const auto blog = [&] {
        const QList<Site> &sites = stack.sites->sites();
        const auto found = std::find_if(sites.cbegin(), sites.cend(),
                                        [](const Site &site) { return site.name == u"blog"; });
        return found == sites.cend() ? QString(u"(not listed)"_s) : found->unservedReason;
    };
    QTRY_COMPARE(blog(), ServingRecord::routeMissingReason(80, 8080));
}

void TstServiceStartup::portConflictsAreNotifiedAndTheStartGoesOn()
{
    ServiceStack stack;
    PortConflict valet {80, u"Nginx"_s, u"nginx"_s, 4242, KnownCompetingApp::laravelValet};
    PortConflict other {1025, u"MailCatcher"_s, u"smtpd"_s, 4343, std::nullopt};
    stack.conflicts = {valet, other};
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());

    QCOMPARE(manager.globalState(), ServiceState::running);
    QCOMPARE(stack.notifier.posted.at(0),
             (QPair<QString, QString>(u"Calvora Port Conflict: Laravel Valet"_s, valet.message())));
    QCOMPARE(stack.notifier.posted.at(1),
             (QPair<QString, QString>(u"Calvora Port Conflict: Port 1025"_s, other.message())));
    QVERIFY(stack.systemLog().contains(u"⚠️ "_s + valet.message()));
    QVERIFY(!stack.systemLog().contains(u"No port conflicts found."_s));
}

void TstServiceStartup::aStopDuringTheStartEndsIt()
{
    ServiceStack stack;
    // A prompt the user takes a while to answer, then refuses.
    const QString prompt = stack.root.filePath(u"slow-pkexec"_s);
    QVERIFY(TestFiles::write(prompt, "#!/bin/sh\nsleep 1\nexit 126\n"));
    QFile::setPermissions(prompt, TestFiles::mode0755);
    stack.helper.setElevationCommand(prompt);
    ServiceManager &manager = stack.start();

    manager.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(manager.provisioningStatus(),
                              u"Configuring loopback redirect and dns resolver..."_s, 30000);
    manager.stopAll();
    QVERIFY(!manager.isProvisioning());
    // The refused prompt returns; the stopped start must not go on to dnsmasq.
    QTRY_VERIFY_WITH_TIMEOUT(
        stack.systemLog().contains(u"Startup ended: the services were stopped meanwhile."_s),
        10000);
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    QVERIFY(!stack.dnsmasq.readPid());
    QVERIFY(!stack.systemLog().contains(u"Starting dnsmasq..."_s));
    QVERIFY(!stack.notifier.titles().contains(u"Calvora Active"_s));
    QVERIFY(!manager.hasHealthTimer());

    // The next start runs from the beginning.
    stack.helper.setElevationCommand({});
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
}

// A stop while the pools load PHP ends the start there: nginx is not left running after it.
void TstServiceStartup::aStopWhilePhpLoadsLeavesNoNginxRunning()
{
    ServiceStack stack;
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'hi';"));
    // A PHP that loads only while the test lets it: its master preloads a script that waits until
    // a pipe the test holds open can be read (a minute at most, so that nothing hangs). The byte
    // the test writes stays in the pipe, so the gate stays open until the test reads it back.
    const QString gate = stack.root.filePath(u"php-may-load"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const UniqueFd gateEnd(
        ::open(QFile::encodeName(gate).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(gateEnd.isValid());
    const auto openGate = [&gateEnd] {
        return ::write(gateEnd.get(), "x", 1) == 1;
    };
    const auto closeGate = [&gateEnd] {
        char byte = 0;
        return ::read(gateEnd.get(), &byte, 1) == 1;
    };
    const QString preload = stack.root.filePath(u"slow-preload.php"_s);
    QVERIFY(TestFiles::write(preload,
                             "<?php $gate = fopen('" + QFile::encodeName(gate)
                                 + "', 'r+');\n"
                                   "$read = [$gate]; $write = null; $except = null;\n"
                                   "stream_select($read, $write, $except, 60);\n"));
    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QVERIFY(TestFiles::write(stack.fpm.confdIniDirectory(PhpVersion(8, 2)) + u"/90-slow.ini"_s,
                             "opcache.preload = " + QFile::encodeName(preload)
                                 + "\nopcache.preload_user = " + QByteArray(user->pw_name) + '\n'));
    QVERIFY(openGate());
    ServiceManager &manager = stack.start();
    // The scan of the set-up started the pool; the start below has to start it again, and this
    // time PHP waits.
    stack.fpm.stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(stack.fpm.isStopped(PhpVersion(8, 2)), 20000);
    QVERIFY(closeGate());

    manager.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(manager.provisioningStatus(), u"Starting PHP-FPM..."_s, 30000);
    manager.stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(
        stack.systemLog().contains(u"Startup ended: the services were stopped meanwhile."_s),
        30000);
    QVERIFY(openGate());
    // nginx reads its folder for one caller at a time: once a test gets its turn, the start
    // begun beside the pools is over, and what the stopped start leaves has been dealt with.
    QVERIFY(Waiting::awaited([&stack]() -> QCoro::Task<bool> {
        try {
            auto task = stack.nginx.testConfig();
            co_await std::move(task);
        } catch (...) { }
        co_return true;
    }()));
    QVERIFY(!stack.systemLog().contains(u"Starting nginx..."_s));
    const quint16 web = quint16(NginxManager::httpListenPort(stack.config()));
    QTRY_VERIFY_WITH_TIMEOUT(!PortConflictDetector::isAddressInUse(web), 10000);
    QVERIFY(!stack.nginx.readPid());
    QCOMPARE(manager.globalState(), ServiceState::stopped);
}

void TstServiceStartup::aSiteFoundByTheStartsOwnScanIsServed_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("a short data folder") << 0;
    // The pool's socket in it would not fit the kernel's address: nginx refused every block.
    QTest::newRow("a data folder 120 characters long") << 120;
}

void TstServiceStartup::aSiteFoundByTheStartsOwnScanIsServed()
{
    QFETCH(int, depth);
    QTemporaryDir deep;
    QString path = deep.path();
    while (path.size() < depth)
        path += path.size() % 30 == 0 ? u"/f"_s : u"f"_s;
    QVERIFY(QDir().mkpath(path));
    // The stack's folders are made in the temporary folder.
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(path));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", temporary); });
    ServiceStack stack;
    if (depth > 0)
        QVERIFY(QString(stack.fpm.configStore().fpmDir() + u"/8.2.sock"_s).size() > 107);
    ServiceManager &manager = stack.start();
    // A site the registry has not seen: the start's own scan writes its block, after starting
    // its pool. Before onboarding no scan reloads nginx, so only a block in place before nginx
    // reads its folder is ever served.
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/news/index.php"_s, "<?php echo 'news';"));
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    const quint16 web = quint16(NginxManager::httpListenPort(stack.config()));
    const QString host = u"news."_s + stack.config().tld.text();
    QTRY_COMPARE_WITH_TIMEOUT(Waiting::httpGet(web, host).body, QByteArray("news"), 30000);
}

namespace {

// The php-fpm masters and workers of the stack's pool of `version`, as ps lists them: by the
// pool file their command line names.
QList<pid_t> poolProcesses(ServiceStack &stack, PhpVersion version, bool debugger)
{
    const QString poolFile = stack.fpm.poolConfigPath(version, debugger);
    QList<pid_t> found;
    for (const pid_t pid : ProcessInfo::allProcesses()) {
        if (ProcessInfo::name(pid).contains(u"php-fpm"_s)
            && ProcessInfo::arguments(pid).join(u' ').contains(poolFile))
            found << pid;
    }
    return found;
}

// A site "blog" whose PHP goes to its version's debugger pool, as with Xdebug switched on, in a
// stack whose scans start pools and reload nginx, as after onboarding.
void addDebuggedSite(ServiceStack &stack)
{
    stack.onboardingComplete = true;
    stack.nginx.setPoolRouting({[](const Site &) { return PhpPoolRoute {true, false}; }, {}});
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';"));
}

} // namespace

void TstServiceStartup::aStackNobodyStartedStartsNoDebuggerPool()
{
    if (!requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("php-fpm8.2 is not installed");
    ServiceStack stack;
    addDebuggedSite(stack);
    // A launch that does not start the stack, with no nginx left running: the scan writes the
    // debugged site's block, and nothing starts the pool it names.
    ServiceManager &manager
        = stack.start([](ServiceManager &launched) { launched.lookAtLaunch(false); });
    QCOMPARE(stack.sites->sites().size(), 1);
    QVERIFY(stack.nginx.blockUsesDebuggerPool(u"blog"_s));
    QVERIFY(poolProcesses(stack, PhpVersion(8, 2), true).isEmpty());
    QVERIFY(poolProcesses(stack, PhpVersion(8, 2), false).isEmpty());
    QVERIFY(!stack.sites->sites().constFirst().isServed());
    QCOMPARE(manager.globalState(), ServiceState::stopped);

    // Once the stack is asked for, the site's block brings its pool up.
    QVERIFY(stack.startStack());
    QVERIFY(Waiting::succeeds(stack.nginx.writeSiteConfig(stack.sites->sites().constFirst())));
    QTRY_VERIFY_WITH_TIMEOUT(!poolProcesses(stack, PhpVersion(8, 2), true).isEmpty(), 30000);
}

// The look at what an earlier run left running comes before the first frame: it asks no
// system PHP for its version (a program started and waited for), even when the version the
// settings name is served only by the distribution's unversioned PHP.
void TstServiceStartup::theLaunchLookRunsNoSystemPhp()
{
    ServiceStack stack(false);
    const QString ran = stack.root.path() + u"/php-ran"_s;
    const QString php = stack.root.path() + u"/usr/bin/php"_s;
    QVERIFY(QDir().mkpath(QFileInfo(php).absolutePath()));
    QVERIFY(
        TestFiles::write(php, "#!/bin/sh\necho >>'" + QFile::encodeName(ran) + "'\nprintf 8.3\n"));
    QVERIFY(QFile::setPermissions(php, TestFiles::mode0755));
    AppConfig config = stack.config();
    config.defaultPhpVersion = PhpVersion(8, 3);
    config.phpVersions = {PhpVersion(8, 3)};
    stack.setConfig(config);
    // The program works: asked, it tells its version.
    QCOMPARE(BinaryManager(stack.app.store(), stack.root.path()).unversionedSystemPhpVersion(),
             std::optional(PhpVersion(8, 3)));
    QVERIFY(QFile::remove(ran));

    bool ranBefore = true;
    bool ranByTheLook = true;
    stack.start([&](ServiceManager &launched) {
        ranBefore = QFile::exists(ran);
        launched.lookAtLaunch(false);
        ranByTheLook = QFile::exists(ran) && !ranBefore;
    });
    QVERIFY(!ranBefore);
    QVERIFY(!ranByTheLook);
}

void TstServiceStartup::aStopOfPhpFpmHoldsForTheDebuggerPool()
{
    if (!requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("php-fpm8.2 is not installed");
    ServiceStack stack;
    addDebuggedSite(stack);
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());
    QTRY_VERIFY_WITH_TIMEOUT(!poolProcesses(stack, PhpVersion(8, 2), true).isEmpty(), 30000);

    manager.stopService(ServiceManager::phpFpmName);
    QTRY_VERIFY_WITH_TIMEOUT(poolProcesses(stack, PhpVersion(8, 2), true).isEmpty(), 30000);
    // What used to bring it back: a health pass, and a block written for a debugged site (a new
    // one here).
    manager.refreshServiceStatus();
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/shop/index.php"_s, "<?php echo 'shop';"));
    QVERIFY(Waiting::succeeds(stack.sites->scanAndServe()));
    QVERIFY(stack.nginx.blockUsesDebuggerPool(u"shop"_s));
    QVERIFY(poolProcesses(stack, PhpVersion(8, 2), true).isEmpty());
    QVERIFY(poolProcesses(stack, PhpVersion(8, 2), false).isEmpty());

    // Its own start lets blocks start their pools again.
    manager.startService(ServiceManager::phpFpmName);
    QVERIFY(Waiting::succeeds(stack.sites->scanAndServe()));
    QTRY_VERIFY_WITH_TIMEOUT(!poolProcesses(stack, PhpVersion(8, 2), false).isEmpty(), 30000);
}

void TstServiceStartup::startAllStartsTheDebuggerPoolsTheBlocksName()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    ServiceStack stack;
    addDebuggedSite(stack);
    ServiceManager &manager = stack.start();
    // No health pass comes to bring a pool back.
    manager.setHealthInterval(std::chrono::hours(1));
    QVERIFY(stack.startStack());
    QTRY_VERIFY_WITH_TIMEOUT(!poolProcesses(stack, PhpVersion(8, 2), true).isEmpty(), 30000);
    manager.stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(poolProcesses(stack, PhpVersion(8, 2), true).isEmpty(), 30000);

    // Its blocks unchanged, the site is served once Start All is done.
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    QVERIFY(stack.nginx.blockUsesDebuggerPool(u"blog"_s));
    QVERIFY(!stack.fpm.isDebugStopped(PhpVersion(8, 2)));
    const quint16 web = quint16(NginxManager::httpListenPort(stack.config()));
    const QString host = u"blog."_s + stack.config().tld.text();
    QCOMPARE(Waiting::httpGet(web, host).body, QByteArray("blog"));
}

void TstServiceStartup::aStartNginxRefusedGoesOnOnceMended()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    ServiceStack stack;
    stack.onboardingComplete = true;
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, "<?php echo 'blog';"));
    // A file of the user's own, included from nginx's extra folder but lying outside it.
    const QString outside = stack.root.filePath(u"outside/extra.conf"_s);
    QVERIFY(TestFiles::write(outside, "bogus_directive on;\n"));
    QVERIFY(TestFiles::write(stack.app.store().nginxConfigDir() + u"/dozu.conf.d/zz.conf"_s,
                             "include \"" + outside.toUtf8() + "\";\n"));
    ServiceManager &manager = stack.start();
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::error);
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::error);
    const auto blog = [&stack]() -> Site {
        const QList<Site> sites = stack.sites->sites();
        return sites.isEmpty() ? Site() : sites.constFirst();
    };
    // nginx's own words, not only that it does not run.
    QTRY_VERIFY2(blog().unservedReason.startsWith(
                     u"not served: nginx is not running: it refused its configuration: "_s)
                     && blog().unservedReason.contains(u"bogus_directive"_s),
                 qPrintable(blog().unservedReason));

    // Mended where it lies: the start goes on by itself, without Start All.
    QVERIFY(TestFiles::write(outside, "# nothing here\n"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.globalState(), ServiceState::running, 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(blog().isServed(), qPrintable(blog().unservedReason), 30000);
    const quint16 web = quint16(NginxManager::httpListenPort(stack.config()));
    const QString host = u"blog."_s + stack.config().tld.text();
    QTRY_COMPARE_WITH_TIMEOUT(Waiting::httpGet(web, host).body, QByteArray("blog"), 30000);
}

QTEST_GUILESS_MAIN(TstServiceStartup)
#include "tst_servicestartup.moc"
