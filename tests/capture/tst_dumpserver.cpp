// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumpserver.h"
#include "cli/calvoracli.h"
#include "core/configstore.h"

#include "dumpwebhookclient.h"
#include "phpdumps.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray accepted = "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                            "Content-Length: 17\r\nConnection: close\r\n\r\n{\"accepted\":true}";
const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                              "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}";
const QByteArray tooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                            "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}";

QByteArray post(const QByteArray &body, const QByteArray &method = "POST")
{
    return method + " /dump HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The threads of this process: a listener's accept loop is one, and ends once it has told the
// server of its end.
qsizetype threadCount()
{
    return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

class TstDumpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void portFollowsTheMailPort_data();
    void portFollowsTheMailPort();
    void startTwiceAndStop();
    void portTakenByAnotherProgram();
    void exchanges_data();
    void exchanges();
    void httpWithoutLengthWaitsForTheEnd();
    void oversizedRequestsAreRefused_data();
    void oversizedRequestsAreRefused();
    void tricklingClientsAreCutOff();
    void slowClientsKeepNoOneWaiting();
    void aHeadMustArriveInTime();
    void connectionsBeyondTheCapAreClosed();
    void retentionAndFilter();
    void restartKeepsTheNewListener();
    void symfonyDumpsShowAsTheyCome();
    void itsLogIsWhereTheCommandLineLooks();

private:
    // A server on a free port (the mail port one below it).
    void startServer();

    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<DumpServer> m_server;
    quint16 m_port = 0;
};

void TstDumpServer::init()
{
    m_app = std::make_unique<TempAppSupport>();
    QVERIFY(m_app->isValid());
    m_server = std::make_unique<DumpServer>(m_app->store());
    m_server->setReceiveTimeout(300ms);
}

void TstDumpServer::cleanup()
{
    m_server.reset();
    m_app.reset();
}

void TstDumpServer::startServer()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = LoopbackClient::freePort();
        AppConfig config = m_app->store().config();
        config.mailSmtpPort = m_port - 1;
        m_app->store().setConfig(config);
        QCOMPARE(m_server->port(), qint64(m_port));
        try {
            m_server->start();
            QVERIFY(m_server->isListening());
            return;
        } catch (const DumpServerError &error) {
            if (error.code() != EADDRINUSE)
                QFAIL(qPrintable(error.message()));
        }
    }
    QFAIL("no free port");
}

void TstDumpServer::portFollowsTheMailPort_data()
{
    QTest::addColumn<qint64>("mailPort");
    QTest::addColumn<qint64>("dumpPort");
    QTest::newRow("default 1025") << 1025LL << 9912LL;
    QTest::newRow("1026") << 1026LL << 1027LL;
    QTest::newRow("2525") << 2525LL << 2526LL;
    QTest::newRow("25") << 25LL << 9912LL;
    QTest::newRow("negative") << -4LL << 9912LL;
    QTest::newRow("65535") << 65535LL << 65536LL;
}

void TstDumpServer::portFollowsTheMailPort()
{
    QFETCH(qint64, mailPort);
    AppConfig config = m_app->store().config();
    config.mailSmtpPort = mailPort;
    m_app->store().setConfig(config);
    QTEST(m_server->port(), "dumpPort");
}

void TstDumpServer::startTwiceAndStop()
{
    // A port that cannot be bound fails in order, and a later start works.
    AppConfig config = m_app->store().config();
    config.mailSmtpPort = 65535;
    m_app->store().setConfig(config);
    QVERIFY_THROWS_EXCEPTION(DumpServerError, m_server->start());
    QVERIFY(!m_server->isListening());
    QVERIFY(m_server->lastError()->startsWith(u"Could not bind DumpServer to 127.0.0.1:65536: "_s));

    startServer();
    QVERIFY(!m_server->lastError());
    QSignalSpy listening(m_server.get(), &DumpServer::isListeningChanged);
    QSignalSpy errors(m_server.get(), &DumpServer::lastErrorChanged);
    m_server->start();
    QVERIFY(m_server->isListening());
    QCOMPARE(listening.count(), 0);
    QCOMPARE(errors.count(), 0);

    m_server->stop();
    QVERIFY(!m_server->isListening());
    QCOMPARE(LoopbackClient::connectTo(m_port), -1);
    m_server->stop();
    QVERIFY(!m_server->isListening());

    m_server->start();
    QVERIFY(m_server->isListening());
    QCOMPARE(LoopbackClient::exchange(m_port, post("x\ny")), accepted);
}

void TstDumpServer::portTakenByAnotherProgram()
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 port = ntohs(address.sin_port);

    AppConfig config = m_app->store().config();
    config.mailSmtpPort = port - 1;
    m_app->store().setConfig(config);
    const QString expected = u"Could not bind DumpServer to 127.0.0.1:%1: %2"_s.arg(port).arg(
        qt_error_string(EADDRINUSE));
    try {
        m_server->start();
        ::close(holder);
        QFAIL("the start did not fail");
    } catch (const DumpServerError &error) {
        QCOMPARE(error.domain(), u"DumpServer"_s);
        QCOMPARE(error.code(), EADDRINUSE);
        QCOMPARE(error.message(), expected);
    }
    ::close(holder);
    QCOMPARE(m_server->lastError(), std::optional<QString>(expected));
    QVERIFY(!m_server->isListening());

    // Nothing is left half-running: the port is free again and a start works.
    m_server->start();
    QVERIFY(m_server->isListening());
    QVERIFY(!m_server->lastError());
}

void TstDumpServer::exchanges_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("endSending");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("content"); // null: nothing filed
    QTest::addColumn<QString>("category");

    QTest::newRow("plain text") << QByteArray("CATEGORY:Queries\nFILE:/a.php:3\nSITE:shop\nsel")
                                << true << QByteArray() << u"sel"_s << u"Queries"_s;
    QTest::newRow("plain text falls silent")
        << QByteArray("hello\n") << false << QByteArray() << u"hello\n"_s << u"Dumps"_s;
    QTest::newRow("one line") << QByteArray("hello") << true << QByteArray() << QString()
                              << QString();
    QTest::newRow("http post") << post("CATEGORY:Logs\nUser logged in") << false << accepted
                               << u"User logged in"_s << u"Logs"_s;
    QTest::newRow("http patch") << post("CATEGORY:Jobs\nran", "PATCH") << false << accepted
                                << u"ran"_s << u"Jobs"_s;
    QTest::newRow("http empty body") << post("") << false << badRequest << QString() << QString();
    QTest::newRow("http only headers")
        << post("CATEGORY:Logs\nSITE:shop") << false << badRequest << QString() << QString();
    QTest::newRow("http not utf-8")
        << post("\xc3\x28\nx") << false << badRequest << QString() << QString();
    QTest::newRow("delete gets no reply")
        << QByteArray("DELETE /x HTTP/1.1\r\n\r\nhi") << true << QByteArray()
        << u"DELETE /x HTTP/1.1\n\n\n\nhi"_s << u"Dumps"_s;
    QTest::newRow("web page") << QByteArray(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://example.com\r\n"
        "Content-Length: 4\r\n\r\na\nbc")
                              << false << badRequest << QString() << QString();
    QTest::newRow("rebound host") << QByteArray(
        "POST / HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 4\r\n\r\na\nbc")
                                  << false << badRequest << QString() << QString();
    // What a page's fetch("http://127.0.0.1:9912/", {method: "POST", mode: "no-cors"}) sends.
    QTest::newRow("no-cors fetch") << QByteArray(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
        "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
        "Referer: https://news.example/article\r\nContent-Length: 4\r\n\r\na\nbc")
                                   << false << badRequest << QString() << QString();
    QTest::newRow("a lone blank line")
        << QByteArray("\r\n") << true << QByteArray() << QString() << QString();
}

void TstDumpServer::exchanges()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, endSending);
    QFETCH(QString, content);
    startServer();
    QSignalSpy changed(m_server.get(), &DumpServer::entriesChanged);

    QTEST(LoopbackClient::exchange(m_port, request, endSending), "reply");
    // A marker sent afterwards proves that nothing else was filed before it.
    QCOMPARE(LoopbackClient::exchange(m_port, post("SITE:marker\nend")), accepted);
    const int expected = content.isNull() ? 1 : 2;
    QTRY_COMPARE(m_server->entries().size(), expected);
    if (!content.isNull()) {
        const auto it = std::find_if(m_server->entries().cbegin(), m_server->entries().cend(),
                                     [](const DumpEntry &e) { return e.content != u"end"_s; });
        QVERIFY(it != m_server->entries().cend());
        QCOMPARE(it->content, content);
        QTEST(DumpCategories::rawValue(it->category), "category");
    }
}

void TstDumpServer::httpWithoutLengthWaitsForTheEnd()
{
    startServer();
    const int fd = LoopbackClient::connectTo(m_port);
    QVERIFY(fd >= 0);
    QVERIFY(
        LoopbackClient::sendAll(fd, "POST / HTTP/1.1\r\nHost: localhost\r\n\r\nCATEGORY:Views\n"));
    QVERIFY(LoopbackClient::sendAll(fd, "home"));
    ::shutdown(fd, SHUT_WR);
    QCOMPARE(LoopbackClient::readToEnd(fd), accepted);
    ::close(fd);
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().category, DumpCategory::view);
    QCOMPARE(m_server->entries().first().content, u"home"_s);
}

void TstDumpServer::oversizedRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("sendBody");
    QTest::newRow("declared above the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10485761\r\n\r\n") << false;
    QTest::newRow("plain text above the limit")
        << QByteArray(10'485'761, 'x').replace(100, 1, "\n") << true;
}

void TstDumpServer::oversizedRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    // Ten megabytes of plain text end only at the client's close: a sender that a loaded machine
    // stalls for longer than the short silence of the other tests must not look finished.
    m_server->setReceiveTimeout(30s);
    startServer();
    QCOMPARE(LoopbackClient::exchange(m_port, request), tooLarge);
    QCOMPARE(LoopbackClient::exchange(m_port, post("SITE:marker\nend")), accepted);
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().content, u"end"_s);
}

void TstDumpServer::tricklingClientsAreCutOff()
{
    // Many trickling clients at once: each is cut off at its deadline, HTTP ones told so, and
    // nothing half-sent is filed.
    m_server->setRequestDeadline(800ms);
    startServer();
    const QByteArray http = post("CATEGORY:Logs\n" + QByteArray(100, 'x'));
    const QByteArray plain = "CATEGORY:Logs\n" + QByteArray(100, 'y');
    constexpr int clients = 24;
    std::vector<QByteArray> replies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            replies[size_t(i)] = LoopbackClient::trickle(m_port, i % 2 ? plain : http, 50ms);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const QByteArray timedOut
        = "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\n"
          "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}";
    for (int i = 0; i < clients; ++i)
        QCOMPARE(replies[size_t(i)], i % 2 ? QByteArray() : timedOut);

    QCOMPARE(LoopbackClient::exchange(m_port, post("SITE:marker\nend")), accepted);
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().content, u"end"_s);
}

void TstDumpServer::slowClientsKeepNoOneWaiting()
{
    // The probe: clients that send a partial head at one byte a second each held a connection
    // thread until their deadline, and a normal dump waited behind all of them. Long limits
    // here, so that none of them ends on its own while they connect.
    m_server->setReceiveTimeout(60s);
    m_server->setRequestDeadline(60s);
    startServer();
    const int count = LoopbackClient::SlowClients::affordable(m_server->maxConnections());
    const LoopbackClient::SlowClients slow(m_port, count,
                                           "POST /dump HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    QCOMPARE(slow.connected(), count);
    QCOMPARE(LoopbackClient::exchange(m_port, post("SITE:marker\nend")), accepted);
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().content, u"end"_s);
}

void TstDumpServer::aHeadMustArriveInTime()
{
    // An HTTP head that stalls is answered 408 at the head deadline, long before the request
    // deadline; plain text has no head and is taken when the sender falls silent.
    m_server->setHeadDeadline(200ms);
    m_server->setReceiveTimeout(1s);
    startServer();
    const QByteArray timedOut
        = "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\n"
          "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}";
    QCOMPARE(LoopbackClient::exchange(m_port, "POST /dump HTTP/1.1\r\nHost: 12", false), timedOut);
    QCOMPARE(LoopbackClient::exchange(m_port, "CATEGORY:Logs\nplain", false), QByteArray());
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().content, u"plain"_s);
}

void TstDumpServer::connectionsBeyondTheCapAreClosed()
{
    m_server->setReceiveTimeout(30s);
    m_server->setMaxConnections(2);
    startServer();
    const int first = LoopbackClient::connectTo(m_port);
    const int second = LoopbackClient::connectTo(m_port);
    QVERIFY(first >= 0 && second >= 0);

    // Closed at once: no answer, nothing filed.
    QCOMPARE(LoopbackClient::exchange(m_port, post("SITE:over\nx"), false), QByteArray());

    // A connection that ends frees its place; until the server has seen that, a new one is
    // still turned away.
    ::close(first);
    QByteArray reply;
    QVERIFY(Waiting::until([&] {
        reply = LoopbackClient::exchange(m_port, post("SITE:marker\nend"), false);
        return !reply.isEmpty();
    }));
    QCOMPARE(reply, accepted);
    ::close(second);
    QTRY_COMPARE(m_server->entries().size(), 1);
    QCOMPARE(m_server->entries().first().content, u"end"_s);
}

void TstDumpServer::retentionAndFilter()
{
    QSignalSpy changed(m_server.get(), &DumpServer::entriesChanged);
    QList<DumpEntry> appended;
    for (int i = 0; i < 501; ++i) {
        const DumpCategory category = DumpCategories::allCases().at(i % 6);
        appended.append(DumpEntry(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), category,
                                  u"f.php"_s, i, QString::number(i), u"site"_s));
        m_server->append(appended.last());
    }
    QCOMPARE(changed.count(), 501);
    QCOMPARE(m_server->entries().size(), 500);
    QCOMPARE(m_server->entries().first(), appended.last());
    QCOMPARE(m_server->entries().last(), appended.at(1));

    QCOMPARE(m_server->filteredEntries(), m_server->entries());
    m_server->setSelectedCategories({DumpCategory::query, DumpCategory::request});
    const QList<DumpEntry> filtered = m_server->filteredEntries();
    QVERIFY(!filtered.isEmpty());
    for (qsizetype i = 0; i < filtered.size(); ++i) {
        QVERIFY(filtered[i].category == DumpCategory::query
                || filtered[i].category == DumpCategory::request);
        if (i > 0)
            QVERIFY(filtered[i].line < filtered[i - 1].line);
    }
    m_server->setSelectedCategories({});
    QVERIFY(m_server->filteredEntries().isEmpty());

    m_server->clear();
    QVERIFY(m_server->entries().isEmpty());
}

void TstDumpServer::restartKeepsTheNewListener()
{
    // The old accept loop learns of its end after the new listener is up: it
    // must neither close the new socket (which may have the same number) nor
    // report the new listener as gone.
    startServer();
    const qsizetype oneListener = threadCount();
    for (int i = 0; i < 20; ++i) {
        m_server->stop();
        m_server->start();
    }
    // Every old loop has ended, so its news is among the posted events; then it is delivered.
    QVERIFY2(Waiting::until([&] { return threadCount() <= oneListener; }),
             qPrintable(QString::number(threadCount() - oneListener)));
    QCoreApplication::sendPostedEvents();
    QVERIFY(m_server->isListening());
    QCOMPARE(LoopbackClient::exchange(m_port, post("still\nhere")), accepted);
    QTRY_COMPARE(m_server->entries().size(), 1);
}

void TstDumpServer::symfonyDumpsShowAsTheyCome()
{
    if (!requireProgram(PhpDumps::php) || !requireProgram(PhpDumps::varDumper))
        QSKIP("PHP 8.2 or Symfony's VarDumper is not installed");
    startServer();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString script = folder + u"/report.php"_s;
    const QString go = folder + u"/go"_s;
    // Its client keeps one connection for all its dumps, silent in between: the second waits
    // for the test.
    QVERIFY(
        TestFiles::write(script,
                         PhpDumps::script("dump(['user' => ['id' => 7, 'roles' => ['admin']]]);\n"
                                          "$until = microtime(true) + 60;\n"
                                          "while (!file_exists('"
                                          + go.toUtf8()
                                          + "') && microtime(true) < $until) { usleep(10000); }\n"
                                            "dump('second');\n")));
    QProcess php;
    php.setProcessEnvironment(PhpDumps::environment(m_port));
    php.start(PhpDumps::php, {script});
    QVERIFY(php.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(m_server->entries().size(), 1, 20000);
    const DumpEntry first = m_server->entries().constFirst();
    QCOMPARE(first.content,
             u"array:1 [\n  \"user\" => array:2 [\n    \"id\" => 7\n    \"roles\" => "
             u"array:1 [\n      0 => \"admin\"\n    ]\n  ]\n]"_s);
    QCOMPARE(first.file, script);
    QCOMPARE(first.line, 3);
    QCOMPARE(first.category, DumpCategory::dump);
    QCOMPARE(php.state(), QProcess::Running);

    // A plain connection opened after the dump, silent: the server ends it once the silence
    // that ends a payload has passed, which the client's connection has been silent for too.
    QCOMPARE(LoopbackClient::exchange(m_port, "idle", false), QByteArray());
    QVERIFY(TestFiles::write(go, ""));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->entries().size(), 2, 20000);
    QCOMPARE(m_server->entries().constFirst().content, u"\"second\""_s);
    QCOMPARE(m_server->entries().constFirst().line, 6);
    // It may have ended while the test waited for its dump.
    QVERIFY(php.state() == QProcess::NotRunning || php.waitForFinished(30000));
    QCOMPARE(php.exitStatus(), QProcess::NormalExit);
    QCOMPARE(php.exitCode(), 0);
    QCOMPARE(m_server->entries().size(), 2);
}

// `calvora logs dump` reads dump-server.log in the logs folder: the server keeps it there, with
// where each dump came from and not what it holds.
void TstDumpServer::itsLogIsWhereTheCommandLineLooks()
{
    startServer();
    QCOMPARE(LoopbackClient::exchange(
                 m_port, post("CATEGORY:Queries\nFILE:/srv/blog/app.php:12\nSITE:blog\nsecret")),
             accepted);
    QTRY_COMPARE(m_server->entries().size(), 1);
    m_server->stop();
    const quint16 port = m_port;
    // Its lines are written by the time it is gone.
    m_server.reset();

    const QString path = CalvoraCLI::selectLog({u"dump"_s}, m_app->store().logDir(), PhpVersion(8, 2)).path;
    const QString text = QString::fromUtf8(TestFiles::read(path));
    for (const QString &line :
         {u"] Listening on 127.0.0.1:%1\n"_s.arg(port),
          u"] Received Queries from blog at /srv/blog/app.php:12\n"_s, u"] Stopped listening\n"_s})
        QVERIFY2(text.contains(line), qPrintable(line + u" is not in:\n"_s + text));
    QVERIFY(!text.contains(u"secret"_s));
}

QTEST_GUILESS_MAIN(TstDumpServer)
#include "tst_dumpserver.moc"
