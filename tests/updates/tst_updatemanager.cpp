// SPDX-License-Identifier: GPL-3.0-or-later
// The update check against a loopback HTTPS feed signed by a throw-away authority, and the
// updater's pure rules.
#include "fixtureserver.h"
#include "testenvironment.h"
#include "updates/updatemanager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

namespace {

bool openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// A certificate authority, a server certificate for 127.0.0.1 and an Ed25519 release key.
struct Credentials
{
    QTemporaryDir dir;
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QByteArray releaseKey;

    bool make()
    {
        const QString d = dir.path();
        TestFiles::write(dir.filePath(QStringLiteral("ext")), "subjectAltName=IP:127.0.0.1\n");
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes")};
        if (!openssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                            + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                          QStringLiteral("ca.crt"), QStringLiteral("-subj"), QStringLiteral("/CN=Updates Test CA"),
                                          QStringLiteral("-days"), QStringLiteral("2")})
            || !openssl(d, QStringList{QStringLiteral("req")} + ec
                               + QStringList{QStringLiteral("-keyout"), QStringLiteral("srv.key"), QStringLiteral("-out"),
                                             QStringLiteral("srv.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
            || !openssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("srv.csr"),
                            QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("srv.crt"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext")})
            || !openssl(d, {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                            QStringLiteral("-out"), QStringLiteral("release.key")})
            || !openssl(d, {QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("release.key"),
                            QStringLiteral("-pubout"), QStringLiteral("-out"), QStringLiteral("release.pub")}))
            return false;
        authority = QSslCertificate(TestFiles::read(dir.filePath(QStringLiteral("ca.crt"))));
        server = QSslCertificate(TestFiles::read(dir.filePath(QStringLiteral("srv.crt"))));
        serverKey = QSslKey(TestFiles::read(dir.filePath(QStringLiteral("srv.key"))), QSsl::Rsa);
        releaseKey = TestFiles::read(dir.filePath(QStringLiteral("release.pub")));
        return !authority.isNull() && !server.isNull() && !serverKey.isNull();
    }
};

QByteArray manifest(const QJsonObject &changes, const QString &team)
{
    QJsonObject object{
        {QStringLiteral("version"), QStringLiteral("2.0.0")},
        {QStringLiteral("download_url"), QStringLiteral("https://downloads.calvora.test/Calvora-2.0.0.zip")},
        {QStringLiteral("archive_sha256"), QString(64, u'a')},
        {QStringLiteral("bundle_identifier"), QStringLiteral("org.calvora.Calvora")},
        {QStringLiteral("team_identifier"), team},
    };
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}

} // namespace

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

private:
    UpdaterOptions options(const FixtureServer &server) const;

    Credentials m_credentials;
    QString m_team;
};

void TestUpdateManager::initTestCase()
{
    QVERIFY(requireProgram(QStringLiteral("/usr/bin/openssl")));
    QVERIFY(m_credentials.make());
    m_team = UpdateManager::teamIdentifier(m_credentials.releaseKey);
    QCOMPARE(m_team.size(), 10);
    QCOMPARE(m_team, m_team.toUpper());
}

UpdaterOptions TestUpdateManager::options(const FixtureServer &server) const
{
    UpdaterOptions o;
    o.feedURL = server.url(QStringLiteral("/version.json"));
    o.publicKeyPem = m_credentials.releaseKey;
    o.extraCertificates = {m_credentials.authority};
    o.currentVersion = QStringLiteral("1.4.0");
    return o;
}

void TestUpdateManager::versions_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    const auto row = [](const char *a, const char *b, bool newer) {
        QTest::newRow(qPrintable(QStringLiteral("%1 vs %2").arg(QString::fromUtf8(a), QString::fromUtf8(b))))
            << QString::fromUtf8(a) << QString::fromUtf8(b) << newer;
    };
    row("1.4", "1.4.0", false);
    row("1.4.1", "1.4.0", true);
    row("1.10", "1.9", true);
    row("1.3.9", "1.4.0", false);
    row(" 2.0 ", "1.4.1", true);
    row("v2.0", "1.0", false);
    row("2.0-beta", "1.0", false);
    row("1.2.3.4.5", "1.0", false);
    row("1000000", "1", false);
    row("999999", "1", true);
    row("", "0", false);
    row("1..2", "1", false);
}

void TestUpdateManager::versions()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(UpdateManager::compareVersions(candidate, current), newer);
}

void TestUpdateManager::archivePaths_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("safe");
    QTest::newRow("leading parent") << QStringLiteral("../../etc/passwd") << false;
    QTest::newRow("parent inside") << QStringLiteral("Calvora/../../x") << false;
    QTest::newRow("absolute") << QStringLiteral("/usr/bin/x") << false;
    QTest::newRow("home") << QStringLiteral("~/bin/x") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("folder") << QStringLiteral("Calvora/bin/") << true;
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
    const auto release = AppRelease::decode("{\"tag_name\":\"v2.1.0\",\"download_url\":\"https://x/a.zip\",\"body\":\"b\"}");
    QVERIFY(release);
    QCOMPARE(release->version, QStringLiteral("2.1.0"));
    QCOMPARE(release->name, QStringLiteral("Calvora 2.1.0"));
    QCOMPARE(release->releaseNotes, QStringLiteral("b"));
    QCOMPARE(release->archiveSHA256, std::nullopt);
    QVERIFY(!AppRelease::decode("{\"download_url\":\"https://x/a.zip\"}"));
    QVERIFY(!AppRelease::decode("{\"version\":\"1.0\"}"));
    QVERIFY(!AppRelease::decode("{\"version\":1,\"download_url\":\"https://x/a.zip\"}"));
    QVERIFY(AppRelease::decode("{\"version\":\"1\",\"download_url\":\"https://x/a.zip\",\"name\":null}"));
}

void TestUpdateManager::check_data()
{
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
    QTest::newRow("capital digest") << QJsonObject{{QStringLiteral("archive_sha256"), QString(64, u'F')}}
                                    << 200 << QString() << QStringLiteral("Version 2.0.0 is ready to install.");
    QTest::newRow("minimum OS ignored") << QJsonObject{{QStringLiteral("min_macos_version"), QStringLiteral("99.0")}}
                                        << 200 << QString() << QStringLiteral("Version 2.0.0 is ready to install.");
    QTest::newRow("not found") << QJsonObject() << 404
                               << ruleBroken + QStringLiteral("The update server returned an unexpected response.")
                               << QStringLiteral("Update check failed");
    QTest::newRow("version with v") << QJsonObject{{QStringLiteral("version"), QStringLiteral("v2.1.0")}} << 200
                                    << ruleBroken + QStringLiteral("The release version must be a numeric version such as 1.4.0.")
                                    << QStringLiteral("Update check failed");
    QTest::newRow("63 digits") << QJsonObject{{QStringLiteral("archive_sha256"), QString(63, u'a')}} << 200
                               << ruleBroken + QStringLiteral("A SHA-256 artifact checksum is required.")
                               << QStringLiteral("Update check failed");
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
    QTest::newRow("other team") << QJsonObject{{QStringLiteral("team_identifier"), QStringLiteral("ABCDEF0123")}} << 200
                                << ruleBroken + QStringLiteral("The signing identity metadata does not match Calvora.")
                                << QStringLiteral("Update check failed");
    QTest::newRow("other bundle") << QJsonObject{{QStringLiteral("bundle_identifier"), QStringLiteral("org.example")}} << 200
                                  << ruleBroken + QStringLiteral("The signing identity metadata does not match Calvora.")
                                  << QStringLiteral("Update check failed");
}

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
    o.notify = [&notified](const QString &title, const QString &) { notified << title; };
    UpdateManager manager(o);
    QCoro::waitFor(manager.checkForUpdates());
    QCOMPARE(manager.checkError().value_or(QString()), error);
    QCOMPARE(manager.statusMessage(), message);
    QVERIFY(!manager.isChecking());
    const bool available = message.startsWith(u"Version");
    QCOMPARE(manager.updateAvailable(), available);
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
    body += QByteArray(UpdateManager::maxManifestBytes - body.size(), ' ');
    server.serve(QStringLiteral("/exact.json"), body);
    server.serve(QStringLiteral("/over.json"), body + ' ');

    UpdaterOptions o = options(server);
    o.feedURL = server.url(QStringLiteral("/exact.json"));
    UpdateManager exact(o);
    QCoro::waitFor(exact.checkForUpdates());
    QCOMPARE(exact.checkError(), std::nullopt);

    o.feedURL = server.url(QStringLiteral("/over.json"));
    UpdateManager over(o);
    QCoro::waitFor(over.checkForUpdates());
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
    QCoro::waitFor(manager.checkForUpdates());
    QVERIFY(manager.updateAvailable());
    server.serve(QStringLiteral("/version.json"), "{}", 500);
    QCoro::waitFor(manager.checkForUpdates());
    QCOMPARE(manager.statusMessage(), QStringLiteral("Update check failed"));
    QVERIFY(!manager.updateAvailable());
    QCOMPARE(manager.latestRelease()->version, QStringLiteral("2.0.0"));

    // A server whose authority is not trusted is never believed.
    o.extraCertificates.clear();
    UpdateManager untrusting(o);
    QCoro::waitFor(untrusting.checkForUpdates());
    QVERIFY(untrusting.checkError().has_value());
    QVERIFY(!untrusting.latestRelease());
}

void TestUpdateManager::refusals()
{
    UpdaterOptions none;
    UpdateManager manager(none);
    QCoro::waitFor(manager.checkForUpdates());
    QCOMPARE(manager.checkError(), QStringLiteral("This build has no signed update feed."));
    manager.rollback();
    QCOMPARE(manager.checkError(), QStringLiteral("No verified rollback copy is available."));
}

QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
