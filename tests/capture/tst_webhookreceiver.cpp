// SPDX-License-Identifier: GPL-3.0-or-later
#include "missingtools.h"
#include "capture/webhooks/webhookreceiver.h"
#include "capture/webhooks/webhookrequest.h"
#include "core/configstore.h"

#include "dumpwebhookclient.h"
#include "fixtureserver.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

#include <QCoroTask>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The replies are compared byte for byte, headers and their order included. The body is 11 bytes
// long.
const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      "11\r\n\r\n{\"ok\":true}";

// The endpoint goes into the JSON as given, so a caller has to pass it already escaped, as the row
// with the quote does.
QByteArray notFound(const QByteArray &expected)
{
    const QByteArray body
        = "{\"error\":\"endpoint not configured\",\"expected\":\"" + expected + "\"}";
    return "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The length always matches the body, so the receiver can tell the end of the request without
// waiting for silence.
QByteArray post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A held loopback port that nobody else can take; closed with the object.
struct HeldPort
{
    // The address is zeroed, so its port is 0 and the system picks a free one; getsockname then
    // tells which. Listening on it makes a later bind to the same port fail with EADDRINUSE.
    HeldPort()
    {
        // Close-on-exec keeps a child process from inheriting the socket and holding the port
        // after this object has gone.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    quint16 port = 0;
};

// Either the status is set or the domain and error are. A status of 0 means that the replay threw.
struct ReplayResult
{
    int status = 0;
    QString domain;
    QString error;
};

} // namespace

// Each test gets its own settings folder and receiver from init and talks to the receiver over
// real loopback sockets. Captures reach the list after the reply has gone out, so the tests wait
// for them with QTRY macros. The receiver is built on the store, which is why m_app is declared
// first and so destroyed last.
class TstWebhookReceiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startFailures();
    void exchanges_data();
    void exchanges();
    void silentClientIsAnsweredAfterTheTimeOut();
    void oversizedRequestGets413();
    void tricklingClientsAreCutOff();
    void slowClientsKeepNoOneWaiting();
    void aHeadMustArriveInTime();
    void connectionsBeyondTheCapAreClosed();
    void binaryBodyIsReplayedAsReceived();
    void captureCap();
    void portChangeRestartsOnceAfterTheLastEdit();
    void failedIntermediateStartKeepsTheIntent();
    void endpointChangeAndStop();
    void testRequest();
    void replayStripsCredentials();
    void replayRefusesTargets_data();
    void replayRefusesTargets();
    void replayRedirectsAndStatuses();
    void replayTrustsTheLocalAuthority();
    void aReplayEndsWithItsReceiver();

private:
    void startReceiver();
    ReplayResult replay(const WebhookEntry &entry, const QString &target);

    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<WebhookReceiver> m_receiver;
};

// QtTest calls this before each test and each data row, so no captures or ports carry over.
void TstWebhookReceiver::init()
{
    m_app = std::make_unique<TempAppSupport>();
    QVERIFY(m_app->isValid());
    m_receiver = std::make_unique<WebhookReceiver>(m_app->store());
    // Several tests wait for the silence limit to strike, and a short one keeps them quick. Tests
    // that need idle connections to last raise it again.
    m_receiver->setReceiveTimeout(300ms);
}

void TstWebhookReceiver::cleanup()
{
    // The receiver goes first because it was built on the store that m_app owns.
    m_receiver.reset();
    m_app.reset();
}

// freePort only finds a port and does not hold it, so another process can take it before start
// binds. That one error is tried again with a new port, up to five times; another error fails at
// once.
void TstWebhookReceiver::startReceiver()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        QVERIFY(m_receiver->setPort(LoopbackClient::freePort()));
        try {
            m_receiver->start();
            QVERIFY(m_receiver->isListening());
            return;
        } catch (const WebhookReceiverError &error) {
            if (error.code() != EADDRINUSE)
                QFAIL(qPrintable(error.message()));
        }
    }
    QFAIL("no free port");
}

// Runs the replay to its end and turns an exception into fields, so a test can compare failures
// like values. Both the receiver's own refusals and network errors arrive as DomainError.
ReplayResult TstWebhookReceiver::replay(const WebhookEntry &entry, const QString &target)
{
    ReplayResult result;
    // The coroutine reaches its captures through this lambda object, so run and result have to
    // live until the wait below is over.
    auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<int> task = m_receiver->replay(entry, target);
            result.status = co_await std::move(task);
        } catch (const DomainError &error) {
            result.domain = error.domain();
            result.error = error.message();
        }
    };
    Waiting::awaited(run());
    return result;
}

void TstWebhookReceiver::startFailures()
{
    HeldPort held;
    QVERIFY(m_receiver->setPort(held.port));
    // The reason is the system's own text for the error code, so the comparison does not depend on
    // the language of the machine.
    const QString expected
        = u"Could not bind localhost:%1: %2"_s.arg(held.port).arg(qt_error_string(EADDRINUSE));
    try {
        m_receiver->start();
        QFAIL("the start did not fail");
    } catch (const WebhookReceiverError &error) {
        QCOMPARE(error.domain(), u"WebhookReceiver"_s);
        QCOMPARE(error.code(), EADDRINUSE);
        QCOMPARE(error.message(), expected);
    }
    // The message that was thrown is also kept for later reading, until a start succeeds.
    QCOMPARE(m_receiver->lastError(), std::optional<QString>(expected));
    QVERIFY(!m_receiver->isListening());

    startReceiver();
    QVERIFY(!m_receiver->lastError());
    QSignalSpy listening(m_receiver.get(), &WebhookReceiver::isListeningChanged);
    // Starting while already listening must do nothing, which the absent signal shows.
    m_receiver->start();
    QCOMPARE(listening.count(), 0);
    QCOMPARE(LoopbackClient::exchange(quint16(m_receiver->port()), post("/webhooks", "{}")), ok);

    m_receiver->stop();
    QVERIFY(!m_receiver->isListening());
    QCOMPARE(LoopbackClient::connectTo(quint16(m_receiver->port())), -1);
    // A stop keeps the port setting, so the next start listens on the same port.
    m_receiver->start();
    QCOMPARE(LoopbackClient::exchange(quint16(m_receiver->port()), post("/webhooks", "{}")), ok);
}

// The reply is checked for each row, and the captured entry only where a method is given. A
// refused request must leave no entry.
void TstWebhookReceiver::exchanges_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("method"); // null: nothing captured
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    // The query plays no part in matching the endpoint but stays in the captured path.
    QTest::newRow("query kept") << u"/webhooks"_s << post("/webhooks?source=test", "{\"a\":1}")
                                << ok << u"POST"_s << u"/webhooks?source=test"_s
                                << QByteArray("{\"a\":1}");
    QTest::newRow("case differs") << u"/webhooks"_s << post("/Webhooks", "{}")
                                  << notFound("/webhooks") << QString() << QString()
                                  << QByteArray();
    QTest::newRow("trailing slash")
        << u"/webhooks"_s << post("/webhooks/", "{}") << notFound("/webhooks") << QString()
        << QString() << QByteArray();
    // An endpoint as typed is put in order first: "hooks?x=1" gains its slash and loses its query,
    // so a post to /hooks matches.
    QTest::newRow("typed endpoint") << u"hooks?x=1"_s << post("/hooks", "x") << ok << u"POST"_s
                                    << u"/hooks"_s << QByteArray("x");
    // The quote must be escaped in the error's JSON, or the body would not parse.
    QTest::newRow("escaped endpoint") << u"/a\"b"_s << post("/x", "") << notFound("/a\\\"b")
                                      << QString() << QString() << QByteArray();
    // The star takes any path and method, and a request with neither a Host nor a length is still
    // complete.
    QTest::newRow("accept all") << u"*"_s << QByteArray("DELETE /any/thing HTTP/1.1\r\n\r\n") << ok
                                << u"DELETE"_s << u"/any/thing"_s << QByteArray();
    // An empty endpoint accepts everything too. A connection that closes without a byte then
    // counts as a POST to / with no body.
    QTest::newRow("empty connection, accept all")
        << QString() << QByteArray() << ok << u"POST"_s << u"/"_s << QByteArray();
    QTest::newRow("empty connection") << u"/webhooks"_s << QByteArray() << notFound("/webhooks")
                                      << QString() << QString() << QByteArray();
    // The stated length does not trim the body: it says 2, four bytes came, and the four are
    // captured.
    QTest::newRow("bytes beyond the length")
        << u"/"_s << QByteArray("PUT /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcd") << ok
        << u"PUT"_s << u"/p"_s << QByteArray("abcd");
    // Compressed and Latin-1 bodies are kept byte for byte, not "repaired".
    const QByteArray gzip("\x1f\x8b\x08\x00\xff\x00", 6);
    // The body contains zero bytes, one of them at the very end, so code that treats it as a C
    // string would shorten it.
    QTest::newRow("gzip body") << u"/webhooks"_s << post("/webhooks", gzip) << ok << u"POST"_s
                               << u"/webhooks"_s << gzip;
    // The byte 0xE9 at the end is not valid UTF-8, so a round trip through a string would replace
    // it.
    QTest::newRow("latin-1 form") << u"/webhooks"_s << post("/webhooks", "name=Ren\xe9") << ok
                                  << u"POST"_s << u"/webhooks"_s << QByteArray("name=Ren\xe9");
}

void TstWebhookReceiver::exchanges()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, request);
    QFETCH(QString, method);
    // Set before the start, because a change while listening would stop the receiver and start it
    // again after a delay.
    m_receiver->setEndpoint(endpoint);
    startReceiver();
    const auto port = quint16(m_receiver->port());

    QTEST(LoopbackClient::exchange(port, request), "reply");
    // A marker to the accept-all or the configured endpoint shows that
    // nothing else was captured before it.
    const QString normalized = WebhookHttp::normalizedEndpoint(endpoint);
    QCOMPARE(LoopbackClient::exchange(port, post(normalized.toUtf8(), "marker")), ok);
    // The list holds the marker alone when the row expects no capture, and the marker plus the
    // request otherwise.
    QTRY_COMPARE(m_receiver->webhooks().size(), method.isNull() ? 1 : 2);
    // The newest entry comes first, so the row's own request is the last one.
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("marker"));
    if (method.isNull())
        return;
    const WebhookEntry &entry = m_receiver->webhooks().last();
    QCOMPARE(entry.method, method);
    QTEST(entry.path, "path");
    QTEST(entry.body, "body");
    QCOMPARE(entry.sourceIP, u"127.0.0.1"_s);
    QVERIFY(!entry.id.isNull());
}

void TstWebhookReceiver::silentClientIsAnsweredAfterTheTimeOut()
{
    startReceiver();
    const int fd = LoopbackClient::connectTo(quint16(m_receiver->port()));
    QVERIFY(fd >= 0);
    // There is no Content-Length, so nothing but silence or a close can tell the receiver that the
    // body is complete.
    QVERIFY(LoopbackClient::sendAll(fd, "POST /webhooks HTTP/1.1\r\n\r\nno length"));
    // The sending side stays open: the answer comes with the receive time-out.
    QCOMPARE(LoopbackClient::readToEnd(fd), ok);
    ::close(fd);
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("no length"));
}

void TstWebhookReceiver::oversizedRequestGets413()
{
    startReceiver();
    const QByteArray head = "POST /webhooks HTTP/1.1\r\n\r\n";
    // The filler makes up the difference to the head, so the whole request is exactly 10,551,297
    // bytes: 10 MiB plus 64 KiB plus one byte.
    const QByteArray request = head + QByteArray(10'551'297 - head.size(), 'x');
    QCOMPARE(LoopbackClient::exchange(quint16(m_receiver->port()), request),
             QByteArray("HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n"
                        "Content-Length: 0\r\n\r\n"));
    // The refusal ends one connection and not the receiver, and a list of one shows that the
    // oversized request was not captured.
    QCOMPARE(LoopbackClient::exchange(quint16(m_receiver->port()), post("/webhooks", "after")), ok);
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("after"));
}

void TstWebhookReceiver::tricklingClientsAreCutOff()
{
    // Many trickling clients at once: each gets its deadline, not its pace, and none is
    // captured.
    m_receiver->setRequestDeadline(800ms);
    // The clients' 50 ms pace is below the 300 ms receive time-out set in init, so silence is not
    // what ends them; a limit renewed by each arriving byte would let them go on.
    startReceiver();
    const auto port = quint16(m_receiver->port());
    const QByteArray request = post("/webhooks", QByteArray(100, 'x'));
    constexpr int clients = 40;
    // The vector has its full size before the threads start. Each thread writes its own element,
    // so no lock is needed as long as nothing resizes it.
    std::vector<QByteArray> replies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(
            [&, i] { replies[size_t(i)] = LoopbackClient::trickle(port, request, 50ms); });
    // The replies may be read only after the joins. This thread runs no event loop meanwhile, so
    // the receiver has to answer without it.
    for (std::thread &thread : threads)
        thread.join();
    for (const QByteArray &reply : replies)
        QCOMPARE(reply,
                 QByteArray("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                            "Content-Length: 0\r\n\r\n"));

    // The list is empty until this delivery: not one of the 40 was captured.
    QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", "after")), ok);
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("after"));
}

void TstWebhookReceiver::slowClientsKeepNoOneWaiting()
{
    // The probe: clients that send a partial head at one byte a second each held a connection
    // thread until their deadline, and a normal delivery waited behind all of them. Long limits
    // here, so that none of them ends on its own while they connect.
    m_receiver->setReceiveTimeout(60s);
    m_receiver->setRequestDeadline(60s);
    startReceiver();
    const auto port = quint16(m_receiver->port());
    // The number is worked out from the cap on connections; the normal delivery below needs a
    // place of its own.
    const int count = LoopbackClient::SlowClients::affordable(m_receiver->maxConnections());
    // The head has no blank line, so it stays incomplete. The object keeps the connections open
    // until the test returns, which spans the delivery below.
    const LoopbackClient::SlowClients slow(
        port, count, "POST /webhooks HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    QCOMPARE(slow.connected(), count);
    // With a 60 s limit on the slow clients, an answer now means that the delivery did not wait
    // for them.
    QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", "in time")), ok);
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("in time"));
}

void TstWebhookReceiver::aHeadMustArriveInTime()
{
    // A head that stalls is answered 408 at the head deadline, long before the request
    // deadline; a connection that has sent nothing yet is an empty request once silent.
    m_receiver->setHeadDeadline(200ms);
    // The silence limit is longer than the head deadline, so the stalled head meets the 200 ms
    // deadline first.
    m_receiver->setReceiveTimeout(1s);
    m_receiver->setEndpoint(u"/"_s);
    startReceiver();
    const auto port = quint16(m_receiver->port());
    QCOMPARE(LoopbackClient::exchange(port, "POST /webhooks HTTP/1.1\r\nHost: 12", false),
             QByteArray("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                        "Content-Length: 0\r\n\r\n"));
    // No head has begun here, so the head deadline does not apply. The connection ends at the 1 s
    // silence limit and is accepted as an empty request.
    QCOMPARE(LoopbackClient::exchange(port, QByteArray(), false), ok);
    // The one entry is the empty request; the stalled head was not captured.
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().path, u"/"_s);
}

void TstWebhookReceiver::connectionsBeyondTheCapAreClosed()
{
    // The two idle connections must hold their places for the whole test; with the 300 ms from
    // init they would time out and free them.
    m_receiver->setReceiveTimeout(30s);
    m_receiver->setMaxConnections(2);
    startReceiver();
    const auto port = quint16(m_receiver->port());
    const int first = LoopbackClient::connectTo(port);
    const int second = LoopbackClient::connectTo(port);
    QVERIFY(first >= 0 && second >= 0);

    // Closed at once, unanswered and not captured.
    QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", "over"), false), QByteArray());

    // Once a connection ends, its place is free again; until the receiver has seen that, a new
    // one is still turned away (and nothing of it captured).
    ::close(first);
    QByteArray reply;
    // An empty reply means turned away, so the same request is sent again until one is answered.
    // The first answer ends the loop, which is why it can be captured once at most.
    QVERIFY(Waiting::until([&] {
        reply = LoopbackClient::exchange(port, post("/webhooks", "room again"), false);
        return !reply.isEmpty();
    }));
    QCOMPARE(reply, ok);
    ::close(second);
    // The idle connections add nothing, as an empty request does not match the default endpoint.
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    QCOMPARE(m_receiver->webhooks().first().body, QByteArray("room again"));
}

void TstWebhookReceiver::binaryBodyIsReplayedAsReceived()
{
    // The root endpoint accepts any path, which /hook and later /again both rely on.
    m_receiver->setEndpoint(u"/"_s);
    startReceiver();
    const auto port = quint16(m_receiver->port());
    // The prefix ends in a zero byte, so its length is passed explicitly. 4 and 300 bytes make the
    // 304 expected below.
    const QByteArray gzip = TestFiles::randomBytes(300).prepend("\x1f\x8b\x08\x00", 4);
    QCOMPARE(LoopbackClient::exchange(port, post("/hook", gzip)), ok);
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    // A copy, since the replay adds entries to the list while this one is still in use.
    const WebhookEntry captured = m_receiver->webhooks().first();
    QCOMPARE(captured.body, gzip);
    QVERIFY(!captured.isBodyText());
    QVERIFY(captured.bodyText().startsWith(u"Binary body, 304 bytes\n1f 8b 08 00 "_s));

    // The replay sends the same bytes, so the receiver captures them again unchanged.
    const ReplayResult result = replay(captured, u"http://127.0.0.1:%1/again"_s.arg(port));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.status, 200);
    // The three are the first capture, the replay's outcome and the replayed request, which the
    // receiver got from itself.
    QTRY_COMPARE(m_receiver->webhooks().size(), 3);
    // The last two can arrive in either order and share the path, so the source address tells them
    // apart: the outcome has "replay" in its place.
    const auto again = std::find_if(
        m_receiver->webhooks().cbegin(), m_receiver->webhooks().cend(), [](const WebhookEntry &e) {
            return e.path == u"/again"_s && e.sourceIP == u"127.0.0.1"_s;
        });
    QVERIFY(again != m_receiver->webhooks().cend());
    QCOMPARE(again->body, gzip);
    QCOMPARE(again->headers.value(u"Content-Length"_s), u"304"_s);
}

void TstWebhookReceiver::captureCap()
{
    startReceiver();
    const auto port = quint16(m_receiver->port());
    for (int i = 1; i <= 201; ++i) {
        QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", QByteArray::number(i))), ok);
        // Captures reach the list in the order they finish; one at a time
        // keeps that order the sending order.
        QTRY_VERIFY(!m_receiver->webhooks().isEmpty()
                    && m_receiver->webhooks().first().body == QByteArray::number(i));
    }
    // Numbers 51 to 201 are left, which is 151 entries: the 50 oldest have been dropped, and the
    // last in the list is the oldest one kept.
    QCOMPARE(m_receiver->webhooks().size(), 151);
    QCOMPARE(m_receiver->webhooks().last().body, QByteArray("51"));
}

void TstWebhookReceiver::portChangeRestartsOnceAfterTheLastEdit()
{
    // Idle: a port change starts nothing.
    QVERIFY(m_receiver->setPort(LoopbackClient::freePort()));
    // Waits until a restart, had one been scheduled, would have fired; checking at once would
    // prove nothing.
    QVERIFY(Waiting::pastTimerOf(WebhookReceiver::restartDelay));
    QVERIFY(!m_receiver->isListening());

    startReceiver();
    const auto oldPort = quint16(m_receiver->port());
    const quint16 first = LoopbackClient::freePort();
    quint16 last = LoopbackClient::freePort();
    // Nothing holds the port that freePort returned, so a second call may return the same one.
    while (last == first)
        last = LoopbackClient::freePort();

    // A longer pause than the usual 0.25 s keeps a loaded machine from
    // starting between the two edits.
    m_receiver->setRestartDelay(1500ms);
    QSignalSpy listening(m_receiver.get(), &WebhookReceiver::isListeningChanged);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_receiver->setPort(first));
    // The change closes the old port at once; only the new start is delayed.
    QVERIFY(!m_receiver->isListening());
    QCOMPARE(LoopbackClient::connectTo(oldPort), -1);
    QTest::qWait(300);
    QVERIFY(m_receiver->setPort(last));
    // Were the delay counted from the first edit, about 1500 - 300 = 1200 ms would be left at this
    // point, which the check for 1400 would catch. The 100 ms below the full delay allow for a
    // timer that fires a little early.
    const qint64 lastEdit = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(m_receiver->isListening(), 10000);
    // Counted from the last edit, not the first.
    QVERIFY2(clock.elapsed() - lastEdit >= 1400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(listening.count(), 2); // false once, true once
    // The port typed in between was never opened.
    QCOMPARE(LoopbackClient::connectTo(first), -1);
    QCOMPARE(LoopbackClient::exchange(last, post("/webhooks", "moved")), ok);
}

void TstWebhookReceiver::failedIntermediateStartKeepsTheIntent()
{
    startReceiver();
    HeldPort held;
    // Setting a port that is taken succeeds; the failure comes from the delayed start and so shows
    // up in lastError, not as an exception here.
    QVERIFY(m_receiver->setPort(held.port));
    QTRY_VERIFY(m_receiver->lastError().has_value());
    QVERIFY(m_receiver->lastError()->startsWith(u"Could not bind localhost:%1: "_s.arg(held.port)));
    QVERIFY(!m_receiver->isListening());

    // The user goes on typing: the receiver was meant to listen, so it does.
    const quint16 port = LoopbackClient::freePort();
    // The receiver is not listening at this point, yet the change must schedule a start, because
    // the failed one did not withdraw the wish to listen.
    QVERIFY(m_receiver->setPort(port));
    QTRY_VERIFY(m_receiver->isListening());
    QVERIFY(!m_receiver->lastError());
    QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", "typed")), ok);

    // A stop ends that intent.
    m_receiver->stop();
    // After an explicit stop the same kind of change must schedule nothing.
    QVERIFY(m_receiver->setPort(LoopbackClient::freePort()));
    QVERIFY(Waiting::pastTimerOf(WebhookReceiver::restartDelay));
    QVERIFY(!m_receiver->isListening());
}

void TstWebhookReceiver::endpointChangeAndStop()
{
    startReceiver();
    const auto port = quint16(m_receiver->port());
    m_receiver->setEndpoint(u"/stripe"_s);
    // A new endpoint takes the same way as a new port: a stop at once, then a start after the
    // delay.
    QVERIFY(!m_receiver->isListening());
    QTRY_VERIFY(m_receiver->isListening());
    // After the restart the old path is refused, and the error names the new endpoint.
    QCOMPARE(LoopbackClient::exchange(port, post("/webhooks", "")), notFound("/stripe"));
    QCOMPARE(LoopbackClient::exchange(port, post("/stripe", "")), ok);

    // A stop while a restart waits cancels it.
    m_receiver->setEndpoint(u"/github"_s);
    m_receiver->stop();
    // Waiting past the delay is what shows that the pending start was dropped.
    QVERIFY(Waiting::pastTimerOf(WebhookReceiver::restartDelay));
    QVERIFY(!m_receiver->isListening());
    QCOMPARE(LoopbackClient::connectTo(port), -1);
}

void TstWebhookReceiver::testRequest()
{
    QVERIFY(!m_receiver->isListening());
    // Nothing listens in this test, so the port need not be free; it appears only in the sample's
    // Host header.
    QVERIFY(m_receiver->setPort(9921));
    m_receiver->setEndpoint(u"hooks"_s);
    m_receiver->sendTestRequest();
    QVERIFY(m_receiver->webhooks().isEmpty()); // added in a later turn
    QTRY_COMPARE(m_receiver->webhooks().size(), 1);
    // Copied because the list grows below, and its id is compared at the end.
    const WebhookEntry sample = m_receiver->webhooks().first();
    QCOMPARE(sample.path, u"/hooks"_s);
    QCOMPARE(sample.headers.value(u"Host"_s), u"127.0.0.1:9921"_s);

    // Samples are not trimmed by the capture cap.
    for (int i = 0; i < 205; ++i)
        m_receiver->sendTestRequest();
    // The first sample and 205 more make 206, a number that the cap seen in captureCap would have
    // cut.
    QTRY_COMPARE(m_receiver->webhooks().size(), 206);
    QVERIFY(m_receiver->webhooks().first().id != sample.id);

    m_receiver->setWebhooks({});
    QVERIFY(m_receiver->webhooks().isEmpty());
}

void TstWebhookReceiver::replayStripsCredentials()
{
    // The receiver replays to itself, so its own capture shows what was sent.
    m_receiver->setEndpoint(u"/"_s);
    startReceiver();
    // The sample brings a body and headers of its own; the Stripe-Signature among the names
    // checked at the end is not added here.
    WebhookEntry entry = WebhookHttp::sampleEntry(u"/webhooks"_s, m_receiver->port());
    entry.headers.insert(u"Authorization"_s, u"Bearer secret"_s);
    // Written with underscores, to show that a name counts as a credential in this spelling too.
    entry.headers.insert(u"X_API_KEY"_s, u"k"_s);
    entry.headers.insert(u"Cookie"_s, u"session=1"_s);
    entry.headers.insert(u"X-CSRF-Token"_s, u"t"_s);
    // Wrong on purpose: the replay has to send the real size of the body, or the receiving side
    // would misread the request.
    entry.headers.insert(u"Content-Length"_s, u"1"_s);
    entry.headers.insert(u"X-Event-Type"_s, u"charge"_s);
    // A header named just "Token" is passed on; it is checked among the headers received.
    entry.headers.insert(u"Token"_s, u"plain"_s);
    // Sent as it is, the line break would start a second header named Injected. The whole header
    // must be dropped.
    entry.headers.insert(u"X-Evil"_s, u"a\nInjected: yes"_s);

    // arg fills the lowest numbered marker, which is %1, and so leaves the %20 in the path alone.
    const QString target = u"http://127.0.0.1:%1/replayed%20path?x=1"_s.arg(m_receiver->port());
    const ReplayResult result = replay(entry, target);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.status, 200);

    // The outcome is already in the list when replay returns; the capture of
    // the replayed request may come before or after it.
    QVERIFY(std::any_of(m_receiver->webhooks().cbegin(), m_receiver->webhooks().cend(),
                        [](const WebhookEntry &e) { return e.sourceIP == u"replay"_s; }));

    QTRY_COMPARE(m_receiver->webhooks().size(), 2);
    const auto bySource = [this](const QString &source) {
        return *std::find_if(m_receiver->webhooks().cbegin(), m_receiver->webhooks().cend(),
                             [&source](const WebhookEntry &e) { return e.sourceIP == source; });
    };
    const WebhookEntry outcome = bySource(u"replay"_s);
    const WebhookEntry received = bySource(u"127.0.0.1"_s);
    QCOMPARE(outcome.method, u"POST"_s);
    // The outcome shows the path decoded and without its query, while the request received keeps
    // both as they were sent.
    QCOMPARE(outcome.path, u"/replayed path"_s);
    // The outcome keeps the entry's original headers; stripping applies to what goes over the
    // wire.
    QCOMPARE(outcome.headers, entry.headers);
    // The answer is appended to the original body after a marker line with the status.
    QCOMPARE(outcome.body, entry.body + "\n\n--- replay response: 200 ---\n{\"ok\":true}");
    QCOMPARE(received.path, u"/replayed%20path?x=1"_s);
    QCOMPARE(received.body, entry.body);
    QCOMPARE(received.headers.value(u"Content-Type"_s), u"application/json"_s);
    QCOMPARE(received.headers.value(u"User-Agent"_s), u"Stripe/1.0 WebhookSigner"_s);
    QCOMPARE(received.headers.value(u"X-Event-Type"_s), u"charge"_s);
    QCOMPARE(received.headers.value(u"Token"_s), u"plain"_s);
    QCOMPARE(received.headers.value(u"Content-Length"_s), QString::number(entry.body.size()));
    // The two names not inserted above matter as well: "Injected" would show that the line break
    // got through.
    for (const QString &name : {u"Authorization"_s, u"X_API_KEY"_s, u"Cookie"_s, u"X-CSRF-Token"_s,
                                u"Stripe-Signature"_s, u"X-Evil"_s, u"Injected"_s})
        QVERIFY2(!received.headers.contains(name), qPrintable(name));
}

void TstWebhookReceiver::replayRefusesTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    // There are two kinds of refusal: a text that gives no usable scheme and host, and a
    // well-formed URL that may not be called.
    const QString invalid = u"Enter a valid HTTP or HTTPS URL. Received %1."_s;
    const QString nonLocal
        = u"Webhook replay is restricted to this computer. %1 is not a loopback destination."_s;
    QTest::newRow("empty") << QString() << invalid.arg(QString());
    // Before a colon, "localhost" reads as the scheme, so this text has no host.
    QTest::newRow("no scheme") << u"localhost:8000/hook"_s << invalid.arg(u"localhost:8000/hook"_s);
    QTest::newRow("no host") << u"http:///x"_s << invalid.arg(u"http:///x"_s);
    // The host is local but the scheme is not HTTP, and the refusal uses the wording for
    // destinations.
    QTest::newRow("ftp") << u"ftp://localhost/x"_s << nonLocal.arg(u"localhost"_s);
    // Credentials in the URL are refused even for localhost, and the message names the host
    // without them.
    QTest::newRow("user info") << u"http://user:pw@localhost/x"_s << nonLocal.arg(u"localhost"_s);
    QTest::newRow("other loopback") << u"http://127.0.0.2/"_s << nonLocal.arg(u"127.0.0.2"_s);
    QTest::newRow("any address") << u"http://0.0.0.0/"_s << nonLocal.arg(u"0.0.0.0"_s);
    QTest::newRow("outside") << u"https://example.com/hook"_s << nonLocal.arg(u"example.com"_s);
    QTest::newRow("other local domain") << u"http://blog.dev/x"_s << nonLocal.arg(u"blog.dev"_s);
}

void TstWebhookReceiver::replayRefusesTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    const ReplayResult result = replay(WebhookHttp::sampleEntry(u"/w"_s, 1), target);
    QCOMPARE(result.domain, u"WebhookReceiver"_s);
    QCOMPARE(result.error, error);
    // The refusal comes before anything is sent, so no outcome is listed.
    QVERIFY(m_receiver->webhooks().isEmpty());
}

// The receiver is not started here: replaying needs no listening port. Outcomes are put at the
// front, so each check looks at the first entry.
void TstWebhookReceiver::replayRedirectsAndStatuses()
{
    FixtureServer server;
    QVERIFY(server.start());
    const QString base = u"http://127.0.0.1:%1"_s.arg(server.port());
    server.serve(u"/away"_s, "moved away", 302,
                 {{"Location", "http://outside.invalid/x"}, {"Set-Cookie", "s=1; Path=/"}});
    server.serve(u"/hop"_s, "hop", 302,
                 {{"Location", base.toUtf8() + "/final"}, {"Set-Cookie", "s=1; Path=/"}});
    server.serve(u"/final"_s, "done");
    server.serve(u"/broken"_s, "oops", 500);
    // 6 MiB, far more than the 2000 bytes that may end up in the entry.
    server.serve(u"/large"_s, QByteArray(6 * 1024 * 1024, 'a'));
    const WebhookEntry entry = WebhookHttp::sampleEntry(u"/w"_s, 1);

    // A redirect off this computer is not followed: the 302 is the outcome.
    ReplayResult result = replay(entry, base + u"/away"_s);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.status, 302);
    QVERIFY(
        m_receiver->webhooks().first().body.endsWith("--- replay response: 302 ---\nmoved away"));

    // A local one is followed, without the cookie the first answer set.
    result = replay(entry, base + u"/hop"_s);
    QCOMPARE(result.status, 200);
    QVERIFY(m_receiver->webhooks().first().body.endsWith("---\ndone"));
    // The outcome is listed under the path asked for, not the one the redirect led to.
    QCOMPARE(m_receiver->webhooks().first().path, u"/hop"_s);
    QCOMPARE(server.requestCount(u"/final"_s), 1);
    QVERIFY(!server.requestHeaders(u"/final"_s).first().toLower().contains("cookie"));

    result = replay(entry, base + u"/broken"_s);
    // An error status is an answer like any other: it is returned, not thrown.
    QCOMPARE(result.status, 500);
    QVERIFY(m_receiver->webhooks().first().body.endsWith("---\noops"));

    // Only the start of a large answer is read and kept.
    result = replay(entry, base + u"/large"_s);
    QCOMPARE(result.status, 200);
    QCOMPARE(m_receiver->webhooks().first().body,
             entry.body + "\n\n--- replay response: 200 ---\n" + QByteArray(2000, 'a'));
    // One outcome for each replay so far: /away, /hop, /broken and /large.
    QCOMPARE(m_receiver->webhooks().size(), 4);

    // A closed port is the client's error, and nothing is recorded.
    result = replay(entry, u"http://127.0.0.1:%1/x"_s.arg(LoopbackClient::freePort()));
    // Without an answer there is no status, so the replay throws with the network layer's domain.
    QCOMPARE(result.domain, u"QNetworkReply"_s);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(m_receiver->webhooks().size(), 4);
}

void TstWebhookReceiver::replayTrustsTheLocalAuthority()
{
    if (!QSslSocket::supportsSsl())
        SKIP_OR_FAIL_MISSING_TOOL("no TLS backend");
    // A root and a certificate for localhost signed by it, as the local
    // authority makes them; the root is in no system store.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The commands run in the temporary folder, so plain file names do. A program that is missing,
    // hangs, crashes or returns an error comes back as false.
    auto openssl = [&dir](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(u"openssl"_s, arguments);
        return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    QVERIFY(
        openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                 u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                 u"/CN=Replay Test Root"_s, u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s,
                 u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s}));
    QVERIFY(openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                     u"site.key"_s, u"-out"_s, u"site.csr"_s, u"-subj"_s, u"/CN=localhost"_s}));
    // The client checks the host against these alternative names, so localhost must be among them
    // whatever the subject says.
    QVERIFY(TestFiles::write(dir.filePath(u"ext"_s),
                             "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                             "extendedKeyUsage=serverAuth\n"));
    // The site's certificate is signed with the root made above, so trust in it depends on knowing
    // that root.
    QVERIFY(openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"site.csr"_s, u"-CA"_s, u"ca.pem"_s,
                     u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"site.pem"_s,
                     u"-days"_s, u"2"_s, u"-extfile"_s, u"ext"_s}));

    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(
        QSslCertificate::fromPath(dir.filePath(u"site.pem"_s)).value(0));
    serverConfiguration.setPrivateKey(
        QSslKey(TestFiles::read(dir.filePath(u"site.key"_s)), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(serverConfiguration);
    connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n"
                              "Connection: close\r\n\r\nsecure");
                // The bytes already written still go out before the connection closes.
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString target = u"https://localhost:%1/hook"_s.arg(server.serverPort());
    const WebhookEntry entry = WebhookHttp::sampleEntry(u"/w"_s, 1);

    // The same replay runs twice. The root is not known yet, so the TLS handshake fails and
    // nothing is listed.
    ReplayResult result = replay(entry, target);
    QCOMPARE(result.domain, u"QNetworkReply"_s);
    QVERIFY(m_receiver->webhooks().isEmpty());

    const QString sslDir = m_app->store().nginxConfigDir() + u"/ssl"_s;
    QVERIFY(QDir().mkpath(sslDir));
    QVERIFY(QFile::copy(dir.filePath(u"ca.pem"_s), sslDir + u"/CalvoraRootCA.pem"_s));
    // The receiver is the same as before, so the root has to be read again for a replay; one
    // loaded at construction would still be missing.
    result = replay(entry, target);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.status, 200);
    QVERIFY(m_receiver->webhooks().first().body.endsWith("---\nsecure"));
}

void TstWebhookReceiver::aReplayEndsWithItsReceiver()
{
    FixtureServer server;
    QVERIFY(server.start());
    // The slow answer leaves time to destroy the receiver while the reply is still on its way.
    server.serveTrickling(u"/slow"_s, "answer", 100);
    // The task is not awaited yet; it runs up to its first wait, and the request goes out while
    // the events below are processed.
    QCoro::Task<int> replaying = m_receiver->replay(
        WebhookHttp::sampleEntry(u"/w"_s, 1), u"http://127.0.0.1:%1/slow"_s.arg(server.port()));
    // The request must have reached the server first, or the receiver would go before there was a
    // replay to interrupt.
    QVERIFY(Waiting::until([&server] { return server.requestCount(u"/slow"_s) == 1; }));
    // The answer comes once the receiver it was to be listed in has gone.
    m_receiver.reset();
    QString error;
    try {
        // Awaiting rethrows what ended the replay. The coroutine outlives its receiver, so it must
        // notice that and fail with a message of its own instead of listing the outcome.
        Waiting::awaited(std::move(replaying));
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    QCOMPARE(error, u"The webhook receiver closed before the replay ended."_s);
}

// No display is needed, but timers, sockets and coroutines depend on the event loop of this
// application object.
QTEST_GUILESS_MAIN(TstWebhookReceiver)
#include "tst_webhookreceiver.moc"
