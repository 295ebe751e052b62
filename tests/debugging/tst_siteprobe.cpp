// SPDX-License-Identifier: GPL-3.0-or-later
// The request of a site probe: it ends, one way or another, whatever becomes of its prober.
#include "debugging/siteprobe.h"

#include "core/appconfig.h"
#include "waiting.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What became of a fetch: the transport's complaint, or "answered".
QCoro::Task<void> outcomeOf(QCoro::Task<SiteProbe::Answer> fetch, std::shared_ptr<QString> into)
{
    try {
        co_await std::move(fetch);
        *into = u"answered"_s;
    } catch (const SiteProbe::TransportError &error) {
        *into = QString::fromUtf8(error.what());
    }
}

} // namespace

class TstSiteProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aRequestEndsWithItsProber();
};

void TstSiteProbe::aRequestEndsWithItsProber()
{
    // A site that takes the request and never answers, as PHP held on a breakpoint does.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    connect(&server, &QTcpServer::newConnection, this, [&server, &held] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            held << socket;
    });

    auto network = std::make_unique<QNetworkAccessManager>();
    const auto outcome = std::make_shared<QString>();
    const QUrl url(u"http://127.0.0.1:%1/.probe.php"_s.arg(server.serverPort()));
    QCoro::Task<void> fetching
        = outcomeOf(SiteProbe::fetch(*network, url, QString(), AppConfig()), outcome);
    QVERIFY(Waiting::until([&held] { return !held.isEmpty(); }));
    QVERIFY(!fetching.isReady());

    // The tool that owns the network goes (the application quits) while the request waits: the
    // probe ends, so that its caller removes the page it put into the site.
    network.reset();
    QVERIFY(Waiting::ends(std::move(fetching)));
    QVERIFY(!outcome->isEmpty());
    QVERIFY(*outcome != u"answered"_s);
}

QTEST_GUILESS_MAIN(TstSiteProbe)
#include "tst_siteprobe.moc"
