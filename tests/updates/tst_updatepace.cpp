// SPDX-License-Identifier: GPL-3.0-or-later
// The update check against a loopback HTTPS feed that answers too slowly: a server that stops
// sending, or sends its head or its manifest a byte at a time, ends the check with a reason a
// person can read instead of keeping it waiting.
#include "fixtureserver.h"
#include "testenvironment.h"
#include "updatefixture.h"
#include "updates/updatemanager.h"
#include "waiting.h"

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <memory>

using UpdateFixture::Credentials;
using UpdateFixture::manifest;

class TestUpdatePace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void slowManifest_data();
    void slowManifest();
    void aCheckEndsWithItsManager();

private:
    Credentials m_credentials;
    QString m_team;
};

void TestUpdatePace::initTestCase()
{
    QVERIFY(requireProgram(QStringLiteral("/usr/bin/openssl")));
    QVERIFY(m_credentials.make());
    m_team = UpdateManager::teamIdentifier(m_credentials.releaseKey);
}

void TestUpdatePace::slowManifest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<qint64>("leastBytesPerSecond");
    QTest::addColumn<QString>("error"); // a pattern; empty: the check succeeds

    // Every byte restarts the wait for the next one: only the least rate ends it.
    QTest::newRow("manifest trickled")
        << QStringLiteral("body") << 2000 << qint64(1024)
        << QStringLiteral("The update check stalled: the server sent only \\d+ bytes in 2 seconds.");
    // Nothing of a head shows before it is whole: it must be whole within one period.
    QTest::newRow("head trickled")
        << QStringLiteral("head") << 1500 << qint64(1024)
        << QStringLiteral("The update check stalled: the server did not answer within 1.5 seconds.");
    QTest::newRow("silence after the head")
        << QStringLiteral("silence") << 1500 << qint64(0)
        << QStringLiteral("The update check stalled: the server sent nothing for 1.5 seconds.");
    // A manifest served at once never meets the rule, however short its period.
    QTest::newRow("served at once") << QStringLiteral("whole") << 2000 << qint64(1024)
                                    << QString();
}

void TestUpdatePace::slowManifest()
{
    QFETCH(QString, kind);
    QFETCH(int, periodMs);
    QFETCH(qint64, leastBytesPerSecond);
    QFETCH(QString, error);

    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    const QString path = QStringLiteral("/version.json");
    const QByteArray body = manifest({}, m_team);
    if (kind == u"body")
        server.serveTrickling(path, body, 50);
    else if (kind == u"head")
        server.serveTrickling(path, body, 100, FixtureServer::Trickle::headToo);
    else if (kind == u"silence")
        server.serveStalling(path, body, 0);
    else
        server.serve(path, body);

    UpdaterOptions options = UpdateFixture::feedOptions(m_credentials, server.url(path));
    options.manifestStallTimeout = std::chrono::milliseconds(periodMs);
    options.leastBytesPerSecond = leastBytesPerSecond;
    UpdateManager manager(options);
    QStringList shownWhileChecking;
    connect(&manager, &UpdateManager::stateChanged, &manager, [&manager, &shownWhileChecking]() {
        if (manager.isChecking())
            shownWhileChecking << manager.statusMessage();
    });
    QVERIFY(Waiting::succeeds(manager.checkForUpdates()));

    QVERIFY(!manager.isChecking());
    QVERIFY(shownWhileChecking.contains(QStringLiteral("Checking for signed updates…")));
    const QString shown = manager.checkError().value_or(QString());
    if (error.isEmpty()) {
        QCOMPARE(shown, QString());
        QCOMPARE(manager.statusMessage(), QStringLiteral("Version 2.0.0 is ready to install."));
        return;
    }
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error)).match(shown).hasMatch(),
             qPrintable(shown));
    QCOMPARE(manager.statusMessage(), QStringLiteral("Update check failed"));
    QVERIFY(!manager.updateAvailable());
    QVERIFY(!manager.latestRelease());
}

void TestUpdatePace::aCheckEndsWithItsManager()
{
    FixtureServer server;
    server.useTls(m_credentials.server, m_credentials.serverKey);
    QVERIFY(server.start());
    const QString path = QStringLiteral("/version.json");
    server.serveStalling(path, manifest({}, m_team), 0);
    const std::chrono::milliseconds period(300);
    UpdaterOptions options = UpdateFixture::feedOptions(m_credentials, server.url(path));
    options.manifestStallTimeout = period;
    auto manager = std::make_unique<UpdateManager>(options);
    QCoro::Task<void> checking = manager->checkForUpdates();
    QVERIFY(Waiting::until([&server, &path] { return server.requestCount(path) == 1; }));
    // Its reply goes with it while the watch of the reply's pace runs.
    manager.reset();
    QVERIFY(Waiting::ends(std::move(checking)));
    QVERIFY(Waiting::pastTimerOf(period));
}

QTEST_GUILESS_MAIN(TestUpdatePace)
#include "tst_updatepace.moc"
