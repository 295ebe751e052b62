// SPDX-License-Identifier: GPL-3.0-or-later
#include "portholder.h"
#include "testenvironment.h"
#include "timewait.h"

#include "capture/webhooks/webhookreceiver.h"
#include "core/appconfig.h"
#include "core/configstore.h"
#include "core/uniquefd.h"
#include "platform/processinfo.h"
#include "webstack/portconflictdetector.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

// Exercises the port conflict detector from its plain decisions up to real sockets. Table tests
// cover how a process name is matched to a tool, how the message is worded, which ports are looked
// at and how a pid list is read. The later tests hold live ports, in a separate python3 program
// when the holder must be a stranger and in this process when it must count as the stack's own,
// then run the check with different sets of own pids. The webhook receiver is one shared object,
// so the test that moves its port puts it back at the end.
Q_DECLARE_METATYPE(KnownCompetingApp)

namespace {

// Claimed among the test programs, so that none running beside this one takes it meanwhile.
int freeTcpPort()
{
    return TestPorts::freePort();
}

// Picks the entry for one port out of a whole report, so that a test judges its own port and is
// not disturbed by rows such as 3306 that the machine may really hold. An empty result means the
// port was not reported, which the negated checks rely on.
std::optional<PortConflict> conflictOn(const QList<PortConflict> &conflicts, int port)
{
    for (const PortConflict &conflict : conflicts) {
        if (conflict.port == port)
            return conflict;
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs these private slots in the order they are declared and fills a slot's rows from the
// slot of the same name ending in _data. Renaming one of such a pair alone would leave the test
// without its rows.
class TstPortConflictDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classification_data();
    void classification();
    void rawValuesRoundTrip();
    void messages_data();
    void messages();
    void portsChecked_data();
    void portsChecked();
    void firstListedPidWins_data();
    void firstListedPidWins();

    void freePortIsNoConflict();
    void portInTimeWaitIsFree();
    void datagramHolderIsSeenEvenWhenItSharesTheAddress();
    void heldPortNamesItsHolder();
    void ownHoldersAreNotStartUpConflicts();
    void ownPidsAreSoughtOnceAndOnlyForATakenPort();
    void sharedCheckReadsTheWebhookPort();

};

// Holds the port with another program, or ends the test function with the reason it could not
// (skips it where the program is missing and the test command does not require it).
#define HOLD_PORT(holder, ...)                                                                     \
    do {                                                                                           \
        if (!PortHolder::isInstalled())                                                            \
            QSKIP("python3 is not installed");                                                     \
        const QString why = (holder).start(__VA_ARGS__);                                           \
        if (!why.isEmpty())                                                                        \
            QFAIL(qPrintable(why));                                                                \
    } while (false)

// The rows fix three matching rules: case does not matter ("Apache2" counts as XAMPP), a longer
// name still matches ("valet-dns" is Valet), and the order of the tests counts where a name fits
// two tools.
void TstPortConflictDetector::classification_data()
{
    QTest::addColumn<QString>("processName");
    QTest::addColumn<KnownCompetingApp>("expected");
    // The enumerator is wrapped in the class because a row takes its value's type from the
    // argument, and that type must equal the one given to addColumn.
    QTest::newRow("nginx") << u"nginx"_s << KnownCompetingApp(KnownCompetingApp::homebrew);
    QTest::newRow("mysqld") << u"mysqld"_s << KnownCompetingApp(KnownCompetingApp::homebrew);
    QTest::newRow("redis-server") << u"redis-server"_s
                                  << KnownCompetingApp(KnownCompetingApp::homebrew);
    QTest::newRow("com.docker.backend")
        << u"com.docker.backend"_s << KnownCompetingApp(KnownCompetingApp::docker);
    QTest::newRow("vpnkit-bridge")
        << u"vpnkit-bridge"_s << KnownCompetingApp(KnownCompetingApp::docker);
    QTest::newRow("docker-proxy") << u"docker-proxy"_s
                                  << KnownCompetingApp(KnownCompetingApp::docker);
    // Unlike Apache2, a bare httpd is attributed to no tool.
    QTest::newRow("httpd") << u"httpd"_s << KnownCompetingApp(KnownCompetingApp::unknown);
    QTest::newRow("Apache2 any case")
        << u"Apache2"_s << KnownCompetingApp(KnownCompetingApp::xampp);
    QTest::newRow("xampp") << u"XAMPP-control"_s << KnownCompetingApp(KnownCompetingApp::xampp);
    QTest::newRow("mamp") << u"MAMP PRO"_s << KnownCompetingApp(KnownCompetingApp::mamp);
    QTest::newRow("valet") << u"valet-dns"_s << KnownCompetingApp(KnownCompetingApp::laravelValet);
    // This name contains both dozu and nginx. Were nginx tried first, the stack's own program
    // would be shown as a system service.
    QTest::newRow("dozu before nginx")
        << u"dozu-nginx"_s << KnownCompetingApp(KnownCompetingApp::laravelDozu);
    QTest::newRow("empty") << QString() << KnownCompetingApp(KnownCompetingApp::unknown);
}

void TstPortConflictDetector::classification()
{
    QFETCH(QString, processName);
    QFETCH(KnownCompetingApp, expected);
    QCOMPARE(KnownCompetingApp::classify(processName), expected);
}

// Holds the display names and their order steady in both directions: case to text and text back to
// case. The texts appear in the user's message, as "System Services" does for homebrew.
void TstPortConflictDetector::rawValuesRoundTrip()
{
    const QStringList names {
        u"Laravel Dozu"_s,   u"Laravel Valet"_s,      u"XAMPP"_s, u"MAMP"_s, u"System Services"_s,
        u"Docker Desktop"_s, u"Another Application"_s};
    const QList<KnownCompetingApp> cases = KnownCompetingApp::allCases();
    // Compared before the loop, so that cases and names can be indexed together without running
    // past the shorter list.
    QCOMPARE(cases.size(), names.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        QCOMPARE(cases.at(i).rawValue(), names.at(i));
        QCOMPARE(KnownCompetingApp::fromRawValue(names.at(i)), cases.at(i));
    }
    // The lookup is exact, unlike classify(): the lower-case "xampp" is refused although the
    // case's text is "XAMPP". Nor does the enumerator name help, as homebrew is known here as
    // "System Services".
    QVERIFY(!KnownCompetingApp::fromRawValue(u"xampp"_s));
    QVERIFY(!KnownCompetingApp::fromRawValue(u"Homebrew Services"_s));
    QVERIFY(!KnownCompetingApp::fromRawValue(QString()));
}

// An app that is set to unknown and an app that is absent are two different things: the first
// still gives the "Please stop Another Application" wording, the second gives the short sentence
// that names only the process.
void TstPortConflictDetector::messages_data()
{
    QTest::addColumn<std::optional<KnownCompetingApp>>("app");
    QTest::addColumn<QString>("message");
    QTest::newRow("competing tool")
        << std::optional<KnownCompetingApp>(KnownCompetingApp::homebrew)
        << u"Port 8080 (Nginx / Web) is currently being used by System Services (Process: nginx, "
           "PID: 4242). Please stop System Services to allow Calvora to run."_s;
    QTest::newRow("another application")
        << std::optional<KnownCompetingApp>(KnownCompetingApp::unknown)
        << u"Port 8080 (Nginx / Web) is currently being used by Another Application (Process: "
           "nginx, PID: 4242). Please stop Another Application to allow Calvora to run."_s;
    QTest::newRow("no tool") << std::optional<KnownCompetingApp>()
                             << u"Port 8080 (Nginx / Web) is occupied by process 'nginx' (PID: "
                                "4242)."_s;
}

void TstPortConflictDetector::messages()
{
    QFETCH(std::optional<KnownCompetingApp>, app);
    QFETCH(QString, message);
    // The fields are filled by position: port, service, process name, pid, competing app.
    const PortConflict conflict {8080, u"Nginx / Web"_s, u"nginx"_s, 4242, app};
    QCOMPARE(conflict.message(), message);
    // The id is made of port and process name without the pid 4242, so a holder that restarts
    // under a new pid keeps the same id.
    QCOMPARE(conflict.id(), u"8080-nginx"_s);
}

// Each expected list follows the row order that portsChecked() compares against the service names:
// web, HTTPS, DNS, MySQL, PostgreSQL, Redis, SMTP, dump server, webhook.
void TstPortConflictDetector::portsChecked_data()
{
    QTest::addColumn<qint64>("web");
    QTest::addColumn<qint64>("https");
    QTest::addColumn<qint64>("mail");
    QTest::addColumn<QList<int>>("ports");
    // The defaults 80 and 443 are looked for at 8080 and 8443, and the mail port 1025 goes with
    // 9912 for the dump server.
    QTest::newRow("defaults") << qint64(80) << qint64(443) << qint64(1025)
                              << QList<int> {8080, 8443, 53535, 3306, 5432, 6379, 1025, 9912, 9920};
    // With another mail port the dump server is expected on the next number, so 2525 gives 2526 in
    // place of 9912.
    QTest::newRow("mail 2525") << qint64(80) << qint64(443) << qint64(2525)
                               << QList<int> {8080, 8443, 53535, 3306, 5432,
                                              6379, 2525, 2526,  9920};
    // A value right beside the default: 1026 gives 1027, so in these rows 9912 belongs to the
    // exact mail port 1025.
    QTest::newRow("mail 1026 keeps 9912")
        << qint64(80) << qint64(443) << qint64(1026)
        << QList<int> {8080, 8443, 53535, 3306, 5432, 6379, 1026, 1027, 9920};
    // Where nginx really listens: a low port plus 8000, a high one as it is.
    QTest::newRow("low ports") << qint64(81) << qint64(444) << qint64(1025)
                               << QList<int> {8081, 8444, 53535, 3306, 5432,
                                              6379, 1025, 9912,  9920};
    // The boundary of the shift: 1024 is the lowest port left as it is, where 1023 would still
    // move to 9023.
    QTest::newRow("1024 as it is")
        << qint64(1024) << qint64(8443) << qint64(1025)
        << QList<int> {1024, 8443, 53535, 3306, 5432, 6379, 1025, 9912, 9920};
}

void TstPortConflictDetector::portsChecked()
{
    QFETCH(qint64, web);
    QFETCH(qint64, https);
    QFETCH(qint64, mail);
    QFETCH(QList<int>, ports);
    AppConfig config;
    config.nginxPort = web;
    config.nginxSslPort = https;
    config.mailSmtpPort = mail;
    // The webhook port is passed in separately because it is not read from the configuration; here
    // it is the 9920 that ends each expected list.
    const auto pairs = PortConflictDetector::portsToCheck(config, 9920);
    QList<int> checked;
    QStringList services;
    // Ports and services are split into two lists so that a wrong number and a wrong label or
    // order fail in separate comparisons.
    for (const auto &[port, service] : pairs) {
        checked << port;
        services << service;
    }
    QCOMPARE(checked, ports);
    QCOMPARE(services,
             (QStringList {u"Nginx / Web"_s, u"HTTPS Web"_s, u"Dnsmasq DNS"_s, u"MySQL"_s,
                           u"PostgreSQL"_s, u"Redis"_s, u"MailCatcher SMTP"_s,
                           u"DumpServer Debugger"_s, u"Webhook Receiver"_s}));
}

// The text is what a pid listing prints, one number a line. The first line alone decides: blanks
// around it and a plus sign are accepted, anything else gives no pid.
void TstPortConflictDetector::firstListedPidWins_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<qint32>>("pid");
    QTest::newRow("several") << u"123\n456\n"_s << std::optional<qint32>(123);
    QTest::newRow("blanks") << u"  77  \n"_s << std::optional<qint32>(77);
    QTest::newRow("plus") << u"+5"_s << std::optional<qint32>(5);
    QTest::newRow("empty") << QString() << std::optional<qint32>();
    // The 12 on the second line must not be picked up, since the first line is no number.
    QTest::newRow("text") << u"lsof: WARNING\n12"_s << std::optional<qint32>();
    // 99999999999 is beyond the 2147483647 that a qint32 holds. It must give nothing, as a cut-off
    // number could name an unrelated process.
    QTest::newRow("overflow") << u"99999999999"_s << std::optional<qint32>();
}

void TstPortConflictDetector::firstListedPidWins()
{
    QFETCH(QString, output);
    QFETCH(std::optional<qint32>, pid);
    QCOMPARE(PortConflictDetector::parseFirstPid(output), pid);
}

void TstPortConflictDetector::freePortIsNoConflict()
{
    const int port = freeTcpPort();
    QVERIFY(port > 0);
    QVERIFY(!PortConflictDetector::check(port, u"Nginx / Web"_s));
    // Numbers that are no port give no conflict. Without a range check 65536 would become 0 when
    // narrowed to the 16 bits of a port.
    QVERIFY(!PortConflictDetector::check(-1, u"Nginx / Web"_s));
    QVERIFY(!PortConflictDetector::check(65536, u"Nginx / Web"_s));
}

// A connection closed a moment ago leaves its port in TIME_WAIT with no process holding it.
// Reporting that as a conflict would block a restart for no reason.
void TstPortConflictDetector::portInTimeWaitIsFree()
{
    const int port = freeTcpPort();
    QVERIFY(port > 0);
    QVERIFY(leaveTimeWait(quint16(port)));
    // The closing handshake finishes in the kernel after the call returns, so the state is polled
    // for instead of being read once.
    QTRY_VERIFY(isInTimeWait(quint16(port)));
    // nginx binds there at once, so the probe says free, and asks no program who holds it.
    QVERIFY(!PortConflictDetector::isAddressInUse(port));
    QVERIFY(!PortConflictDetector::check(port, u"Nginx / Web"_s));
}

void TstPortConflictDetector::datagramHolderIsSeenEvenWhenItSharesTheAddress()
{
    // The stream port of the same number is held here, bound as a probe binds it and not
    // listening, so that the system gives it to no connection of another test meanwhile: such a
    // connection would hold it for real. Another program may hold the datagram port of a number
    // the system hands out: then the next one is tried.
    UniqueFd stream;
    QUdpSocket holder;
    int port = 0;
    for (int attempt = 0; attempt < 20 && holder.state() != QAbstractSocket::BoundState;
         ++attempt) {
        stream.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        // Linux lets two stream sockets share an address when both set this option and neither
        // listens. That is why this socket reserves the number without making the port look taken
        // to the stream check further down.
        QVERIFY(::setsockopt(stream.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0);
        sockaddr_in address {};
        // The port stays 0 from the empty initialiser, so bind() makes the system choose one, and
        // getsockname() below tells which.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(stream.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address)
                == 0);
        QVERIFY(::getsockname(stream.get(), reinterpret_cast<sockaddr *>(&address), &length) == 0);
        // The kernel hands the port back in network byte order.
        port = ntohs(address.sin_port);
        // As dnsmasq binds: with SO_REUSEADDR, which a probe that set it as well would pass.
        holder.bind(QHostAddress::LocalHost, quint16(port), QUdpSocket::ShareAddress);
    }
    // Fails here, with the real state, if none of the 20 attempts found a number whose datagram
    // port was free too.
    QCOMPARE(holder.state(), QAbstractSocket::BoundState);
    QVERIFY(PortConflictDetector::isDatagramAddressInUse(port));
    // A UDP holder is no TCP listener.
    QVERIFY(!PortConflictDetector::isAddressInUse(port));
    // Closing the holder must turn the answer round, which shows that the first result came from
    // this socket and not from something else on the port.
    holder.close();
    QVERIFY(!PortConflictDetector::isDatagramAddressInUse(port));
    QVERIFY(!PortConflictDetector::isDatagramAddressInUse(65536));
}

// Follows one held port through the whole report: pid, process name, tool and message must all
// describe the same python3 program.
void TstPortConflictDetector::heldPortNamesItsHolder()
{
    const int port = freeTcpPort();
    PortHolder listener;
    HOLD_PORT(listener, quint16(port));

    const std::optional<PortConflict> conflict
        = PortConflictDetector::checkPort(port, u"MailCatcher SMTP"_s);
    // Ends the test before the optional is dereferenced below.
    QVERIFY(conflict);
    QCOMPARE(conflict->pid, listener.pid());
    const QString name = ProcessInfo::name(pid_t(listener.pid()));
    // The interpreter's process name may carry a version, so only its beginning is fixed and the
    // name read here is used for the comparisons that follow.
    QVERIFY(name.startsWith(u"python"_s));
    QCOMPARE(conflict->processName, name);
    QCOMPARE(conflict->competingApp, KnownCompetingApp(KnownCompetingApp::unknown));
    QCOMPARE(
        conflict->message(),
        u"Port "_s + QString::number(port)
            + u" (MailCatcher SMTP) is currently being used by Another Application (Process: "_s
            + name + u", PID: "_s + QString::number(listener.pid())
            + u"). Please stop Another Application to allow Calvora to run."_s);
    // Without lsof the same holder is found through /proc.
    QCOMPARE(PortConflictDetector::listeningPidFromProc(port), qint32(listener.pid()));
}

// Runs one holder through the check with different sets of own pids. Whether it is a conflict
// depends on that set alone, as port and process stay the same.
void TstPortConflictDetector::ownHoldersAreNotStartUpConflicts()
{
    const int port = freeTcpPort();
    PortHolder listener;
    HOLD_PORT(listener, quint16(port));
    AppConfig config;
    // Works as the web port without any shift because a number from 1024 up is checked as it is.
    config.nginxPort = port;
    const int webhookPort = freeTcpPort();

    // Somebody else's process on the web port is reported under the web row.
    const std::optional<PortConflict> foreign
        = conflictOn(PortConflictDetector::checkAll(config, webhookPort, {}), port);
    QVERIFY(foreign);
    QCOMPARE(foreign->serviceName, u"Nginx / Web"_s);
    QCOMPARE(foreign->pid, listener.pid());

    // The same process named by one of the stack's pid files is the stack itself, when it is
    // the stack's program on the stack's configuration (here the holder's program, and a piece
    // of its command line for the configuration file). Named by the file but another program's,
    // it is a stranger that took the number.
    TempAppSupport support;
    const QString pidFile = support.path(u"nginx.pid"_s);
    // The trailing newline is written on purpose, as pid files usually end with one and the reader
    // has to cope with it.
    QVERIFY(TestFiles::write(pidFile, QByteArray::number(listener.pid()) + '\n'));
    const OwnProcesses::Identity holder {u"/usr/bin/python3"_s, u"s.bind("_s, QString()};
    const OwnProcesses::Identity nginx {u"/usr/sbin/nginx"_s, u"s.bind("_s, QString()};
    // With the nginx identity the listed pid is turned down, since the process runs python3. This
    // process's own pid is in the result regardless.
    QCOMPARE(PortConflictDetector::ownProcessIds({{pidFile, nginx}}),
             QSet<qint64> {QCoreApplication::applicationPid()});
    const QSet<qint64> own
        = PortConflictDetector::ownProcessIds({{pidFile, holder}, {support.path(u"none"_s), holder}});
    // The second entry names a file that does not exist. It adds nothing and does not spoil the
    // pid found through the first.
    QCOMPARE(own, (QSet<qint64> {listener.pid(), QCoreApplication::applicationPid()}));
    QVERIFY(!conflictOn(PortConflictDetector::checkAll(config, webhookPort, own), port));

    // So is a child of one of them (nginx workers share their master's socket).
    QVERIFY(!conflictOn(
        PortConflictDetector::checkAll(config, webhookPort, {QCoreApplication::applicationPid()}),
        port));

    // And this process itself, e.g. its webhook listener.
    QTcpServer ownListener;
    QVERIFY(ownListener.listen(QHostAddress::LocalHost, 0));
    const int ownPort = ownListener.serverPort();
    const std::optional<PortConflict> direct = PortConflictDetector::check(ownPort, u"Webhook"_s);
    // The single-port check knows no own pids, so it reports even this process; leaving out own
    // holders is the work of checkAll().
    QVERIFY(direct);
    QCOMPARE(direct->pid, QCoreApplication::applicationPid());
    // The listener's port is given as the webhook port, which puts it among the checked rows. The
    // next line repeats the call with no own pids, and the same listener is then a conflict.
    QVERIFY(!conflictOn(PortConflictDetector::checkAll(config, ownPort, own), ownPort));
    QVERIFY(conflictOn(PortConflictDetector::checkAll(config, ownPort, {}), ownPort));
}

// Counts how often the detector asks for the stack's own pids: not at all while every port is
// free, and once however many are taken.
void TstPortConflictDetector::ownPidsAreSoughtOnceAndOnlyForATakenPort()
{
    AppConfig config;
    config.nginxPort = freeTcpPort();
    config.mailSmtpPort = freeTcpPort();
    const int webhookPort = freeTcpPort();
    int asked = 0;
    QSet<qint64> own;
    // Both variables are captured by reference, so that changing own or resetting asked between
    // the calls reaches the same finder.
    const auto findOwn = [&asked, &own] {
        ++asked;
        return own;
    };
    // The database and DNS rows have fixed ports, which this machine may hold.
    const QList<std::pair<int, QString>> rows
        = PortConflictDetector::portsToCheck(config, webhookPort);
    const bool allFree = std::none_of(rows.cbegin(), rows.cend(), [](const auto &row) {
        return PortConflictDetector::isAddressInUse(row.first);
    });
    const QList<PortConflict> none
        = PortConflictDetector::checkAllFindingOwn(config, webhookPort, findOwn);
    // Zero requests can be expected only if no checked port is held. On a machine with a database
    // on 3306, for example, this part is passed over.
    if (allFree) {
        QVERIFY(none.isEmpty());
        QCOMPARE(asked, 0);
    }

    // Two ports taken by somebody else: both reported, the own pids sought once.
    PortHolder web;
    PortHolder webhook;
    HOLD_PORT(web, quint16(config.nginxPort));
    HOLD_PORT(webhook, quint16(webhookPort));
    // Starts from zero again, because the first run may already have asked on account of a fixed
    // port held by the machine.
    asked = 0;
    const QList<PortConflict> foreign
        = PortConflictDetector::checkAllFindingOwn(config, webhookPort, findOwn);
    QCOMPARE(asked, 1);
    QVERIFY(conflictOn(foreign, config.nginxPort));
    QCOMPARE(conflictOn(foreign, config.nginxPort)->pid, web.pid());
    QVERIFY(conflictOn(foreign, webhookPort));
    QCOMPARE(conflictOn(foreign, webhookPort)->serviceName, u"Webhook Receiver"_s);

    // What the finder names as the stack's own is no conflict; the rest still is.
    own = {web.pid()};
    asked = 0;
    const QList<PortConflict> rest
        = PortConflictDetector::checkAllFindingOwn(config, webhookPort, findOwn);
    QCOMPARE(asked, 1);
    QVERIFY(!conflictOn(rest, config.nginxPort));
    QVERIFY(conflictOn(rest, webhookPort));
}

void TstPortConflictDetector::sharedCheckReadsTheWebhookPort()
{
    WebhookReceiver &receiver = WebhookReceiver::shared();
    // The receiver is shared by the whole process, so this holds only while no earlier test has
    // left it on another port.
    QCOMPARE(receiver.port(), 9920);
    QSignalSpy changed(&receiver, &WebhookReceiver::portChanged);
    // A refused number leaves both the port and the signal count untouched; valid ones run from 1
    // to 65535.
    QVERIFY(!receiver.setPort(0));
    QVERIFY(!receiver.setPort(65536));
    QCOMPARE(receiver.port(), 9920);
    // Setting the value it already has succeeds but announces no change.
    QVERIFY(receiver.setPort(9920));
    QCOMPARE(changed.count(), 0);

    // Held by somebody else, the webhook port is the ninth row of the shared check.
    const int port = freeTcpPort();
    PortHolder listener;
    HOLD_PORT(listener, quint16(port), true);
    QVERIFY(receiver.setPort(port));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(receiver.port(), port);
    const std::optional<PortConflict> conflict
        = conflictOn(PortConflictDetector::checkAll(receiver.port()), port);
    QVERIFY(conflict);
    QCOMPARE(conflict->serviceName, u"Webhook Receiver"_s);
    QCOMPARE(conflict->pid, listener.pid());
    // Puts the default back for whatever uses the shared receiver next.
    QVERIFY(receiver.setPort(9920));
}

// Creates a QCoreApplication and no graphical one, so the program runs without a display.
QTEST_GUILESS_MAIN(TstPortConflictDetector)
#include "tst_portconflictdetector.moc"
