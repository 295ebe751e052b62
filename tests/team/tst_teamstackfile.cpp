// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, checking and writing team stack files, and what a project's files say it needs.
#include "team/teamsyncmanager.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Checks how a team file is read, refused and written, and which PHP extensions a project's files
// ask for. The functions under test are static or belong to the plain config type, so temporary
// folders are enough and no services run. The base JSON holds five fields, and extra text goes in
// before the closing brace, so a further field has to bring its own leading comma. Loading turns
// exceptions into an outcome with a code and a message, which lets the tables compare failures
// like values.
QByteArray minimalFile(const QByteArray &extra = {})
{
    return R"({"name":"shop","phpVersion":"8.2","nodeVersion":"system","tld":"test","isSecured":false)"
        + extra + "}";
}

// On success the config is set and the code stays 0. On failure the config is empty, and the code
// is the one of the TeamSyncError, or -1 for another exception.
struct LoadOutcome
{
    std::optional<TeamStackConfig> config;
    int code = 0;
    QString message;
};

LoadOutcome load(const QString &path)
{
    LoadOutcome outcome;
    // Handlers are tried in order, so the one that keeps the error's own code stands before the
    // general one.
    try {
        outcome.config = TeamSyncManager::loadConfig(path);
    } catch (const TeamSyncError &error) {
        outcome.code = error.code();
        outcome.message = error.message();
    } catch (const std::exception &error) {
        outcome.code = -1;
        outcome.message = QString::fromUtf8(error.what());
    }
    return outcome;
}

} // namespace

class TstTeamStackFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingRules_data();
    void readingRules();
    void refusedFiles_data();
    void refusedFiles();
    void theSizeLimitIsExact();
    void folderSymlinkAndNothing();
    void digestOfTheBytesRead();
    void writtenFileReadsBack();
    void requiredExtensions();
    void oversizedComposerFilesAreSkipped();
};

void TstTeamStackFile::readingRules_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("schema");
    QTest::addColumn<QString>("sourceAppName");
    QTest::addColumn<QString>("sourceAppURL");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("envTemplate");

    const QString defaultTemplate = TeamStackConfig::defaultEnvTemplate;
    // A file without a schemaVersion counts as version 1. The missing source name falls back to
    // the name, and the address stays empty because the default template yields none.
    QTest::newRow("schema 1 defaults")
        << minimalFile() << qint64(1) << u"shop"_s << QString() << QStringList() << defaultTemplate;
    // An explicit null is treated like a missing field and is not refused as a wrong type.
    QTest::newRow("nulls take defaults")
        << minimalFile(R"(,"schemaVersion":null,"sourceAppName":null,"requiredExtensions":null)")
        << qint64(1) << u"shop"_s << QString() << QStringList() << defaultTemplate;
    // Without a sourceAppURL the address comes from APP_URL in the template. The quotes are
    // removed for the address but stay in the template itself.
    QTest::newRow("url from the template")
        << minimalFile(R"(,"envTemplate":"APP_ENV=local\nAPP_URL=\"https://x.test\"\n")")
        << qint64(1) << u"shop"_s << u"https://x.test"_s << QStringList()
        << u"APP_ENV=local\nAPP_URL=\"https://x.test\"\n"_s;
    // An empty source name that is given stays empty and does not fall back to shop. Unknown
    // fields are ignored, and extension names keep their case when read.
    QTest::newRow("schema 2 full") << minimalFile(
        R"(,"schemaVersion":2,"sourceAppName":"","sourceAppURL":"http://a.test","requiredExtensions":["Redis","intl"],"unknown":[1])")
                                   << qint64(2) << QString() << u"http://a.test"_s
                                   << QStringList {u"Redis"_s, u"intl"_s} << defaultTemplate;
    // The template is text of several lines, so tabs and both kinds of line break pass here,
    // although the other fields refuse them.
    QTest::newRow("tabs and line breaks in the template")
        << minimalFile(R"(,"envTemplate":"A=1\r\nB=\tx\n")") << qint64(1) << u"shop"_s << QString()
        << QStringList() << u"A=1\r\nB=\tx\n"_s;
}

void TstTeamStackFile::readingRules()
{
    QFETCH(QByteArray, json);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"shop.calvora"_s);
    TestFiles::write(path, json);
    const LoadOutcome outcome = load(path);
    QVERIFY2(outcome.config, qPrintable(outcome.message));
    QTEST(outcome.config->schemaVersion, "schema");
    // Each row uses the same name, so it is compared here and needs no column.
    QCOMPARE(outcome.config->name, u"shop"_s);
    QTEST(outcome.config->sourceAppName, "sourceAppName");
    QTEST(outcome.config->sourceAppURL, "sourceAppURL");
    QTEST(outcome.config->requiredExtensions, "extensions");
    QTEST(outcome.config->envTemplate, "envTemplate");
}

// Codes tell the kinds of refusal apart: -1 for unreadable or incomplete JSON, 3 for a PHP
// version, 10 for the schema and 12 for control characters. An empty message column means that the
// text is not compared.
void TstTeamStackFile::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // This file has two faults, a missing tld and schema 3. The message about the tld shows that
    // missing fields are reported first.
    QTest::newRow("no tld, before the schema check")
        << QByteArray(
               R"({"schemaVersion":3,"name":"a","phpVersion":"8.2","nodeVersion":"system","isSecured":true})")
        << -1 << u"The team configuration has no value for \"tld\"."_s;
    QTest::newRow("wrong type")
        << minimalFile(R"(,"requiredExtensions":"redis")") << -1
        << u"The team configuration's \"requiredExtensions\" is not a list of strings."_s;
    // The wording depends on the JSON parser, so only the code is fixed here.
    QTest::newRow("not JSON") << QByteArray("{name") << -1 << QString();
    QTest::newRow("schema 3") << minimalFile(R"(,"schemaVersion":3)") << 10
                              << u"Unsupported Team Sync schema version 3."_s;
    QTest::newRow("schema 0") << minimalFile(R"(,"schemaVersion":0)") << 10
                              << u"Unsupported Team Sync schema version 0."_s;
    QTest::newRow("schema -1") << minimalFile(R"(,"schemaVersion":-1)") << 10
                               << u"Unsupported Team Sync schema version -1."_s;
    // The version is refused while the file is read, before it could become part of a path to a
    // PHP program.
    QTest::newRow("php as a path") << QByteArray(
        R"({"name":"a","phpVersion":"8.3/../../../tools","nodeVersion":"system","tld":"test","isSecured":false})")
                                   << 3
                                   << u"PHP 8.3/../../../tools is required but is not installed."_s;
    // A patch level is refused as well: 8.2 passes and 8.3.4 does not.
    QTest::newRow("php with patch") << QByteArray(
        R"({"name":"a","phpVersion":"8.3.4","nodeVersion":"system","tld":"test","isSecured":false})")
                                    << 3 << u"PHP 8.3.4 is required but is not installed."_s;
    // The raw string keeps \n as a JSON escape, which turns into a real line break only in
    // parsing. The check therefore has to look at the decoded text, where this name would
    // otherwise add a second line to the .env.
    QTest::newRow("line break in the source name")
        << minimalFile(R"(,"sourceAppName":"shop\nDB_HOST=evil")") << 12
        << u"The team configuration's sourceAppName contains control characters."_s;
    QTest::newRow("escape in the url")
        << minimalFile(R"(,"sourceAppURL":"http://a\u001b.test")") << 12 << QString();
    QTest::newRow("tab in the tld") << QByteArray(
        R"({"name":"a","phpVersion":"8.2","nodeVersion":"system","tld":"te\tst","isSecured":false})")
                                    << 12 << QString();
    QTest::newRow("control in an extension")
        << minimalFile(R"(,"requiredExtensions":["redis\r"])") << 12 << QString();
    // Bidirectional controls make the review show other text than the import applies.
    QTest::newRow("right-to-left override in the name")
        << minimalFile(R"(,"sourceAppName":"shop\u202Egnp.exe")") << 12
        << u"The team configuration's sourceAppName contains control characters."_s;
    QTest::newRow("left-to-right embedding in the url")
        << minimalFile(R"(,"sourceAppURL":"http://\u202Ashop.test")") << 12 << QString();
    QTest::newRow("pop directional formatting in an extension")
        << minimalFile(R"(,"requiredExtensions":["redis\u202C"])") << 12 << QString();
    QTest::newRow("first strong isolate in the node version")
        << QByteArray(
               R"({"name":"a","phpVersion":"8.2","nodeVersion":"\u206820.1.0","tld":"test","isSecured":false})")
        << 12 << u"The team configuration's nodeVersion contains control characters."_s;
    // The template allows line breaks and tabs, but this row shows that it gets no exception for
    // bidirectional controls.
    QTest::newRow("pop directional isolate in the template")
        << minimalFile(R"(,"envTemplate":"APP_NAME=a\u2069b\n")") << 12
        << u"The team configuration's envTemplate contains control characters."_s;
    // The template becomes the site's .env: no escape sequence, bell or NUL may reach it.
    const QString inTemplate
        = u"The team configuration's envTemplate contains control characters."_s;
    QTest::newRow("escape in the template")
        << minimalFile(R"(,"envTemplate":"APP_NAME=\u001b[2J\n")") << 12 << inTemplate;
    QTest::newRow("bell in the template")
        << minimalFile(R"(,"envTemplate":"APP_NAME=a\u0007\n")") << 12 << inTemplate;
    QTest::newRow("NUL in the template")
        << minimalFile(R"(,"envTemplate":"APP_NAME=a\u0000b\n")") << 12 << inTemplate;
    // A carriage return passes only in front of a line feed, as in the reading test. On its own it
    // could make one line look like another or count as a line end, here in front of APP_KEY.
    QTest::newRow("lone carriage return in the template")
        << minimalFile(R"(,"envTemplate":"APP_NAME=a\rAPP_KEY=b\n")") << 12 << inTemplate;
}

void TstTeamStackFile::refusedFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"team.calvora"_s);
    TestFiles::write(path, json);
    const LoadOutcome outcome = load(path);
    QVERIFY(!outcome.config);
    QCOMPARE(outcome.code, code);
    if (!message.isEmpty())
        QCOMPARE(outcome.message, message);
    // Holds for the rows without an expected text too: a refusal has to say something.
    QVERIFY(!outcome.message.isEmpty());
}

void TstTeamStackFile::theSizeLimitIsExact()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big.calvora"_s);
    QByteArray json = minimalFile();
    // JSON allows blanks after the value, so the padding makes the file exactly as large as
    // permitted while it stays valid.
    json.append(QByteArray(TeamSyncManager::maxFileBytes - json.size(), ' '));
    // Writes the limit out as a number, so a changed constant is noticed here and not silently
    // followed.
    QCOMPARE(json.size(), 1048576);
    TestFiles::write(path, json);
    QVERIFY(load(path).config);
    // One more blank, 1048577 bytes, is enough for the refusal. The content is still valid, so
    // size is the only reason.
    TestFiles::write(path, json + ' ');
    const LoadOutcome outcome = load(path);
    QCOMPARE(outcome.code, 9);
    QCOMPARE(outcome.message, u"Team config files must be regular files no larger than 1 MB."_s);
}

void TstTeamStackFile::folderSymlinkAndNothing()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(u"real.calvora"_s);
    TestFiles::write(real, minimalFile());
    const QString link = dir.filePath(u"link.calvora"_s);
    QVERIFY(QFile::link(real, link));
    // The target is a valid file, so the refusal is about the link itself: it is not followed.
    QCOMPARE(load(link).code, 9);
    QVERIFY(QDir(dir.path()).mkdir(u"folder.calvora"_s));
    QCOMPARE(load(dir.filePath(u"folder.calvora"_s)).code, 9);
    // A missing file is not reported as the wrong kind of file. It gives -1 and the system's own
    // text, so the user learns that the path leads nowhere.
    const LoadOutcome gone = load(dir.filePath(u"missing.calvora"_s));
    QCOMPARE(gone.code, -1);
    QVERIFY2(gone.message.contains(u"No such file"_s), qPrintable(gone.message));
}

// The digest covers the bytes of the file, not the parsed values. One added blank changes nothing
// in the settings and still gives another digest, which is what lets an import notice that a
// reviewed file was touched.
void TstTeamStackFile::digestOfTheBytesRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.calvora"_s);
    TestFiles::write(path, minimalFile());
    const LoadOutcome first = load(path);
    QCOMPARE(first.config->contentDigest,
             QCryptographicHash::hash(minimalFile(), QCryptographicHash::Sha256));
    TestFiles::write(path, minimalFile(" "));
    QVERIFY(load(path).config->contentDigest != first.config->contentDigest);
}

void TstTeamStackFile::writtenFileReadsBack()
{
    TeamStackConfig config;
    config.name = u"shop"_s;
    // The quotes inside the name have to be escaped on writing, or the file would not read back.
    config.sourceAppName = u"Shop \"Main\""_s;
    config.sourceAppURL = u"https://shop.test/a"_s;
    config.phpVersion = u"8.2"_s;
    config.nodeVersion = u"20.1.0"_s;
    config.tld = u"test"_s;
    config.isSecured = true;
    config.requiredExtensions = {u"intl"_s, u"redis"_s};
    const QByteArray json = config.toJson();
    // The order of the keys is taken from the text, because QJsonObject sorts its keys and would
    // hide it.
    const QList<QByteArray> lines = json.split('\n');
    QStringList keys;
    for (const QByteArray &line : lines) {
        // Takes the first quoted word of each line, which is the key. This relies on one field to
        // a line: if the list of extensions were spread over several lines, intl and redis would
        // turn up among the keys.
        const qsizetype quote = line.indexOf('"');
        if (quote >= 0)
            keys << QString::fromUtf8(
                line.mid(quote + 1, line.indexOf('"', quote + 1) - quote - 1));
    }
    QCOMPARE(keys,
             (QStringList {u"schemaVersion"_s, u"name"_s, u"sourceAppName"_s, u"sourceAppURL"_s,
                           u"phpVersion"_s, u"nodeVersion"_s, u"tld"_s, u"isSecured"_s,
                           u"requiredExtensions"_s, u"envTemplate"_s}));
    QVERIFY(QJsonDocument::fromJson(json).isObject());
    // Comparing whole configs covers the fields together, including the default template that was
    // not set above.
    QCOMPARE(TeamStackConfig::fromJson(json), config);
}

void TstTeamStackFile::requiredExtensions()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Being loaded is not enough. With no project files that mention redis, nothing is required.
    QCOMPARE(TeamSyncManager::requiredExtensions(folder, {u"redis"_s}), QStringList());

    // Entries under suggest count like those under require. The php entry is not an extension and
    // is left out.
    TestFiles::write(folder + u"/composer.json"_s,
                     R"({"require":{"php":"^8.2","ext-Redis":"*"},"suggest":{"ext-gd":"x"}})");
    // Names are found inside nested packages as well. Redis stands in both files, in different
    // case, and is listed once.
    TestFiles::write(folder + u"/composer.lock"_s,
                     R"({"packages":[{"name":"a/b","require":{"ext-intl":"*","ext-redis":"*"}}]})");
    // Mentioned but not loaded, and loaded but not mentioned: neither counts.
    TestFiles::write(folder + u"/.env"_s, "CACHE_STORE=file\nIMAGICK_PATH=x\n");
    // What composer names counts even if PHP has not loaded it, as intl shows. The result is
    // sorted and in lower case.
    QCOMPARE(TeamSyncManager::requiredExtensions(folder, {u"redis"_s, u"gd"_s}),
             (QStringList {u"gd"_s, u"intl"_s, u"redis"_s}));
    // IMAGICK_PATH in the .env mentions imagick, and now it is loaded too, so both conditions are
    // met.
    QCOMPARE(TeamSyncManager::requiredExtensions(folder, {u"imagick"_s}),
             (QStringList {u"gd"_s, u"imagick"_s, u"intl"_s, u"redis"_s}));

    // An escaped key counts like a plain one; a value that looks like a key does not.
    TestFiles::write(folder + u"/composer.json"_s,
                     R"({"require":{"\u0065xt-Sodium":"*"},"description":"ext-notakey:"})");
    QCOMPARE(TeamSyncManager::requiredExtensions(folder, {}),
             (QStringList {u"intl"_s, u"redis"_s, u"sodium"_s}));

    TestFiles::write(folder + u"/composer.json"_s, "not json");
    // Valid JSON, but a lone string and not a key, so it names no extension. The broken
    // composer.json beside it is passed over without an error.
    TestFiles::write(folder + u"/composer.lock"_s, "\"ext-x\"");
    QVERIFY(QDir(folder).mkpath(u"config"_s));
    // PHP files in the config folder are searched for mentions too, without regard to case. Redis
    // can only come from here, as the .env names just file and imagick.
    TestFiles::write(folder + u"/config/cache.php"_s, "'driver' => 'REDIS'");
    QCOMPARE(TeamSyncManager::requiredExtensions(folder, {u"redis"_s}), QStringList {u"redis"_s});
}

void TstTeamStackFile::oversizedComposerFilesAreSkipped()
{
    QTemporaryDir dir;
    // The JSON is well formed, so the absence of ext-big below can only come from its size of more
    // than 9 MB.
    QByteArray json = R"({"require":{"ext-big":"*"},"pad":")";
    json.append(QByteArray(9 * 1024 * 1024, 'x'));
    json.append("\"}");
    TestFiles::write(dir.filePath(u"composer.json"_s), json);
    TestFiles::write(dir.filePath(u"composer.lock"_s), R"([{"ext-small":"*"}])");
    // The limit applies to each file by itself: the small lock file is still read. Its outermost
    // value is a list, which shows that keys are found without the usual layout.
    QCOMPARE(TeamSyncManager::requiredExtensions(dir.path(), {}), QStringList {u"small"_s});
}

QTEST_GUILESS_MAIN(TstTeamStackFile)
#include "tst_teamstackfile.moc"
