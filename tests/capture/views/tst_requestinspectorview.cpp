// SPDX-License-Identifier: GPL-3.0-or-later
// The request inspector window on the access log of a real nginx serving a PHP site: Monitor
// and Pause, rows of served requests, the filters, selection and Clear, replay at once or after
// confirmation, and a copy-as-cURL text that runs as it is in a shell.
#include "services/servicestack.h"
#include "waiting.h"

#include "capture/inspector/requestinspector.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/requestdetailpane.h"
#include "capture/views/requestinspectorview.h"
#include "capture/views/requestpresentation.h"
#include "capture/views/requestrows.h"
#include "drawntext.h"
#include "layoutaudit.h"
#include "samplerequests.h"
#include "ui/copybutton.h"
#include "ui/dateformat.h"
#include "ui/emptystateview.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstRequestInspectorView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void presentation_data();
    void presentation();
    void monitorListsServedRequests();
    void filters();
    void selectionAndClear();
    void aNameNoSiteAnswersIsSaidSo();
    void whatTheCatchAllAnsweredIsNoSites_data();
    void whatTheCatchAllAnsweredIsNoSites();
    void replayAtOnceOrConfirmed();
    void copiedCurlRunsInAShell();
    void rowsGetTheRoom_data();
    void rowsGetTheRoom();
    void grab();
    void sitePickerMarksUnservedSites();

private:
    RequestInspectorView &open();
    // Sends a request to the site through nginx and waits for its answer.
    void request(const QString &method, const QString &path,
                 const QString &host = QStringLiteral("blog.test"));
    QStringList shownPaths() const;
    // Clicks the listed row of the request with this path.
    void clickPath(const QString &path);
    QString countText() const { return m_view->findChild<QLabel *>(u"countLabel"_s)->text(); }
    QString emptyTitle() const
    {
        return m_view->findChild<EmptyStateView *>(u"requestsEmptyState"_s)->title();
    }
    quint16 nginxPort() { return quint16(NginxManager::httpListenPort(m_stack->config())); }

    std::unique_ptr<ServiceStack> m_stack;
    QTemporaryDir m_bin;
    std::unique_ptr<RequestInspector> m_inspector;
    std::unique_ptr<RequestInspectorView> m_view;
};

void TstRequestInspectorView::initTestCase()
{
    m_stack = std::make_unique<ServiceStack>();
    QVERIFY(TestFiles::write(m_stack->sitesDir() + u"/blog/index.php"_s,
                             "<?php echo 'blog ', $_SERVER['REQUEST_METHOD'], ' ', "
                             "$_SERVER['REQUEST_URI'];"));
    QVERIFY(TestFiles::write(m_stack->sitesDir() + u"/blog/app.js"_s, "console.log(1);"));
    m_stack->start();
    QVERIFY(m_stack->startStack());
    QVERIFY(m_stack->sites->sites().size() == 1);

    // Site names under .test resolve nowhere here: the replays go through nginx as a proxy.
    const QString curl = m_bin.filePath(u"curl"_s);
    QVERIFY(TestFiles::write(
        curl,
        u"#!/bin/sh\nexec /usr/bin/curl --proxy http://127.0.0.1:%1 \"$@\"\n"_s.arg(nginxPort())
            .toUtf8()));
    QVERIFY(QFile::setPermissions(curl, TestFiles::mode0755));
}

void TstRequestInspectorView::init()
{
    RequestInspector::Options options;
    options.curlPath = m_bin.filePath(u"curl"_s);
    m_inspector = std::make_unique<RequestInspector>(m_stack->app.store(), options);
}

void TstRequestInspectorView::cleanup()
{
    m_view.reset();
    m_inspector.reset();
}

void TstRequestInspectorView::cleanupTestCase()
{
    m_stack.reset();
}

RequestInspectorView &TstRequestInspectorView::open()
{
    m_view = std::make_unique<RequestInspectorView>(*m_inspector, *m_stack->sites,
                                                    m_stack->app.store());
    m_view->resize(1000, 600);
    m_view->show();
    return *m_view;
}

void TstRequestInspectorView::request(const QString &method, const QString &path,
                                      const QString &host)
{
    QProcess curl;
    curl.start(u"/usr/bin/curl"_s,
               {u"--silent"_s, u"-o"_s, u"/dev/null"_s, u"-X"_s, method, u"-H"_s,
                u"Host: "_s + host, u"http://127.0.0.1:%1%2"_s.arg(nginxPort()).arg(path)});
    QVERIFY(curl.waitForFinished(10000));
}

QStringList TstRequestInspectorView::shownPaths() const
{
    QStringList paths;
    for (const HttpRequest &record : m_inspector->visibleRequests())
        paths.append(record.method + u' ' + record.path);
    return paths;
}

void TstRequestInspectorView::clickPath(const QString &path)
{
    const QList<HttpRequest> &shown = m_inspector->visibleRequests();
    for (qsizetype row = 0; row < shown.size(); ++row) {
        if (shown.at(row).path == path) {
            QTest::mouseClick(m_view->list()->viewport(), Qt::LeftButton, {},
                              m_view->list()->rowRect(int(row)).center());
            return;
        }
    }
    QFAIL(qPrintable(u"not listed: "_s + path));
}

void TstRequestInspectorView::presentation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("color");

    const int secondary = -1;
    QTest::newRow("204") << 204 << u"204 Success"_s << int(SystemColor::green);
    QTest::newRow("302") << 302 << u"302 Redirect"_s << int(SystemColor::blue);
    QTest::newRow("404") << 404 << u"404 Client Error"_s << int(SystemColor::orange);
    QTest::newRow("444") << 444 << u"444 No Response"_s << int(SystemColor::orange);
    QTest::newRow("503") << 503 << u"503 Server Error"_s << int(SystemColor::red);
    QTest::newRow("101") << 101 << u"101"_s << secondary;
    QTest::newRow("600") << 600 << u"600"_s << secondary;
}

void TstRequestInspectorView::presentation()
{
    QFETCH(int, status);
    QFETCH(int, color);
    const QPalette palette;
    QTEST(RequestPresentation::statusLabel(status), "label");
    QCOMPARE(RequestPresentation::statusColor(status, palette),
             color < 0 ? SystemColors::secondary(palette)
                       : SystemColors::color(SystemColor(color), palette));

    // The texts around it, once.
    QCOMPARE(RequestPresentation::rowDuration(100.6), u"101ms"_s);
    QCOMPARE(RequestPresentation::rowDuration(0.4), u"0ms"_s);
    QVERIFY(!RequestPresentation::isSlow(100.0) && RequestPresentation::isSlow(100.6));
    QCOMPARE(RequestPresentation::detailDuration(42), u"42.0 ms"_s);
    QCOMPARE(RequestPresentation::detailDuration(0.04), u"0.0 ms"_s);
    QCOMPARE(RequestPresentation::countText(1, 1), u"1/1 requests"_s);
    QCOMPARE(RequestPresentation::loggedValue(u"-"_s), u"(none)"_s);
    QCOMPARE(RequestPresentation::loggedValue(QString()), u"(none)"_s);
    QCOMPARE(RequestPresentation::confirmationTitle(u"post"_s), u"Replay Incomplete post?"_s);
    // The full domain: the matched site's, else the host asked for.
    HttpRequest unmatched;
    unmatched.siteName = u"api"_s;
    unmatched.host = u"api.example.test"_s;
    QCOMPARE(RequestPresentation::siteDomain(unmatched, std::nullopt), u"api.example.test"_s);
    unmatched.host.clear();
    QCOMPARE(RequestPresentation::siteDomain(unmatched, std::nullopt), u"api"_s);
    HttpRequest search;
    search.path = u"/search?q=a%20b&flag"_s;
    QCOMPARE(RequestPresentation::queryParameters(search), u"q=a b \u2022 flag="_s);
}

void TstRequestInspectorView::monitorListsServedRequests()
{
    RequestInspectorView &view = open();
    QAbstractItemModelTester tester(view.list()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *monitor = view.findChild<QPushButton *>(u"monitorButton"_s);
    QCOMPARE(monitor->text(), u"Monitor"_s);
    QCOMPARE(emptyTitle(), u"Start monitoring to see requests"_s);
    QVERIFY(!view.findChild<QWidget *>(u"monitoringDot"_s)->isVisible());

    // Requests served before monitoring are never listed.
    request(u"GET"_s, u"/before"_s);
    monitor->click();
    QCOMPARE(monitor->text(), u"Pause"_s);
    QVERIFY(view.findChild<QWidget *>(u"monitoringDot"_s)->isVisible());
    QCOMPARE(emptyTitle(), u"Monitoring is active \u2014 waiting for requests"_s);
    request(u"GET"_s, u"/hello?name=jane"_s);
    QTRY_COMPARE(shownPaths(), QStringList {u"GET /hello?name=jane"_s});
    QCOMPARE(countText(), u"1/1 requests"_s);
    QCOMPARE(view.list()
                 ->model()
                 ->index(0, 0)
                 .data(Qt::AccessibleTextRole)
                 .toString()
                 .section(u',', 0, 1),
             u"GET /hello?name=jane, status 200"_s);

    // Paused: later requests are not read; the window closing stops nothing.
    monitor->click();
    QVERIFY(!m_inspector->isMonitoring());
    monitor->click();
    m_view.reset();
    QVERIFY(m_inspector->isMonitoring());
    request(u"GET"_s, u"/while-closed"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 2);
    RequestInspectorView &again = open();
    QCOMPARE(again.list()->model()->rowCount(), 2);
}

void TstRequestInspectorView::filters()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    for (const auto &[method, path] :
         {std::pair {u"GET"_s, u"/"_s}, std::pair {u"GET"_s, u"/app.js"_s},
          std::pair {u"POST"_s, u"/api/users"_s}, std::pair {u"DELETE"_s, u"/missing.json"_s}})
        request(method, path);
    QTRY_COMPARE(m_inspector->requests().size(), 4);

    view.resourceChip(RequestResourceType::js)->click();
    QCOMPARE(shownPaths(), QStringList {u"GET /app.js"_s});
    view.resourceChip(RequestResourceType::all)->click();

    // Menus: choosing an item filters; exactly one item is checked, the chosen one.
    QMenu *methods = view.methodMenuButton()->menu();
    auto checked = [](QMenu *menu) {
        QStringList items;
        for (QAction *action : menu->actions()) {
            if (action->isChecked())
                items << action->text();
        }
        return items;
    };
    QCOMPARE(checked(methods), QStringList {u"All Methods"_s});
    for (QAction *action : methods->actions()) {
        if (action->text() == u"POST")
            action->trigger();
    }
    QCOMPARE(shownPaths(), QStringList {u"POST /api/users"_s});
    QCOMPARE(view.methodMenuButton()->text(), u"POST"_s);
    QCOMPARE(checked(view.methodMenuButton()->menu()), QStringList {u"POST"_s});
    m_inspector->setSelectedMethodFilter(RequestMethodFilter::all);
    m_inspector->setSelectedStatusFilter(RequestStatusFilter::serverError);
    QCOMPARE(view.statusMenuButton()->text(), u"5xx Server Errors"_s);
    QVERIFY(shownPaths().isEmpty());
    QCOMPARE(emptyTitle(), u"No requests match the current filters"_s);
    QCOMPARE(countText(), u"0/4 requests"_s);
    m_inspector->setSelectedStatusFilter(RequestStatusFilter::all);

    // The site picker: All Sites, then each site by its domain.
    QComboBox *sites = view.sitePicker();
    QCOMPARE(sites->count(), 2);
    QCOMPARE(sites->itemText(0), u"All Sites"_s);
    QCOMPARE(sites->itemText(1), u"blog.test"_s);
    sites->activated(1);
    QCOMPARE(m_inspector->selectedSite(), std::optional(u"blog"_s));
    QCOMPARE(shownPaths().size(), 4);
    sites->activated(0);
    QCOMPARE(m_inspector->selectedSite(), std::nullopt);

    // The search goes to the inspector keystroke by keystroke.
    QTest::keyClicks(view.findChild<QLineEdit *>(u"searchField"_s), u"app."_s);
    QCOMPARE(m_inspector->searchText(), u"app."_s);
    QCOMPARE(shownPaths(), QStringList {u"GET /app.js"_s});
}

void TstRequestInspectorView::selectionAndClear()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    request(u"GET"_s, u"/one"_s);
    request(u"GET"_s, u"/two"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 2);
    clickPath(u"/one"_s);
    QCOMPARE(view.selectedRequest()->path, u"/one"_s);
    QVERIFY(view.detailPane()->isVisible());
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:URL"_s)->text(),
             m_stack->sites->sites().first().url(m_stack->config()) + u"/one"_s);
    // The site by its full domain, the moment with its time of day.
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:Site Domain"_s)->text(),
             m_stack->sites->sites().first().domain(m_stack->config()));
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:Timestamp"_s)->text(),
             DateFormat::dateAndTime(view.selectedRequest()->timestamp));

    // Filtered out: the pane stays on it, no row is highlighted.
    m_inspector->setSearchText(u"two"_s);
    QCOMPARE(view.selectedRequest()->path, u"/one"_s);
    QVERIFY(view.detailPane()->isVisible());
    QVERIFY(!view.list()->model()->index(0, 0).data(Qt::UserRole + 1).toBool());

    view.findChild<QPushButton *>(u"clearButton"_s)->click();
    QVERIFY(!view.selectedRequest());
    QVERIFY(view.findChild<EmptyStateView *>(u"noSelectionPlaceholder"_s)->isVisible());
    QCOMPARE(m_inspector->searchText(), u"two"_s);
    QCOMPARE(countText(), u"0/0 requests"_s);
}

// nginx closes a request for a name no site claims: the detail names what was asked for and says
// why nothing answered, rather than a local address and a client's error, even when the name's
// first label is a site's own. Such a request is sent again only to the name it asked for.
void TstRequestInspectorView::aNameNoSiteAnswersIsSaidSo()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    request(u"GET"_s, u"/where"_s, u"blog.example"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 1);
    QCOMPARE(m_inspector->requests().first().statusCode, 444);
    clickPath(u"/where"_s);
    const QWidget *pane = view.detailPane();
    QCOMPARE(pane->findChild<QLabel *>(u"value:URL"_s)->text(), u"http://blog.example/where"_s);
    QCOMPARE(pane->findChild<QLabel *>(u"value:Site Domain"_s)->text(), u"blog.example"_s);
    QCOMPARE(pane->findChild<QLabel *>(u"value:Status"_s)->text(), u"444 No Response"_s);
    const auto *reason = pane->findChild<WrappingLabel *>(u"unansweredLabel"_s);
    QVERIFY(reason && reason->isVisible());
    QCOMPARE(reason->text(),
             u"No site answers the name blog.example: nginx closed the connection "
             "without a response. Not replayed: blog.example is no name of this "
             "computer, and no site here answers it."_s);
    // Not sent on to the site that shares its first label, nor to the outside name.
    QVERIFY(!pane->findChild<QPushButton *>(u"replayButton"_s)->isEnabled());
    m_inspector->setSelectedSite(u"blog"_s);
    QVERIFY(m_inspector->visibleRequests().isEmpty());
    m_inspector->setSelectedSite(std::nullopt);

    // A local name no site has goes back to that name, where nginx closes it again.
    request(u"GET"_s, u"/nobody"_s, u"nowhere.test"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 2);
    clickPath(u"/nobody"_s);
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:URL"_s)->text(),
             u"http://nowhere.test/nobody"_s);
    view.detailPane()->findChild<QPushButton *>(u"replayButton"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_inspector->isReplaying(), 30000);
    QVERIFY(!m_inspector->replayResult());
    QVERIFY2(m_inspector->replayError().value_or(QString()).contains(u"Empty reply"_s),
             qPrintable(m_inspector->replayError().value_or(QString())));
    // nginx logged the replay as it logged the request.
    QTRY_COMPARE(m_inspector->requests().size(), 3);
    QCOMPARE(m_inspector->requests().first().host, u"nowhere.test"_s);
    QCOMPARE(m_inspector->requests().first().statusCode, 444);

    // A name a browser asked for in another script reads as it asked for it.
    request(u"GET"_s, u"/cafe"_s, u"xn--caf-dma.test"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 4);
    clickPath(u"/cafe"_s);
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:URL"_s)->text(),
             u"http://café.test/cafe"_s);
    QVERIFY(view.detailPane()
                ->findChild<WrappingLabel *>(u"unansweredLabel"_s)
                ->text()
                .startsWith(u"No site answers the name café.test:"_s));
    // The list reads the name as the detail does.
    const QStringList drawn = DrawnText::ofRow(view.list(), view.list()->model()->index(0, 0));
    QVERIFY2(drawn.contains(u"café.test"_s) && !drawn.join(u' ').contains(u"xn--"_s),
             qPrintable(drawn.join(u" | "_s)));

    // A site's own request has no such line, and its first label still finds the site.
    request(u"GET"_s, u"/here"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 5);
    clickPath(u"/here"_s);
    QVERIFY(!view.detailPane()->findChild<WrappingLabel *>(u"unansweredLabel"_s));
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:Site Domain"_s)->text(),
             u"blog.test"_s);
}

// nginx refuses a header or a target too large for its buffers in its catch-all, before any
// block is chosen, and a request without a host goes there too: none of them is the site whose
// name is their first label, whatever status the catch-all logged.
void TstRequestInspectorView::whatTheCatchAllAnsweredIsNoSites_data()
{
    QTest::addColumn<QStringList>("curlArguments"); // after the address
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    const QString header = u"X-Big: "_s + QString(20000, u'a');
    QTest::newRow("header too large")
        << QStringList {u"-H"_s, u"Host: blog.example"_s, u"-H"_s, header} << u"/bigheader"_s
        << 400 << u"http://blog.example/bigheader"_s
        << u"No site answers the name blog.example: nginx answered it itself with 400 Client "
           "Error. Not replayed: blog.example is no name of this computer, and no site here "
           "answers it."_s;
    // Refused before its host was read: nginx logs none.
    QTest::newRow("target too long")
        << QStringList {u"-H"_s, u"Host: blog.example"_s} << u"/long"_s + QString(9000, u'a')
        << 414 << u"@PATH@"_s
        << u"No site answers a request without a host name: nginx answered it itself with 414 "
           "Client Error. Not replayed: nginx logged no host name for it, and no site here "
           "answers a request without one."_s;
    QTest::newRow("no host")
        << QStringList {u"-H"_s, u"Host:"_s} << u"/nohost"_s << 400 << u"/nohost"_s
        << u"No site answers a request without a host name: nginx answered it itself with 400 "
           "Client Error. Not replayed: nginx logged no host name for it, and no site here "
           "answers a request without one."_s;
}

void TstRequestInspectorView::whatTheCatchAllAnsweredIsNoSites()
{
    QFETCH(QStringList, curlArguments);
    QFETCH(QString, target);
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    QProcess curl;
    curl.start(u"/usr/bin/curl"_s, QStringList {u"--silent"_s, u"-o"_s, u"/dev/null"_s,
                                                u"http://127.0.0.1:%1%2"_s.arg(nginxPort())
                                                    .arg(target)}
                                       + curlArguments);
    QVERIFY(curl.waitForFinished(10000));
    QTRY_COMPARE(m_inspector->requests().size(), 1);
    const HttpRequest logged = m_inspector->requests().first();
    QTEST(logged.statusCode, "status");
    // nginx logs as much of a target too long as fits its buffer.
    QVERIFY(!logged.path.isEmpty() && target.startsWith(logged.path));

    clickPath(logged.path);
    const QWidget *pane = view.detailPane();
    QFETCH(QString, url);
    QCOMPARE(pane->findChild<QLabel *>(u"value:URL"_s)->text(),
             url.replace(u"@PATH@"_s, logged.path));
    QVERIFY(pane->findChild<QLabel *>(u"value:Site Domain"_s)->text() != u"blog.test"_s);
    const auto *reason = pane->findChild<WrappingLabel *>(u"unansweredLabel"_s);
    QVERIFY(reason && reason->isVisible());
    QTEST(reason->text(), "reason");
    QVERIFY(!pane->findChild<QPushButton *>(u"replayButton"_s)->isEnabled());
    QVERIFY(!m_inspector->replayURL(logged, view.matchingSite(logged)).contains(u"blog.test"_s));
    m_inspector->setSelectedSite(u"blog"_s);
    QVERIFY(m_inspector->visibleRequests().isEmpty());
}

void TstRequestInspectorView::replayAtOnceOrConfirmed()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    request(u"GET"_s, u"/replay-me"_s);
    request(u"POST"_s, u"/post-me"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 2);

    // A GET goes at once, and both replay groups appear.
    clickPath(u"/replay-me"_s);
    view.detailPane()->findChild<QPushButton *>(u"replayButton"_s)->click();
    QVERIFY(!view.replayConfirmation());
    QTRY_VERIFY_WITH_TIMEOUT(m_inspector->replayResult().has_value(), 30000);
    QCOMPARE(m_inspector->replayResult()->statusCode, std::optional(200));
    QTRY_VERIFY(view.detailPane()->findChild<QWidget *>(u"replayResponseGroup"_s));
    QVERIFY(view.detailPane()
                ->findChild<QLabel *>(u"replayOutputText"_s)
                ->text()
                .contains(u"blog GET /replay-me"_s));
    QVERIFY(view.detailPane()->findChild<QWidget *>(u"replayTransactionGroup"_s));
    QCOMPARE(view.detailPane()->findChild<QLabel *>(u"value:Captured Body"_s)->text(),
             u"Unavailable"_s);

    // A POST asks first; Cancel starts nothing. The GET's replay outcome is not the POST's.
    clickPath(u"/post-me"_s);
    QVERIFY(!view.detailPane()->findChild<QWidget *>(u"replayResponseGroup"_s));
    QVERIFY(!view.detailPane()->findChild<QWidget *>(u"replayTransactionGroup"_s));
    QCOMPARE(view.detailPane()->findChild<WrappingLabel *>(u"captureNoteLabel"_s)->text(),
             u"Approximate replay: "_s + view.selectedRequest()->captureNotes().join(u' '));
    view.detailPane()->findChild<QPushButton *>(u"replayButton"_s)->click();
    QVERIFY(view.replayConfirmation() && view.replayConfirmation()->isVisible());
    QCOMPARE(view.replayConfirmation()->text(), u"Replay Incomplete POST?"_s);
    QCOMPARE(view.replayConfirmation()->informativeText(),
             view.selectedRequest()->captureNotes().join(u' '));
    QCOMPARE(view.pendingRiskyReplay()->path, u"/post-me"_s);
    view.replayConfirmation()->findChild<QPushButton *>(u"cancelButton"_s)->click();
    QVERIFY(!view.pendingRiskyReplay());
    QVERIFY(!m_inspector->isReplaying());
    QCOMPARE(m_inspector->replayResult()->requestMethod, u"GET"_s);

    // Confirmed: replayed once, without a body.
    QSignalSpy replaying(m_inspector.get(), &RequestInspector::isReplayingChanged);
    view.detailPane()->findChild<QPushButton *>(u"replayButton"_s)->click();
    view.replayConfirmation()->findChild<QPushButton *>(u"replayWithoutBodyButton"_s)->click();
    QVERIFY(!view.pendingRiskyReplay());
    QTRY_VERIFY_WITH_TIMEOUT(!m_inspector->isReplaying() && replaying.size() == 2, 30000);
    QCOMPARE(m_inspector->replayResult()->requestMethod, u"POST"_s);
    QVERIFY(m_inspector->replayOutput()->contains(u"blog POST /post-me"_s));
    QTRY_VERIFY(view.detailPane()->findChild<QWidget *>(u"replayResponseGroup"_s));
    // Back on the GET, the POST's outcome stays with the POST.
    clickPath(u"/replay-me"_s);
    QVERIFY(!view.detailPane()->findChild<QWidget *>(u"replayResponseGroup"_s));
    QVERIFY(!view.detailPane()->findChild<QWidget *>(u"replayTransactionGroup"_s));
}

void TstRequestInspectorView::copiedCurlRunsInAShell()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    request(u"GET"_s, u"/it's%20quoted?a=1&b=$HOME"_s);
    QTRY_COMPARE(m_inspector->requests().size(), 1);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                      view.list()->rowRect(0).center());
    const QString text = view.detailPane()->findChild<CopyButton *>(u"copyCurlButton"_s)->content();
    QVERIFY(text.startsWith(u"'curl' "_s));

    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"http_proxy"_s, u"http://127.0.0.1:%1"_s.arg(nginxPort()));
    shell.setProcessEnvironment(environment);
    shell.start(u"/bin/sh"_s, {u"-c"_s, text});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    QVERIFY2(output.contains(u"blog GET /it's%20quoted?a=1&b=$HOME"_s), qPrintable(output));
}

void TstRequestInspectorView::rowsGetTheRoom_data()
{
    LayoutAudit::addFontRows();
}

// At the window's least size: while no request is chosen the list takes the room the detail does
// not use, and beside a chosen one it still shows a host and path of some twenty-five letters in
// full; a method, a size or a duration is never cut mid-letter, and the search shows its prompt.
// The chosen request's detail fits too.
void TstRequestInspectorView::rowsGetTheRoom()
{
    QFETCH(int, larger);
    LayoutAudit::LargerFont font(larger);
    m_inspector->appendRequests(SampleRequests::wideRows());
    RequestInspectorView &view = open();
    view.resize(view.minimumSize());
    QTRY_VERIFY(view.list()->isVisible());
    QCOMPARE(view.list()->model()->rowCount(), 2);

    const auto shownWhole = [&](const QString &state) {
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = view.list()->model()->index(row, 0);
            const HttpRequest &request = m_inspector->visibleRequests().at(row);
            const QStringList drawn = DrawnText::ofRow(view.list(), index);
            QVERIFY2(drawn.contains(request.host) && drawn.contains(request.path)
                         && drawn.contains(request.method),
                     qPrintable(state + u": "_s + drawn.join(u" | "_s)));
            QVERIFY2(DrawnText::cutOfRow(view.list(), index).isEmpty(),
                     qPrintable(state + u": "_s + DrawnText::cutOfRow(view.list(), index).join(u" | "_s)));
        }
    };
    const int listWidth = view.list()->width();
    shownWhole(u"nothing chosen"_s);
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
    QCOMPARE(DrawnText::ofWidget(view.findChild<QLineEdit *>(u"searchField"_s)),
             QStringList {u"Search path, IP, agent\u2026"_s});

    clickPath(u"/orders/42/items"_s);
    auto *detail = view.findChild<RequestDetailPane *>();
    QTRY_VERIFY(detail->isVisible());
    QTRY_VERIFY(view.list()->width() < listWidth);
    // The detail gets the width it needs beside its scroll bar; where the window has no more
    // room, the list gives up that bar's width and no more.
    const QWidget *shown = detail->parentWidget(); // the scroll area's viewport
    QTRY_VERIFY2(detail->width() <= shown->width()
                     && detail->width() >= detail->minimumSizeHint().width(),
                 qPrintable(u"the detail needs %1 px, is %2 in %3"_s
                                .arg(detail->minimumSizeHint().width())
                                .arg(detail->width())
                                .arg(shown->width())));
    QTRY_VERIFY2(LayoutAudit::report(&view).isEmpty(), qPrintable(LayoutAudit::report(&view)));
    const int designed = RequestRows::listWidth(*view.style());
    if (larger == 0) {
        QCOMPARE(view.list()->width(), designed);
    } else {
        QVERIFY2(
            view.list()->width() <= designed
                && view.list()->width()
                    >= designed - view.style()->pixelMetric(QStyle::PM_ScrollBarExtent),
            qPrintable(u"a list of %1 px, designed %2"_s.arg(view.list()->width()).arg(designed)));
    }
    shownWhole(u"one chosen"_s);
}

void TstRequestInspectorView::grab()
{
    RequestInspectorView &view = open();
    m_inspector->startMonitoring();
    for (const QString &path : {u"/"_s, u"/app.js"_s, u"/api/users?page=2"_s, u"/missing"_s})
        request(u"GET"_s, path);
    QTRY_COMPARE(m_inspector->requests().size(), 4);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                      view.list()->rowRect(1).center());
    // The detail takes the room the list gave up.
    auto *detail = view.findChild<RequestDetailPane *>();
    QTRY_VERIFY(detail->isVisible()
                && detail->mapTo(&view, QPoint()).x() < view.list()->width() + 40);
    const QString shot = QDir::currentPath() + u"/request-inspector.png"_s;
    QVERIFY(view.grab().save(shot));
    qInfo("request inspector: %s", qPrintable(shot));
}

// A site no longer served keeps its earlier requests to filter by; the picker says it is not
// served.
void TstRequestInspectorView::sitePickerMarksUnservedSites()
{
    const QString folder = m_stack->sitesDir() + u"/my_app"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(Waiting::succeeds(m_stack->sites->scanSites()));
    RequestInspectorView &view = open();
    QComboBox *sites = view.sitePicker();
    QTRY_COMPARE(sites->count(), 3);
    QCOMPARE(sites->itemText(1), u"blog.test"_s);
    QCOMPARE(sites->itemData(1, Qt::ToolTipRole).toString(), QString());
    QCOMPARE(sites->itemText(2), u"my_app.test \u2014 not served"_s);
    QCOMPARE(sites->itemData(2, Qt::ToolTipRole).toString(),
             u"Not served: invalid host name. Rename the folder or link it under a host name."_s);
    QCOMPARE(sites->itemData(2).toString(), u"my_app"_s);
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(Waiting::succeeds(m_stack->sites->scanSites()));
    QTRY_COMPARE(sites->count(), 2);
}

QTEST_MAIN(TstRequestInspectorView)
#include "tst_requestinspectorview.moc"
