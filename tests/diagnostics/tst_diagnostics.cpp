// SPDX-License-Identifier: GPL-3.0-or-later
// The support bundle: the summary's snapshot, the log tails and their redaction, and whole
// exports unpacked with unzip.
#include "core/configstore.h"
#include "diagnostics/diagnosticsbundle.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "diagnostics/logexcerpts.h"
#include "sites/recordingdesktop.h"
#include "testenvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString home = QStringLiteral("/home/tester");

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
    void tails();
    void collectsLogs();
    void summary();
    void exportsBundle();
    void failedExportsLeaveNothing();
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
    row("ordinary text stays", "nginx started on port 80", "nginx started on port 80");
}

void TestDiagnostics::redaction()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(LogExcerpts::redact(line, home), expected);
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
    QCOMPARE(LogExcerpts::tail(write("big.log", big))->toUtf8(), big.right(250'000));
    QCOMPARE(LogExcerpts::tail(write("small.log", "hello\n")), QStringLiteral("hello\n"));
    QVERIFY(!LogExcerpts::tail(write("empty.log", {})));
    QVERIFY(!LogExcerpts::tail(dir.filePath(QStringLiteral("missing.log"))));

    // A cut inside a character starts at the next line instead of losing the log.
    const QByteArray cutLine = "\xA9 first\n";
    const QByteArray lastLine = "second \xC3\xA9\n";
    const QByteArray filler = QByteArray(250'000 - cutLine.size() - lastLine.size() - 1, 'b') + '\n';
    const QByteArray accented = QByteArray(100, 'x') + "\xC3" + cutLine + filler + lastLine;
    QCOMPARE(LogExcerpts::tail(write("cut.log", accented))->toUtf8(), filler + lastLine);
    // Bytes that are not UTF-8 are replaced, the rest kept.
    QCOMPARE(*LogExcerpts::tail(write("bad.log", "ok \xFF done\n")), QStringLiteral("ok \uFFFD done\n"));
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
    config.tld = QStringLiteral("dev");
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
    QCOMPARE(siteObject.value(u"domain").toString(), QStringLiteral("blog.dev"));
}

void TestDiagnostics::exportsBundle()
{
    if (!requireProgram(QStringLiteral("/usr/bin/zip")) || !requireProgram(QStringLiteral("/usr/bin/unzip")))
        return;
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
    QVERIFY(unzipRead(archive, name + QStringLiteral("/system-info.txt")).contains("uname -a\nLinux"));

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
    QCOMPARE(manager.statusMessage(), QStringLiteral("Diagnostics export failed"));
    QCOMPARE(manager.lastExportPath(), std::nullopt);
    QVERIFY(QFileInfo(output).isFile());
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
