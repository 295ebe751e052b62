// SPDX-License-Identifier: GPL-3.0-or-later
// The support bundle: the summary's snapshot, the log tails and their redaction, and whole
// exports unpacked with unzip.
#include "core/configstore.h"
#include "diagnostics/diagnosticsbundle.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "diagnostics/logexcerpts.h"
#include "diagnostics/redaction.h"
#include "sites/recordingdesktop.h"
#include "testenvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString home = QStringLiteral("/home/tester");
const QString probeUser = QStringLiteral("bobbyprobe");
const QString probeHost = QStringLiteral("probe-host.example");

// Secrets planted in texts that reach a bundle: each must be gone, the rest of the line readable.
struct Planted
{
    const char *name;
    QString text;
    QStringList secrets;
    QStringList kept;
};

const QList<Planted> &plantedTexts()
{
    using L = QStringList;
    static const QList<Planted> rows = {
        {"pass", u"login pass=hunter2 ok"_s, L {u"hunter2"_s}, L {u"login pass=[REDACTED] ok"_s}},
        {"search key in the environment", u"MEILI_MASTER_KEY=meiliKey0001"_s, L {u"meiliKey0001"_s},
         L {u"MEILI_MASTER_KEY="_s}},
        {"quoted pwd", u"export MYSQL_PWD='mysqlPwd0002'"_s, L {u"mysqlPwd0002"_s},
         L {u"export MYSQL_PWD="_s}},
        {"pass after a time stamp", u"[2026-08-21 12:00:00] DB_PASS=dbPass0003"_s,
         L {u"dbPass0003"_s}, L {u"[2026-08-21 12:00:00] DB_PASS="_s}},
        {"payment key", u"charging with sk_live_51HxAbCdEfGhIjKlMn0004"_s,
         L {u"51HxAbCdEfGhIjKlMn0004"_s}, L {u"charging with "_s}},
        {"cookie header", u"Cookie: laravel_session=sess0005; remember_web=remember0006"_s,
         L {u"sess0005"_s, u"remember0006"_s}, L {u"Cookie: "_s}},
        {"cookie list",
         u"cookies laravel_session=sess0007; remember_web_59ba36addc2b2f94=remember0008; theme=dark"_s,
         L {u"sess0007"_s, u"remember0008"_s}, L {u"cookies laravel_session="_s}},
        {"set-cookie header", u"Set-Cookie: XSRF-TOKEN=xsrf0009; path=/; httponly"_s,
         L {u"xsrf0009"_s}, L {u"Set-Cookie: "_s}},
        {"private key name", u"private_key=pk0010"_s, L {u"pk0010"_s}, L {u"private_key="_s}},
        {"search engine command line",
         u"meilisearch --http-addr 127.0.0.1:7700 --master-key masterKey0011 --no-analytics"_s,
         L {u"masterKey0011"_s},
         L {u"--http-addr 127.0.0.1:7700 --master-key "_s, u" --no-analytics"_s}},
        {"option with =", u"typesense-server --api-key=tsKey0012 --enable-cors=true"_s,
         L {u"tsKey0012"_s}, L {u"--enable-cors=true"_s}},
        {"github token", u"pushed with ghp_abcdefghijklmnopqrstuvwx0013"_s,
         L {u"abcdefghijklmnopqrstuvwx0013"_s}, L {u"pushed with "_s}},
        {"slack token", u"posted by xoxb-1234567890-abcdefgh0014"_s, L {u"abcdefgh0014"_s},
         L {u"posted by "_s}},
        {"aws key id", u"aws AKIAIOSFODNN7EXAMPLE used"_s, L {u"AKIAIOSFODNN7EXAMPLE"_s},
         L {u"aws "_s, u" used"_s}},
        {"certificate", u"-----BEGIN CERTIFICATE-----\nMIIBcert0015\n-----END CERTIFICATE-----"_s,
         L {u"MIIBcert0015"_s}, L {}},
        {"camel-case json", u"{\"apiKey\":\"camel0016\",\"clientSecret\":\"cs0017\",\"n\":1}"_s,
         L {u"camel0016"_s, u"cs0017"_s}, L {u"{\"apiKey\":\"[REDACTED]\","_s, u"\"n\":1}"_s}},
        {"php array", u"'password' => 'arr0018', [remember_token] => arr0019"_s,
         L {u"arr0018"_s, u"arr0019"_s}, L {u"'password' => '[REDACTED]'"_s}},
        {"basic authorization", u"Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l"_s,
         L {u"YWxhZGRpbjpvcGVuc2VzYW1l"_s}, L {u"Authorization: "_s}},
        {"api key header", u"X-Api-Key: hdr0020"_s, L {u"hdr0020"_s}, L {u"X-Api-Key: "_s}},
        {"php session cookie", u"PHPSESSID=phpsess0021"_s, L {u"phpsess0021"_s},
         L {u"PHPSESSID="_s}},
        {"credentials before a bare host", u"alias admin:aliasPw0023@shop added"_s,
         L {u"aliasPw0023"_s, u"admin:alias"_s}, L {u"alias "_s, u"@shop added"_s}},
        {"session id in a link's path", u"GET /cart;jsessionid=jsess0024.node1 HTTP/1.1"_s,
         L {u"jsess0024"_s}, L {u"GET /cart;jsessionid="_s, u" HTTP/1.1"_s}},
        {"user and host", u"bobbyprobe@probe-host.example ran it on PROBE-HOST"_s,
         L {u"bobbyprobe"_s, u"probe-host"_s, u"PROBE-HOST"_s}, L {u" ran it on "_s}},
        // A JSON text can carry half a surrogate pair.
        {"lone surrogate", QChar(0xD800) + u" pass=surrogate0022"_s, L {u"surrogate0022"_s},
         L {u" pass=[REDACTED]"_s}},
        // Secrets that no name gives away: arguments of stack-trace frames, the values bound
        // into SQL that an error message shows, and keys known by their shape.
        {"stack-trace frame",
         u"#0 /var/www/blog/vendor/Connector.php(70): PDO->__construct('mysql:host=127....', "
         "'root', 'frameSecret0101', Array)"_s,
         L {u"frameSecret0101"_s, u"mysql:host"_s},
         L {u"#0 /var/www/blog/vendor/Connector.php(70): PDO->__construct('[REDACTED]', "_s,
            u"'[REDACTED]', Array)"_s}},
        {"internal stack-trace frame",
         u"#1 [internal function]: App\\Auth->login('frame'Secret0102', Object(Illuminate\\Http\\Request))"_s,
         L {u"Secret0102"_s}, L {u"#1 [internal function]: App\\Auth->login('[REDACTED]', Object("_s}},
        {"stack-trace frame in a worker's output",
         u"WARNING: [pool blog] child 42 said into stderr: \"#3 /srv/a.php(12): f('frameSecret0103')\""_s,
         L {u"frameSecret0103"_s}, L {u"said into stderr: \"#3 /srv/a.php(12): f('[REDACTED]')\""_s}},
        {"sql update with its bindings",
         u"local.ERROR: SQLSTATE[22001]: String data, right truncated (Connection: mysql, SQL: "
         "update `users` set `remember_token` = rememberTok0104, `users`.`updated_at` = "
         "2026-08-21 12:00:00 where `id` = 1) {\"userId\":1}"_s,
         L {u"rememberTok0104"_s},
         L {u"(Connection: mysql, SQL: update `users` set `remember_token` = [REDACTED], "_s,
            u") {\"userId\":1}"_s}},
        {"sql insert of a reset token",
         u"SQLSTATE[23000]: Integrity constraint violation: 1062 Duplicate entry 'ann@example.test' "
         "for key 'PRIMARY' (Connection: mysql, SQL: insert into `password_reset_tokens` "
         "(`email`, `token`, `created_at`) values (ann@example.test, "
         "$2y$12$resetTok0105abcdefghij, 2026-08-21 12:00:00)) at /var/www/Connection.php:829"_s,
         L {u"resetTok0105"_s, u"ann@example.test"_s},
         L {u"insert into `password_reset_tokens` (`email`, `token`, `created_at`) values ("_s,
            u" at /var/www/Connection.php:829"_s}},
        {"sql insert of a plain password",
         u"(SQL: insert into \"users\" (\"name\", \"password\") values (Ann, plain Pw0106!))"_s,
         L {u"Pw0106"_s}, L {u"(SQL: insert into \"users\" (\"name\", \"password\") values ("_s}},
        {"sql where clause",
         u"(SQL: select * from users where api_token = apiTok0107 and active = 1 limit 1)"_s,
         L {u"apiTok0107"_s}, L {u"(SQL: select * from users where api_token = "_s, u" limit 1)"_s}},
        {"mysql client password", u"ran mysql -uroot -pmysqlCli0108 blog < dump.sql"_s,
         L {u"mysqlCli0108"_s}, L {u"ran mysql -uroot -p"_s, u" blog < dump.sql"_s}},
        {"wordpress constant", u"define( 'DB_PASSWORD', 'wpPass0109' ); define('DB_NAME', 'wp');"_s,
         L {u"wpPass0109"_s}, L {u"define( 'DB_PASSWORD', '[REDACTED]' ); define('DB_NAME', 'wp');"_s}},
        {"short password names", u"pw=pw0110 db_pw=dbpw0111"_s, L {u"pw0110"_s, u"dbpw0111"_s},
         L {u"pw=[REDACTED] db_pw=[REDACTED]"_s}},
        {"webhook signing secret", u"signing with whsec_AbCdEfGhIjKlMnOpQrStUvWx0112"_s,
         L {u"AbCdEfGhIjKlMnOpQrStUvWx0112"_s}, L {u"signing with "_s}},
        {"google api key", u"maps AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrSt0113 loaded"_s,
         L {u"SyA1b2C3d4E5f6G7h8I9j0KlMnOpQrSt0113"_s}, L {u"maps "_s, u" loaded"_s}},
        {"gitlab token", u"clone with glpat-xYz1234567890AbCdEf0114"_s,
         L {u"xYz1234567890AbCdEf0114"_s}, L {u"clone with "_s}},
        {"mail service key", u"mailer SG.abcdefghij1234567890AB.cdefghijklmnopqrstuvwxyz0115 ok"_s,
         L {u"abcdefghij1234567890AB"_s, u"cdefghijklmnopqrstuvwxyz0115"_s}, L {u"mailer "_s, u" ok"_s}},
        {"package registry token", u"publish npm_abcdefghijklmnopqrstuvwxyz0123450116"_s,
         L {u"abcdefghijklmnopqrstuvwxyz0123450116"_s}, L {u"publish "_s}},
        {"bare jwt", u"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.jwtSig0117abcdef back"_s,
         L {u"eyJzdWIiOiIxMjM0NTY3ODkwIn0"_s, u"jwtSig0117"_s}, L {u"got "_s, u" back"_s}},
        {"smtp login", u"C: AUTH PLAIN AGFsaWNlAHNtdHBQbGFpbjAxMTg="_s,
         L {u"AGFsaWNlAHNtdHBQbGFpbjAxMTg="_s}, L {u"C: AUTH PLAIN "_s}},
        // Secrets in the path of a link: after a segment that says so, a JWT, a long random run,
        // and every path parameter.
        {"reset link in the access log",
         u"127.0.0.1 - - [21/Aug/2026:12:00:00 +0000] \"GET /reset-password/resetPath0201abc"
         "?email=ann%40example.test HTTP/1.1\" 200 512 \"-\" \"agent\" \"blog.test\" 0.010"_s,
         L {u"resetPath0201"_s, u"ann%40example"_s},
         L {u"\"GET /reset-password/[REDACTED]?[REDACTED_QUERY] HTTP/1.1\" 200 512"_s}},
        {"webhook link", u"\"POST /services/T000/B000/XoXoSlackSecret0202abcd HTTP/1.1\""_s,
         L {u"SlackSecret0202"_s}, L {u"\"POST /services/T000/B000/[REDACTED] HTTP/1.1\""_s}},
        {"jwt in a path",
         u"\"GET /api/verify/eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjF9.verifySig0203 HTTP/1.1\""_s,
         L {u"verifySig0203"_s, u"eyJ1aWQiOjF9"_s}, L {u"\"GET /api/verify/"_s, u" HTTP/1.1\""_s}},
        {"path parameter", u"\"GET /c;sid=sidSecret0204 HTTP/1.1\""_s, L {u"sidSecret0204"_s},
         L {u"\"GET /c;sid=[REDACTED] HTTP/1.1\""_s}},
        {"after a token segment", u"\"GET /d/token/tokSecret0205 HTTP/1.1\""_s,
         L {u"tokSecret0205"_s}, L {u"\"GET /d/token/[REDACTED] HTTP/1.1\""_s}},
        {"referring link", u"\"https://blog.test/reset-password/refSecret0206\" \"agent\""_s,
         L {u"refSecret0206"_s}, L {u"\"https://blog.test/reset-password/[REDACTED]\""_s}},
        // A password may hold "/" and "@": the login ends at the last "@" before the host.
        {"alias password with a slash",
         u"Skipping alias root:s3cr/et-43@db of blog: only names under .test are served locally"_s,
         L {u"s3cr"_s, u"et-43"_s}, L {u"Skipping alias [REDACTED]@db of blog: only names"_s}},
        {"alias password with an at sign", u"Skipping alias u:p@ss-44@host of blog"_s,
         L {u"p@ss"_s, u"ss-44"_s}, L {u"Skipping alias [REDACTED]@host of blog"_s}},
        {"link password with an at sign", u"connect mysql://root:p@ss-45@127.0.0.1/blog now"_s,
         L {u"ss-45"_s}, L {u"connect mysql://[REDACTED]@127.0.0.1/blog now"_s}},
        // Ordinary text stays readable.
        {"uuid in a route",
         u"\"GET /orders/123e4567-e89b-12d3-a456-426614174000/edit HTTP/1.1\" 200"_s, L {},
         L {u"\"GET /orders/123e4567-e89b-12d3-a456-426614174000/edit HTTP/1.1\" 200"_s}},
        {"slug and asset in a route",
         u"\"GET /blog/how-to-install-php-on-ubuntu/app-4ed993c7.js HTTP/1.1\""_s, L {},
         L {u"\"GET /blog/how-to-install-php-on-ubuntu/app-4ed993c7.js HTTP/1.1\""_s}},
        {"stack-trace frame without strings", u"#4 /var/www/app.php(9): run(Array, 42, NULL)\n#5 {main}"_s,
         L {}, L {u"#4 /var/www/app.php(9): run(Array, 42, NULL)\n#5 {main}"_s}},
        {"words about passwords", u"the password reset link was sent; verify the token list"_s, L {},
         L {u"the password reset link was sent; verify the token list"_s}},
        {"compiled view path", u"in /var/www/storage/framework/views/4f3a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a.php:12"_s,
         L {}, L {u"/var/www/storage/framework/views/4f3a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a.php:12"_s}},
        {"site named keynote", u"site keynote: started"_s, L {}, L {u"site keynote: started"_s}},
        {"path and line", u"PHP Warning: x in /var/www/keynote/app/Http/Kernel.php:42"_s, L {},
         L {u"/var/www/keynote/app/Http/Kernel.php:42"_s}},
        {"php class", u"Illuminate\\Session\\Store::save() took 3 ms"_s, L {},
         L {u"Illuminate\\Session\\Store::save() took 3 ms"_s}},
        {"settings list", u"workers=4; port=8080"_s, L {}, L {u"workers=4; port=8080"_s}},
        {"names that only hold a word", u"monkey=banana author: Jane passenger=3 keynote=on"_s,
         L {}, L {u"monkey=banana author: Jane passenger=3 keynote=on"_s}},
    };
    return rows;
}

HttpRequest request(int index, const QString &path)
{
    HttpRequest r;
    r.timestamp = QDateTime(QDate(2026, 8, 21), QTime(12, 0, index % 60), Qt::UTC);
    r.method = QStringLiteral("GET");
    r.path = path;
    r.statusCode = 200;
    r.responseSize = 1000 + index;
    r.durationMs = 1.5;
    r.siteName = QStringLiteral("blog");
    r.host = QStringLiteral("secret-host.test");
    r.userAgent = QStringLiteral("agent");
    return r;
}

QStringList unzipList(const QString &archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    unzip.waitForFinished();
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray unzipRead(const QString &archive, const QString &entry)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
    unzip.waitForFinished();
    return unzip.readAllStandardOutput();
}

} // namespace

class TestDiagnostics : public QObject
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
    void tails();
    void readsOnlyOwnRegularFiles_data();
    void readsOnlyOwnRegularFiles();
    void collectsLogs();
    void summary();
    void exportsBundle();
    void failedExportsLeaveNothing();
    void bundleCarriesNoPlantedSecret();
    void bundleTakesNothingFromOutside();
    void bundleDropsAKeyCutByTheTail();
    void bundleCarriesEachLogOnce();
};


void TestDiagnostics::redaction_data()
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
}

void TestDiagnostics::redaction()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(Redaction(home, {}, {}).apply(line), expected);
}

void TestDiagnostics::plantedSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QStringList>("kept");
    for (const Planted &row : plantedTexts())
        QTest::newRow(row.name) << row.text << row.secrets << row.kept;
}

void TestDiagnostics::plantedSecrets()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QStringList, kept);
    const QString redacted = Redaction(home, probeUser, probeHost).apply(text);
    for (const QString &secret : secrets)
        QVERIFY2(!redacted.contains(secret), qPrintable(redacted));
    for (const QString &part : kept)
        QVERIFY2(redacted.contains(part), qPrintable(redacted));
}

void TestDiagnostics::summaryValuesAreRedacted()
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
    const QJsonObject redacted = Redaction(home, probeUser, probeHost).apply(summary);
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
void TestDiagnostics::requestPaths_data()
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
    QTest::newRow("hex token") << u"/unsubscribe/1/3f786850e387550fdab836ed7e6dc881de23001b"_s
                               << u"/unsubscribe/[REDACTED]/[REDACTED]"_s;
    QTest::newRow("uuid") << u"/orders/123e4567-e89b-12d3-a456-426614174000/edit"_s
                          << u"/orders/123e4567-e89b-12d3-a456-426614174000/edit"_s;
    QTest::newRow("ulid") << u"/orders/01ARZ3NDEKTSV4RRFFQ69G5FAV"_s
                          << u"/orders/01ARZ3NDEKTSV4RRFFQ69G5FAV"_s;
    QTest::newRow("words") << u"/blog/how-to-reset-your-password"_s
                           << u"/blog/how-to-reset-your-password"_s;
    QTest::newRow("token word last") << u"/settings/tokens"_s << u"/settings/tokens"_s;
}

void TestDiagnostics::requestPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(DiagnosticsBundle::redactedRequestPath(path), expected);
}

void TestDiagnostics::tails()
{
    QTemporaryDir dir;
    const auto write = [&dir](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        TestFiles::write(path, bytes);
        return path;
    };
    // The last 250,000 bytes, beginning mid-line.
    QByteArray big;
    for (int i = 0; big.size() < 1'000'000; ++i)
        big += "line " + QByteArray::number(i) + '\n';
    big.truncate(1'000'000);
    const QStringList own {dir.path()};
    // Cut at a line: a secret split by the cut would lose the name that marks it.
    const qsizetype cut = big.indexOf('\n', big.size() - 250'000 - 1) + 1;
    QVERIFY(big.size() - cut < 250'000);
    QCOMPARE(LogExcerpts::tail(write("big.log", big), own)->toUtf8(), big.mid(cut));
    // A cut that falls on a line start keeps that line.
    const QByteArray exact = "head\n" + QByteArray(250'000 - 1, 'x') + '\n';
    QCOMPARE(LogExcerpts::tail(write("exact.log", exact), own)->toUtf8(), exact.mid(5));
    // One line longer than a tail: nothing of it is whole.
    QVERIFY(!LogExcerpts::tail(write("long.log", QByteArray(300'000, 'y')), own));
    QCOMPARE(LogExcerpts::tail(write("small.log", "hello\n"), own), QStringLiteral("hello\n"));
    QVERIFY(!LogExcerpts::tail(write("empty.log", {}), own));
    QVERIFY(!LogExcerpts::tail(dir.filePath(QStringLiteral("missing.log")), own));

    // A cut inside a character starts at the next line instead of losing the log.
    const QByteArray cutLine = "\xA9 first\n";
    const QByteArray lastLine = "second \xC3\xA9\n";
    const QByteArray filler = QByteArray(250'000 - cutLine.size() - lastLine.size() - 1, 'b') + '\n';
    const QByteArray accented = QByteArray(100, 'x') + "\xC3" + cutLine + filler + lastLine;
    QCOMPARE(LogExcerpts::tail(write("cut.log", accented), own)->toUtf8(), filler + lastLine);
    // Bytes that are not UTF-8 are replaced, the rest kept.
    QCOMPARE(*LogExcerpts::tail(write("bad.log", "ok \xFF done\n"), own),
             QStringLiteral("ok \uFFFD done\n"));
}

// What the bundle reads: regular files in the application's folders or below them, never
// through a link that leads elsewhere. "own" is the application's folder, "outside" a neighbour.
void TestDiagnostics::readsOnlyOwnRegularFiles_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("read"); // relative to the temporary folder
    QTest::addColumn<bool>("taken");

    QTest::newRow("regular file") << u"file"_s << u"own/a.log"_s << true;
    QTest::newRow("in a subfolder") << u"file in subfolder"_s << u"own/sub/a.log"_s << true;
    QTest::newRow("own folder named through a link") << u"file"_s << u"own-link/a.log"_s << true;
    QTest::newRow("link to a file outside") << u"link out"_s << u"own/a.log"_s << false;
    QTest::newRow("link to a file inside") << u"link in"_s << u"own/a.log"_s << false;
    QTest::newRow("hard link to a file outside") << u"hard link out"_s << u"own/a.log"_s << false;
    QTest::newRow("hard link to a file inside") << u"hard link in"_s << u"own/a.log"_s << false;
    QTest::newRow("folder named like a log") << u"folder"_s << u"own/a.log"_s << false;
    QTest::newRow("pipe") << u"pipe"_s << u"own/a.log"_s << false;
    QTest::newRow("through a linked folder")
        << u"linked folder"_s << u"own/linked/secret.log"_s << false;
    QTest::newRow("outside") << u"file"_s << u"outside/secret.log"_s << false;
    QTest::newRow("climbing out") << u"file"_s << u"own/../outside/secret.log"_s << false;
    QTest::newRow("a folder whose name starts like the own one")
        << u"file"_s << u"own2/a.log"_s << false;
}

void TestDiagnostics::readsOnlyOwnRegularFiles()
{
    QFETCH(QString, setup);
    QFETCH(QString, read);
    QFETCH(bool, taken);

    QTemporaryDir dir;
    const auto at = [&dir](const char *relative) {
        return dir.filePath(QString::fromUtf8(relative));
    };
    QVERIFY(QDir().mkpath(at("own/sub")));
    QVERIFY(QDir().mkpath(at("outside")));
    QVERIFY(QDir().mkpath(at("own2")));
    QVERIFY(QFile::link(at("own"), at("own-link")));
    QVERIFY(TestFiles::write(at("outside/secret.log"), "root:SECRET\n"));
    QVERIFY(TestFiles::write(at("own/real.log"), "real\n"));
    QVERIFY(TestFiles::write(at("own2/a.log"), "neighbour\n"));
    if (setup == u"file") {
        QVERIFY(TestFiles::write(at("own/a.log"), "mine\n"));
    } else if (setup == u"file in subfolder") {
        QVERIFY(TestFiles::write(at("own/sub/a.log"), "mine\n"));
    } else if (setup == u"link out") {
        QVERIFY(QFile::link(at("outside/secret.log"), at("own/a.log")));
    } else if (setup == u"link in") {
        QVERIFY(QFile::link(at("own/real.log"), at("own/a.log")));
    } else if (setup == u"hard link out") {
        QCOMPARE(::link(QFile::encodeName(at("outside/secret.log")).constData(),
                        QFile::encodeName(at("own/a.log")).constData()),
                 0);
    } else if (setup == u"hard link in") {
        QCOMPARE(::link(QFile::encodeName(at("own/real.log")).constData(),
                        QFile::encodeName(at("own/a.log")).constData()),
                 0);
    } else if (setup == u"folder") {
        QVERIFY(QDir().mkpath(at("own/a.log")));
    } else if (setup == u"pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(at("own/a.log")).constData(), 0600), 0);
    } else if (setup == u"linked folder") {
        QVERIFY(QFile::link(at("outside"), at("own/linked")));
    }

    // A pipe opened for reading would wait for a writer: the answer comes at once instead.
    const std::optional<QString> text = LogExcerpts::tail(dir.filePath(read), {at("own")});
    QCOMPARE(text.has_value(), taken);
    if (taken)
        QCOMPARE(*text, u"mine\n"_s);
}

void TestDiagnostics::collectsLogs()
{
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs + QStringLiteral("/x.log")));
    QVERIFY(QDir().mkpath(logs + QStringLiteral("/nested")));
    TestFiles::write(logs + QStringLiteral("/x.log/inner.log"), "in a folder named like a log");
    TestFiles::write(logs + QStringLiteral("/NOTES.TXT"), "capital extension");
    TestFiles::write(logs + QStringLiteral("/nested/deep.log"), "deep");
    TestFiles::write(logs + QStringLiteral("/other.json"), "{}");
    TestFiles::write(dir.filePath(QStringLiteral("outside.log")), "outside");
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.log")), logs + QStringLiteral("/link.log")));

    const QMap<QString, QString> known = LogExcerpts::knownLogFiles(
        dir.filePath(QStringLiteral("config")), logs, QStringLiteral("8.3"));
    QCOMPARE(known.size(), 6);
    QCOMPARE(known.value(QStringLiteral("php-fpm.log")), logs + QStringLiteral("/php8.3-fpm-global.log"));
    const QMap<QString, QString> found = LogExcerpts::collect(known, logs);
    QVERIFY(found.contains(QStringLiteral("NOTES.TXT")));
    QVERIFY(found.contains(QStringLiteral("inner.log")));
    QVERIFY(found.contains(QStringLiteral("deep.log")));
    QVERIFY(!found.contains(QStringLiteral("x.log")));
    QVERIFY(!found.contains(QStringLiteral("link.log")));
    QVERIFY(!found.contains(QStringLiteral("other.json")));

    for (int i = 0; i < 30; ++i)
        TestFiles::write(logs + QStringLiteral("/extra-%1.log").arg(i), "x");
    QCOMPARE(LogExcerpts::collect(known, logs).size(), 20);
}

void TestDiagnostics::summary()
{
    AppConfig config;
    config.webroot = home + QStringLiteral("/Sites");
    config.tld = LocalDomain::parse(QStringLiteral("lab")).value();
    ServiceInfo bare = ServiceInfo::make(QStringLiteral("Mail"));
    bare.state = ServiceState::unknown;
    ServiceInfo withPort = ServiceInfo::make(QStringLiteral("Nginx"), 80);
    withPort.state = ServiceState::running;
    withPort.message = QStringLiteral("ok");
    Site site;
    site.name = QStringLiteral("blog");
    site.path = home + QStringLiteral("/Sites/blog");
    site.phpVersion = PhpVersion(8, 3);
    QList<HttpRequest> requests;
    for (int i = 0; i < 150; ++i)
        requests << request(i, i == 0 ? QStringLiteral("/search?q=a?b") : QStringLiteral("/p%1").arg(i));

    const DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        config, QStringLiteral("/c"), QStringLiteral("/l"), QStringLiteral("/s"),
        {bare, withPort}, {site}, requests, home);
    const QByteArray json = QJsonDocument(DiagnosticsBundle::summary(context)).toJson();
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    QCOMPARE(root.keys(), (QStringList{QStringLiteral("appVersion"), QStringLiteral("architecture"),
                                       QStringLiteral("buildNumber"), QStringLiteral("configuration"),
                                       QStringLiteral("generatedAt"), QStringLiteral("macOSVersion"),
                                       QStringLiteral("recentRequests"), QStringLiteral("services"),
                                       QStringLiteral("sites")}));
    QVERIFY(json.indexOf("\"appVersion\"") < json.indexOf("\"architecture\""));
    QCOMPARE(root.value(u"configuration").toObject().value(u"webroot").toString(), QStringLiteral("~/Sites"));
    const QJsonArray recent = root.value(u"recentRequests").toArray();
    QCOMPARE(recent.size(), 100);
    QCOMPARE(recent.at(0).toObject().value(u"path").toString(), QStringLiteral("/search?[REDACTED_QUERY]"));
    QCOMPARE(recent.at(99).toObject().value(u"path").toString(), QStringLiteral("/p99"));
    QCOMPARE(recent.at(0).toObject().value(u"timestamp").toString(), QStringLiteral("2026-08-21T12:00:00Z"));
    QVERIFY(!json.contains("secret-host"));
    const QJsonArray services = root.value(u"services").toArray();
    QCOMPARE(services.at(0).toObject().keys(), (QStringList{QStringLiteral("name"), QStringLiteral("state")}));
    QCOMPARE(services.at(0).toObject().value(u"state").toString(), QStringLiteral("Unknown"));
    QCOMPARE(services.at(1).toObject().value(u"port").toInt(), 80);
    const QJsonObject siteObject = root.value(u"sites").toArray().at(0).toObject();
    QCOMPARE(siteObject.value(u"path").toString(), QStringLiteral("~/Sites/blog"));
    QCOMPARE(siteObject.value(u"domain").toString(), QStringLiteral("blog.lab"));
}

void TestDiagnostics::exportsBundle()
{
    if (!requireProgram(QStringLiteral("/usr/bin/zip")) || !requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("zip or unzip is not installed");
    TempAppSupport support;
    ConfigStore &store = support.store();
    QVERIFY(QDir().mkpath(store.logDir()));
    QVERIFY(QDir().mkpath(store.configDir()));
    TestFiles::write(store.logDir() + QStringLiteral("/nginx-access.log"),
                     "127.0.0.1 GET /login?token=abc 200\n");
    TestFiles::write(store.configDir() + QStringLiteral("/calvora_debug.log"),
                     "[2026-08-21 12:00:00] DB_PASSWORD=hunter2 in " + store.appSupportDir().toUtf8() + "\n");
    RecordingDesktop desktop;
    DiagnosticsExportManager manager(store, desktop);
    manager.setHomePath(support.base());

    manager.revealLastExport();
    QVERIFY(desktop.revealed.isEmpty());
    QSignalSpy finished(&manager, &DiagnosticsExportManager::exportFinished);
    manager.exportBundle({}, {}, {request(1, QStringLiteral("/a?b=c"))});
    QVERIFY(manager.isExporting());
    QCOMPARE(manager.statusMessage(), QStringLiteral("Collecting diagnostics…"));
    manager.exportBundle({}, {}, {}); // ignored while one runs
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.size(), 1);
    QVERIFY2(!manager.lastError(), qPrintable(manager.lastError().value_or(QString())));
    QCOMPARE(manager.statusMessage(), QStringLiteral("Diagnostics bundle ready"));
    QVERIFY(!manager.isExporting());

    const QString archive = *manager.lastExportPath();
    const QString name = QFileInfo(archive).completeBaseName();
    QVERIFY(name.startsWith(u"Calvora-Diagnostics-"));
    QCOMPARE(QDir(store.appSupportDir() + QStringLiteral("/diagnostics")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{name + QStringLiteral(".zip")});
    const QStringList entries = unzipList(archive);
    for (const char *file : {"/diagnostics-summary.json", "/README.txt", "/system-info.txt",
                             "/logs/nginx-access.log", "/logs/calvora-debug.log"})
        QVERIFY2(entries.contains(name + QString::fromUtf8(file)), file);
    QCOMPARE(unzipRead(archive, name + QStringLiteral("/logs/nginx-access.log")),
             QByteArray("127.0.0.1 GET /login?[REDACTED_QUERY] 200\n"));
    const QByteArray debug = unzipRead(archive, name + QStringLiteral("/logs/calvora-debug.log"));
    QVERIFY2(!debug.contains("hunter2") && debug.contains("DB_PASSWORD=[REDACTED] in ~/"), debug);
    QVERIFY(unzipRead(archive, name + QStringLiteral("/README.txt")).startsWith("Calvora support diagnostics bundle\n\n"));
    const QByteArray systemInfo = unzipRead(archive, name + QStringLiteral("/system-info.txt"));
    // The kernel's name, release and machine; no host name.
    const qsizetype uname = systemInfo.indexOf("uname -srm\n");
    QVERIFY2(uname >= 0, systemInfo);
    QCOMPARE(systemInfo.mid(uname + 11).trimmed().split(' ').size(), 3);

    manager.revealLastExport();
    QCOMPARE(desktop.revealed, QStringList{archive});
}

void TestDiagnostics::failedExportsLeaveNothing()
{
    TempAppSupport support;
    ConfigStore &store = support.store();
    RecordingDesktop desktop;
    DiagnosticsExportManager manager(store, desktop);
    const QString output = store.appSupportDir() + QStringLiteral("/diagnostics");
    QSignalSpy finished(&manager, &DiagnosticsExportManager::exportFinished);

    // An output folder that cannot be made: a file stands where it belongs.
    QVERIFY(QDir(output).removeRecursively());
    TestFiles::write(output, "in the way");
    manager.exportBundle({}, {}, {});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QVERIFY(manager.lastError().has_value());
    // The reason, not only the failure.
    QCOMPARE(*manager.lastError(),
             u"Could not create the folder %1: a file of that name is in the way."_s.arg(output));
    QCOMPARE(manager.statusMessage(), QStringLiteral("Diagnostics export failed"));
    QCOMPARE(manager.lastExportPath(), std::nullopt);
    QVERIFY(QFileInfo(output).isFile());
}

void TestDiagnostics::bundleCarriesNoPlantedSecret()
{
    if (!requireProgram(QStringLiteral("/usr/bin/zip"))
        || !requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("zip or unzip is not installed");
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    QStringList texts;
    for (const Planted &row : plantedTexts())
        texts << row.text;
    TestFiles::write(logs + QStringLiteral("/nginx-error.log"), texts.join(u'\n').toUtf8() + '\n');
    ServiceInfo meili = ServiceInfo::make(QStringLiteral("Meilisearch"), 7700);
    meili.state = ServiceState::error;
    meili.message = texts.join(u'\n');
    // Links with their secret in the path, and aliases with a login, as the summary lists them.
    QList<HttpRequest> requests;
    for (const QString &path :
         {u"/reset-password/resetReq0301abc?email=ann%40example.test"_s,
          u"/services/T000/B000/XoXoSlackReq0302abcdefg"_s,
          u"/api/verify/eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjF9.verifyReq0303"_s,
          u"/c;sid=sidReq0304"_s, u"/d/token/tokReq0305"_s})
        requests << request(int(requests.size()), path);
    Site site;
    site.name = u"blog"_s;
    site.path = home + u"/Sites/blog"_s;
    site.aliases = {u"root:s3cr/et-43@db"_s, u"u:p@ss-44@host"_s, u"shop.test"_s};
    AppConfig config;
    DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        config, dir.filePath(QStringLiteral("config")), logs, dir.path(), {meili}, {site},
        requests, home);
    context.userName = probeUser;
    context.hostName = probeHost;

    const QString archive = DiagnosticsBundle::write(context);
    const QString name = QFileInfo(archive).completeBaseName();
    QByteArray everything;
    for (const QString &entry : unzipList(archive))
        everything += unzipRead(archive, entry);
    for (const Planted &row : plantedTexts()) {
        for (const QString &secret : row.secrets)
            QVERIFY2(!everything.contains(secret.toUtf8()), row.name);
    }
    for (const char *secret : {"resetReq0301", "ann%40example", "SlackReq0302", "verifyReq0303",
                               "eyJ1aWQiOjF9", "sidReq0304", "tokReq0305", "s3cr", "et-43",
                               "p@ss", "ss-44"})
        QVERIFY2(!everything.contains(secret), secret);
    const QByteArray log = unzipRead(archive, name + QStringLiteral("/logs/nginx-error.log"));
    for (const Planted &row : plantedTexts()) {
        for (const QString &part : row.kept)
            QVERIFY2(log.contains(part.toUtf8()), row.name);
    }
    // The summary stays JSON that reads, its service message redacted.
    const QJsonObject summary
        = QJsonDocument::fromJson(
              unzipRead(archive, name + QStringLiteral("/diagnostics-summary.json")))
              .object();
    const QString message
        = summary.value(u"services").toArray().at(0).toObject().value(u"message").toString();
    QVERIFY2(message.contains(u"--master-key [REDACTED]"), qPrintable(message));
    const QJsonArray recent = summary.value(u"recentRequests").toArray();
    QCOMPARE(recent.at(0).toObject().value(u"path").toString(),
             u"/reset-password/[REDACTED]?[REDACTED_QUERY]"_s);
    QCOMPARE(recent.at(3).toObject().value(u"path").toString(), u"/c;sid=[REDACTED]"_s);
    const QJsonArray aliases
        = summary.value(u"sites").toArray().at(0).toObject().value(u"aliases").toArray();
    QCOMPARE(aliases, (QJsonArray {u"[REDACTED]@db"_s, u"[REDACTED]@host"_s, u"shop.test"_s}));
}

// A log's name in the application's folder that leads to another file does not bring that file
// into the archive.
void TestDiagnostics::bundleTakesNothingFromOutside()
{
    if (!requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("unzip is not installed");
    QTemporaryDir dir;
    const QString logs = dir.filePath(u"logs"_s);
    const QString outside = dir.filePath(u"outside"_s);
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(TestFiles::write(outside + u"/shadow"_s, "root:$y$SHADOWHASH:19000:0:99999:7:::\n"));
    QVERIFY(TestFiles::write(outside + u"/other.log"_s, "OTHERLOG\n"));
    QVERIFY(QFile::link(outside + u"/shadow"_s, logs + u"/nginx-error.log"_s));
    QVERIFY(QFile::link(outside, logs + u"/linked"_s));
    QVERIFY(TestFiles::write(logs + u"/nginx-access.log"_s, "GET / 200\n"));
    AppConfig config;
    DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        config, dir.filePath(u"config"_s), logs, dir.path(), {}, {}, {}, home);
    // A known log whose folder is a link that leads out of the application's folders.
    context.knownLogFiles.insert(u"linked.log"_s, logs + u"/linked/other.log"_s);
    // A known log that is a second name of a file outside.
    QVERIFY(TestFiles::write(outside + u"/hard"_s, "HARDLINKED\n"));
    QCOMPARE(::link(QFile::encodeName(outside + u"/hard"_s).constData(),
                    QFile::encodeName(logs + u"/xdebug.log"_s).constData()),
             0);
    context.knownLogFiles.insert(u"xdebug.log"_s, logs + u"/xdebug.log"_s);

    const QString archive = DiagnosticsBundle::write(context);
    const QString name = QFileInfo(archive).completeBaseName();
    const QStringList entries = unzipList(archive);
    QVERIFY2(entries.contains(name + u"/logs/nginx-access.log"_s), qPrintable(entries.join(u' ')));
    QVERIFY2(!entries.contains(name + u"/logs/nginx-error.log"_s), qPrintable(entries.join(u' ')));
    QVERIFY2(!entries.contains(name + u"/logs/linked.log"_s), qPrintable(entries.join(u' ')));
    QByteArray everything;
    for (const QString &entry : entries)
        everything += unzipRead(archive, entry);
    QVERIFY(!everything.contains("SHADOWHASH"));
    QVERIFY(!everything.contains("OTHERLOG"));
    QVERIFY(!everything.contains("HARDLINKED"));
}

// A private key whose BEGIN line lies before the tail's start leaves nothing of itself.
void TestDiagnostics::bundleDropsAKeyCutByTheTail()
{
    if (!requireProgram(QStringLiteral("/usr/bin/unzip")))
        return;
    QByteArray key = "-----BEGIN PRIVATE KEY-----\n";
    for (int i = 0; i < 15; ++i)
        key += "KEYBODY" + QByteArray::number(100 + i) + QByteArray(54, 'A') + "==\n";
    key += "-----END PRIVATE KEY-----\n";
    // The tail begins in the middle of the eighth body line.
    const qsizetype cut = key.indexOf("KEYBODY107") + 10;
    QByteArray after;
    for (int i = 0; after.size() < 250'000 - (key.size() - cut); ++i)
        after += "after " + QByteArray::number(i) + '\n';
    after.truncate(250'000 - (key.size() - cut) - 1);
    after += '\n';

    QTemporaryDir dir;
    const QString logs = dir.filePath(u"logs"_s);
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(TestFiles::write(logs + u"/nginx-error.log"_s, "before\n" + key + after));
    AppConfig config;
    const DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        config, dir.filePath(u"config"_s), logs, dir.path(), {}, {}, {}, home);
    const QString archive = DiagnosticsBundle::write(context);
    const QString name = QFileInfo(archive).completeBaseName();
    const QByteArray log = unzipRead(archive, name + u"/logs/nginx-error.log"_s);
    QVERIFY2(!log.contains("KEYBODY") && !log.contains("AAAAAAAA") && !log.contains("-----END"),
             log.left(300));
    QVERIFY(log.contains("\nafter 0\n"));
    QVERIFY(log.endsWith(after.right(20)));
}

// Each file goes into the bundle once, whatever names lead to it: the PHP-FPM log is a known
// log and is found again by the scan of the logs folder.
void TestDiagnostics::bundleCarriesEachLogOnce()
{
    if (!requireProgram(QStringLiteral("/usr/bin/unzip")))
        return;
    QTemporaryDir dir;
    const QString logs = dir.filePath(u"logs"_s);
    QVERIFY(QDir().mkpath(logs));
    AppConfig config;
    const DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        config, dir.filePath(u"config"_s), logs, dir.path(), {}, {}, {}, home);
    const QString fpm = context.knownLogFiles.value(u"php-fpm.log"_s);
    QVERIFY(fpm.startsWith(logs + u'/'));
    QVERIFY(TestFiles::write(fpm, "NOTICE: fpm is running, pid 4242\n"));
    QVERIFY(TestFiles::write(logs + u"/other.log"_s, "NOTICE: other\n"));

    const QString archive = DiagnosticsBundle::write(context);
    const QString name = QFileInfo(archive).completeBaseName();
    QStringList carrying;
    for (const QString &entry : unzipList(archive)) {
        if (unzipRead(archive, entry).contains("pid 4242"))
            carrying << entry;
    }
    QCOMPARE(carrying, QStringList {name + u"/logs/php-fpm.log"_s});
    QVERIFY(unzipList(archive).contains(name + u"/logs/other.log"_s));
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
