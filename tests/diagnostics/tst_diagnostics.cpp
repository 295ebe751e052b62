// SPDX-License-Identifier: GPL-3.0-or-later
// The support bundle: the summary's snapshot, the log tails, and whole exports unpacked with
// unzip and searched for what the redaction must have taken out.
#include "core/configstore.h"
#include "core/filelogger.h"
#include "diagnostics/diagnosticsbundle.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "diagnostics/logexcerpts.h"
#include "plantedtexts.h"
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
    void tails();
    void readsOnlyOwnRegularFiles_data();
    void readsOnlyOwnRegularFiles();
    void collectsLogs();
    void summary();
    void exportsBundle();
    void failedExportsLeaveNothing();
    void bundleCarriesNoPlantedSecret();
    void plantedSecretsLeaveByNoLog_data();
    void plantedSecretsLeaveByNoLog();
    void bundleTakesNothingFromOutside();
    void bundleDropsAKeyCutByTheTail_data();
    void bundleDropsAKeyCutByTheTail();
    void bundleCarriesEachLogOnce();
};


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
    context.userName = plantedUser;
    context.hostName = plantedHost;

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

// Each planted text as the programs write it into the logs the bundle reads: nginx around what
// PHP sent to its standard error, PHP-FPM around each line a worker wrote, PHP's own error log
// before the first line of a message only, the debug log on one line with its line ends written
// out, a service's log as it is and with its own head before each line (redis's), the
// debugger's log with its process id before each line. Whatever the wrapping, no secret reaches the bundle and the
// parts that must stay readable do, line by line.
void TestDiagnostics::plantedSecretsLeaveByNoLog_data()
{
    QTest::addColumn<QString>("log");
    QTest::newRow("nginx's error log") << u"nginx-error.log"_s;
    QTest::newRow("PHP-FPM's log") << u"php-fpm.log"_s;
    QTest::newRow("the debugger pool's log") << u"php-xdebug-fpm.log"_s;
    QTest::newRow("a site's error_log()") << u"php8.2-fpm-error.log"_s;
    QTest::newRow("the debug log") << u"calvora-debug.log"_s;
    QTest::newRow("a service's log") << u"meilisearch.log"_s;
    QTest::newRow("a service's log with a head on each line") << u"redis.log"_s;
    QTest::newRow("the debugger's log") << u"xdebug.log"_s;
}

void TestDiagnostics::plantedSecretsLeaveByNoLog()
{
    QFETCH(QString, log);
    if (!requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("unzip is not installed");
    QTemporaryDir dir;
    const QString logs = dir.filePath(u"logs"_s);
    const QString configDir = dir.filePath(u"config"_s);
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(QDir().mkpath(configDir));
    AppConfig config;
    const DiagnosticsBundleContext context
        = DiagnosticsBundle::makeContext(config, configDir, logs, dir.path(), {}, {}, {}, home);
    DiagnosticsBundleContext planted = context;
    planted.userName = plantedUser;
    planted.hostName = plantedHost;

    QByteArray written;
    const auto workerLines = [&written](const QString &text, const QString &pool) {
        int second = 0;
        for (const QString &line : text.split(u'\n')) {
            written
                += u"[16-Dec-2026 10:00:%1] WARNING: [pool %2] child 4242 said into stderr: \"%3\"\n"_s
                       .arg(second++ % 60, 2, 10, QChar(u'0'))
                       .arg(pool, line)
                       .toUtf8();
        }
    };
    // A head of the program's own before each line, its time (if it writes one) counting on.
    int tick = 0;
    const auto headedLines = [&written, &tick](const QString &text, const QString &head) {
        for (const QString &line : text.split(u'\n')) {
            ++tick;
            written += (head.contains(u"%1") ? head.arg(tick % 60, 2, 10, QChar(u'0'))
                                                   .arg(tick % 1000, 3, 10, QChar(u'0'))
                                             : head)
                           .toUtf8()
                + line.toUtf8() + '\n';
        }
    };
    if (log == u"calvora-debug.log") {
        FileLogger::Options options;
        options.primaryFile = configDir + u"/calvora_debug.log"_s;
        options.writeStandardOutput = false;
        FileLogger logger(options);
        for (const Planted &row : plantedTexts())
            logger.log(row.text);
        logger.flush();
    } else {
        for (const Planted &row : plantedTexts()) {
            if (log == u"nginx-error.log") {
                written += u"2026/12/16 10:00:00 [error] 4242#4242: *17 FastCGI sent in stderr: "
                           u"\"PHP message: "
                           "%1\" while reading response header from upstream, client: 127.0.0.1, "
                           "server: "
                           "blog.test, request: \"GET / HTTP/1.1\", upstream: "
                           "\"fastcgi://unix:/run/calvora/php8.2.sock:\", host: \"blog.test\"\n"_s
                               .arg(row.text)
                               .toUtf8();
            } else if (log == u"php-fpm.log") {
                workerLines(row.text, u"calvora-php-8.2"_s);
            } else if (log == u"php-xdebug-fpm.log") {
                workerLines(row.text, u"calvora-php-8.2-xdebug"_s);
            } else if (log == u"redis.log") {
                headedLines(row.text, u"4242:M 16 Dec 2026 10:00:%1.%2 * "_s);
            } else if (log == u"xdebug.log") {
                headedLines(row.text, u"[4242] [Step Debug] "_s);
            } else if (log == u"php8.2-fpm-error.log") {
                written += u"[16-Dec-2026 10:00:00 UTC] %1\n"_s.arg(row.text).toUtf8();
            } else {
                written += row.text.toUtf8() + '\n';
            }
        }
        const QString path = context.knownLogFiles.value(log, logs + u'/' + log);
        QVERIFY(path.startsWith(logs + u'/'));
        QVERIFY(TestFiles::write(path, written));
    }

    const QString archive = DiagnosticsBundle::write(planted);
    const QString name = QFileInfo(archive).completeBaseName();
    QVERIFY2(unzipList(archive).contains(name + u"/logs/"_s + log),
             qPrintable(unzipList(archive).join(u' ')));
    QByteArray everything;
    for (const QString &entry : unzipList(archive))
        everything += unzipRead(archive, entry);
    const QByteArray excerpt = unzipRead(archive, name + u"/logs/"_s + log);
    // Every row that fails is named, with what the bundle shows of it.
    QStringList failures;
    for (const Planted &row : plantedTexts()) {
        for (const QString &secret : row.secrets) {
            const qsizetype at = everything.indexOf(secret.toUtf8());
            if (at >= 0) {
                failures << u"%1 leaks %2 in: %3"_s.arg(
                    QString::fromUtf8(row.name), secret,
                    QString::fromUtf8(everything.mid(std::max<qsizetype>(0, at - 100), 200)));
            }
        }
        for (const QString &part : row.kept) {
            for (const QString &line : part.split(u'\n', Qt::SkipEmptyParts)) {
                if (!excerpt.contains(FileLogger::printable(line).toUtf8()))
                    failures << u"%1 lost: %2"_s.arg(QString::fromUtf8(row.name), line);
            }
        }
    }
    for (const QString &failure : failures)
        qWarning().noquote() << failure;
    QVERIFY2(failures.isEmpty(), qPrintable(u"%1 failures, listed above"_s.arg(failures.size())));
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
// What each line of the key carries before it: a log may write each line of one message with
// its own head, or indent them.
void TestDiagnostics::bundleDropsAKeyCutByTheTail_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("lines as they are") << QByteArray();
    QTest::newRow("indented") << QByteArray("    ");
    QTest::newRow("each line a PHP message") << QByteArray("PHP message:   ");
    QTest::newRow("each line a worker's, with its time")
        << QByteArray("[16-Dec-2026 10:00:0#] WARNING: [pool www] child 42 said into stderr: \"");
}

void TestDiagnostics::bundleDropsAKeyCutByTheTail()
{
    QFETCH(QByteArray, prefix);
    if (!requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("unzip is not installed");
    // "#" in the prefix is a digit that changes from line to line; a quote in it closes too.
    const auto line = [&prefix](int index, const QByteArray &text) {
        QByteArray head = prefix;
        head.replace('#', QByteArray::number(index % 10));
        QByteArray written = head + text;
        written += prefix.contains('"') ? QByteArray("\"\n") : QByteArray("\n");
        return written;
    };
    QByteArray key = line(0, "-----BEGIN PRIVATE KEY-----");
    for (int i = 0; i < 15; ++i)
        key += line(i + 1, "KEYBODY" + QByteArray::number(100 + i) + QByteArray(54, 'A') + "==");
    key += line(16, "-----END PRIVATE KEY-----");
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
        QSKIP("unzip is not installed");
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
