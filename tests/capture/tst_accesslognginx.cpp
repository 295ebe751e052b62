// SPDX-License-Identifier: GPL-3.0-or-later
// The parser and the tail against the access log of a real nginx that runs with Calvora's own
// main configuration, so that the log format and its escaping are nginx's and not ours.
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/requestinspector.h"

#include "childprocess.h"
#include "core/configstore.h"
#include "missingtools.h"
#include "testenvironment.h"
#include "webstack/nginxconfig.h"

#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {


// Tells whether something listens on the port. It connects and sends no request, so the probes add
// no line to the access log whose lines are counted later.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

QList<QByteArray> logLines(const QString &path)
{
    QList<QByteArray> lines = TestFiles::read(path).split('\n');
    // The newline that ends the last line leaves an empty piece after it: "a\nb\n" splits into
    // "a", "b" and "", and two lines remain.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One request and the record expected from its log line. The lists below fill it by position, so
// the order of the members matters.
struct Sent
{
    QStringList curlArguments; // before the URL
    QString target; // as curl sends it
    // What the record must hold.
    QString method;
    // As logged, with its percent escapes and its query still in it.
    QString path;
    int status;
    QString host;
    // The host up to its first dot, so "api" for api.blog.test.
    QString siteName;
    // A "-" here also stands for curl's own user agent, whose version differs between machines.
    QString userAgent;
    QString referer;
};

} // namespace

// Starts one nginx for all tests, sends it requests with curl or over a bare socket, and compares
// what the parser and the inspector make of its log. The test functions run in the order they are
// declared, and the first one counts the lines of the whole log, so a test that sends requests
// must not be put before it.
class TestAccessLogNginx : public QObject
{
    Q_OBJECT

private:
    // Declared before the process, so that the directories are removed after the process object is
    // gone.
    QTemporaryDir m_prefix;
    std::unique_ptr<TempAppSupport> m_app;
    QProcess m_nginx;
    quint16 m_port = 0;

    // The store's log directory, which the nginx configuration is given too, so nginx writes where
    // the inspector reads.
    QString logPath() const { return m_app->store().logDir() + u"/nginx-access.log"_s; }

    ChildRun curl(const QStringList &arguments, const QString &target)
    {
        // --path-as-is keeps curl from resolving "/../" and --globoff from expanding "[]"; without
        // them the logged path would differ from the target. The answer's body is thrown away.
        return runChild(u"/usr/bin/curl"_s,
                        QStringList {u"--silent"_s, u"--show-error"_s, u"--path-as-is"_s,
                                     u"--globoff"_s, u"-o"_s, u"/dev/null"_s}
                            + arguments
                            + QStringList {u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(target)});
    }

    // Waits for the whole answer, so that the line is in the log when it returns.
    bool sendRaw(const QByteArray &request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000) || socket.write(request) != request.size())
            return false;
        // The loop ends when nginx closes the connection, so the request should carry "Connection:
        // close". On a connection kept open it would wait out the 5 seconds.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            socket.readAll();
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(u"/usr/sbin/nginx"_s))
            SKIP_OR_FAIL_MISSING_TOOL("nginx is not installed");
        m_app = std::make_unique<TempAppSupport>();
        ConfigStore &store = m_app->store();
        const QString prefix = m_prefix.path();
        NginxConfig::MainConfig main;
        main.appSupportDir = prefix;
        main.logDir = store.logDir();
        main.nginxConfigDir = prefix + u"/nginx"_s;
        main.nginxSitesDir = prefix + u"/sites"_s;
        main.tempDir = prefix + u"/tmp"_s;
        main.mimeTypesPath = u"/etc/nginx/mime.types"_s;
        // A master started as root otherwise runs its workers as another user, who could not enter
        // the temporary directory, since that is open to its owner alone.
        if (::geteuid() == 0)
            main.workerUser = u"root"_s;
        for (const QString &dir :
             {main.logDir, main.nginxConfigDir, main.nginxSitesDir, main.tempDir})
            QVERIFY(QDir().mkpath(dir));
        const QString configPath = main.nginxConfigDir + u"/nginx.conf"_s;
        QVERIFY(TestFiles::write(configPath, NginxConfig::mainConfig(main).toUtf8()));

        m_port = TestPorts::freePort();
        QVERIFY(m_port);
        // As default_server this block answers whatever Host a request names, so the tests can use
        // hosts that are set up nowhere. The doubled backslash leaves "\n" for nginx to read,
        // which makes the body "ok" and a newline.
        const QString site = u"server {\n"
                             "    listen 127.0.0.1:%1 default_server;\n"
                             "    server_name blog.test;\n"
                             "    location /missing { return 404; }\n"
                             "    location / { return 200 \"ok\\n\"; }\n"
                             "}\n"
                             ""_s.arg(m_port);
        QVERIFY(TestFiles::write(main.nginxSitesDir + u"/blog.conf"_s, site.toUtf8()));

        m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
        // "daemon off;" keeps nginx the direct child of this process; otherwise it would detach
        // and cleanupTestCase could not end it. -e sends errors that come before the configuration
        // is read to the log that is shown below.
        m_nginx.start(u"/usr/sbin/nginx"_s,
                      {u"-p"_s, prefix + u'/', u"-e"_s, main.logDir + u"/nginx-error.log"_s,
                       u"-c"_s, configPath, u"-g"_s, u"daemon off;"_s});
        QVERIFY(m_nginx.waitForStarted());
        // Also stops waiting when nginx has exited, for instance over a bad configuration. The
        // check after it tells the two apart and prints nginx's error log.
        QTRY_VERIFY_WITH_TIMEOUT(accepts(m_port) || m_nginx.state() == QProcess::NotRunning, 10000);
        QVERIFY2(m_nginx.state() == QProcess::Running,
                 TestFiles::read(main.logDir + u"/nginx-error.log"_s).constData());
    }

    void cleanupTestCase()
    {
        // Not running also when the set-up was skipped or failed. Otherwise nginx gets 5 seconds
        // to end after SIGTERM before it is killed.
        if (m_nginx.state() != QProcess::NotRunning) {
            m_nginx.terminate();
            if (!m_nginx.waitForFinished(5000))
                m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }

    void parsesWhatNginxWrote()
    {
        const QString blog = u"blog.test"_s;
        // The order counts: line i of the log is compared with entry i. In the second entry nginx
        // writes the quotes of the user agent as \x22 and its backslash as \x5C, and the record
        // keeps both as logged.
        const QList<Sent> sent = {
            {{u"-H"_s, u"Host: blog.test"_s},
             u"/"_s,
             u"GET"_s,
             u"/"_s,
             200,
             blog,
             u"blog"_s,
             u"-"_s,
             u"-"_s},
            {{u"-H"_s, u"Host: api.blog.test"_s, u"-A"_s, u"Mozilla \"quoted\" back\\slash"_s},
             u"/odd/%20space/%2F/../x?q=a%20b&r[]=1&s=%23"_s,
             u"GET"_s,
             u"/odd/%20space/%2F/../x?q=a%20b&r[]=1&s=%23"_s,
             200,
             u"api.blog.test"_s,
             u"api"_s,
             u"Mozilla \\x22quoted\\x22 back\\x5Cslash"_s,
             u"-"_s},
            {{u"-H"_s, u"Host: blog.test"_s, u"-d"_s, u"a=1&b=2"_s, u"-e"_s,
              u"http://blog.test/form"_s},
             u"/form"_s,
             u"POST"_s,
             u"/form"_s,
             200,
             blog,
             u"blog"_s,
             u"-"_s,
             u"http://blog.test/form"_s},
            {{u"-H"_s, u"Host: intranet.corp"_s},
             u"/admin"_s,
             u"GET"_s,
             u"/admin"_s,
             200,
             u"intranet.corp"_s,
             u"intranet"_s,
             u"-"_s,
             u"-"_s},
            {{u"-H"_s, u"Host: blog.test"_s},
             u"/missing/caf%C3%A9"_s,
             u"GET"_s,
             u"/missing/caf%C3%A9"_s,
             404,
             blog,
             u"blog"_s,
             u"-"_s,
             u"-"_s},
            // Raw bytes that nginx escapes in the log: UTF-8 in the host and the path is read
            // back, what else was escaped stays so.
            {{},
             u"raw"_s,
             u"GET"_s,
             u"/café"_s,
             200,
             u"café.test"_s,
             u"café"_s,
             u"tab\\x09here"_s,
             u"-"_s},
            {{u"-H"_s, u"Host: 127.0.0.1"_s, u"-X"_s, u"DELETE"_s},
             u"/items/7"_s,
             u"DELETE"_s,
             u"/items/7"_s,
             200,
             u"127.0.0.1"_s,
             u"127"_s,
             u"-"_s,
             u"-"_s},
        };
        // Two seconds early, as the log drops fractions: a request at 19:30:00.900 is logged as
        // 19:30:00.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        for (const Sent &s : sent) {
            // This target is a mark, not a path: the request goes over a bare socket with its
            // UTF-8 bytes and the tab unescaped.
            if (s.target == u"raw") {
                QVERIFY(sendRaw("GET /caf\xc3\xa9 HTTP/1.1\r\nHost: caf\xc3\xa9.test\r\n"
                                "User-Agent: tab\there\r\nConnection: close\r\n\r\n"));
                continue;
            }
            const ChildRun run = curl(s.curlArguments, s.target);
            QVERIFY2(run.succeeded(), run.stdErr.constData());
        }
        // nginx logs a request once it is done with it, which can be after curl has its answer,
        // hence the retries. They also ensure that no extra line was logged.
        QTRY_COMPARE(logLines(logPath()).size(), sent.size());
        const QList<QByteArray> lines = logLines(logPath());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const Sent &s = sent[i];
            // Four fields are quoted: request, referer, user agent and host. A quote inside a
            // field is escaped and does not count, which lets the parser split at quotes.
            QVERIFY(lines[i].count('"') == 8);
            const std::optional<HttpRequest> r
                = AccessLogParser::parseLine(QString::fromUtf8(lines[i]));
            QVERIFY2(r, lines[i].constData());
            QCOMPARE(r->method, s.method);
            QCOMPARE(r->path, s.path);
            QCOMPARE(r->statusCode, s.status);
            QCOMPARE(r->host, s.host);
            QCOMPARE(r->siteName, s.siteName);
            // Requests sent without -A carry "curl/" and a version, which is read as "-" to match
            // the table.
            QCOMPARE(r->userAgent.startsWith(u"curl/"_s) ? u"-"_s : r->userAgent, s.userAgent);
            QCOMPARE(r->referer, s.referer);
            QCOMPARE(r->remoteAddr, u"127.0.0.1"_s);
            QCOMPARE(r->scheme, u"http"_s);
            QCOMPARE(r->serverPort, int(m_port));
            QVERIFY(r->responseSize >= 0);
            QVERIFY(r->durationMs >= 0 && r->durationMs < 10000);
            // The log's time has whole seconds.
            QVERIFY(r->timestamp >= before.addSecs(-1));
            // The upper bound is taken anew for each line, with a second to spare.
            QVERIFY(r->timestamp <= QDateTime::currentDateTimeUtc().addSecs(1));
        }
        // The body "ok\n" has 3 bytes; the headers are not counted.
        QCOMPARE(AccessLogParser::parseLine(QString::fromUtf8(lines[0]))->responseSize, 3);
    }

    // The road of one request: served by nginx, then listed by the inspector within a poll.
    void inspectorListsServedRequests()
    {
        // Polls every 50 ms, so the retries below soon see the new lines.
        RequestInspector inspector(m_app->store(), {std::chrono::milliseconds(50), {}});
        QVERIFY(QFileInfo::exists(inspector.logPath()));
        // Monitoring starts before the requests are sent. The log already holds the lines of the
        // earlier test, and the count of 2 below requires that these are not listed.
        inspector.startMonitoring();
        QVERIFY(curl({u"-H"_s, u"Host: shop.test"_s}, u"/checkout?step=2"_s).succeeded());
        // Sent after the first has finished, which fixes the order in the log.
        QVERIFY(curl({u"-H"_s, u"Host: shop.test"_s}, u"/missing"_s).succeeded());
        QTRY_COMPARE(inspector.requests().size(), 2);
        // Newest first, whether one poll read both lines or each its own.
        QCOMPARE(inspector.requests()[0].path, u"/missing"_s);
        QCOMPARE(inspector.requests()[0].statusCode, 404);
        QCOMPARE(inspector.requests()[1].path, u"/checkout?step=2"_s);
        // The host has no server block of its own; the site's name comes from the Host header
        // alone.
        QCOMPARE(inspector.requests()[1].siteName, u"shop"_s);
        QCOMPARE(inspector.requests()[1].queryItems(),
                 (QList<std::pair<QString, QString>> {{u"step"_s, u"2"_s}}));
    }
};

QTEST_GUILESS_MAIN(TestAccessLogNginx)
#include "tst_accesslognginx.moc"
