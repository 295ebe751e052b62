// SPDX-License-Identifier: GPL-3.0-or-later
// The update check against a loopback HTTPS feed signed by a throw-away authority, and the
// updater's pure rules.
#include "core/folderlock.h"
#include "fixtureserver.h"
#include "testenvironment.h"
#include "updatefixture.h"
#include "updates/updateinstaller.h"
#include "updates/updatemanager.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using UpdateFixture::Credentials;
using UpdateFixture::manifest;
using UpdateFixture::openssl;

namespace {

// An archive built by Python's zipfile: entries of (name, content, is link).
bool makeZip(const QString &path, const QList<std::tuple<QString, QByteArray, bool>> &entries)
{
    // The archive comes from a generated Python program because ZipInfo lets each entry carry any
    // name and mode, including a climbing path or a link. The program text goes to the interpreter
    // with -c, and the target path travels as sys.argv[1], so it needs no quoting.
    QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
    for (const auto &[name, content, link] : entries) {
        // Wrapping the name in a one-element JSON array lets QJsonDocument do the quoting, since a
        // JSON string also reads as a Python string here. Calvora/bin/Calvora becomes
        // ["Calvora/bin/Calvora"][0], which Python evaluates back to the bare name.
        script += QStringLiteral("i = zipfile.ZipInfo(%1)\n").arg(QString::fromLatin1(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact)) + QStringLiteral("[0]"));
        // The upper 16 bits of external_attr hold the Unix mode: 0o120777 marks a symbolic link,
        // 0o100755 a regular executable file. For a link, the entry's content is the path it
        // points to.
        script += link ? QStringLiteral("i.external_attr = 0o120777 << 16\n")
                       : QStringLiteral("i.external_attr = 0o100755 << 16\n");
        // Hex keeps quotes, line breaks and binary bytes out of the script's syntax: the content
        // "x" is written as bytes.fromhex('78').
        script += QStringLiteral("z.writestr(i, bytes.fromhex('%1'))\n").arg(QString::fromLatin1(content.toHex()));
    }
    script += QStringLiteral("z.close()\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    // A missing interpreter, a run longer than 30 seconds and a Python error all come back as
    // false. The exit code is read last because it means something only once the process has
    // finished.
    return python.waitForFinished(30000) && python.exitCode() == 0;
}

QByteArray releaseJson(const char *version)
{
    return QByteArray("{\"identifier\": \"org.calvora.Calvora\", \"version\": \"") + version + "\"}";
}

// Lays out the smallest install the tests need: a program and its release.json. The marker ends up
// in the program's text, so a test can tell which copy is in place by reading bin/Calvora, without
// running it. The marker "old" gives exactly "#!/bin/sh\necho old\n", the bytes install() compares
// with.
void makeInstall(const QString &folder, const QByteArray &marker, const char *version)
{
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QDir().mkpath(folder + QStringLiteral("/share/calvora"));
    TestFiles::write(folder + QStringLiteral("/bin/Calvora"), "#!/bin/sh\necho " + marker + "\n");
    QFile::setPermissions(folder + QStringLiteral("/bin/Calvora"), TestFiles::mode0755);
    TestFiles::write(folder + QStringLiteral("/share/calvora/release.json"), releaseJson(version));
}

} // namespace

// Qt Test runs initTestCase() first and then the other slots in the order they are declared,
// calling each slot once per row of its _data partner. The credentials and team identifier are
// made once and shared. Servers, folders and managers are built inside each test, so no test
// depends on what another left behind.
class TestUpdateManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void versions_data();
    void versions();
    void archivePaths_data();
    void archivePaths();
    void decoding();
    void check_data();
    void check();
    void sizeLimit();
    void failedCheckKeepsRelease();
    void refusals();
    void install_data();
    void install();
    void leftoversOfAKilledInstallAreRemoved();
    void rollbackStore();

private:
    // Base options for a feed at /version.json on the given server. Tests change the returned
    // value before they build an UpdateManager from it.
    UpdaterOptions options(const FixtureServer &server) const;

    Credentials m_credentials;
    // Derived from the release key in m_credentials, so manifests written with it name the
    // identity that belongs to the key the updater is given.
    QString m_team;
};

// If a check fails here, Qt Test skips the remaining test functions, as they all rely on the
// program looked for and the credentials made here.
void TestUpdateManager::initTestCase()
{
    QVERIFY(requireProgram(QStringLiteral("/usr/bin/openssl")));
    QVERIFY(m_credentials.make());
    m_team = UpdateManager::teamIdentifier(m_credentials.releaseKey);
    // These two comparisons fix the form of the identifier: ten characters with no lower-case
    // letters.
    QCOMPARE(m_team.size(), 10);
    QCOMPARE(m_team, m_team.toUpper());
}

UpdaterOptions TestUpdateManager::options(const FixtureServer &server) const
{
    return UpdateFixture::feedOptions(m_credentials, server.url(QStringLiteral("/version.json")));
}

void TestUpdateManager::versions_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    const auto row = [](const char *a, const char *b, bool newer) {
        // The row is named after its two inputs, for example "1.10 vs 1.9", so a failure report
        // shows the pair that went wrong.
        QTest::newRow(qPrintable(QStringLiteral("%1 vs %2").arg(QString::fromUtf8(a), QString::fromUtf8(b))))
            << QString::fromUtf8(a) << QString::fromUtf8(b) << newer;
    };
    row("1.4", "1.4.0", false);
    row("1.4.1", "1.4.0", true);
    // Parts compare as numbers. As text, "1.10" would sort before "1.9" and the update would be
    // missed.
    row("1.10", "1.9", true);
    row("1.3.9", "1.4.0", false);
    // Spaces around a version do not spoil it, unlike the letters in the next two rows.
    row(" 2.0 ", "1.4.1", true);
    // From here on, a candidate that is not a plain numeric version never counts as newer, even
    // where its digits are larger: a leading v, a suffix and a fifth part each give false.
    row("v2.0", "1.0", false);
    row("2.0-beta", "1.0", false);
    row("1.2.3.4.5", "1.0", false);
    // This row and the next mark the upper bound of a part: 999999 is still compared as a number,
    // while 1000000 makes the version unusable.
    row("1000000", "1", false);
    row("999999", "1", true);
    row("", "0", false);
    // An empty part between two dots is refused and not read as zero.
    row("1..2", "1", false);
}

void TestUpdateManager::versions()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    // Despite its name, compareVersions() gives a yes or no and not a three-way order: true means
    // the candidate is newer. Equal and unusable candidates both give false.
    QCOMPARE(UpdateManager::compareVersions(candidate, current), newer);
}

void TestUpdateManager::archivePaths_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("safe");
    QTest::newRow("leading parent") << QStringLiteral("../../etc/passwd") << false;
    // Starting with an ordinary folder does not help: the first ".." undoes Calvora and the second
    // climbs above the extraction folder.
    QTest::newRow("parent inside") << QStringLiteral("Calvora/../../x") << false;
    QTest::newRow("absolute") << QStringLiteral("/usr/bin/x") << false;
    QTest::newRow("home") << QStringLiteral("~/bin/x") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
    // The NUL is appended as a QChar so that it is really part of the string. In a C string it
    // would end the name at "a".
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("folder") << QStringLiteral("Calvora/bin/") << true;
    // What counts is a whole path component equal to "..". A name that merely begins with two dots
    // stays inside its folder.
    QTest::newRow("dots in a name") << QStringLiteral("Calvora/..b") << true;
}

void TestUpdateManager::archivePaths()
{
    QFETCH(QString, entry);
    QFETCH(bool, safe);
    QCOMPARE(UpdateManager::isSafeArchivePath(entry), safe);
}

void TestUpdateManager::decoding()
{
    // The alternative field names: tag_name supplies the version with its leading v dropped, and
    // body supplies the release notes. With no name given, one is made from the version. A missing
    // digest is no decoding error and stays nullopt; requiring one is left to the check, as the
    // "null digest" row of check_data() shows.
    const auto release = AppRelease::decode("{\"tag_name\":\"v2.1.0\",\"download_url\":\"https://x/a.zip\",\"body\":\"b\"}");
    QVERIFY(release);
    QCOMPARE(release->version, QStringLiteral("2.1.0"));
    QCOMPARE(release->name, QStringLiteral("Calvora 2.1.0"));
    QCOMPARE(release->releaseNotes, QStringLiteral("b"));
    QCOMPARE(release->archiveSHA256, std::nullopt);
    // Both a version and a download URL are needed, and the version has to be a JSON string: the
    // number 1 is refused.
    QVERIFY(!AppRelease::decode("{\"download_url\":\"https://x/a.zip\"}"));
    QVERIFY(!AppRelease::decode("{\"version\":\"1.0\"}"));
    QVERIFY(!AppRelease::decode("{\"version\":1,\"download_url\":\"https://x/a.zip\"}"));
    // A null in an optional field does not make the release undecodable.
    QVERIFY(AppRelease::decode("{\"version\":\"1\",\"download_url\":\"https://x/a.zip\",\"name\":null}"));
    // The artifact's size, when named, is a whole number of bytes.
    QCOMPARE(AppRelease::decode("{\"version\":\"1\",\"download_url\":\"https://x/a.zip\",\"archive_size\":1234}")
                 ->archiveSize,
             std::optional<qint64>(1234));
    // A size that is present but malformed fails the whole release and is not quietly dropped. A
    // quoted number, a negative one and a fraction stand for the three ways to get it wrong.
    for (const char *size : {"\"1234\"", "-1", "1.5"})
        QVERIFY(!AppRelease::decode(QByteArray("{\"version\":\"1\",\"download_url\":\"https://x/a.zip\",\"archive_size\":")
                                    + size + '}'));
}

void TestUpdateManager::check_data()
{
    // The fields a row alters in the fixture's manifest. An empty object leaves the manifest as it
    // is, offering version 2.0.0.
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("message");
    const QString ruleBroken = QStringLiteral("Update feed is invalid: ");
    QTest::newRow("newer") << QJsonObject() << 200 << QString()
                           << QStringLiteral("Version 2.0.0 is ready to install.");
    QTest::newRow("same version written shorter")
        << QJsonObject{{QStringLiteral("version"), QStringLiteral("1.4")}} << 200 << QString()
        << QStringLiteral("Calvora is up to date.");
    QTest::newRow("1.10 is newer") << QJsonObject{{QStringLiteral("version"), QStringLiteral("1.10")}} << 200
                                   << QString() << QStringLiteral("Version 1.10 is ready to install.");
    // The digest is compared with no archive at this stage, so 64 capital F are enough to show
    // that upper-case hex digits are accepted.
    QTest::newRow("capital digest") << QJsonObject{{QStringLiteral("archive_sha256"), QString(64, u'F')}}
                                    << 200 << QString() << QStringLiteral("Version 2.0.0 is ready to install.");
    QTest::newRow("minimum OS ignored") << QJsonObject{{QStringLiteral("min_macos_version"), QStringLiteral("99.0")}}
                                        << 200 << QString() << QStringLiteral("Version 2.0.0 is ready to install.");
    // The body here is a perfectly good manifest, so the refusal can only come from the HTTP
    // status.
    QTest::newRow("not found") << QJsonObject() << 404
                               << ruleBroken + QStringLiteral("The update server returned an unexpected response.")
                               << QStringLiteral("Update check failed");
    // Unlike tag_name in decoding(), the version field gets no v stripped from it, so the numeric
    // rule refuses it.
    QTest::newRow("version with v") << QJsonObject{{QStringLiteral("version"), QStringLiteral("v2.1.0")}} << 200
                                    << ruleBroken + QStringLiteral("The release version must be a numeric version such as 1.4.0.")
                                    << QStringLiteral("Update check failed");
    QTest::newRow("63 digits") << QJsonObject{{QStringLiteral("archive_sha256"), QString(63, u'a')}} << 200
                               << ruleBroken + QStringLiteral("A SHA-256 artifact checksum is required.")
                               << QStringLiteral("Update check failed");
    // This has the right length of 64 characters, so the refusal shows that the characters are
    // checked as well as their count.
    QTest::newRow("letter beyond f") << QJsonObject{{QStringLiteral("archive_sha256"), QString(QString(63, u'a') + u'g')}}
                                     << 200 << ruleBroken + QStringLiteral("A SHA-256 artifact checksum is required.")
                                     << QStringLiteral("Update check failed");
    QTest::newRow("null digest") << QJsonObject{{QStringLiteral("archive_sha256"), QJsonValue(QJsonValue::Null)}} << 200
                               << ruleBroken + QStringLiteral("A SHA-256 artifact checksum is required.")
                               << QStringLiteral("Update check failed");
    QTest::newRow("plain http") << QJsonObject{{QStringLiteral("download_url"), QStringLiteral("http://downloads.calvora.test/a.zip")}}
                                << 200 << ruleBroken + QStringLiteral("The artifact URL must use HTTPS.")
                                << QStringLiteral("Update check failed");
    QTest::newRow("disk image") << QJsonObject{{QStringLiteral("download_url"), QStringLiteral("https://downloads.calvora.test/a.dmg")}}
                                << 200 << ruleBroken + QStringLiteral("The artifact must be a ZIP archive.")
                                << QStringLiteral("Update check failed");
    // Ten capital characters, the same form as a real identifier, so it is refused for not
    // matching the release key and not for its shape.
    QTest::newRow("other team") << QJsonObject{{QStringLiteral("team_identifier"), QStringLiteral("ABCDEF0123")}} << 200
                                << ruleBroken + QStringLiteral("The signing identity metadata does not match Calvora.")
                                << QStringLiteral("Update check failed");
    QTest::newRow("other bundle") << QJsonObject{{QStringLiteral("bundle_identifier"), QStringLiteral("org.example")}} << 200
                                  << ruleBroken + QStringLiteral("The signing identity metadata does not match Calvora.")
                                  << QStringLiteral("Update check failed");
}

// Runs one check against a feed altered by the row, then compares everything the manager shows
// afterwards: error, status message, availability, stored release and notifications. All of them
// have to agree with one another for each row.
void TestUpdateManager::check()
{
    QFETCH(QJsonObject, changes);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, message);
    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    server.serve(QStringLiteral("/version.json"), manifest(changes, m_team), status);
    QStringList notified;
    UpdaterOptions o = options(server);
    // Titles are collected in place of showing a notification, which lets the test count them as
    // well as read them.
    o.notify = [&notified](const QString &title, const QString &) { notified << title; };
    UpdateManager manager(o);
    // The task itself succeeds even in rows where the check fails. A refused feed is reported
    // through checkError() and statusMessage(), so callers have to look there.
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    QCOMPARE(manager.checkError().value_or(QString()), error);
    QCOMPARE(manager.statusMessage(), message);
    QVERIFY(!manager.isChecking());
    // Of the messages in the table, those announcing an update start with "Version", so
    // availability needs no column of its own.
    const bool available = message.startsWith(u"Version");
    QCOMPARE(manager.updateAvailable(), available);
    // An accepted manifest is stored even when it offers nothing newer, so latestRelease() alone
    // does not mean that there is an update.
    QCOMPARE(manager.latestRelease().has_value(), error.isEmpty());
    QCOMPARE(notified, available ? QStringList{QStringLiteral("Calvora Update Available")} : QStringList());
    QCOMPARE(server.requestHeaders(QStringLiteral("/version.json")).value(0).contains("Accept: application/json"), true);
}

void TestUpdateManager::sizeLimit()
{
    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    QByteArray body = manifest({}, m_team);
    // Trailing spaces are valid JSON whitespace. Padding therefore brings the body to exactly
    // maxManifestBytes without changing its meaning, and size is the one thing that differs
    // between the two feeds.
    body += QByteArray(UpdateManager::maxManifestBytes - body.size(), ' ');
    server.serve(QStringLiteral("/exact.json"), body);
    // One byte past the limit: the limit itself is allowed, anything above it is not.
    server.serve(QStringLiteral("/over.json"), body + ' ');

    UpdaterOptions o = options(server);
    o.feedURL = server.url(QStringLiteral("/exact.json"));
    UpdateManager exact(o);
    QVERIFY(Waiting::succeeds(exact.checkForUpdates()));
    QCOMPARE(exact.checkError(), std::nullopt);

    o.feedURL = server.url(QStringLiteral("/over.json"));
    UpdateManager over(o);
    QVERIFY(Waiting::succeeds(over.checkForUpdates()));
    QCOMPARE(over.checkError(),
             QStringLiteral("Update feed is invalid: The release manifest is unexpectedly large."));
}

void TestUpdateManager::failedCheckKeepsRelease()
{
    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    server.serve(QStringLiteral("/version.json"), manifest({}, m_team));
    UpdaterOptions o = options(server);
    UpdateManager manager(o);
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    QVERIFY(manager.updateAvailable());
    // The same path now answers with status 500, so the second check by the same manager fails
    // after a first one that succeeded.
    server.serve(QStringLiteral("/version.json"), "{}", 500);
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    QCOMPARE(manager.statusMessage(), QStringLiteral("Update check failed"));
    // After a failed check the update is no longer offered, yet the release found earlier is still
    // kept. Code that decides whether to install has to ask updateAvailable() and not whether
    // latestRelease() holds a value.
    QVERIFY(!manager.updateAvailable());
    QCOMPARE(manager.latestRelease()->version, QStringLiteral("2.0.0"));

    // A server whose authority is not trusted is never believed.
    o.extraCertificates.clear();
    UpdateManager untrusting(o);
    QVERIFY(Waiting::succeeds(untrusting.checkForUpdates()));
    QVERIFY(untrusting.checkError().has_value());
    QVERIFY(!untrusting.latestRelease());
}

// Default options carry neither a feed nor an updates folder. Both operations then end with a
// readable error, and the second error replaces the first.
void TestUpdateManager::refusals()
{
    UpdaterOptions none;
    UpdateManager manager(none);
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    QCOMPARE(manager.checkError(), QStringLiteral("This build has no signed update feed."));
    manager.rollback();
    QCOMPARE(manager.checkError(), QStringLiteral("No verified rollback copy is available."));
}

void TestUpdateManager::install_data()
{
    // The kind selects what install() spoils in the archive, the signature, the manifest or the
    // server's behaviour. It is matched there by its exact text.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // empty: installed
    const QString artifact = QStringLiteral("Update artifact is invalid: ");
    QTest::newRow("valid") << QStringLiteral("valid") << QString();
    QTest::newRow("not found") << QStringLiteral("404") << artifact + QStringLiteral("The download server rejected the artifact.");
    QTest::newRow("redirect to http") << QStringLiteral("http") << artifact + QStringLiteral("The download server rejected the artifact.");
    QTest::newRow("larger than the manifest says") << QStringLiteral("size") << artifact + QStringLiteral("The download is larger than the release manifest says.");
    // Headers and half the archive, then silence with the connection kept open.
    QTest::newRow("server stops sending")
        << QStringLiteral("stall")
        << QStringLiteral("The download stalled: the server sent nothing for 0.5 seconds.");
    // A byte every 50 ms: each one restarts the stall wait, none of the periods brings enough.
    QTest::newRow("server trickles")
        << QStringLiteral("trickle")
        << QStringLiteral("The download stalled: the server sent only \\d+ bytes in 0.5 seconds.");
    // The %1 and the missing end are filled in by install(), because neither digest is known until
    // the archive has been built.
    QTest::newRow("wrong digest") << QStringLiteral("digest") << QStringLiteral("Update checksum mismatch. Expected %1, received ");
    QTest::newRow("wrong signature") << QStringLiteral("signature")
                                     << QStringLiteral("Update signature verification failed: The archive is not signed by the Calvora release key.");
    // In this row and the two after it, the digest and signature are correct for the archive. The
    // refusal therefore has to come from looking at what is inside.
    QTest::newRow("climbing entry") << QStringLiteral("unsafe") << artifact + QStringLiteral("The ZIP archive contains an unsafe path.");
    QTest::newRow("link entry") << QStringLiteral("link") << artifact + QStringLiteral("The ZIP archive contains a symbolic link.");
    QTest::newRow("other version inside") << QStringLiteral("version") << artifact + QStringLiteral("The app version does not match the update manifest.");
}

// Each row goes the whole way: an old install on disk, a signed archive, a feed that describes it,
// then check, download and install. A spoiled row is changed in one respect and correct in the
// others, so the expected error points to a single rule. A failure must leave the old program in
// place.
void TestUpdateManager::install()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    if (!requireProgram(QStringLiteral("/usr/bin/zipinfo")) || !requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("zipinfo or unzip is not installed");
    QTemporaryDir work;
    const QString installed = work.filePath(QStringLiteral("opt/Calvora"));
    makeInstall(installed, "old", "1.4.0");
    const QByteArray calvora = "#!/bin/sh\necho new\n";
    // For the "version" kind the archive says 2.0.1 while the manifest still promises 2.0.0.
    QList<std::tuple<QString, QByteArray, bool>> entries = {
        {QStringLiteral("Calvora/bin/Calvora"), calvora, false},
        {QStringLiteral("Calvora/share/calvora/release.json"),
         releaseJson(kind == u"version" ? "2.0.1" : "2.0.0"), false}};
    if (kind == u"unsafe")
        entries.append({QStringLiteral("Calvora/../../evil"), "x", false});
    if (kind == u"link")
        entries.append({QStringLiteral("Calvora/escape"), "/etc", true});
    const QString zip = work.filePath(QStringLiteral("release.zip"));
    QVERIFY(makeZip(zip, entries));
    // For the "signature" kind the release key signs a different file. The signature is genuine
    // but belongs to other bytes than those downloaded.
    const QString signed_ = kind == u"signature" ? work.filePath(QStringLiteral("other.bin")) : zip;
    if (kind == u"signature")
        TestFiles::write(signed_, "other bytes");
    // With -rawin, openssl takes the file itself as input and not a digest computed beforehand.
    // The output name is relative, and the result is read back from the work folder further down.
    QVERIFY(openssl(work.path(), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                                  m_credentials.dir.filePath(QStringLiteral("release.key")), QStringLiteral("-rawin"),
                                  QStringLiteral("-in"), signed_, QStringLiteral("-out"), QStringLiteral("sig.bin")}));
    const QByteArray archive = TestFiles::read(zip);

    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    // The wrong digest is still a well-formed SHA-256, so the feed check accepts it and the
    // mismatch shows up only after the download.
    const QString digest = kind == u"digest" ? TestFiles::sha256Hex("something else") : TestFiles::sha256Hex(archive);
    if (kind == u"digest")
        error = error.arg(digest) + TestFiles::sha256Hex(TestFiles::read(zip)) + u'.';
    QString download = server.url(QStringLiteral("/Calvora-2.0.0.zip")).toString();
    // The manifest names an HTTPS address, which passes the feed check. That address then
    // redirects to plain http, so the rule has to hold for redirects as well as for the first URL.
    if (kind == u"http") {
        download = server.url(QStringLiteral("/moved.zip")).toString();
        QUrl plain = server.url(QStringLiteral("/Calvora-2.0.0.zip"));
        plain.setScheme(QStringLiteral("http"));
        server.serve(QStringLiteral("/moved.zip"), {}, 302, {{"Location", plain.toEncoded()}});
    }
    QJsonObject changes{{QStringLiteral("download_url"), download},
                        {QStringLiteral("archive_sha256"), digest}};
    // Declaring one byte less than the archive really has is the smallest excess the download can
    // be caught on.
    if (kind == u"size")
        changes.insert(QStringLiteral("archive_size"), archive.size() - 1);
    server.serve(QStringLiteral("/version.json"), manifest(changes, m_team));
    // The "404" kind falls through all three branches, which leaves the archive's path without
    // anything to serve.
    if (kind == u"stall")
        server.serveStalling(QStringLiteral("/Calvora-2.0.0.zip"), archive, archive.size() / 2);
    else if (kind == u"trickle")
        server.serveTrickling(QStringLiteral("/Calvora-2.0.0.zip"), archive, 50);
    else if (kind != u"404")
        server.serve(QStringLiteral("/Calvora-2.0.0.zip"), archive);
    // The signature is served as Base64 text for every kind, so a missing signature is never the
    // reason a row fails.
    server.serve(QStringLiteral("/Calvora-2.0.0.zip.sig"),
                 TestFiles::read(work.filePath(QStringLiteral("sig.bin"))).toBase64());

    UpdaterOptions o = options(server);
    o.installFolder = installed;
    o.updatesFolder = work.filePath(QStringLiteral("updates"));
    QStringList relaunched;
    // Recording the path in place of starting it lets the test prove both that a relaunch was
    // asked for once and that a failed install asked for none.
    o.relaunch = [&relaunched](const QString &program) { relaunched << program; };
    // Half a second keeps these rows short and is the "0.5 seconds" their expected messages quote.
    if (kind == u"stall" || kind == u"trickle")
        o.downloadStallTimeout = std::chrono::milliseconds(500);
    // The stall alone here: half the archive at once would also be too little for its period.
    if (kind == u"stall")
        o.leastBytesPerSecond = 0;
    // One byte every 50 ms is about 20 bytes a second, or some 10 in the half-second period. At
    // 1000 bytes a second that period would call for 500, so the trickle falls far short although
    // it never goes silent.
    if (kind == u"trickle")
        o.leastBytesPerSecond = 1000;
    UpdateManager manager(o);
    QVERIFY(!manager.rollbackAvailable());
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    // This holds for the spoiled kinds too: the check reads the manifest alone, and the faults
    // come to light during downloadAndInstall().
    QVERIFY(manager.updateAvailable());
    QVERIFY(Waiting::succeeds(manager.downloadAndInstall()));
    QVERIFY(!manager.isInstalling());

    const QByteArray program = TestFiles::read(installed + QStringLiteral("/bin/Calvora"));
    // Hidden entries are listed because the updater's working copies beside the install have names
    // starting with a dot, such as .Calvora-update- and .Calvora-rollback-. Success or failure,
    // none may remain.
    const QStringList beside = QDir(work.filePath(QStringLiteral("opt")))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(beside, QStringList{QStringLiteral("Calvora")});
    if (error.isEmpty()) {
        QVERIFY2(!manager.checkError(), qPrintable(manager.checkError().value_or(QString())));
        QCOMPARE(manager.statusMessage(), QStringLiteral("Updated to 2.0.0"));
        QCOMPARE(program, calvora);
        QCOMPARE(relaunched, QStringList{installed + QStringLiteral("/bin/Calvora")});
        QVERIFY(manager.rollbackAvailable());
        // The replaced version has moved into the rollback store with its program unchanged.
        QCOMPARE(TestFiles::read(*manager.latestRollbackCopy() + QStringLiteral("/bin/Calvora")),
                 QByteArray("#!/bin/sh\necho old\n"));
        QVERIFY(!manager.updateAvailable());
    } else {
        // How many bytes a trickle brought in its period depends on the timers: a pattern.
        const QString shown = manager.checkError().value_or(QString());
        // The anchored pattern has to cover the whole message, so extra text before or after it
        // would still fail the row.
        if (kind == u"trickle")
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error))
                         .match(shown)
                         .hasMatch(),
                     qPrintable(shown));
        else
            QCOMPARE(shown, error);
        QCOMPARE(manager.statusMessage(), QStringLiteral("Update failed — current installation was preserved"));
        QCOMPARE(program, QByteArray("#!/bin/sh\necho old\n"));
        QVERIFY(relaunched.isEmpty());
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("evil"))));
        // The partial download has to be gone for the three kinds that break off during the
        // transfer. For the other kinds the second half of the condition is true, and the file is
        // not looked at.
        QVERIFY(!QFileInfo::exists(
                    work.filePath(QStringLiteral("updates/staging/Calvora-2.0.0.zip.part")))
                || (kind != u"size" && kind != u"stall" && kind != u"trickle"));
    }
}

// Cleaning up happens when an UpdateManager is constructed, so the test builds one and drops it at
// once, first while another process holds the lock and then after that process has died. No feed
// is set because no check is made.
void TestUpdateManager::leftoversOfAKilledInstallAreRemoved()
{
    QTemporaryDir work;
    const QString installed = work.filePath(QStringLiteral("opt/Calvora"));
    makeInstall(installed, "current", "2.0.0");
    const QString updates = work.filePath(QStringLiteral("updates"));
    QDir().mkpath(updates + QStringLiteral("/staging/extracted/Calvora/bin"));
    TestFiles::write(updates + QStringLiteral("/staging/Calvora-2.1.0.zip.part"), "half a download");
    // The updater's names end in an upper-case UUID without braces, and the test builds its
    // leftovers in that form.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QStringList copies{work.filePath(QStringLiteral("opt/.Calvora-update-2.1.0-") + id),
                             work.filePath(QStringLiteral("opt/.Calvora-rollback-") + id)};
    // Two near misses that have to survive: one has a word where the UUID belongs, the other has
    // the same UUID in lower case. Removing by prefix alone would delete folders that are not the
    // updater's.
    const QStringList others{work.filePath(QStringLiteral("opt/.Calvora-update-notes")),
                             work.filePath(QStringLiteral("opt/.Calvora-rollback-") + id.toLower())};
    for (const QString &folder : copies + others)
        makeInstall(folder, "copy", "2.1.0");
    UpdaterOptions o;
    o.installFolder = installed;
    o.updatesFolder = updates;

    // An installation still running in another process holds the updates folder's lock.
    QProcess holder;
    // The helper takes an exclusive lock, prints an empty line and then blocks on its standard
    // input, which keeps the lock held. The line is the signal that the lock is taken; without
    // waiting for it, the manager could start first and clean up.
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import fcntl, sys\nf = open(sys.argv[1], 'a')\n"
                                                       "fcntl.flock(f, fcntl.LOCK_EX)\nprint(flush=True)\n"
                                                       "sys.stdin.read()"),
                  updates + u'/' + FolderLock::fileName});
    // Only a hang ends the wait: the interpreter may start slowly on a busy machine.
    QVERIFY(holder.waitForReadyRead(int(Waiting::taskDeadline.count())));
    { UpdateManager running(o); }
    // While the lock is held, the same leftovers may belong to a running installation, so the new
    // manager has to leave them alone.
    for (const QString &path : copies + QStringList{updates + QStringLiteral("/staging/Calvora-2.1.0.zip.part")})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    // Killed, it leaves them to the next start.
    holder.kill();
    // The system drops the lock when its holder ends. Waiting for that end matters, since a
    // manager built too early would still find the folder locked.
    QVERIFY(holder.waitForFinished(10000));
    { UpdateManager next(o); }
    // The staging folder goes as a whole, with the unpacked files as well as the partial download.
    QVERIFY(!QFileInfo::exists(updates + QStringLiteral("/staging")));
    for (const QString &path : copies)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : others + QStringList{installed})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
}

// Follows the rollback store from empty, through choosing between two copies and refusing an
// altered one, to a rollback that succeeds.
void TestUpdateManager::rollbackStore()
{
    QTemporaryDir work;
    const QString installed = work.filePath(QStringLiteral("opt/Calvora"));
    makeInstall(installed, "current", "2.0.0");
    UpdaterOptions o;
    o.installFolder = installed;
    o.updatesFolder = work.filePath(QStringLiteral("updates"));
    QStringList relaunched;
    o.relaunch = [&relaunched](const QString &program) { relaunched << program; };

    {
        UpdateManager empty(o);
        QVERIFY(!empty.rollbackAvailable());
        empty.rollback();
        QCOMPARE(empty.checkError(), QStringLiteral("No verified rollback copy is available."));
    }

    // Two copies made as an installation makes them; the one made later wins, whatever its name.
    const auto makeCopy = [&](const char *folder, const QByteArray &marker) {
        // A copy lives at rollback/<folder>/Calvora, and its digest list lies beside it as
        // rollback/<folder>/digests, outside the tree it describes. The list is computed after the
        // files are written, so it matches them at first.
        const QString copy = o.updatesFolder + QStringLiteral("/rollback/") + QString::fromUtf8(folder) + QStringLiteral("/Calvora");
        makeInstall(copy, marker, "1.0.0");
        TestFiles::write(QFileInfo(copy).absolutePath() + QStringLiteral("/digests"),
                         UpdateInstaller::digestList(copy));
        return copy;
    };
    // The older copy gets the higher version in its folder name, 9.9.9-100 against 1.0.0-50.
    // Choosing by name would pick the wrong one.
    const QString older = makeCopy("9.9.9-100", "older");
    // File times tick coarsely: the next copy must be born after this one, not in the same tick.
    const auto born = [](const QString &path) {
        // Some file systems record no birth time, and the modification time then takes its place.
        const QFileInfo info(path);
        return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    };
    const QDateTime olderBorn = born(QFileInfo(older).absolutePath());
    const QString probe = o.updatesFolder + QStringLiteral("/clock-probe");
    // The probe is deleted and created afresh on each round, since rewriting an existing file
    // would keep its old birth time. Once a probe is strictly later than the older copy's folder,
    // a copy made now will be too.
    QVERIFY(Waiting::until([&] {
        QFile::remove(probe);
        TestFiles::write(probe, "");
        return born(probe) > olderBorn;
    }));
    QFile::remove(probe);
    const QString newer = makeCopy("1.0.0-50", "newer");
    // Made last and sorted last by name, but with no copy inside, this folder must not be taken
    // for the latest one.
    QDir().mkpath(o.updatesFolder + QStringLiteral("/rollback/zzz-without-copy"));

    UpdateManager manager(o);
    QVERIFY(manager.rollbackAvailable());
    QCOMPARE(manager.latestRollbackCopy(), newer);

    // A copy changed after it was made is refused.
    TestFiles::write(newer + QStringLiteral("/bin/Calvora"), "#!/bin/sh\necho tampered\n");
    // The program has changed while the digest list has not, so the comparison fails. The rollback
    // stops there: the installed program stays as it was, the older intact copy is not used in its
    // place, and nothing is relaunched.
    manager.rollback();
    QVERIFY(manager.checkError()->startsWith(u"Rollback failed: Update signature verification failed: "));
    QCOMPARE(TestFiles::read(installed + QStringLiteral("/bin/Calvora")), QByteArray("#!/bin/sh\necho current\n"));
    QVERIFY(relaunched.isEmpty());

    // Putting the original bytes back makes the copy match its list again, and the same manager
    // then accepts it. The earlier refusal leaves no lasting mark on the copy.
    TestFiles::write(newer + QStringLiteral("/bin/Calvora"), "#!/bin/sh\necho newer\n");
    manager.rollback();
    QCOMPARE(TestFiles::read(installed + QStringLiteral("/bin/Calvora")), QByteArray("#!/bin/sh\necho newer\n"));
    QCOMPARE(manager.statusMessage(), QStringLiteral("Rollback installed. Calvora will relaunch."));
    // Once a rollback has been carried out none is offered any more, although the test itself
    // never removes the older copy.
    QVERIFY(!manager.rollbackAvailable());
    QCOMPARE(relaunched, QStringList{installed + QStringLiteral("/bin/Calvora")});
}

// Provides a main() with a QCoreApplication, so the tests have an event loop for their network and
// process work but need no display.
QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
