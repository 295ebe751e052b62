// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxconfig.h"

#include "webstack/phpfpmmanager.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks the text that NginxConfig produces, either whole against golden files or by searching it
// for single directives. Nginx itself never runs here: plain structs go in, strings come out, and
// no test leaves state for the next. defaultMain() supplies the settings the main golden file was
// made for, and tests change a few fields of a copy, so a difference points at those fields. The
// data slots feed rows to the test of the same name, which is why SiteBlock must be known to the
// meta-type system.
Q_DECLARE_METATYPE(NginxConfig::SiteBlock)

namespace {

const QString appSupport = u"/home/dev/.local/share/Calvora"_s;
// The site golden files carry a fingerprint keyed with this value, so another value here breaks
// both golden rows.
const QByteArray probeSecret = "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7";

// Returns an empty string when the file cannot be opened, for instance because
// CALVORA_TEST_SOURCE_DIR is not set. Callers check for that or compare with text that cannot be
// empty, so a missing file fails the test.
QString golden(const QString &name)
{
    QFile file(qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR") + u"/data/nginx/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The request limits come from a default-constructed RequestLimits, so changing the pools'
// defaults also breaks the comparison with the golden main file.
NginxConfig::MainConfig defaultMain()
{
    NginxConfig::MainConfig main;
    main.workers = 1;
    main.appSupportDir = appSupport;
    main.logDir = appSupport + u"/logs"_s;
    main.nginxConfigDir = appSupport + u"/config/nginx"_s;
    main.nginxSitesDir = appSupport + u"/config/valet/Nginx"_s;
    main.tempDir = appSupport + u"/nginx-temp"_s;
    main.mimeTypesPath = u"/etc/nginx/mime.types"_s;
    const PhpFpmManager::RequestLimits pools;
    main.requestBodyMegabytes = pools.bodyMegabytes;
    main.requestSeconds = pools.seconds;
    return main;
}

} // namespace

class TstNginxConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainConfigMatchesGolden();
    void rootMasterKeepsItsUserForTheWorkers();
    void catchAllHandshakesWithItsOwnCertificate();
    void fastcgiParamsMatchGolden();
    void siteBlocksMatchGolden_data();
    void siteBlocksMatchGolden();
    void everyBlockHidesDotFiles();
    void theFingerprintNeedsTheSecret();
    void rootIsQuotedForNginx_data();
    void rootIsQuotedForNginx();
    void hostnameRule_data();
    void hostnameRule();
    void serverNameHashFitsTheLongestName_data();
    void serverNameHashFitsTheLongestName();
    void dollarsInOurOwnPathsAreLiteral();
};

void TstNginxConfig::mainConfigMatchesGolden()
{
    const QString expected = golden(u"dozu.conf"_s);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(NginxConfig::mainConfig(defaultMain()), expected);

    NginxConfig::MainConfig four = defaultMain();
    four.workers = 4;
    QVERIFY(NginxConfig::mainConfig(four).startsWith(u"worker_processes 4;\n"_s));
    // Stored as it is: nginx's own test reports a bad count.
    four.workers = -2;
    QVERIFY(NginxConfig::mainConfig(four).startsWith(u"worker_processes -2;\n"_s));
}

// The user line goes in front and the rest stays byte for byte the same.
void TstNginxConfig::rootMasterKeepsItsUserForTheWorkers()
{
    NginxConfig::MainConfig main = defaultMain();
    main.workerUser = u"root"_s;
    QCOMPARE(NginxConfig::mainConfig(main), u"user root;\n"_s + golden(u"dozu.conf"_s));
}

void TstNginxConfig::catchAllHandshakesWithItsOwnCertificate()
{
    NginxConfig::MainConfig main = defaultMain();
    main.defaultCertificatePath = appSupport + u"/config/nginx/ssl/localhost.crt"_s;
    main.defaultKeyPath = appSupport + u"/config/nginx/ssl/localhost.key"_s;
    QString expected = golden(u"dozu.conf"_s);
    // replace() does nothing when the text is absent, so the line is first shown to be in the
    // golden file. With both paths set, the two certificate lines take its place.
    QVERIFY(expected.contains(u"        ssl_reject_handshake on;\n"_s));
    expected.replace(u"        ssl_reject_handshake on;\n"_s,
                     u"        ssl_certificate \""_s + main.defaultCertificatePath + u"\";\n"_s
                         + u"        ssl_certificate_key \""_s + main.defaultKeyPath + u"\";\n"_s);
    QCOMPARE(NginxConfig::mainConfig(main), expected);
}

void TstNginxConfig::fastcgiParamsMatchGolden()
{
    const QString text = NginxConfig::fastcgiParams();
    QCOMPARE(text, golden(u"fastcgi_params"_s));
    // The fixed size catches an empty golden file matched by empty output.
    QCOMPARE(text.toUtf8().size(), 1008);
}

void TstNginxConfig::siteBlocksMatchGolden_data()
{
    QTest::addColumn<NginxConfig::SiteBlock>("block");
    QTest::addColumn<QString>("goldenFile");

    NginxConfig::SiteBlock http;
    http.hostNames = {u"blog.test"_s, u"shop.blog.test"_s, u"api.blog.test"_s};
    http.root = u"/home/dev/Sites/blog/public"_s;
    http.socketPath = appSupport + u"/php-fpm/8.3.sock"_s;
    http.probeSecret = probeSecret;
    QTest::newRow("http, regular pool, aliases in order") << http << u"site-http.conf"_s;

    NginxConfig::SiteBlock secured;
    secured.hostNames = {u"blog.test"_s};
    secured.root = u"/home/dev/Sites/blog"_s;
    secured.socketPath = appSupport + u"/php-fpm/8.3-xdebug.sock"_s;
    secured.withTrigger = true;
    secured.secured = true;
    secured.certificatePath = appSupport + u"/config/nginx/ssl/blog.test.crt"_s;
    secured.keyPath = appSupport + u"/config/nginx/ssl/blog.test.key"_s;
    secured.probeSecret = probeSecret;
    QTest::newRow("https, debugger pool with trigger") << secured << u"site-secured-debug.conf"_s;
}

void TstNginxConfig::siteBlocksMatchGolden()
{
    QFETCH(NginxConfig::SiteBlock, block);
    QFETCH(QString, goldenFile);
    const QString expected = golden(goldenFile);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(NginxConfig::siteConfig(block), expected);
}

void TstNginxConfig::everyBlockHidesDotFiles()
{
    NginxConfig::SiteBlock block;
    block.hostNames = {u"a.test"_s};
    block.root = u"/srv/a"_s;
    block.socketPath = u"/run/8.2.sock"_s;
    // A secured site has two server blocks, one for plain HTTP and one for HTTPS, hence the counts
    // of 2 below.
    block.secured = true;
    const QString text = NginxConfig::siteConfig(block);
    // The lookahead spares two kinds of dot names: the probe pages, and /.well-known with what
    // lies under it. The (/|$) matters: /.well-known/x is let through, while /.well-knownx is
    // denied.
    const QString rule = u"    location ~ /\\.(?!well-known(/|$)|calvora-(xdebug|spx)-check-"
                         u"[0-9A-F]+\\.php$) {\n        deny all;\n    }"_s;
    QCOMPARE(text.count(rule), 2);
    // The loop below needs the text to start with a server block. Leading text would form a part
    // without the rule, where indexOf() gives -1 on both sides and -1 < -1 fails.
    QCOMPARE(text.count(u"server {"_s), 2);
    // Ahead of the PHP location in both blocks: nginx takes the first regular expression that
    // matches, and "/.git/hooks/x.php" matches both.
    for (const QString &server : text.split(u"server {"_s, Qt::SkipEmptyParts))
        QVERIFY(server.indexOf(rule) < server.indexOf(u"location ~ \\.php$"_s));
}

// Whoever reads or guesses a block's text (a home folder, a site's name) cannot tell its
// fingerprint without the installation's secret.
void TstNginxConfig::theFingerprintNeedsTheSecret()
{
    NginxConfig::SiteBlock block;
    block.hostNames = {u"blog.test"_s};
    block.root = u"/home/dev/Sites/blog"_s;
    block.socketPath = u"/run/8.2.sock"_s;
    block.probeSecret = probeSecret;
    const QString text = NginxConfig::siteConfig(block);
    const QByteArray fingerprint = NginxConfig::blockFingerprint(text);
    QCOMPARE(fingerprint.size(), 24);
    // The secret is the only input that changes. The fingerprints must differ, and once each text
    // has its own cut out the rest must be equal, so the secret leaves no other trace in the
    // block.
    block.probeSecret = QByteArray(64, 'a');
    const QString other = NginxConfig::siteConfig(block);
    QVERIFY(NginxConfig::blockFingerprint(other) != fingerprint);
    QCOMPARE(QString(other).replace(QString::fromLatin1(NginxConfig::blockFingerprint(other)),
                                    QString()),
             QString(text).replace(QString::fromLatin1(fingerprint), QString()));
    // Nor is it a digest of the text alone.
    const QByteArray bare = QCryptographicHash::hash(
        QString(text).replace(QString::fromLatin1(fingerprint), QString()).toUtf8(),
        QCryptographicHash::Sha256);
    // The hex digest has 64 characters and the fingerprint 24, so this compares with the start of
    // the digest: a fingerprint cut from an unkeyed SHA-256 would be found here.
    QVERIFY(!bare.toHex().startsWith(fingerprint));
}

void TstNginxConfig::rootIsQuotedForNginx_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"/srv/blog"_s << u"\"/srv/blog\""_s;
    QTest::newRow("double quote") << u"/srv/my \"blog\""_s << u"\"/srv/my \\\"blog\\\"\""_s;
    // Backslashes have to be doubled before quotes are escaped. In the other order the input \"
    // would first become \\" and then \\\\", whose quote is no longer escaped and ends the string
    // early.
    QTest::newRow("backslash first") << u"/srv/a\\\"b"_s << u"\"/srv/a\\\\\\\"b\""_s;
    QTest::newRow("line breaks") << u"/srv/a\nb\rc"_s << u"\"/srv/a\\nb\\rc\""_s;
    QTest::newRow("blanks and braces") << u"/srv/a b;{}"_s << u"\"/srv/a b;{}\""_s;
    // nginx would read these as variables: a path that changes per request, or no start at all.
    QTest::newRow("dollar") << u"/srv/odd$uri/my$project"_s
                            << u"\"/srv/odd${dollar}uri/my${dollar}project\""_s;
}

void TstNginxConfig::rootIsQuotedForNginx()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(NginxConfig::quoted(path), expected);
}

void TstNginxConfig::hostnameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    const QString label63(63, u'a');
    QTest::newRow("domain") << u"blog.test"_s << true;
    QTest::newRow("hyphen inside") << u"my-blog.test"_s << true;
    QTest::newRow("digits") << u"123.test"_s << true;
    QTest::newRow("label of 63") << label63 + u".test"_s << true;
    // The first label has 64 characters but the name only 69, so the label rule alone decides.
    QTest::newRow("label of 64") << label63 + u"a.test"_s << false;
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253
    const QString name253 = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(61, u'b');
    QTest::newRow("name of 253") << name253 << true;
    // The last label grows from 61 to 62 characters, still within 63, so it is the total of 254
    // that is refused.
    QTest::newRow("name of 254") << name253 + u'b' << false;
    QTest::newRow("underscore") << u"my_site.test"_s << false;
    QTest::newRow("leading hyphen") << u"-blog.test"_s << false;
    QTest::newRow("trailing hyphen") << u"blog-.test"_s << false;
    QTest::newRow("trailing dot") << u"blog.test."_s << false;
    QTest::newRow("leading dot") << u".blog.test"_s << false;
    QTest::newRow("two dots") << u"blog..test"_s << false;
    QTest::newRow("blank") << u"my blog.test"_s << false;
    QTest::newRow("empty") << QString() << false;
    // A semicolon would end the server_name directive and let the rest be read as another one.
    QTest::newRow("semicolon") << u"a.test;include"_s << false;
    // Browsers send the ASCII form, so a raw non-ASCII name would never match.
    QTest::newRow("non-ASCII letter") << u"caf\u00e9.test"_s << false;
    // QChar::isDigit() accepts U+0661, so the rule has to test ASCII ranges and not Unicode
    // classes.
    QTest::newRow("non-ASCII digit") << u"\u0661.test"_s << false;
}

void TstNginxConfig::hostnameRule()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(NginxConfig::isValidHostname(name), valid);
}

void TstNginxConfig::serverNameHashFitsTheLongestName_data()
{
    QTest::addColumn<qsizetype>("longest");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<qsizetype>("bucket");
    QTest::addColumn<qsizetype>("maxSize");
    QTest::newRow("no sites") << qsizetype(0) << qsizetype(0) << qsizetype(64) << qsizetype(512);
    QTest::newRow("46 characters still fit nginx's default")
        << qsizetype(46) << qsizetype(2) << qsizetype(64) << qsizetype(512);
    // 42 characters plus the 5 of ".test" make 47, one more than fits, so the bucket doubles from
    // 64 to 128.
    QTest::newRow("a 42-character folder under .test")
        << qsizetype(47) << qsizetype(2) << qsizetype(128) << qsizetype(512);
    // At 46 characters 18 of the 64 bytes are overhead. By the same measure 253 + 18 = 271 exceeds
    // 256, so the next power of two is 512.
    QTest::newRow("the longest host name")
        << qsizetype(253) << qsizetype(1) << qsizetype(512) << qsizetype(512);
    QTest::newRow("many names") << qsizetype(20) << qsizetype(1000) << qsizetype(64)
                                << qsizetype(4096);
}

void TstNginxConfig::serverNameHashFitsTheLongestName()
{
    QFETCH(qsizetype, longest);
    QFETCH(qsizetype, count);
    QFETCH(qsizetype, bucket);
    QFETCH(qsizetype, maxSize);
    const NginxConfig::ServerNameHash hash = NginxConfig::ServerNameHash::forNames(longest, count);
    QCOMPARE(hash.bucketSize, bucket);
    QCOMPARE(hash.maxSize, maxSize);

    // mainConfig() gets the raw length and count and must arrive at the same two sizes as
    // forNames().
    NginxConfig::MainConfig main = defaultMain();
    main.longestServerName = longest;
    main.serverNameCount = count;
    const QString text = NginxConfig::mainConfig(main);
    QVERIFY(text.contains(u"    server_names_hash_bucket_size "_s + QString::number(bucket)
                          + u";\n    server_names_hash_max_size "_s + QString::number(maxSize)
                          + u";\n"_s));
}

void TstNginxConfig::dollarsInOurOwnPathsAreLiteral()
{
    // A home folder with a "$" in its name reaches the socket, certificate and log paths.
    const QString base = u"/home/a$b/.local/share/Calvora"_s;
    NginxConfig::SiteBlock block;
    block.hostNames = {u"a.test"_s};
    block.root = u"/srv/a"_s;
    block.socketPath = base + u"/php-fpm/8.2.sock"_s;
    block.secured = true;
    block.certificatePath = base + u"/config/nginx/ssl/a.test.crt"_s;
    block.keyPath = base + u"/config/nginx/ssl/a.test.key"_s;
    const QString site = NginxConfig::siteConfig(block);
    QVERIFY(!site.contains(u"a$b"_s));
    // The socket path stands in both server blocks, the certificate and the key once each in the
    // HTTPS one: 2 + 2 escaped paths.
    QCOMPARE(site.count(u"/home/a${dollar}b/"_s), 2 + 2);

    NginxConfig::MainConfig main = defaultMain();
    main.logDir = base + u"/logs"_s;
    QVERIFY(NginxConfig::mainConfig(main).contains(
        u"    access_log \"/home/a${dollar}b/.local/share/Calvora/logs/nginx-access.log\" calvora;"_s));

    // Names are listed once per server block and duplicates are kept, so the HTTP and HTTPS blocks
    // give a.test twice.
    QCOMPARE(NginxConfig::serverNames(site), (QStringList {u"a.test"_s, u"a.test"_s}));
}

QTEST_GUILESS_MAIN(TstNginxConfig)
#include "tst_nginxconfig.moc"
