// SPDX-License-Identifier: GPL-3.0-or-later
// Real components over data the suite builds itself: a seeded SQLite database, five mail
// messages, a dump record, webhook deliveries, project folders, a release manifest, version
// order and archive entry names.
#include "cli/selftest/calvoratestsuite.h"
#include "cli/selftest/fixtures.h"

#include "capture/mail/mailstore.h"
#include "sites/calvorayamlconfig.h"
#include "updates/updatemanager.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace CalvoraTestSuite {

// Fills in the application's own functions; a caller can replace a member afterwards to test a
// faulty one. The sqlite3 path that the suite also reads is not set in this list and keeps its own
// default.
IntegrationComponents::IntegrationComponents()
    : parseMail([](const QByteArray &raw) { return MailStore::parse(raw); })
    , compareVersions(&UpdateManager::compareVersions)
    , isSafeArchivePath(&UpdateManager::isSafeArchivePath)
{
}

namespace {

// Builds the raw message: each header with CRLF, the MIME-Version header, an empty line, the body
// and a final lone carriage return. Header "A: 1" with body "x" gives "A: 1\r\nMIME-Version:
// 1.0\r\n\r\nx\r". Callers leave out MIME-Version and the empty line, and line ends inside the
// body stay as given.
QByteArray message(std::initializer_list<const char *> headers, const QByteArray &body)
{
    QByteArray raw;
    for (const char *header : headers)
        raw += QByteArray(header) + "\r\n";
    // The first CRLF ends the MIME-Version line and the second is the empty line that closes the
    // headers. Without it the body would be read as more headers.
    return raw + "MIME-Version: 1.0\r\n\r\n" + body + '\r';
}

// The sender is a bare address without a display name, so the parsed sender can be compared with
// it exactly.
const QByteArray mailPlain = message(
    {"From: sender@calvora.test", "To: dev@calvora.test", "Subject: Plain Text Notification",
     "Date: Fri, 21 Aug 2026 12:00:00 +0000", "Message-ID: <msg-001@calvora.test>",
     "Content-Type: text/plain; charset=utf-8"},
    "Hello from Calvora MailCatcher! This is a simple plain text message.");

// Has an HTML body and no plain text part. The emoji is written as its four UTF-8 bytes, and the
// body uses bare line feeds while the headers use CRLF.
const QByteArray mailHtml = message(
    {"From: \"Dev Digest\" <digest@calvora.test>", "To: \"Developer\" <dev@calvora.test>",
     "Subject: Your Weekly Development Digest", "Date: Fri, 21 Aug 2026 12:05:00 +0000",
     "Message-ID: <msg-002@calvora.test>", "Content-Type: text/html; charset=utf-8"},
    "<html><head><title>Digest</title></head>\n<body style=\"background:#111;color:#eee\">\n"
    "<h1>\xF0\x9F\x9A\x80 Local stacks got faster</h1>\n<p>Read the week's notes.</p>\n</body></html>");

// The boundary in the header must match the delimiter lines, which add two hyphens in front; the
// closing one adds two more behind. The amount 99.00 USD stands in both parts, so the body check
// holds whichever part the parser puts where.
const QByteArray mailAlternative = message(
    {"From: billing@calvora.test", "To: dev@calvora.test", "Subject: Invoice #10492 for Calvora Pro",
     "Date: Fri, 21 Aug 2026 12:10:00 +0000", "Message-ID: <msg-003@calvora.test>",
     "Content-Type: multipart/alternative; boundary=\"boundary-calvora-alt-42\""},
    "--boundary-calvora-alt-42\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "Thank you for your purchase. Total: $99.00 USD\r\n"
    "--boundary-calvora-alt-42\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body>\n<h1>Invoice #10492</h1>\n<p>$99.00 USD</p>\n</body></html>\r\n"
    "--boundary-calvora-alt-42--");

// One text part and two base64 attachments under a shared boundary. The suite checks just the
// subject of this message, which must come through although the body has several parts.
const QByteArray mailMixed = message(
    {"From: reports@calvora.test", "To: dev@calvora.test",
     "Subject: Monthly Performance & Security Report", "Date: Fri, 21 Aug 2026 12:15:00 +0000",
     "Message-ID: <msg-004@calvora.test>",
     "Content-Type: multipart/mixed; boundary=\"boundary-calvora-mixed-99\""},
    "--boundary-calvora-mixed-99\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "Please find attached the monthly security audit and diagram.\r\n"
    "--boundary-calvora-mixed-99\r\nContent-Type: application/pdf; name=\"audit-report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"audit-report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n"
    "--boundary-calvora-mixed-99\r\nContent-Type: image/png; name=\"chart.png\"\r\n"
    "Content-Disposition: attachment; filename=\"chart.png\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n"
    "--boundary-calvora-mixed-99--");

// The names and the subject are encoded words of the form =?charset?B?base64?=, which keeps the
// header lines plain ASCII. The parser has to decode them to UTF-8 text.
const QByteArray mailEncoded = message(
    {"From: =?UTF-8?B?Q2Fsdm9yYSBCb3Q=?= <bot@calvora.test>",
     "To: =?UTF-8?B?UmV2aWV3ZXIg4pyo?= <reviewer@calvora.test>",
     "Subject: =?UTF-8?B?8J+agCBDYWx2b3JhIFZlcnNpb24gMS41LjAgUmVsZWFzZSBDYW5kaWRhdGU=?=",
     "Date: Fri, 21 Aug 2026 12:20:00 +0000", "Message-ID: <msg-005@calvora.test>",
     "Content-Type: text/plain; charset=utf-8"},
    "Testing UTF-8 encoded subject line and internationalized header fields.");

using Headers = QList<std::pair<QString, QString>>;

// Compares names exactly, including case, and returns the first match. A lookup must therefore
// spell the name as the fixture does: x-github-event would find nothing.
std::optional<QString> header(const Headers &headers, const char *name)
{
    for (const auto &[key, value] : headers) {
        if (key == QLatin1StringView(name))
            return value;
    }
    return std::nullopt;
}

// Both sides are optional, so a component that gave nothing shows up as a failed comparison
// against the expected text. As in the environment suites, actual comes first here and expected
// comes first in the call below.
void assertEqual(SuiteResult &result, const std::optional<QString> &actual,
                 const std::optional<QString> &expected, const QString &name)
{
    result.expectSameRendered(actual == expected, TestValue::render(expected),
                              TestValue::render(actual), name);
}

// True for a folder as well as a file; checks that need to tell them apart use QFileInfo directly.
bool exists(const QString &folder, const char *file)
{
    return QFileInfo::exists(folder + u'/' + QString::fromUtf8(file));
}

} // namespace

// The sections run in a fixed order because the database is changed midway and read again near the
// end. Results are collected in one object and there is no early return, so the clean-up at the
// bottom follows whatever the checks found.
SuiteResult runIntegrationSuite(const IntegrationComponents &components)
{
    SuiteResult result;
    const auto name = [](const char *text) { return QString::fromUtf8(text); };

    // SQLite.
    const DisposableFixture database = makeSQLiteFixture(components.sqlite3);
    const auto query = [&](const char *sql) {
        return querySQLite(components.sqlite3, database.path, QString::fromUtf8(sql));
    };
    result.expectTrue(QFileInfo(database.path).isFile(), name("Disposable SQLite database created on disk"));
    assertEqual(result, query("SELECT count(*) FROM users;"), QStringLiteral("3"),
                name("SQLite fixture contains 3 initial users"));
    assertEqual(result, query("SELECT count(*) FROM posts;"), QStringLiteral("3"),
                name("SQLite fixture contains 3 initial posts"));
    query("PRAGMA foreign_keys = ON; DELETE FROM users WHERE id = 1;");
    assertEqual(result, query("SELECT count(*) FROM posts WHERE user_id = 1;"), QStringLiteral("0"),
                name("Cascade delete removed associated posts"));

    // Mail.
    const std::optional<Email> plain = components.parseMail(mailPlain);
    // A message that could not be parsed is turned into none, so the check fails and no empty
    // optional is opened. The boolean checks below do the same by testing the optional first.
    assertEqual(result, plain ? std::optional<QString>(plain->subject) : std::nullopt,
                QStringLiteral("Plain Text Notification"), name("Parsed plain text email subject"));
    assertEqual(result, plain ? std::optional<QString>(plain->from) : std::nullopt,
                QStringLiteral("sender@calvora.test"), name("Parsed plain text sender"));
    // Looks for a part of the text, because message() adds a carriage return after the body and an
    // exact comparison would depend on how the parser treats it.
    result.expectTrue(plain && plain->body.contains(u"Hello from Calvora MailCatcher"),
                      name("Parsed plain text body content"));
    const std::optional<Email> html = components.parseMail(mailHtml);
    result.expectTrue(html && html->subject.contains(u"Weekly Development Digest"),
                      name("Parsed HTML email subject"));
    // Accepts the HTML in either field. If htmlBody is set it is searched first and body is still
    // tried after it, so a parser may keep the text in one or the other.
    result.expectTrue(html && (html->htmlBody.value_or(html->body).contains(u"Local stacks got faster")
                               || html->body.contains(u"Local stacks got faster")),
                      name("Parsed HTML body content"));
    const std::optional<Email> alternative = components.parseMail(mailAlternative);
    result.expectTrue(alternative && alternative->subject.contains(u"Invoice #10492"),
                      name("Parsed multipart/alternative subject"));
    result.expectTrue(alternative && (alternative->body.contains(u"99.00 USD")
                                      || alternative->htmlBody.value_or(QString()).contains(u"99.00 USD")),
                      name("Parsed multipart/alternative body"));
    const std::optional<Email> mixed = components.parseMail(mailMixed);
    result.expectTrue(mixed && mixed->subject.contains(u"Performance & Security Report"),
                      name("Parsed multipart/mixed subject"));
    const std::optional<Email> encoded = components.parseMail(mailEncoded);
    // Asks only that some subject came back. The check near the end of the suite requires the
    // decoded text.
    result.expectTrue(encoded && !encoded->subject.isEmpty(), name("Parsed encoded subject line"));

    // Dump record.
    const std::optional<QByteArray> dump = makeDumpPayload(
        QStringLiteral("my-laravel-app"), QStringLiteral("/Sites/app/test.php"), 42,
        QStringLiteral("['foo' => 'bar']"));
    // A missing or unreadable record becomes an empty object. Looking up a key in it gives an
    // undefined value, which the type tests below turn into none.
    const QJsonObject record = dump ? QJsonDocument::fromJson(*dump).object() : QJsonObject();
    const QJsonValue site = record.value(u"site");
    // The type is tested first because toString gives an empty string for anything that is not a
    // string, which would hide a missing or wrongly typed value.
    assertEqual(result, site.isString() ? std::optional<QString>(site.toString()) : std::nullopt,
                QStringLiteral("my-laravel-app"), name("Serialized dump matches site"));
    const QJsonValue line = record.value(u"line");
    // Qt reports every JSON number as a double, whole ones included, so isDouble is the right test
    // for 42. toInteger then gives the whole number, or 0 for a value with a fraction.
    const std::optional<QString> lineText =
        line.isDouble() ? std::optional<QString>(QString::number(line.toInteger())) : std::nullopt;
    // The text is put together by hand so that the number shows without quotes, as Optional(42) or
    // nil. An empty lineText never equals "42".
    result.expectSameRendered(lineText == QStringLiteral("42"), QStringLiteral("Optional(42)"),
                              lineText ? QStringLiteral("Optional(") + *lineText + u')' : QStringLiteral("nil"),
                              name("Serialized dump matches line number"));

    // Webhook deliveries.
    const Headers stripe = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                            {QStringLiteral("Stripe-Signature"), QStringLiteral("t=1755777600,v1=") + QString(64, u'a')},
                            {QStringLiteral("User-Agent"), QStringLiteral("Stripe/1.0 (+https://stripe.com/docs/webhooks)")}};
    // The created value repeats the t= number of the signature header above, so change the two
    // together.
    const QString stripeBody = QStringLiteral(
        "{\n  \"id\": \"evt_1\",\n  \"object\": \"event\",\n  \"api_version\": \"2024-06-20\",\n"
        "  \"created\": 1755777600,\n  \"type\": \"payment_intent.succeeded\",\n  \"data\": {\n"
        "    \"object\": {\n      \"object\": \"payment_intent\",\n      \"amount\": 9900,\n"
        "      \"currency\": \"usd\",\n      \"status\": \"succeeded\",\n      \"customer\": \"cus_1\"\n    }\n  }\n}");
    const Headers github = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                            {QStringLiteral("X-GitHub-Event"), QStringLiteral("push")},
                            {QStringLiteral("X-GitHub-Delivery"), QStringLiteral("72h670e0-8a42-11e6-8ab4-65691e3c4a7e")},
                            {QStringLiteral("User-Agent"), QStringLiteral("GitHub-Hookshot/78394a1")}};
    const QString githubBody = QStringLiteral(
        "{\n  \"ref\": \"refs/heads/main\",\n  \"before\": \"9049f1265b7d61be4a8904a9a27120d2064dab3b\",\n"
        "  \"after\": \"000000000000000000000000000000\",\n  \"repository\": {\n    \"id\": 1296269,\n"
        "    \"name\": \"calvora\",\n    \"full_name\": \"calvora/calvora\"\n  },\n"
        "  \"pusher\": {\n    \"name\": \"developer\",\n    \"email\": \"developer@calvora.test\"\n  }\n}");
    const Headers shopify = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                             {QStringLiteral("X-Shopify-Topic"), QStringLiteral("orders/create")},
                             {QStringLiteral("X-Shopify-Hmac-Sha256"), QStringLiteral("c2lnbmF0dXJl")},
                             {QStringLiteral("X-Shopify-Shop-Domain"), QStringLiteral("calvora-shop.test")}};
    // The total is a quoted string, so its two decimals survive and the search for 149.00 below
    // finds it as written.
    const QString shopifyBody = QStringLiteral(
        "{\n  \"id\": 820982911946154508,\n  \"email\": \"buyer@calvora.test\",\n"
        "  \"created_at\": \"2026-08-21T12:00:00-04:00\",\n  \"total_price\": \"149.00\",\n"
        "  \"currency\": \"USD\",\n  \"financial_status\": \"paid\"\n}");
    // These six checks read the constants above and call no component, so their results change
    // only when the fixture texts are edited.
    result.expectTrue(header(stripe, "Stripe-Signature").has_value(),
                      name("Stripe webhook fixture has signature header"));
    result.expectTrue(stripeBody.contains(u"payment_intent.succeeded"),
                      name("Stripe webhook fixture has correct event type"));
    assertEqual(result, header(github, "X-GitHub-Event"), QStringLiteral("push"),
                name("GitHub webhook fixture has event header"));
    result.expectTrue(githubBody.contains(u"refs/heads/main"), name("GitHub webhook fixture targets main branch"));
    assertEqual(result, header(shopify, "X-Shopify-Topic"), QStringLiteral("orders/create"),
                name("Shopify webhook fixture has topic header"));
    result.expectTrue(shopifyBody.contains(u"149.00"), name("Shopify webhook fixture contains order total"));

    // Project folders.
    const DisposableFixture laravel = makeLaravelFixture();
    // The paths are relative to the fixture folder, and the last of the three also shows that the
    // nested public folder was created.
    result.expectTrue(exists(laravel.path, "artisan"), name("Laravel fixture includes artisan"));
    result.expectTrue(exists(laravel.path, ".env"), name("Laravel fixture includes .env"));
    result.expectTrue(exists(laravel.path, "public/index.php"), name("Laravel fixture includes public/index.php"));
    const DisposableFixture wordpress = makeWordPressFixture();
    result.expectTrue(exists(wordpress.path, "wp-config.php"), name("WordPress fixture includes wp-config.php"));
    result.expectTrue(exists(wordpress.path, "index.php"), name("WordPress fixture includes index.php"));
    const DisposableFixture staticSite = makeStaticSiteFixture();
    result.expectTrue(exists(staticSite.path, "index.html"), name("Static fixture includes index.html"));
    const DisposableFixture generic = makeGenericPhpFixture();
    result.expectTrue(exists(generic.path, "calvora.yml"), name("Generic PHP fixture includes calvora.yml"));

    // Release manifest.
    const std::optional<AppRelease> release =
        AppRelease::decode(makeReleaseManifest(QStringLiteral("2.0.0"), QStringLiteral("13.0")).toUtf8());
    // If the manifest cannot be decoded, release is empty and every check on it fails, here and
    // further down.
    assertEqual(result, release ? std::optional<QString>(release->version) : std::nullopt,
                QStringLiteral("2.0.0"), name("Parsed release version"));
    result.expectTrue(release && release->downloadURL.contains(u"2.0.0"), name("Parsed release download URL"));

    // Version order.
    result.expectTrue(components.compareVersions(QStringLiteral("2.0.0"), QStringLiteral("1.4.1")),
                      name("UpdateManager detects newer version"));
    // The function answers whether its first argument is newer than its second: true for 2.0.0
    // against 1.4.1, false for 1.4.0 against 1.4.1. Swapping the arguments would turn both answers
    // round.
    result.expectTrue(!components.compareVersions(QStringLiteral("1.4.0"), QStringLiteral("1.4.1")),
                      name("UpdateManager detects older version"));

    // Archive entries.
    for (const char *entry : {"../../../../etc/passwd", "../Calvora.app/Contents/MacOS/evil",
                              "/System/Library/CoreServices/evil", "~/bin/override_sh",
                              "Calvora.app/../../../../Applications/Calculator.app"}) {
        // Covers climbing at the start, an absolute path, a home folder path and climbing after a
        // valid beginning. The last entry goes one level down and four up, ending three levels
        // above the target folder, so looking at the Calvora.app prefix alone would not catch it.
        // The entry is part of the check's name, which shows which one failed.
        result.expectTrue(!components.isSafeArchivePath(QString::fromUtf8(entry)),
                          QStringLiteral("Blocked path traversal in archive entry: ") + QString::fromUtf8(entry));
    }
    for (const char *entry : {"Calvora.app/Contents/Info.plist", "Calvora.app/Contents/MacOS/Calvora",
                              "Calvora.app/Contents/Resources/AppIcon.icns"}) {
        // Ordinary bundle paths must pass; otherwise a function that refused everything would
        // satisfy the loop above.
        result.expectTrue(components.isSafeArchivePath(QString::fromUtf8(entry)),
                          QStringLiteral("Allowed safe archive entry: ") + QString::fromUtf8(entry));
    }

    // Further facts of a correct build about the same fixtures and payloads.
    result.expectTrue(QFileInfo::exists(QFileInfo(database.path).path() + QStringLiteral("/init.sql")),
                      name("SQLite fixture keeps its seed script"));
    // Runs after the delete. User 2 owns only post 3, so 1 shows that the cascade stopped at the
    // rows of user 1.
    assertEqual(result, query("SELECT count(*) FROM posts WHERE user_id = 2;"), QStringLiteral("1"),
                name("Cascade delete kept other users' posts"));
    // Shows the second step of the cascade, from posts to post_tags. Of the four links, (1, 1),
    // (1, 2) and (2, 1) go with posts 1 and 2, and (3, 3) remains.
    assertEqual(result, query("SELECT count(*) FROM post_tags;"), QStringLiteral("1"),
                name("Cascade delete removed the deleted posts' tags"));
    result.expectTrue(QFileInfo(laravel.path + QStringLiteral("/artisan")).isExecutable(),
                      name("Laravel fixture's artisan is executable"));
    // Needs isDir because the folder is empty and has no file whose presence would prove it.
    result.expectTrue(QFileInfo(wordpress.path + QStringLiteral("/wp-content/plugins")).isDir(),
                      name("WordPress fixture includes wp-content/plugins"));
    result.expectTrue(exists(staticSite.path, "style.css"), name("Static fixture includes style.css"));
    // Goes through the real loader and the file on disk, unlike the YAML suite, which parses texts
    // in memory. Both a file that could not be loaded and a missing php key end up as none.
    const std::optional<CalvoraYamlConfig> yaml = CalvoraYamlConfig::load(generic.path);
    assertEqual(result, yaml ? yaml->php : std::nullopt, QStringLiteral("8.4"),
                name("Generic PHP fixture's calvora.yml asks for PHP 8.4"));
    assertEqual(result, release ? std::optional<QString>(release->name) : std::nullopt,
                QStringLiteral("Calvora 2.0.0"), name("Parsed release name"));
    // The two escaped breaks in the manifest must have become real ones: two breaks give three
    // pieces. Empty pieces count too, so an extra break at the end would make four.
    result.expectTrue(release && release->releaseNotes.split(u'\n').size() == 3,
                      name("Parsed release notes have three lines"));
    // The digest is itself optional, so it is passed on as it is; a manifest without one compares
    // as none.
    assertEqual(result, release ? release->archiveSHA256 : std::nullopt,
                QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
                name("Parsed release digest"));
    // A parser that handed back the encoded word unchanged would pass the earlier check for a
    // non-empty subject but fail this one.
    result.expectTrue(encoded && encoded->subject.contains(u"Calvora Version 1.5.0"),
                      name("Parsed encoded subject decodes to text"));

    // Has to come after the last check that reads a fixture, since the checks just above still use
    // the database, the project folders and the seed script. Each call removes one separate
    // folder, so their order among themselves does not matter. The fixtures have no destructor
    // that would do this, so a new one needs its own call here.
    generic.cleanUp();
    staticSite.cleanUp();
    wordpress.cleanUp();
    laravel.cleanUp();
    database.cleanUp();
    return result;
}

} // namespace CalvoraTestSuite
