// SPDX-License-Identifier: GPL-3.0-or-later
// Whom the updater believes: the system's certificate authorities, and the extra ones besides
// them. The system's store is a folder of this test, shown over /etc/ssl/certs in a mount table
// of the test's own, so the machine's store is neither read nor changed.
#include "missingtools.h"
#include "fixtureserver.h"
#include "privatemount.h"
#include "testenvironment.h"
#include "updatefixture.h"
#include "updates/updatemanager.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using UpdateFixture::Credentials;

class TestUpdateTrust : public QObject
{
    Q_OBJECT

public:
    explicit TestUpdateTrust(bool privateMounts)
        : m_privateMounts(privateMounts)
    { }

private Q_SLOTS:
    void initTestCase();
    void authorities_data();
    void authorities();

private:
    bool m_privateMounts;
    QTemporaryDir m_store;
    Credentials m_system; // its authority is in the system's store
    Credentials m_other; // its authority is not
};

void TestUpdateTrust::initTestCase()
{
    QVERIFY(requireProgram(QStringLiteral("/usr/bin/openssl")));
    if (!m_privateMounts)
        SKIP_OR_FAIL_MISSING_TOOL(
            "a private system certificate store needs root and a mount table of its own");
    QVERIFY(m_system.make());
    QVERIFY(m_other.make());
    // The shape of the system's store: certificate files and the links named by subject hash
    // through which the TLS library looks an issuer up.
    QVERIFY(QFile::copy(m_system.dir.filePath(QStringLiteral("ca.crt")),
                        m_store.filePath(QStringLiteral("updates-test-ca.pem"))));
    QVERIFY(UpdateFixture::openssl(m_store.path(), {QStringLiteral("rehash"), m_store.path()}));
    QVERIFY(PrivateMount::bindOver(m_store.path(), QStringLiteral("/etc/ssl/certs")));
}

void TestUpdateTrust::authorities_data()
{
    QTest::addColumn<bool>("systemServer"); // the feed's certificate comes from the system's CA
    QTest::addColumn<bool>("extra"); // the other authority is an extra one
    QTest::addColumn<bool>("trusted");
    QTest::newRow("system authority") << true << false << true;
    QTest::newRow("system authority with an extra one") << true << true << true;
    QTest::newRow("extra authority") << false << true << true;
    QTest::newRow("unknown authority") << false << false << false;
}

void TestUpdateTrust::authorities()
{
    QFETCH(bool, systemServer);
    QFETCH(bool, extra);
    QFETCH(bool, trusted);
    const Credentials &server = systemServer ? m_system : m_other;
    FixtureServer feed;
    feed.useTls(server.server, server.serverKey);
    QVERIFY(feed.start());
    const QString team = UpdateManager::teamIdentifier(m_system.releaseKey);
    feed.serve(QStringLiteral("/version.json"), UpdateFixture::manifest({}, team));

    UpdaterOptions options;
    options.feedURL = feed.url(QStringLiteral("/version.json"));
    options.publicKeyPem = m_system.releaseKey;
    options.currentVersion = QStringLiteral("1.0.0");
    if (extra)
        options.extraCertificates = {m_other.authority};
    UpdateManager manager(options);
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));
    if (trusted) {
        QVERIFY2(!manager.checkError(), qPrintable(manager.checkError().value_or(QString())));
        QCOMPARE(manager.statusMessage(), QStringLiteral("Version 2.0.0 is ready to install."));
    } else {
        QVERIFY(manager.checkError().has_value());
        QVERIFY(!manager.latestRelease());
        QCOMPARE(feed.requestCount(QStringLiteral("/version.json")), 0);
    }
}

int main(int argc, char **argv)
{
    // Before the application object, which may start threads.
    const bool privateMounts = PrivateMount::enter();
    QCoreApplication app(argc, argv);
    TestUpdateTrust test(privateMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatetrust.moc"
