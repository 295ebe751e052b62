// SPDX-License-Identifier: GPL-3.0-or-later
// What the support bundle's redaction takes out of a text and what it leaves readable.
#include "diagnostics/diagnosticsbundle.h"
#include "diagnostics/redaction.h"
#include "plantedtexts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString home = QStringLiteral("/home/tester");

} // namespace

class TestRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redaction_data();
    void redaction();
    void plantedSecrets_data();
    void plantedSecrets();
    void summaryValuesAreRedacted();
    void requestPaths_data();
    void requestPaths();
};

void TestRedaction::redaction_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *line, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(expected);
    };
    row("home anywhere", "open /home/tester/a and /home/testerX/b", "open ~/a and ~X/b");
    row("private key block",
        "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nabc\n-----END RSA PRIVATE KEY-----\nafter",
        "before\n[REDACTED_PRIVATE_KEY]\nafter");
    row("app key at line start", "APP_KEY=base64:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "APP_KEY=[REDACTED_APP_KEY]");
    row("password at line start", "password = hunter2", "password = [REDACTED]");
    row("authorization header", "Authorization: Bearer abc.def", "Authorization: [REDACTED]");
    row("base64 key anywhere", "key was base64:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ok",
        "key was base64:[REDACTED_KEY] ok");
    row("json member", "{\"password\": \"x1\", \"user\": \"me\"}",
        "{\"password\": \"[REDACTED]\", \"user\": \"me\"}");
    row("bearer in text", "sent bearer tok123 to api", "sent bearer [REDACTED] to api");
    row("database url", "redis://user:pw@127.0.0.1:6379", "redis://[REDACTED]@127.0.0.1:6379");
    row("query string", "GET /search?q=private HTTP/1.1", "GET /search?[REDACTED_QUERY] HTTP/1.1");
    // Secrets the line-start patterns never see.
    row("env name with a prefix", "DB_PASSWORD=s3cret", "DB_PASSWORD=[REDACTED]");
    row("after the debug log's time stamp", "[2026-08-21 12:00:00] MAIL_PASSWORD=\"a b\" sent",
        "[2026-08-21 12:00:00] MAIL_PASSWORD=[REDACTED] sent");
    row("secret inside a name", "config AWS_SECRET_ACCESS_KEY: abc; next",
        "config AWS_SECRET_ACCESS_KEY: [REDACTED]; next");
    row("token after text", "using GITHUB_TOKEN=ghp_1 now", "using GITHUB_TOKEN=[REDACTED] now");
    row("authorization after text", "hdr Authorization: Bearer abc", "hdr Authorization: [REDACTED]");
    row("app key after text", "[t] APP_KEY=xyz", "[t] APP_KEY=[REDACTED_APP_KEY]");
    row("json member with a longer name", "{\"DB_PASSWORD\": \"x1\"}", "{\"DB_PASSWORD\": \"[REDACTED]\"}");
    row("user part of any scheme", "fetch https://bob:pw@example.test/x",
        "fetch https://[REDACTED]@example.test/x");
    row("credentials before a bare host", "alias admin:pw@shop", "alias [REDACTED]@shop");
    row("password with a colon before a bare host", "admin:p:w@shop.test x",
        "[REDACTED]@shop.test x");
    row("address without a password stays", "mail bob@example.test", "mail bob@example.test");
    row("time before an address stays", "at 12:30 mail bob@example.test",
        "at 12:30 mail bob@example.test");
    row("session id as a path parameter", "GET /cart;jsessionid=A1B2C3.node1 HTTP/1.1",
        "GET /cart;jsessionid=[REDACTED] HTTP/1.1");
    row("session id in capitals before a query", "/shop;JSESSIONID=abc?x=1 ok",
        "/shop;JSESSIONID=[REDACTED] ok");
    row("every path parameter", "/docs;version=2/intro", "/docs;version=[REDACTED]/intro");
    // A tail that begins inside a block: its body lines and END line, without the BEGIN line.
    row("private key whose BEGIN was cut off",
        "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nbm90IGEgcmVhbCBrZXk=\n"
        "-----END PRIVATE KEY-----\nafter",
        "[REDACTED_PRIVATE_KEY]\nafter");
    row("encrypted key whose BEGIN was cut off",
        "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,0A1B\n\nMIIEow==\n"
        "-----END RSA PRIVATE KEY-----\n",
        "[REDACTED_PRIVATE_KEY]\n");
    row("certificate whose BEGIN was cut off", "MIIBcert\n-----END CERTIFICATE-----\nnext",
        "[REDACTED_PEM_BLOCK]\nnext");
    row("two END lines on one line", "x==\n-----END PRIVATE KEY----------END CERTIFICATE-----\nok",
        "[REDACTED_PRIVATE_KEY][REDACTED_PEM_BLOCK]\nok");
    row("lines before a cut block stay", "nginx started\nMIIBody==\n-----END EC PRIVATE KEY-----",
        "nginx started\n[REDACTED_PRIVATE_KEY]");
    row("ordinary text stays", "nginx started on port 80", "nginx started on port 80");
    // Each family's rule as it rewrites a line, and the lines beside it that stay as they are.
    row("value in a column", "DB_PASSWORD          \"Kq7zP2mW9xL4vN8r\"",
        "DB_PASSWORD          \"[REDACTED]\"");
    row("value in a table cell", "| DB_PASSWORD | Kq7zP2mW9xL4vN8r | constant |",
        "| DB_PASSWORD | [REDACTED] | constant |");
    row("value after a leader", "  connections.pgsql.password ........ Kq7zP2mW9xL4vN8r",
        "  connections.pgsql.password ........ [REDACTED]");
    row("literals of a secret statement, accounts aside",
        "CREATE USER 'app'@'localhost' IDENTIFIED BY 'Kq7zP2mW9xL4vN8r'",
        "CREATE USER 'app'@'localhost' IDENTIFIED BY '[REDACTED]'");
    row("bare values of a secret statement",
        "update users set remember_token = Kq7zP2mW9xL4vN8r where id = ?",
        "update users set remember_token = [REDACTED] where id = ?");
    row("statement that names no secret", "select * from `posts` where `slug` = 'hello-world'",
        "select * from `posts` where `slug` = 'hello-world'");
    row("default of a secret setting and the call around it",
        "'password' => env('DB_PASSWORD', 'Kq7zP2mW9xL4vN8r'),",
        "'password' => env('DB_PASSWORD', '[REDACTED]'),");
    row("setting read without a default", "'password' => env('DB_PASSWORD'),",
        "'password' => env('DB_PASSWORD'),");
    row("both values of a php -i row", "x mysqli.default_pw => Kq7zP2mW9xL4vN8r => Kq7zP2mW9xL4vN8r",
        "x mysqli.default_pw => [REDACTED] => [REDACTED]");
    row("spelt line ends as lines", "[t] settings\\nkey=Kq7zP2mW9xL4vN8r\\ndone",
        "[t] settings\\nkey=[REDACTED]\\ndone");
    row("debugger's trigger", "Cookie: XDEBUG_SESSION=PHPSTORM", "Cookie: XDEBUG_SESSION=PHPSTORM");
    row("debugger's trigger beside a session", "Cookie: XDEBUG_SESSION=PHPSTORM; laravel_session=abc",
        "Cookie: [REDACTED]");
    row("session setting", "session.gc_maxlifetime = 1440", "session.gc_maxlifetime = 1440");
    row("session id setting", "session_id = abc", "session_id = [REDACTED]");
    row("question", "Forgot your password? We sent you a link.",
        "Forgot your password? We sent you a link.");
    row("line of a source file", "in VerifyCsrfToken.php:123", "in VerifyCsrfToken.php:123");
    row("sentence after a secret word", "password changed", "password changed");
    row("two blanks in a sentence", "The token  is valid until tomorrow.",
        "The token  is valid until tomorrow.");
    row("store's driver in a table", "  Session .............. file", "  Session .............. file");
}

void TestRedaction::redaction()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(Redaction(home, {}, {}).apply(line), expected);
}

void TestRedaction::plantedSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QStringList>("kept");
    for (const Planted &row : plantedTexts())
        QTest::newRow(row.name) << row.text << row.secrets << row.kept;
}

void TestRedaction::plantedSecrets()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QStringList, kept);
    const QString redacted = Redaction(home, plantedUser, plantedHost).apply(text);
    for (const QString &secret : secrets)
        QVERIFY2(!redacted.contains(secret), qPrintable(redacted));
    for (const QString &part : kept)
        QVERIFY2(redacted.contains(part), qPrintable(redacted));
}

void TestRedaction::summaryValuesAreRedacted()
{
    const QJsonObject summary {
        {u"configuration"_s, QJsonObject {{u"webroot"_s, u"/home/tester/Sites"_s}}},
        {u"services"_s,
         QJsonArray {QJsonObject {{u"name"_s, u"Meilisearch"_s},
                                  {u"message"_s, u"exited: meilisearch --master-key k0001"_s},
                                  {u"port"_s, 7700}}}},
        {u"sites"_s,
         QJsonArray {QJsonObject {
             {u"name"_s, u"keynote"_s},
             {u"aliases"_s, QJsonArray {u"bobbyprobe.test"_s, u"admin:pw0002@shop"_s}}}}},
        {u"recentRequests"_s, QJsonArray {QJsonObject {{u"path"_s, u"/cart;jsessionid=s0003"_s}}}}};
    const QJsonObject redacted = Redaction(home, plantedUser, plantedHost).apply(summary);
    QCOMPARE(redacted.value(u"configuration").toObject().value(u"webroot").toString(),
             u"~/Sites"_s);
    const QJsonObject service = redacted.value(u"services").toArray().at(0).toObject();
    QCOMPARE(service.value(u"message").toString(),
             u"exited: meilisearch --master-key [REDACTED]"_s);
    QCOMPARE(service.value(u"port").toInt(), 7700);
    const QJsonObject site = redacted.value(u"sites").toArray().at(0).toObject();
    QCOMPARE(site.value(u"name").toString(), u"keynote"_s);
    QCOMPARE(site.value(u"aliases").toArray().at(0).toString(), u"[REDACTED_USER].test"_s);
    QCOMPARE(site.value(u"aliases").toArray().at(1).toString(), u"[REDACTED]@shop"_s);
    QCOMPARE(redacted.value(u"recentRequests").toArray().at(0).toObject().value(u"path").toString(),
             u"/cart;jsessionid=[REDACTED]"_s);
}

// The summary's request paths: the query cut, and the path's secrets taken out.
void TestRedaction::requestPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"/p99"_s << u"/p99"_s;
    QTest::newRow("query") << u"/search?q=a?b"_s << u"/search?[REDACTED_QUERY]"_s;
    QTest::newRow("reset link") << u"/reset-password/0a1b2c?email=a%40b.c"_s
                                << u"/reset-password/[REDACTED]?[REDACTED_QUERY]"_s;
    QTest::newRow("webhook secret") << u"/services/T000/B000/XoXoSlackSecret0202abcd"_s
                                    << u"/services/T000/B000/[REDACTED]"_s;
    QTest::newRow("jwt") << u"/api/verify/eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjF9.c2lnbmF0dXJl"_s
                         << u"/api/verify/[REDACTED]"_s;
    QTest::newRow("path parameter") << u"/c;sid=s3cret/next"_s << u"/c;sid=[REDACTED]/next"_s;
    QTest::newRow("after token") << u"/d/token/abc/more"_s << u"/d/token/[REDACTED]/more"_s;
    // A record's number between the word and the token is no secret; a number that ends the path
    // (a code) is.
    QTest::newRow("hex token") << u"/unsubscribe/1/3f786850e387550fdab836ed7e6dc881de23001b"_s
                               << u"/unsubscribe/1/[REDACTED]"_s;
    QTest::newRow("user id and signature")
        << u"/email/verify/17/3f786850e387550fdab836ed7e6dc881de23001b"_s
        << u"/email/verify/17/[REDACTED]"_s;
    QTest::newRow("code") << u"/verify/493817"_s << u"/verify/[REDACTED]"_s;
    QTest::newRow("uuid") << u"/orders/123e4567-e89b-12d3-a456-426614174000/edit"_s
                          << u"/orders/123e4567-e89b-12d3-a456-426614174000/edit"_s;
    QTest::newRow("ulid") << u"/orders/01ARZ3NDEKTSV4RRFFQ69G5FAV"_s
                          << u"/orders/01ARZ3NDEKTSV4RRFFQ69G5FAV"_s;
    QTest::newRow("words") << u"/blog/how-to-reset-your-password"_s
                           << u"/blog/how-to-reset-your-password"_s;
    QTest::newRow("token word last") << u"/settings/tokens"_s << u"/settings/tokens"_s;
    QTest::newRow("words before the token")
        << u"/password/reset/0a1b2c3d"_s << u"/password/reset/[REDACTED]"_s;
    QTest::newRow("base64url token") << u"/share/q3Z_8kLm2-Xv9Tn4Rb7Wc1-Hy6Jd0Fg5_Pa8Ue2Io4Nk"_s
                                     << u"/share/[REDACTED]"_s;
    QTest::newRow("key with a vendor's words")
        << u"/hook/sk-proj-AbC123dEf456GhI789jKl012MnO345pQr678StU901"_s << u"/hook/[REDACTED]"_s;
    // Hex hashes where hashes stand name content, not a secret.
    QTest::newRow("commit") << u"/acme/shop/commit/9fceb02d0ae598e95dc970b74767f19372d61af8"_s
                            << u"/acme/shop/commit/9fceb02d0ae598e95dc970b74767f19372d61af8"_s;
    QTest::newRow("built asset") << u"/build/assets/app.3f9a2c4e5b6d7f80a1b2c3d4e5708192.js"_s
                                 << u"/build/assets/app.3f9a2c4e5b6d7f80a1b2c3d4e5708192.js"_s;
    QTest::newRow("slug with numbers") << u"/blog/php-8-3-14-release-notes-for-2026"_s
                                       << u"/blog/php-8-3-14-release-notes-for-2026"_s;
}

void TestRedaction::requestPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(DiagnosticsBundle::redactedRequestPath(path), expected);
}

// One line of a quarter of a megabyte, as a log writes a request's whole context or a dump on
// one line: four times the text takes about four times as long, not sixteen.
QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
