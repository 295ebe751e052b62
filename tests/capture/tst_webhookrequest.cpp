// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookrequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

using Headers = QMap<QString, QString>;

class TstWebhookRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizedEndpoint_data();
    void normalizedEndpoint();
    void acceptsPath_data();
    void acceptsPath();
    void replies();
    void readerCompletion_data();
    void readerCompletion();
    void readerFindsHeadAcrossReads();
    void parseRequest_data();
    void parseRequest();
    void localReplayTargets_data();
    void localReplayTargets();
    void strippedHeaders_data();
    void strippedHeaders();
    void outcomeBody();
    void sampleEntry();
    void entryCoding();
    void bodyDisplay_data();
    void bodyDisplay();
};

void TstWebhookRequest::normalizedEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("default") << u"/webhooks"_s << u"/webhooks"_s;
    QTest::newRow("no slash") << u"webhooks"_s << u"/webhooks"_s;
    QTest::newRow("padded with query") << u"  /hooks?x=1 \n"_s << u"/hooks"_s;
    QTest::newRow("typed query") << u"hooks?x=1"_s << u"/hooks"_s;
    QTest::newRow("only query") << u"?a"_s << u"/"_s;
    QTest::newRow("trailing slash kept") << u"/a/b/"_s << u"/a/b/"_s;
    QTest::newRow("empty") << QString() << u"/"_s;
    QTest::newRow("blank") << u" \t"_s << u"/"_s;
    QTest::newRow("star") << u"*"_s << u"/"_s;
    QTest::newRow("slash star") << u"/*"_s << u"/"_s;
    QTest::newRow("slash") << u"/"_s << u"/"_s;
    QTest::newRow("blank before query") << u"hooks ?x"_s << u"/hooks"_s;
    QTest::newRow("star before query") << u"*?x=1"_s << u"/"_s;
}

void TstWebhookRequest::normalizedEndpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, normalized);
    QCOMPARE(WebhookHttp::normalizedEndpoint(endpoint), normalized);
    QCOMPARE(WebhookHttp::normalizedEndpoint(normalized), normalized);
}

void TstWebhookRequest::acceptsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << u"/webhooks"_s << u"/webhooks"_s << true;
    QTest::newRow("query") << u"/webhooks?source=test"_s << u"/webhooks"_s << true;
    QTest::newRow("case counts") << u"/Webhooks"_s << u"/webhooks"_s << false;
    QTest::newRow("trailing slash") << u"/webhooks/"_s << u"/webhooks"_s << false;
    QTest::newRow("prefix") << u"/webhooksx"_s << u"/webhooks"_s << false;
    QTest::newRow("accept all") << u"/anything?x"_s << u"/"_s << true;
    QTest::newRow("accept all, empty") << QString() << u"/"_s << true;
}

void TstWebhookRequest::acceptsPath()
{
    QFETCH(QString, path);
    QFETCH(QString, endpoint);
    QTEST(WebhookHttp::acceptsPath(path, endpoint), "accepted");
}

void TstWebhookRequest::replies()
{
    QCOMPARE(WebhookHttp::okReply(),
             QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        "11\r\n\r\n{\"ok\":true}"));
    QCOMPARE(WebhookHttp::tooLargeReply(),
             QByteArray("HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n"
                        "Content-Length: 0\r\n\r\n"));
    const QByteArray body = "{\"error\":\"endpoint not configured\",\"expected\":\"/webhooks\"}";
    QCOMPARE(WebhookHttp::notFoundReply(u"/webhooks"_s),
             "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);

    // An endpoint with quotes, backslashes or non-ASCII text still gives valid
    // JSON that names it, and the length counts bytes.
    const QString odd = u"/a\"b\\c/é"_s;
    const QByteArray reply = WebhookHttp::notFoundReply(odd);
    const qsizetype split = reply.indexOf("\r\n\r\n") + 4;
    const QByteArray oddBody = reply.sliced(split);
    const QByteArray lengthLine = "Content-Length: " + QByteArray::number(oddBody.size()) + "\r\n";
    QVERIFY(reply.contains(lengthLine));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(oddBody, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(u"expected"_s).toString(), odd);
    QCOMPARE(document.object().value(u"error"_s).toString(), u"endpoint not configured"_s);
}

void TstWebhookRequest::readerCompletion_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("step");
    using Step = WebhookHttp::RequestReader::Step;
    const QByteArray head = "POST /webhooks HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    QTest::newRow("declared body complete")
        << QByteArrayList {head + "hello"} << int(Step::complete);
    QTest::newRow("declared body short") << QByteArrayList {head + "hell"} << int(Step::more);
    QTest::newRow("no length") << QByteArrayList {"POST / HTTP/1.1\r\n\r\nhello"}
                               << int(Step::more);
    QTest::newRow("later length wins")
        << QByteArrayList {"POST / HTTP/1.1\r\nContent-Length: 50\r\ncontent-length: 2\r\n\r\nab"}
        << int(Step::complete);
    QTest::newRow("bad later length clears")
        << QByteArrayList {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: x\r\n\r\nab"}
        << int(Step::more);
    QTest::newRow("huge length never completes")
        << QByteArrayList {"POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nab"}
        << int(Step::more);
    QTest::newRow("negative length completes")
        << QByteArrayList {"POST / HTTP/1.1\r\nContent-Length: -9\r\n\r\n"} << int(Step::complete);
    QTest::newRow("binary header still finds the length")
        << QByteArrayList {"POST / HTTP/1.1\r\nX-Raw: \xff\xfe\r\nContent-Length: 1\r\n\r\nz"}
        << int(Step::complete);

    const QByteArray bigHead = "POST / HTTP/1.1\r\nContent-Length: 10551296\r\n\r\n";
    QTest::newRow("exactly the limit read, incomplete")
        << QByteArrayList {bigHead, QByteArray(10'551'296 - bigHead.size(), 'x')}
        << int(Step::more);
    QTest::newRow("over the limit")
        << QByteArrayList {bigHead, QByteArray(10'551'297 - bigHead.size(), 'x')}
        << int(Step::tooLarge);
    const QByteArray fitting = "POST / HTTP/1.1\r\nContent-Length: 10551200\r\n\r\n";
    QTest::newRow("complete in the read that crosses the limit")
        << QByteArrayList {fitting, QByteArray(10'551'200, 'x')} << int(Step::complete);
}

void TstWebhookRequest::readerCompletion()
{
    QFETCH(QByteArrayList, reads);
    WebhookHttp::RequestReader reader;
    WebhookHttp::RequestReader::Step step = WebhookHttp::RequestReader::Step::more;
    for (const QByteArray &read : reads)
        step = reader.append(read);
    QTEST(int(step), "step");
}

void TstWebhookRequest::readerFindsHeadAcrossReads()
{
    const QByteArray request = "POST /h HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef";
    WebhookHttp::RequestReader reader;
    const qsizetype complete = request.indexOf("\r\n\r\n") + 4 + 3;
    for (qsizetype i = 0; i < request.size(); ++i) {
        const auto step = reader.append(request.constData() + i, 1);
        QCOMPARE(step == WebhookHttp::RequestReader::Step::complete, i + 1 >= complete);
        if (i + 1 == complete)
            break;
    }
}

void TstWebhookRequest::parseRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("post") << QByteArray(
        "POST /webhooks?source=test HTTP/1.1\r\nHost: 127.0.0.1:9920\r\n"
        "Content-Type:  application/json\t\r\n\r\n{\"a\":1}")
                          << u"POST"_s << u"/webhooks?source=test"_s
                          << Headers {{u"Host"_s, u"127.0.0.1:9920"_s},
                                      {u"Content-Type"_s, u"application/json"_s}}
                          << QByteArray("{\"a\":1}");
    QTest::newRow("repeated and cased headers")
        << QByteArray("PUT /h HTTP/1.1\r\nX-Event: one\r\nX-Event: two\r\nx-event: low\r\n"
                      "no colon here\r\n\r\n")
        << u"PUT"_s << u"/h"_s << Headers {{u"X-Event"_s, u"two"_s}, {u"x-event"_s, u"low"_s}}
        << QByteArray();
    QTest::newRow("body keeps later blank lines")
        << QByteArray("POST / HTTP/1.1\r\n\r\na\r\n\r\nb") << u"POST"_s << u"/"_s << Headers {}
        << QByteArray("a\r\n\r\nb");
    QTest::newRow("single word") << QByteArray("HELLO\r\n\r\nx") << u"POST"_s << u"/"_s
                                 << Headers {} << QByteArray("x");
    QTest::newRow("empty") << QByteArray() << u"POST"_s << u"/"_s << Headers {} << QByteArray();
    QTest::newRow("double space") << QByteArray("GET  /x HTTP/1.1\r\n\r\n") << u"GET"_s << QString()
                                  << Headers {} << QByteArray();
    QTest::newRow("no blank line") << QByteArray("DELETE /x HTTP/1.1\r\nA: b") << u"DELETE"_s
                                   << u"/x"_s << Headers {{u"A"_s, u"b"_s}} << QByteArray();
    QTest::newRow("binary body is kept exactly")
        << QByteArray("POST /h HTTP/1.1\r\n\r\n\x1f\x8b\x08\x00zip\xff", 28) << u"POST"_s << u"/h"_s
        << Headers {} << QByteArray("\x1f\x8b\x08\x00zip\xff", 8);
    QTest::newRow("binary head is read lossily")
        << QByteArray("POST /h\xff HTTP/1.1\r\nX-Raw: \xe9t\xe9\r\n\r\n\xe9") << u"POST"_s
        << u"/h\ufffd"_s << Headers {{u"X-Raw"_s, u"\ufffdt\ufffd"_s}} << QByteArray("\xe9");
}

void TstWebhookRequest::parseRequest()
{
    QFETCH(QByteArray, bytes);
    const WebhookHttp::Request request = WebhookHttp::parseRequest(bytes);
    QTEST(request.method, "method");
    QTEST(request.path, "path");
    QTEST(request.headers, "headers");
    QTEST(request.body, "body");
}

void TstWebhookRequest::localReplayTargets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("local");
    QTest::newRow("site under test") << u"http://blog.test/webhooks/stripe"_s << true;
    QTest::newRow("localhost port") << u"http://localhost:8000/hooks"_s << true;
    QTest::newRow("sub localhost") << u"http://api.localhost/x"_s << true;
    QTest::newRow("ipv4 loopback") << u"http://127.0.0.1:8080/"_s << true;
    QTest::newRow("ipv6 loopback") << u"http://[::1]:3000/"_s << true;
    QTest::newRow("https") << u"HTTPS://Blog.Test/x"_s << true;
    QTest::newRow("configured domain") << u"http://blog.dev/x"_s << true;
    QTest::newRow("other domain") << u"http://blog.app/x"_s << false;
    QTest::newRow("127.0.0.2") << u"http://127.0.0.2/"_s << false;
    QTest::newRow("any address") << u"http://0.0.0.0/"_s << false;
    QTest::newRow("outside") << u"https://example.com/"_s << false;
    QTest::newRow("suffix trick") << u"http://localhost.example.com/"_s << false;
    QTest::newRow("ftp") << u"ftp://localhost/x"_s << false;
    QTest::newRow("user info") << u"http://user:pass@localhost/x"_s << false;
    QTest::newRow("user only") << u"http://user@localhost/x"_s << false;
    QTest::newRow("bare domain name") << u"http://test/x"_s << false;
}

void TstWebhookRequest::localReplayTargets()
{
    QFETCH(QString, url);
    QTEST(WebhookHttp::isLocalReplayURL(QUrl(url), u"dev"_s), "local");
}

void TstWebhookRequest::strippedHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stripped");
    for (const char *name :
         {"Authorization", "Proxy-Authorization", "X-Api-Key", "X_API_KEY", "Api-Key-Id",
          "Stripe-Signature", "X-Hub-Signature-256", "X-Webhook-Signature", "Cookie", "Set-Cookie",
          "X-Auth-Token", "X-CSRF-Token", "Host", "Content-Length", "Connection",
          "Transfer-Encoding", "Upgrade", "x-access-token", "X-Signature"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    for (const char *name :
         {"Content-Type", "User-Agent", "X-Event-Type", "X-Webhook-Hmac", "Token", "Accept"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void TstWebhookRequest::strippedHeaders()
{
    QFETCH(QString, name);
    QTEST(WebhookHttp::isStrippedReplayHeader(name), "stripped");
}

void TstWebhookRequest::outcomeBody()
{
    QCOMPARE(WebhookHttp::replayOutcomeBody("{}", 200, "ok"),
             QByteArray("{}\n\n--- replay response: 200 ---\nok"));
    QCOMPARE(WebhookHttp::replayOutcomeBody("b", 500, "\xff\xfe"),
             QByteArray("b\n\n--- replay response: 500 ---\n"));
    // The replayed body keeps its bytes.
    QCOMPARE(WebhookHttp::replayOutcomeBody(QByteArray("\x1f\x8b\x00", 3), 200, "ok"),
             QByteArray("\x1f\x8b\x00\n\n--- replay response: 200 ---\nok", 36));

    // Cut after 2,000 user-perceived characters, not code units: each "é" is
    // written as e and a combining accent.
    QString decomposed;
    for (int i = 0; i < 5000; ++i)
        decomposed += u"e\u0301"_s;
    const QByteArray cut = WebhookHttp::replayOutcomeBody({}, 200, decomposed.toUtf8());
    QCOMPARE(cut, "\n\n--- replay response: 200 ---\n" + decomposed.first(4000).toUtf8());

    // A response cut at the read cap may end inside a character.
    const QByteArray cutInside = QByteArray("ab\xc3");
    QCOMPARE(WebhookHttp::replayOutcomeBody({}, 200, cutInside, true),
             QByteArray("\n\n--- replay response: 200 ---\nab"));
    QCOMPARE(WebhookHttp::replayOutcomeBody({}, 200, cutInside, false),
             QByteArray("\n\n--- replay response: 200 ---\n"));
}

void TstWebhookRequest::sampleEntry()
{
    const WebhookEntry entry = WebhookHttp::sampleEntry(u"hooks"_s, 9921);
    QCOMPARE(entry.method, u"POST"_s);
    QCOMPARE(entry.path, u"/hooks"_s);
    QCOMPARE(entry.sourceIP, u"127.0.0.1"_s);
    QCOMPARE(entry.headers,
             (Headers {{u"Host"_s, u"127.0.0.1:9921"_s},
                       {u"Content-Type"_s, u"application/json"_s},
                       {u"User-Agent"_s, u"Stripe/1.0 WebhookSigner"_s},
                       {u"Stripe-Signature"_s, u"t=1672531199,v1=31d0e7a2c4b8f6095e1a3c7d2b"_s}}));
    QCOMPARE(entry.body.size(), 179);
    QJsonParseError error;
    const QJsonObject body = QJsonDocument::fromJson(entry.body, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(body.value(u"event"_s).toString(), u"charge.succeeded"_s);
    QCOMPARE(body.value(u"data"_s).toObject().value(u"amount"_s).toInt(), 4900);
    QVERIFY(!entry.body.endsWith('\n'));

    QCOMPARE(WebhookHttp::sampleEntry(u"*"_s, 9920).path, u"/*"_s);
    QCOMPARE(WebhookHttp::sampleEntry(u"/a?b=1"_s, 9920).path, u"/a?b=1"_s);
    QVERIFY(WebhookHttp::sampleEntry(u"/a"_s, 1).id != WebhookHttp::sampleEntry(u"/a"_s, 1).id);
}

void TstWebhookRequest::entryCoding()
{
    WebhookEntry entry = WebhookHttp::sampleEntry(u"/webhooks"_s, 9920);
    entry.timestamp = QDateTime::fromMSecsSinceEpoch(1'765'000'000'250, Qt::UTC);
    const QJsonObject json = entry.toJson();
    QCOMPARE(json.keys(),
             (QStringList {u"body"_s, u"headers"_s, u"id"_s, u"method"_s, u"path"_s, u"sourceIP"_s,
                           u"timestamp"_s}));
    QCOMPARE(WebhookEntry::fromJson(json), std::optional<WebhookEntry>(entry));
    QJsonObject missing = json;
    missing.remove(u"sourceIP"_s);
    QVERIFY(!WebhookEntry::fromJson(missing));

    // The form written before bodies kept their bytes still reads, as UTF-8.
    QJsonObject earlier = json;
    earlier.insert(u"body"_s, u"caf\u00e9"_s);
    QCOMPARE(WebhookEntry::fromJson(earlier)->body, QByteArray("caf\xc3\xa9"));

    // A body that is not UTF-8 keeps its bytes; "body" still holds readable text.
    entry.body = QByteArray("\x1f\x8b\x08\x00\xe9", 5);
    const QJsonObject binary = entry.toJson();
    QCOMPARE(binary.value(u"body"_s).toString(), u"\u001f\ufffd\u0008\u0000\ufffd"_s);
    QCOMPARE(WebhookEntry::fromJson(binary), std::optional<WebhookEntry>(entry));
    QJsonObject broken = binary;
    broken.insert(u"bodyBase64"_s, u"not base64!"_s);
    QVERIFY(!WebhookEntry::fromJson(broken));
}

void TstWebhookRequest::bodyDisplay_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("json") << QByteArray("{\"a\":\"\xc3\xa9\"}") << true << u"{\"a\":\"\u00e9\"}"_s;
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08\x00", 4) << false
                          << u"Binary body, 4 bytes\n1f 8b 08 00"_s;
    QTest::newRow("latin-1, two lines")
        << QByteArray("name=Ren\xe9&city=M\xfcnchen!") << false
        << u"Binary body, 23 bytes\n6e 61 6d 65 3d 52 65 6e e9 26 63 69 74 79 3d 4d\n"
           "fc 6e 63 68 65 6e 21"_s;
}

void TstWebhookRequest::bodyDisplay()
{
    QFETCH(QByteArray, body);
    WebhookEntry entry;
    entry.body = body;
    QTEST(entry.isBodyText(), "text");
    QTEST(entry.bodyText(), "shown");

    // A large binary body shows its size and a bounded start.
    entry.body = QByteArray(200'000, '\xff');
    const QString large = entry.bodyText();
    QVERIFY(large.startsWith(u"Binary body, 200000 bytes (the first 65536 shown)\nff ff"_s));
    QCOMPARE(large.count(u'\n'), 65536 / 16);
}

QTEST_GUILESS_MAIN(TstWebhookRequest)
#include "tst_webhookrequest.moc"
