// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road of a request on the real stack: the start-up brings up dnsmasq, PHP-FPM 8.2,
// nginx and the catchers on high ports; a site answers through nginx and PHP, its name through
// dnsmasq, its mail() reaches the mail store, its request lands in the access log; a killed
// nginx comes back on its own; a new mail port moves the catcher; the stop frees every port.
#include "capture/inspector/accesslogparser.h"
#include "services/servicestack.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

struct Output
{
    int exitCode = -1;
    QString text;
};

Output run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

QString fetch(qint64 port, const QString &host, const QString &path)
{
    const Output output = run(u"curl"_s,
                              {u"-s"_s, u"--max-time"_s, u"10"_s, u"-H"_s, u"Host: "_s + host,
                               u"http://127.0.0.1:%1%2"_s.arg(port).arg(path)});
    return output.exitCode == 0 ? output.text : QString();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Nobody listens there any more (connections lingering in TIME_WAIT do not count).
bool tcpFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

bool udpFree(quint16 port)
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, port);
}

} // namespace

class TstLocalStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void servesASiteFromStartToStop();
};

void TstLocalStack::initTestCase()
{
    for (const QString &program : {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s,
                                   u"/usr/sbin/dnsmasq"_s, u"/usr/bin/msmtp"_s}) {
        if (!QFile::exists(program))
            QFAIL(qPrintable(program + u" is not installed"_s));
    }
    if (QStandardPaths::findExecutable(u"curl"_s).isEmpty()
        || QStandardPaths::findExecutable(u"dig"_s).isEmpty())
        QFAIL("curl and dig are needed");
}

void TstLocalStack::servesASiteFromStartToStop()
{
    ServiceStack stack;
    stack.realPortCheck = true;
    stack.onboardingComplete = true;
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s,
                             "<?php echo 'Hello from ' . $_SERVER['HTTP_HOST'] . ' PHP '"
                             " . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;"));
    QVERIFY(TestFiles::write(stack.sitesDir() + u"/blog/mail.php"_s,
                             "<?php $ok = mail('jane@example.test', $_GET['subject'] ?? 'Hi',"
                             " 'Hello Jane', ['From' => 'blog@blog.test'],"
                             " isset($_GET['r']) ? '-r blog@blog.test' : '');"
                             " echo $ok ? 'sent' : 'failed';"));
    ServiceManager &manager = stack.start();
    manager.setHealthInterval(std::chrono::milliseconds(300));
    QVERIFY(stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    QVERIFY2(manager.provisioningStatus() == u"Calvora is ready — all services are running."_s,
             qPrintable(stack.systemLog().join(u'\n')));

    const AppConfig config = stack.config();
    const qint64 httpPort = NginxManager::httpListenPort(config);

    // The page, through nginx and PHP-FPM.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(httpPort, u"blog.test"_s, u"/"_s),
                              u"Hello from blog.test PHP 8.2"_s, 30000);

    // The name, through dnsmasq.
    const Output dig = run(u"dig"_s,
                           {u"@127.0.0.1"_s, u"-p"_s, QString::number(stack.dnsmasq.port()),
                            u"blog.test"_s, u"+short"_s, u"+time=2"_s, u"+tries=2"_s});
    QCOMPARE(dig.exitCode, 0);
    QCOMPARE(dig.text.trimmed(), u"127.0.0.1"_s);

    // mail(), through the shim and the catcher into the store.
    QCOMPARE(fetch(httpPort, u"blog.test"_s, u"/mail.php?subject=First"_s), u"sent"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stack.mailStore.emails().size(), 1, 15000);
    QCOMPARE(stack.mailStore.emails().first().subject, u"First"_s);

    // The access log line of that request, read back as a request record.
    const QString accessLog = stack.app.store().logDir() + u"/nginx-access.log"_s;
    std::optional<HttpRequest> request;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList lines
                = QString::fromUtf8(TestFiles::read(accessLog)).split(u'\n', Qt::SkipEmptyParts);
            for (const QString &line : lines) {
                if (line.contains(u"/mail.php"_s))
                    request = AccessLogParser::parseLine(line);
            }
            return request.has_value();
        }(),
        10000);
    QCOMPARE(request->method, u"GET"_s);
    QCOMPARE(request->path, u"/mail.php?subject=First"_s);
    QCOMPARE(request->host, u"blog.test"_s);
    QCOMPARE(request->siteName, u"blog"_s);
    QCOMPARE(request->statusCode, 200);

    // nginx killed from outside comes back after the first back-off step.
    const std::optional<qint32> nginxPid = stack.nginx.readPid();
    QVERIFY(nginxPid);
    QCOMPARE(::kill(*nginxPid, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        stack.manager->serviceLog(ServiceManager::nginxName).contains(u"Nginx became stopped"_s),
        10000);
    QVERIFY(manager.serviceLog(ServiceManager::nginxName)
                .contains(u"Retrying Nginx in 2s (attempt 1/5)"_s));
    QTRY_VERIFY_WITH_TIMEOUT(
        manager.serviceLog(ServiceManager::nginxName).contains(u"Automatic retry Nginx"_s), 15000);
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::running);
    QVERIFY(stack.nginx.readPid() != nginxPid);
    QTRY_COMPARE_WITH_TIMEOUT(fetch(httpPort, u"blog.test"_s, u"/"_s),
                              u"Hello from blog.test PHP 8.2"_s, 15000);

    // A new mail port moves the catcher and the shim.
    const quint16 oldMailPort = quint16(config.mailSmtpPort);
    AppConfig moved = config;
    moved.mailSmtpPort = freeLoopbackPort(true);
    QVERIFY(moved.mailSmtpPort != 0);
    const ApplyOutcome outcome = applyAndWait(manager, moved);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(accepts(quint16(moved.mailSmtpPort)));
    QVERIFY(!accepts(oldMailPort));
    QVERIFY(accepts(quint16(moved.mailSmtpPort + 1))); // the dump server follows
    QVERIFY(QString::fromUtf8(TestFiles::read(stack.binary.sendmailShimPath()))
                .contains(u"--port=%1"_s.arg(moved.mailSmtpPort)));
    QCOMPARE(manager.service(ServiceManager::mailCatcherName)->port, moved.mailSmtpPort);
    // With sendmail's older flag for the envelope sender, after the pool's own.
    QCOMPARE(fetch(httpPort, u"blog.test"_s, u"/mail.php?subject=Second&r"_s), u"sent"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stack.mailStore.emails().size(), 2, 15000);

    // The stop frees every port.
    const quint16 dnsPort = stack.dnsmasq.port();
    const quint16 webhookPort = quint16(stack.webhooks.port());
    manager.stopAll();
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    QTRY_VERIFY_WITH_TIMEOUT(tcpFree(quint16(httpPort)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(udpFree(dnsPort) && tcpFree(dnsPort), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(tcpFree(quint16(moved.mailSmtpPort)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(tcpFree(quint16(moved.mailSmtpPort + 1)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(tcpFree(webhookPort), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(stack.fpm.socketPath(PhpVersion(8, 2), false)), 15000);
}

QTEST_GUILESS_MAIN(TstLocalStack)
#include "tst_localstack.moc"
