// SPDX-License-Identifier: GPL-3.0-or-later
// Request replay and webhook replay to sites on a real nginx, whose names no resolver answers
// here, on web ports below 1024 without the redirect that maps them to nginx's listen ports: both
// replays must go straight to nginx on the loopback and still carry the site's name.
#include "sites/sitesfixture.h"

#include "capture/inspector/requestinspector.h"
#include "capture/webhooks/webhookreceiver.h"

#include "emptyresolver.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// What the site answers: the request as PHP received it.
const QByteArray echoPage = "<?php echo $_SERVER['REQUEST_METHOD'], ' ', $_SERVER['HTTP_HOST'], "
                            "' ', $_SERVER['REQUEST_URI'], ' ', file_get_contents('php://input');";

// A port below 1024 whose listen port (8000 above it) is free: the site's address names the
// low port, which nothing on this machine redirects.
qint64 lowPortWithFreeListenPort(qint64 other = 0)
{
    // Port 100 is tried first, by binding 8100 on the loopback. The probe is destroyed at the end
    // of each round, which closes the socket and leaves the listen port free for nginx. When no
    // port fits the result is 0, which initTestCase rejects.
    for (qint64 port = 100; port < 1024; ++port) {
        const auto listen = quint16(port + 8000);
        QTcpServer probe;
        // nginx is not running yet when the second port is picked, so a bind alone could offer the
        // first port again; `other` rules it out. The claim comes last, so that a port which could
        // not be bound is not claimed.
        if (port != other && probe.listen(QHostAddress::LocalHost, listen)
            && TestPorts::claim(listen))
            return port;
    }
    return 0;
}

} // namespace

// All tests share one running fixture built in initTestCase: blog stays on plain HTTP and shop is
// secured there. Each test makes its own inspector or receiver on the fixture's store, replays
// through it and reads what the PHP page echoed back.
class TstReplayStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void requestReplayReachesTheSite();
    void inspectorShowsWhereEachRequestWasMade();
    void webhookReplayReachesPlainAndSecuredSites();

private:
    QString served(const QString &name);
    // The lookup is dereferenced unchecked, so the name must be blog or shop. The site is fetched
    // anew on each call, so a caller sees isSecured as it stands after toggleSecure.
    Site site(const QString &name) const { return *m_f->site(name); }

    std::unique_ptr<SitesFixture> m_f;
};

void TstReplayStack::initTestCase()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s)
        || !requireProgram(u"/usr/bin/curl"_s))
        QSKIP("nginx, php-fpm8.2 or curl is not installed");
    // If the name did resolve, a replay could reach nginx by an ordinary lookup and the tests
    // would prove nothing.
    if (EmptyResolver::isActive())
        QVERIFY(QHostInfo::fromName(u"blog.test"_s).addresses().isEmpty());
    m_f = std::make_unique<SitesFixture>();
    SitesFixture &f = *m_f;
    f.installPhp(PhpVersion(8, 2), true);
    AppConfig config = f.config();
    // With 100 and 101 free, addresses would name http port 100 and https port 101, while nginx
    // listens on 8100 and 8101. A replay that connected to the port in its own address would find
    // nothing there.
    config.nginxPort = lowPortWithFreeListenPort();
    config.nginxSslPort = lowPortWithFreeListenPort(config.nginxPort);
    QVERIFY(config.nginxPort && config.nginxSslPort);
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    for (const QString &name : {u"blog"_s, u"shop"_s}) {
        const QString folder = f.makeFolder(f.sitePath(name));
        // The folder's version must be the one installed above, 8.2, for the page to be run by the
        // PHP the fixture has.
        QVERIFY(TestFiles::write(folder + u"/.calvora/php-version"_s, "8.2"));
        QVERIFY(TestFiles::write(folder + u"/index.php"_s, echoPage));
    }
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.start(true);
    // Awaited before the polling below, because served() picks scheme and port from isSecured:
    // asked too early, shop would be looked for on the plain port.
    QVERIFY(awaitResult(f.manager->toggleSecure(site(u"shop"_s).id)));
    // A reload returns before the new workers answer: ask until both blocks do.
    QTRY_VERIFY_WITH_TIMEOUT(served(u"blog"_s).startsWith(u"GET blog.test"_s), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(served(u"shop"_s).startsWith(u"GET shop.test"_s), 60000);
}

void TstReplayStack::cleanupTestCase()
{
    // Takes the fixture down while the test run is still going, not when main destroys the test
    // object. A fixture that was never made is a null pointer, on which this does nothing.
    m_f.reset();
}

// The test's own look at a site, by curl with the name pinned to nginx's listen port.
QString TstReplayStack::served(const QString &name)
{
    const Site s = site(name);
    const QString port
        = QString::number(s.isSecured ? m_f->nginx.httpsListenPort() : m_f->nginx.httpListenPort());
    const QString host = s.domain(m_f->config());
    // --resolve supplies the address that no resolver gives, and --noproxy keeps a proxy from the
    // environment out of the way. -k skips the certificate check, since this probe only asks
    // whether the site is up; -S keeps error messages that -s would hide.
    const ProcessResult result = ProcessRunner::run(
        u"/usr/bin/curl"_s,
        {u"-sSk"_s, u"--noproxy"_s, u"*"_s, u"--resolve"_s, host + u':' + port + u":127.0.0.1"_s,
         (s.isSecured ? u"https://"_s : u"http://"_s) + host + u':' + port + u'/'},
        {}, {}, 20);
    // A failed connection leaves only curl's message, which does not begin with "GET", so the
    // callers keep polling and a final failure still has a text to look at.
    return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
}

void TstReplayStack::requestReplayReachesTheSite()
{
    const QString port = QString::number(m_f->config().nginxPort);
    RequestInspector inspector(m_f->app.store());
    HttpRequest logged;
    logged.id = QUuid::createUuid();
    logged.method = u"POST"_s;
    logged.path = u"/orders?step=2"_s;
    logged.host = u"blog.test"_s;
    logged.siteName = u"blog"_s;
    logged.userAgent = u"-"_s;
    logged.referer = u"-"_s;
    logged.requestBody = u"item=7"_s;

    // Through the site's record, and through the logged host alone.
    for (const std::optional<Site> &target :
         {std::optional<Site>(site(u"blog"_s)), std::optional<Site>()}) {
        inspector.replay(logged, target, true);
        // replay() returns while curl is still running, so the outcome may be read only once
        // isReplaying has dropped.
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.isReplaying(), 60000);
        QVERIFY2(!inspector.replayError(), qPrintable(inspector.replayError().value_or(QString())));
        QVERIFY(inspector.replayResult());
        QCOMPARE(inspector.replayResult()->requestURL,
                 u"http://blog.test:"_s + port + u"/orders?step=2"_s);
        QCOMPARE(inspector.replayResult()->statusCode, 200);
        // The response text begins with the status line and headers because curl runs with -i, so
        // only its end is compared. For port 100 that is "POST blog.test:100 /orders?step=2
        // item=7", which proves method, host, target and body at once.
        QVERIFY2(inspector.replayResult()->responseText.endsWith(u"POST blog.test:"_s + port
                                                                 + u" /orders?step=2 item=7"_s),
                 qPrintable(inspector.replayResult()->responseText));
    }
}

// A secured site answers on both schemes: each request the inspector lists is shown, copied and
// replayed at the address it was made to.
void TstReplayStack::inspectorShowsWhereEachRequestWasMade()
{
    const AppConfig config = m_f->config();
    const QString root = m_f->certificates.rootCertificatePath();
    // curl as the user's, which trusts the local root from the system store.
    const QString curl = m_f->app.path(u"curl"_s);
    // The wrapper puts --cacert in front and hands on every argument unchanged through "$@", so
    // the inspector's own arguments need no certificate option.
    QVERIFY(TestFiles::write(
        curl, "#!/bin/sh\nexec /usr/bin/curl --cacert '" + root.toUtf8() + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(curl, QFile::ReadOwner | QFile::ExeOwner));
    RequestInspector inspector(m_f->app.store(), {std::chrono::milliseconds(50), curl});
    // Monitoring starts before the requests are sent; their log lines then arrive at some later
    // time, which is why the loop below polls for them.
    inspector.startMonitoring();

    const Site shop = site(u"shop"_s);
    QVERIFY(shop.isSecured);
    struct Made
    {
        QString path;
        QString scheme;
        qint64 listenPort;
        qint64 port; // as configured
    };
    // Both requests go to the same host and path, so the differing query is what tells their two
    // log lines apart.
    const QList<Made> made = {
        {u"/orders?via=plain"_s, u"http"_s, m_f->nginx.httpListenPort(), config.nginxPort},
        {u"/orders?via=tls"_s, u"https"_s, m_f->nginx.httpsListenPort(), config.nginxSslPort},
    };
    for (const Made &m : made) {
        const QString listen = QString::number(m.listenPort);
        const ProcessResult sent
            = ProcessRunner::run(u"/usr/bin/curl"_s,
                                 {u"-sS"_s, u"--cacert"_s, root, u"--noproxy"_s, u"*"_s,
                                  u"--resolve"_s, u"shop.test:"_s + listen + u":127.0.0.1"_s,
                                  m.scheme + u"://shop.test:"_s + listen + m.path},
                                 {}, {}, 20);
        QVERIFY2(sent.stdOut.startsWith(u"GET shop.test"_s), qPrintable(sent.stdErr));
    }
    // Gives a copy, so the caller does not hold a reference into a list that later deliveries
    // change. It is empty until the line has been read, which lets the polling macro use it as its
    // condition.
    const auto logged = [&](const QString &path) {
        for (const HttpRequest &r : inspector.requests()) {
            if (r.path == path)
                return std::optional<HttpRequest>(r);
        }
        return std::optional<HttpRequest>();
    };
    for (const Made &m : made) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(m.path), 20000);
        const HttpRequest r = *logged(m.path);
        const QString authority = u"shop.test:"_s + QString::number(m.port);
        const QString address = m.scheme + u"://"_s + authority + m.path;
        QCOMPARE(inspector.replayURL(r, shop), address);
        QVERIFY2(inspector.curlCommand(r, shop).endsWith(u"'"_s + address + u"'"_s),
                 qPrintable(inspector.curlCommand(r, shop)));

        inspector.replay(r, shop, true);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.isReplaying(), 60000);
        QVERIFY2(!inspector.replayError(), qPrintable(inspector.replayError().value_or(QString())));
        QCOMPARE(inspector.replayResult()->requestURL, address);
        QCOMPARE(inspector.replayResult()->statusCode, 200);
        // A GET has no body, so the page's output ends with the blank it prints after the target.
        QVERIFY2(inspector.replayResult()->responseText.endsWith(u"GET "_s + authority + u' '
                                                                 + m.path + u' '),
                 qPrintable(inspector.replayResult()->responseText));
    }
}

void TstReplayStack::webhookReplayReachesPlainAndSecuredSites()
{
    WebhookReceiver receiver(m_f->app.store());
    WebhookEntry entry;
    entry.id = QUuid::createUuid();
    entry.method = u"POST"_s;
    entry.path = u"/webhook"_s;
    entry.headers = {{u"Content-Type"_s, u"application/json"_s}};
    entry.body = "{\"event\":\"paid\"}";
    const AppConfig config = m_f->config();
    const QString plain = u"http://blog.test:%1"_s.arg(config.nginxPort);
    const QString secure = u"https://shop.test:%1"_s.arg(config.nginxSslPort);

    for (const QString &base : {plain, secure}) {
        int status = 0;
        QString error;
        // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
        // named variable that must outlive the run, as must status and error.
        auto run = [&]() -> QCoro::Task<> {
            try {
                status = co_await receiver.replay(entry, base + u"/hooks/in"_s);
            } catch (const DomainError &e) {
                error = e.message();
            }
        };
        QVERIFY(Waiting::succeeds(run()));
        QVERIFY2(error.isEmpty(), qPrintable(base + u": "_s + error));
        QCOMPARE(status, 200);
        // The certificate was checked against the site's name, and the Host header kept it.
        const QByteArray expected
            = "POST " + QUrl(base).authority().toUtf8() + " /hooks/in {\"event\":\"paid\"}";
        // The site's answer is read from the receiver's first entry. In the second round that has
        // to be shop's answer, so the newest entry must stand in front of blog's.
        QVERIFY2(receiver.webhooks().first().body.endsWith(expected),
                 receiver.webhooks().first().body.constData());
    }
}

int main(int argc, char **argv)
{
    // Comes before the application object and before any lookup. initTestCase asks isActive()
    // whether it took effect and checks the failing lookup only then.
    EmptyResolver::enter(argc, argv);
    QCoreApplication app(argc, argv);
    TstReplayStack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_replaystack.moc"
