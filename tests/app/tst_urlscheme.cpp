// SPDX-License-Identifier: GPL-3.0-or-later
// Links of the application's own scheme: which site a link opens, which section it selects, and
// that every other link changes nothing.
#include "../sites/sitesfixture.h"

#include "app/urlschemehandler.h"
#include "core/filelogger.h"
#include "core/navigation.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Feeds links to UrlSchemeHandler and checks their effects through a recording lambda in place of
// a browser, the toasts of an ErrorPresenter, a NavigationState made anew for each row, and the
// log file. The first slot builds one set of four sites and one logger, which the later slots
// share and so depend on. The launch test alone sets up its own sites, because it needs a registry
// that has not listed anything yet. The data slots name the cases, and an empty expected string
// there means that the effect must not happen.
class TestUrlScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void items_data();
    void items();
    void openSite_data();
    void openSite();
    void aLaunchLinkWaitsForItsSite_data();
    void aLaunchLinkWaitsForItsSite();
    void selectSection_data();
    void selectSection();
    void everyLinkIsLogged();

private:
    // Declared before the logger and so destroyed after it: the log files lie under a path this
    // fixture hands out.
    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<FileLogger> m_logger;
    QString m_logFile;
};

void TestUrlScheme::initTestCase()
{
    m_fixture = std::make_unique<SitesFixture>();
    // The underscore makes my_app an invalid host name, which gives the rows a site that is listed
    // but never served.
    for (const QString &name : {u"blog"_s, u"shop"_s, u"docs"_s, u"my_app"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    AppConfig config = m_fixture->config();
    config.webroot = m_fixture->sitesDir();
    config.tld = LocalDomain::parse(u"test"_s).value();
    config.nginxPort = 8080;
    m_fixture->setConfig(config);
    m_fixture->start();
    QCOMPARE(m_fixture->manager->sites().size(), 4);
    // Comes after the sites are listed and before any link is tried: without a running stack even
    // blog would count as not served.
    QVERIFY(m_fixture->standInStack());

    m_logFile = m_fixture->app.path(u"links.log"_s);
    FileLogger::Options options;
    options.primaryFile = m_logFile;
    options.secondaryFile = m_fixture->app.path(u"links-copy.log"_s);
    options.writeStandardOutput = false;
    m_logger = std::make_unique<FileLogger>(options);
}

void TestUrlScheme::items_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("expected"); // name=value, or name alone when it has none

    // Items come out in link order, query before fragment. The item b has no value at all, while
    // d= has an empty one, and the two must stay distinct.
    QTest::newRow("query then fragment")
        << u"calvora://open?a=1&b#c=3&d="_s << QStringList {u"a=1"_s, u"b"_s, u"c=3"_s, u"d="_s};
    QTest::newRow("percent-decoded") << u"calvora://section?name=Support%20Diagnostics"_s
                                     << QStringList {u"name=Support Diagnostics"_s};
    QTest::newRow("encoded fragment") << u"calvora://open#site%3Dblog"_s
                                      << QStringList {u"site=blog"_s};
    // A percent sign with no digits after it is not a valid escape. It must come through as
    // written and must not cost the link its query items.
    QTest::newRow("lone percent in the fragment keeps the query")
        << u"calvora://open?site=blog#x=%"_s << QStringList {u"site=blog"_s, u"x=%"_s};
    QTest::newRow("none") << u"calvora://open"_s << QStringList {};
}

void TestUrlScheme::items()
{
    QFETCH(QString, url);
    QFETCH(QStringList, expected);
    QStringList actual;
    // Tests whether a value is present, not whether it is filled, so an empty value still prints
    // its equals sign: d= stays d=, and b stays b.
    for (const UrlSchemeHandler::Item &item : UrlSchemeHandler::items(QUrl(url)))
        actual << (item.value ? item.name + u'=' + *item.value : item.name);
    QCOMPARE(actual, expected);
}

void TestUrlScheme::openSite_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened"); // empty: nothing opens
    QTest::addColumn<QString>("warning"); // the message shown instead; empty: none

    const QString blog = u"http://blog.test:8080"_s;
    const QString shop = u"http://shop.test:8080"_s;
    QTest::newRow("site name") << u"calvora://open?site=blog"_s << blog << QString();
    QTest::newRow("domain") << u"calvora://open?domain=blog.test"_s << blog << QString();
    QTest::newRow("bare name as domain") << u"calvora://open?domain=blog"_s << blog << QString();
    // QUrl lower-cases the scheme and the host when it parses, but not the query, so the next two
    // rows still tell capitals apart.
    QTest::newRow("scheme and host in capitals")
        << u"CALVORA://OPEN?site=blog"_s << blog << QString();
    // An item of an unknown name counts as no item: nothing opens and no toast shows, unlike a
    // known name with a wrong value.
    QTest::newRow("item names are exact")
        << u"calvora://open?Site=blog"_s << QString() << QString();
    QTest::newRow("values are exact")
        << u"calvora://open?site=Blog"_s << QString() << u"No site is named Blog."_s;
    QTest::newRow("through the fragment") << u"calvora://open#site=blog"_s << blog << QString();
    QTest::newRow("query wins over fragment")
        << u"calvora://open?site=shop#site=blog"_s << shop << QString();
    // The order in the link decides, not the kind of item: domain=shop stands first, so shop opens
    // although site=blog follows.
    QTest::newRow("first of site and domain")
        << u"calvora://open?domain=shop&site=blog"_s << shop << QString();
    QTest::newRow("no value") << u"calvora://open?site"_s << QString() << QString();
    QTest::newRow("no items") << u"calvora://open"_s << QString() << QString();
    QTest::newRow("unknown site") << u"calvora://open?site=nothere"_s << QString()
                                  << u"No site is named nothere."_s;
    // This row and the next name a site that exists, so only the scheme or the host can be what
    // keeps it from opening.
    QTest::newRow("foreign scheme") << u"https://open?site=blog"_s << QString() << QString();
    QTest::newRow("other host") << u"calvora://settings?site=blog"_s << QString() << QString();
    const QString notServed = u"my_app.test: Not served: invalid host name. Rename the folder or "
                              u"link it under a host name."_s;
    QTest::newRow("site not served") << u"calvora://open?site=my_app"_s << QString() << notServed;
    QTest::newRow("domain of a site not served")
        << u"calvora://open?domain=my_app.test"_s << QString() << notServed;
}

void TestUrlScheme::openSite()
{
    QFETCH(QString, url);
    QFETCH(QString, opened);
    QFETCH(QString, warning);
    ErrorPresenter &presenter = m_fixture->presenter;
    // The presenter is shared by all rows, so a toast left by an earlier one would spoil the
    // counts below. The list is read again after each dismissal.
    while (!presenter.activeToasts().isEmpty())
        presenter.dismiss(presenter.activeToasts().constFirst().id);
    QList<QUrl> openedUrls;
    NavigationState navigation;
    const UrlSchemeHandler handler(*m_fixture->manager, m_fixture->app.store(), navigation,
                                   *m_logger, presenter,
                                   [&](const QUrl &address) { openedUrls << address; });
    handler.handleIncomingURL(QUrl(url));
    // A failed QCOMPARE leaves the function, so the first() below is not reached on an empty list.
    // The count also catches a link that opens twice.
    QCOMPARE(openedUrls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(openedUrls.first(), QUrl(opened));
    QCOMPARE(navigation.selectedSection(), AppSection::sites);
    if (warning.isEmpty()) {
        QVERIFY(presenter.activeToasts().isEmpty());
    } else {
        QCOMPARE(presenter.activeToasts().size(), 1);
        // The title follows from how the message begins: "No site is named Blog." belongs to Site
        // Not Found, and "my_app.test: Not served…" to Site Not Served.
        QCOMPARE(presenter.activeToasts().constFirst().title,
                 warning.startsWith(u"No site"_s) ? u"Site Not Found"_s : u"Site Not Served"_s);
        QCOMPARE(presenter.activeToasts().constFirst().message, warning);
    }
}

// The link a launch was started with comes before the registry has listed the sites, and while
// the stack that serves them starts: it is answered once its site is served, or once nothing
// more is coming, and then says why it does not open.
void TestUrlScheme::aLaunchLinkWaitsForItsSite_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("afterListing"); // "stack", "settled" or "" (nothing happens)
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("warning"); // "Title: message"

    QTest::newRow("served once the stack runs")
        << u"blog"_s << u"stack"_s << u"http://blog.test:8080"_s << QString();
    QTest::newRow("no site of that name")
        << u"nothere"_s << QString() << QString()
        << u"Site Not Found: No site is named nothere."_s;
    QTest::newRow("not served for a reason of its own")
        << u"my_app"_s << QString() << QString()
        << u"Site Not Served: my_app.test: Not served: invalid host name. Rename the folder or "
           "link it under a host name."_s;
    // Only the start of the message is given, up to the site's domain; the reason that follows is
    // left open.
    QTest::newRow("the start ended without it")
        << u"blog"_s << u"settled"_s << QString() << u"Site Not Served: blog.test: "_s;
}

void TestUrlScheme::aLaunchLinkWaitsForItsSite()
{
    QFETCH(QString, site);
    QFETCH(QString, afterListing);
    QFETCH(QString, opened);
    QFETCH(QString, warning);
    SitesFixture launch;
    for (const QString &name : {u"blog"_s, u"my_app"_s})
        launch.makeFolder(launch.sitePath(name));
    AppConfig config = launch.config();
    config.webroot = launch.sitesDir();
    config.nginxPort = 8080;
    launch.setConfig(config);
    // As at a launch: the registry's first scan has not published yet when the link comes.
    launch.manager = std::make_unique<SiteManager>(launch.app.store(), launch.defaults,
                                                   launch.binary, launch.fpm, launch.nginx,
                                                   launch.certificates, launch.presenter);
    QList<QUrl> openedUrls;
    NavigationState navigation;
    UrlSchemeHandler handler(*launch.manager, launch.app.store(), navigation, *m_logger,
                             launch.presenter,
                             [&](const QUrl &address) { openedUrls << address; });
    // The handler gets this through a lambda that captures it by reference, so a later change is
    // seen the next time it asks.
    bool settled = false;
    handler.handleWhenListed(QUrl(u"calvora://open?site="_s + site), [&] { return settled; },
                             std::chrono::minutes(1));
    // No event loop has run since the call, so no scan result can have arrived and the link must
    // still be waiting.
    QCOMPARE(handler.pendingCount(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(launch.manager->sites().size() == 2, 20000);
    if (afterListing == u"stack") {
        // Being listed is not enough for blog: while its stack may still come up, the link must
        // neither open nor warn.
        QCOMPARE(handler.pendingCount(), 1);
        QVERIFY(launch.standInStack());
    } else if (afterListing == u"settled") {
        QCOMPARE(handler.pendingCount(), 1);
        // Set before the recheck, which would otherwise still be told that more may come and keep
        // the link waiting.
        settled = true;
        handler.recheckPending();
    }
    // For the two rows with nothing after the listing, the listing alone must bring the answer.
    QTRY_COMPARE_WITH_TIMEOUT(handler.pendingCount(), 0, 20000);
    QCOMPARE(openedUrls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl> {QUrl(opened)});
    const QList<AppToast> toasts = launch.presenter.activeToasts();
    if (warning.isEmpty()) {
        QVERIFY(toasts.isEmpty());
    } else {
        QCOMPARE(toasts.size(), 1);
        // Title and message are joined so that one prefix checks both.
        const QString shown = toasts.constFirst().title + u": "_s + toasts.constFirst().message;
        QVERIFY2(shown.startsWith(warning), qPrintable(shown));
    }
}

void TestUrlScheme::selectSection_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<AppSection>("expected");

    QTest::newRow("two-word title") << u"calvora://section?name=Support%20Diagnostics"_s
                                    << AppSection::diagnostics;
    QTest::newRow("tool title") << u"calvora://section?name=Logs"_s << AppSection::logs;
    QTest::newRow("fragment") << u"calvora://section#name=Tools"_s << AppSection::tools;
    // Sites is the section a new NavigationState starts with, so expecting it here and in the rows
    // below means that the link selected nothing.
    QTest::newRow("titles are case-sensitive")
        << u"calvora://section?name=mailbox"_s << AppSection::sites;
    QTest::newRow("no value") << u"calvora://section?name"_s << AppSection::sites;
    QTest::newRow("no items") << u"calvora://section"_s << AppSection::sites;
    QTest::newRow("unknown title") << u"calvora://section?name=Settings"_s << AppSection::sites;
}

void TestUrlScheme::selectSection()
{
    QFETCH(QString, url);
    QFETCH(AppSection, expected);
    // Made anew for each row, or a section chosen by the row before could pass for this one's
    // result.
    NavigationState navigation;
    bool opened = false;
    const UrlSchemeHandler handler(*m_fixture->manager, m_fixture->app.store(), navigation,
                                   *m_logger, m_fixture->presenter,
                                   [&](const QUrl &) { opened = true; });
    handler.handleIncomingURL(QUrl(url));
    QCOMPARE(navigation.selectedSection(), expected);
    QVERIFY(!opened);
}

void TestUrlScheme::everyLinkIsLogged()
{
    NavigationState navigation;
    const UrlSchemeHandler handler(*m_fixture->manager, m_fixture->app.store(), navigation,
                                   *m_logger, m_fixture->presenter, [](const QUrl &) {});
    // A link that neither opens nor selects anything must still leave its line in the log.
    handler.handleIncomingURL(QUrl(u"calvora://settings"_s));
    handler.handleIncomingURL(QUrl(u"mailto:someone@example.com"_s));
    // The file is read right after this, so lines the logger still holds must be written out
    // first.
    m_logger->flush();
    const QString log = QString::fromUtf8(TestFiles::read(m_logFile));
    QVERIFY2(log.contains(u"🔗 Incoming URL scheme: calvora://settings"_s), qPrintable(log));
    // A mailto link has no host, so the line is checked only up to the slashes.
    QVERIFY2(log.contains(u"🔗 Incoming URL scheme: mailto://"_s), qPrintable(log));
}

// No widgets or display are needed, as the opener is a lambda and toasts are read from the
// presenter.
QTEST_GUILESS_MAIN(TestUrlScheme)
#include "tst_urlscheme.moc"
