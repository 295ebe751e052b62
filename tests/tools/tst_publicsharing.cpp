// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing card: cloudflared installed from a loopback release server, then tunnels run by a
// stand-in cloudflared.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "fixtureserver.h"
#include "provisioning/binarydownloadmanager.h"
#include "sites/recordingdesktop.h"
#include "sites/servingrecord.h"
#include "testenvironment.h"
#include "tools/tunnelmanager.h"
#include "tools/views/publicsharingview.h"
#include "tunnelstub.h"
#include "ui/copybutton.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TunnelStub::Mode;

namespace {

// A path, not a full address: init() makes the loopback server the download manager's API base, so
// the release JSON has to be served at the path the manager asks for under that base.
const QString releasePath = u"/repos/cloudflare/cloudflared/releases/latest"_s;
// This path can be changed freely, since publish() writes the address made from it into the
// release's browser_download_url.
const QString assetPath = u"/assets/cloudflared"_s;

// False both for a widget that does not exist and for one that is hidden, itself or through a
// parent. A check that something is not shown therefore holds for a misspelt name too, so names
// have to match the card's object names exactly.
bool shown(const QWidget &view, const QString &name)
{
    const QWidget *widget = view.findChild<QWidget *>(name);
    return widget && widget->isVisible();
}

} // namespace

class TstPublicSharing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void installFromTheReleaseThenShare();
    void failedDownloadOffersRetry();
    void anUnservedSiteOffersNoDownload();
    void failedTunnelOffersRetryAndCancel_data();
    void failedTunnelOffersRetryAndCancel();
    void portFollowsTheSettings_data();
    void portFollowsTheSettings();
    void tunnelOutlivesASiteSwitch();
    void twoSitesSharedAtOnce();

private:
    Site site(const QString &name) const;
    PublicSharingView &card(const Site &site);
    void publish(Mode mode, const QString &digestOverride = {});
    void click(const QWidget &view, const QString &name);
    QString stubPath() const { return m_app->store().binaryDir() + u"/cloudflared"_s; }
    QString record() const { return m_app->path(u"launches.txt"_s); }

    // Declared in order of dependence: the managers are built on the store and on m_binaries, and
    // the cards on all of them. Keep new members in that order, and release them in reverse in
    // cleanup().
    std::unique_ptr<TempAppSupport> m_app;
    // Given to BinaryManager as its second argument. The install tests need no cloudflared to be
    // found before the download.
    std::unique_ptr<QTemporaryDir> m_emptyRoot;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<BinaryDownloadManager> m_downloads;
    std::unique_ptr<TunnelManager> m_tunnels;
    // One object for the whole class, unlike the members above, so init() has to empty its list of
    // opened addresses.
    RecordingDesktop m_desktop;
    std::vector<std::unique_ptr<PublicSharingView>> m_cards;
};

void TstPublicSharing::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_emptyRoot = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FixtureServer>();
    // The server has to run before its address goes to the download manager. If this fails, init()
    // returns here and Qt Test leaves the test function out.
    QVERIFY(m_server->start());
    m_binaries = std::make_unique<BinaryManager>(m_app->store(), m_emptyRoot->path());
    m_downloads = std::make_unique<BinaryDownloadManager>(m_app->store(), *m_binaries);
    m_downloads->setGithubApiBase(m_server->url(QString()));
    m_tunnels = std::make_unique<TunnelManager>(m_app->store(), *m_binaries);
    m_desktop.opened.clear();
}

void TstPublicSharing::cleanup()
{
    // The cards hold references to the managers and the store, so they go before any of those.
    m_cards.clear();
    // Destroying the manager has to end its tunnels, stopped by the test or not. The loop below
    // checks that for each recorded launch, and fails the test if a process outlives the default
    // wait.
    m_tunnels.reset();
    // record() goes through m_app, so this has to run while the application folder still exists.
    for (const QString &launch : TunnelStub::launches(record()))
        QTRY_VERIFY(!TunnelStub::isRunning(launch));
    m_downloads.reset();
    m_binaries.reset();
    m_server.reset();
    m_emptyRoot.reset();
    m_app.reset();
}

// Each call draws a new id, and tunnel state is looked up by id. Two calls with the same name give
// two different sites, so a test that returns to a site keeps the Site it got.
Site TstPublicSharing::site(const QString &name) const
{
    return Site {QUuid::createUuid(), name, m_app->path(name), PhpVersion(8, 2), 80, false, {}, {}};
}

PublicSharingView &TstPublicSharing::card(const Site &site)
{
    // The vector holds pointers, so a reference returned earlier stays valid when another card is
    // added, as in twoSitesSharedAtOnce().
    m_cards.push_back(std::make_unique<PublicSharingView>(
        PublicSharingView::Dependencies {*m_tunnels, *m_downloads, *m_binaries, m_app->store(),
                                         m_desktop},
        site));
    // Without this, shown() and click() would fail for every widget, because children of a hidden
    // window are not visible.
    m_cards.back()->show();
    return *m_cards.back();
}

// The release lists the stand-in as this machine's asset, with its SHA-256.
void TstPublicSharing::publish(Mode mode, const QString &digestOverride)
{
    // The same bytes are hashed and served, so the checksum matches unless the caller passes a
    // digest of its own.
    const QByteArray program = TunnelStub::script(mode, record());
    const QJsonObject asset {
        {u"name"_s, BinaryDownloadManager::cloudflaredAssetName()},
        {u"browser_download_url"_s, m_server->url(assetPath).toString()},
        {u"digest"_s,
         digestOverride.isEmpty() ? u"sha256:"_s + TestFiles::sha256Hex(program) : digestOverride}};
    // failedDownloadOffersRetry() publishes twice and relies on the second answer replacing the
    // first at the same path.
    m_server->serve(releasePath,
                    QJsonDocument(QJsonObject {{u"assets"_s, QJsonArray {asset}}}).toJson());
    m_server->serve(assetPath, program);
}

void TstPublicSharing::click(const QWidget &view, const QString &name)
{
    auto *button = view.findChild<QPushButton *>(name);
    // A press on a hidden or disabled button would do nothing and show up later as a time-out;
    // here it fails with the button's name. The macro returns from click() alone, so the calling
    // test runs on after the failure.
    QVERIFY2(button && button->isVisible() && button->isEnabled(), qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

void TstPublicSharing::installFromTheReleaseThenShare()
{
    publish(Mode::splitAddress);
    const Site blog = site(u"blog"_s);
    PublicSharingView &view = card(blog);
    QVERIFY(!view.showsTunnelView());
    QVERIFY(shown(view, u"installCloudflared"_s));

    QStringList progress;
    // Progress texts pass too quickly to poll, so they are gathered from the signal. Qt calls
    // slots in the order they were connected, and the card was built first, so a slot it connected
    // while being built has already updated the label.
    connect(m_downloads.get(), &BinaryDownloadManager::downloadStateChanged, this, [&] {
        if (shown(view, u"installProgress"_s))
            progress << view.findChild<QLabel *>(u"installProgress"_s)->text();
    });
    click(view, u"installCloudflared"_s);
    QTRY_VERIFY(view.showsTunnelView());
    // value(0) gives an empty string for an empty list, so a run without any progress fails the
    // comparison instead of asserting.
    QCOMPARE(progress.value(0), u"Preparing..."_s);
    QVERIFY(progress.contains(u"0% (Starting...)"_s));
    QCOMPARE(view.findChild<QLabel *>(u"sharedDomain"_s)->text(), u"blog.test"_s);

    click(view, u"startTunnel"_s);
    // Not polled: the card has to show the starting state before the click returns, which keeps a
    // second press from finding the start button.
    QVERIFY(shown(view, u"tunnelStarting"_s));
    QVERIFY(!shown(view, u"startTunnel"_s));
    QTRY_VERIFY(shown(view, u"publicAddress"_s));
    const QString address = u"https://abc-123.trycloudflare.com"_s;
    QCOMPARE(view.findChild<QLabel *>(u"publicAddress"_s)->text(), address);
    QCOMPARE(view.findChild<CopyButton *>(u"copyAddress"_s)->content(), address);
    QCOMPARE(view.findChild<CopyButton *>(u"copyAddress"_s)->text(), u"Copy"_s);
    const QString shot = QDir::currentPath() + u"/sharing-card.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("sharing card: %s", qPrintable(shot));
    click(view, u"openAddress"_s);
    // The whole list is compared, so opening the address twice would fail as well.
    QCOMPARE(m_desktop.opened, QList<QUrl> {QUrl(address)});

    // A site that turns unserved while shared can still stop its tunnel, and offers no new one.
    Site unserved = blog;
    unserved.unservedReason = ServingRecord::phpNotInstalledReason(PhpVersion(8, 4));
    view.setSite(unserved);
    click(view, u"stopSharing"_s);
    QVERIFY(shown(view, u"startTunnel"_s));
    QVERIFY(m_tunnels->tunnelState(blog.id).is(TunnelState::Kind::stopped));
    // Looked up directly, as click() refuses a disabled button. The button stays visible so that
    // its tooltip can give the reason.
    QVERIFY(!view.findChild<QPushButton *>(u"startTunnel"_s)->isEnabled());
    QCOMPARE(view.findChild<QPushButton *>(u"startTunnel"_s)->toolTip(),
             unserved.unservedMessage());
    // Waiting only for the stack, it may: the tunnel answers once the stack runs.
    unserved.unservedReason = ServingRecord::nginxDownReason();
    view.setSite(unserved);
    QVERIFY(view.findChild<QPushButton *>(u"startTunnel"_s)->isEnabled());
}

void TstPublicSharing::failedDownloadOffersRetry()
{
    // 64 hex digits is the length of a SHA-256, so the digest is well formed and the install fails
    // at the comparison, as the message below shows.
    publish(Mode::splitAddress, u"sha256:"_s + QString(64, u'0'));
    PublicSharingView &view = card(site(u"blog"_s));
    click(view, u"installCloudflared"_s);
    QTRY_VERIFY(shown(view, u"retryDownload"_s));
    QCOMPARE(view.findChild<QLabel *>(u"installError"_s)->text(),
             u"Installation failed: cloudflared checksum verification failed."_s);
    QVERIFY(!view.showsTunnelView());

    // The right digest is published before the retry, so the retry succeeds only by reading the
    // release again; the digest from the first attempt would fail once more.
    publish(Mode::splitAddress);
    click(view, u"retryDownload"_s);
    QTRY_VERIFY(view.showsTunnelView());
    QVERIFY(shown(view, u"startTunnel"_s));
}

// Nothing of the card starts work for a site nginx cannot serve: the download waits as the
// tunnel does, and says why.
void TstPublicSharing::anUnservedSiteOffersNoDownload()
{
    Site unserved = site(u"blog"_s);
    unserved.unservedReason = ServingRecord::phpNotInstalledReason(PhpVersion(8, 4));
    PublicSharingView &view = card(unserved);
    QVERIFY(shown(view, u"installCloudflared"_s));
    // The pointer is used again after setSite(), so the card has to update this button in place
    // and not build a new one.
    auto *install = view.findChild<QPushButton *>(u"installCloudflared"_s);
    QVERIFY(!install->isEnabled());
    QCOMPARE(install->toolTip(), unserved.unservedMessage());
    unserved.unservedReason = ServingRecord::nginxDownReason();
    view.setSite(unserved);
    QVERIFY(install->isEnabled());
}

void TstPublicSharing::failedTunnelOffersRetryAndCancel_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("exit status") << Mode::exitOne << u"Tunnel exited with code 1."_s;
    // The text says 30 seconds although the test shortens the wait to 300 ms: the message does not
    // follow the configured time-out.
    QTest::newRow("time-out")
        << Mode::silent
        << u"Tunnel startup timed out after 30 seconds. Check connectivity and retry."_s;
}

void TstPublicSharing::failedTunnelOffersRetryAndCancel()
{
    QFETCH(Mode, mode);
    QFETCH(QString, message);
    // Only the silent stand-in is meant to meet the watchdog: one that exits has all the time a
    // busy machine takes to run it, or the watchdog would end it first.
    m_tunnels->setStartupTimeoutMs(mode == Mode::silent ? 300
                                                        : TunnelManager::defaultStartupTimeoutMs);
    // In place before the card is built, so the card opens on the tunnel page without a download.
    QVERIFY(TunnelStub::install(stubPath(), mode, record()));
    const Site blog = site(u"blog"_s);
    // Each start the manager makes: a stand-in its watchdog ends may not have run far enough on
    // a busy machine to note its launch.
    int starts = 0;
    // The context of the connection below. It is destroyed before starts, which ends the
    // connection, so signals sent while cleanup() takes the manager down cannot reach a dead
    // counter.
    QObject counting;
    connect(m_tunnels.get(), &TunnelManager::tunnelStatesChanged, &counting,
            [&](const QUuid &siteId) {
                // Counts signals that arrive in the starting state, so the checks for 2 also
                // require a single such signal for each start.
                if (m_tunnels->tunnelState(siteId).is(TunnelState::Kind::starting))
                    ++starts;
            });
    PublicSharingView &view = card(blog);
    QVERIFY(view.showsTunnelView());
    click(view, u"startTunnel"_s);
    QTRY_VERIFY_WITH_TIMEOUT(shown(view, u"retryTunnel"_s), 60000);
    QCOMPARE(view.findChild<QLabel *>(u"tunnelError"_s)->text(), message);
    QVERIFY(shown(view, u"cancelTunnel"_s));

    click(view, u"retryTunnel"_s);
    // Waited for first: the retry button of the first failure could still be showing, and the next
    // check would then pass before the second attempt had begun.
    QTRY_COMPARE_WITH_TIMEOUT(starts, 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(shown(view, u"retryTunnel"_s), 60000);
    // One that ends by itself has noted its launch before.
    if (mode == Mode::exitOne)
        QCOMPARE(TunnelStub::launches(record()).size(), 2);
    // Still 2 after the second failure: the manager does not try again by itself.
    QCOMPARE(starts, 2);
    click(view, u"cancelTunnel"_s);
    QVERIFY(shown(view, u"startTunnel"_s));
}

void TstPublicSharing::portFollowsTheSettings_data()
{
    QTest::addColumn<qint64>("configured");
    QTest::addColumn<QString>("url");
    // Port 80 is below 1024, so the tunnel is expected on 8080, while 8081 is used as configured.
    QTest::newRow("privileged port") << qint64(80) << u"http://127.0.0.1:8080"_s;
    QTest::newRow("high port") << qint64(8081) << u"http://127.0.0.1:8081"_s;
}

void TstPublicSharing::portFollowsTheSettings()
{
    QFETCH(qint64, configured);
    QFETCH(QString, url);
    // The whole configuration is read, changed in one field and written back, so the other
    // settings keep their values.
    AppConfig config = m_app->store().config();
    config.nginxPort = configured;
    m_app->store().setConfig(config);
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    Site shop = site(u"shop"_s);
    // Even for a secured site the expected address is plain http on the nginx port.
    shop.isSecured = true;
    PublicSharingView &view = card(shop);
    click(view, u"startTunnel"_s);
    // The launch is noted by another process, hence the wait. If none appears, the test returns
    // here and constFirst() is not called on an empty list.
    QTRY_COMPARE(TunnelStub::launches(record()).size(), 1);
    // All arguments are compared. Requests arrive under the public host name, so the header has to
    // carry shop.test for nginx to pick the right site.
    QCOMPARE(TunnelStub::argumentsOf(TunnelStub::launches(record()).constFirst()),
             u"tunnel --url "_s + url + u" --http-host-header shop.test"_s);
}

void TstPublicSharing::tunnelOutlivesASiteSwitch()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::splitAddress, record()));
    const Site blog = site(u"blog"_s);
    const Site shop = site(u"shop"_s);
    PublicSharingView &view = card(blog);
    click(view, u"startTunnel"_s);
    QTRY_VERIFY(shown(view, u"publicAddress"_s));
    // The same card now stands for another site. It has to show that site's state, no tunnel,
    // while blog's tunnel runs on.
    view.setSite(shop);
    QVERIFY(shown(view, u"startTunnel"_s));
    QCOMPARE(view.findChild<QLabel *>(u"sharedDomain"_s)->text(), u"shop.test"_s);
    view.setSite(blog);
    QVERIFY(shown(view, u"publicAddress"_s));
    // The card could show a remembered address, so the process itself is checked too.
    QVERIFY(TunnelStub::isRunning(TunnelStub::launches(record()).constFirst()));
}

void TstPublicSharing::twoSitesSharedAtOnce()
{
    QVERIFY(TunnelStub::install(stubPath(), Mode::twoAddresses, record()));
    PublicSharingView &blog = card(site(u"blog"_s));
    PublicSharingView &shop = card(site(u"shop"_s));
    click(blog, u"startTunnel"_s);
    click(shop, u"startTunnel"_s);
    QTRY_VERIFY(shown(blog, u"publicAddress"_s));
    QTRY_VERIFY(shown(shop, u"publicAddress"_s));
    // Stopping one site has to leave the other's tunnel and address alone.
    click(blog, u"stopSharing"_s);
    QVERIFY(shown(blog, u"startTunnel"_s));
    QVERIFY(shown(shop, u"publicAddress"_s));
}

QTEST_MAIN(TstPublicSharing)
#include "tst_publicsharing.moc"
