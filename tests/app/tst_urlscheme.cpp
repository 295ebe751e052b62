// SPDX-License-Identifier: GPL-3.0-or-later
// Links of the application's own scheme: which site a link opens, which section it selects, and
// that every other link changes nothing.
#include "../sites/sitesfixture.h"

#include "app/urlschemehandler.h"
#include "core/filelogger.h"
#include "core/navigation.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUrlScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void items_data();
    void items();
    void openSite_data();
    void openSite();
    void selectSection_data();
    void selectSection();
    void everyLinkIsLogged();

private:
    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<FileLogger> m_logger;
    QString m_logFile;
};

void TestUrlScheme::initTestCase()
{
    m_fixture = std::make_unique<SitesFixture>();
    for (const QString &name : {u"blog"_s, u"shop"_s, u"docs"_s, u"my_app"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    AppConfig config = m_fixture->config();
    config.webroot = m_fixture->sitesDir();
    config.tld = LocalDomain::parse(u"test"_s).value();
    config.nginxPort = 8080;
    m_fixture->setConfig(config);
    m_fixture->start();
    QCOMPARE(m_fixture->manager->sites().size(), 4);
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

    QTest::newRow("query then fragment")
        << u"calvora://open?a=1&b#c=3&d="_s << QStringList {u"a=1"_s, u"b"_s, u"c=3"_s, u"d="_s};
    QTest::newRow("percent-decoded") << u"calvora://section?name=Support%20Diagnostics"_s
                                     << QStringList {u"name=Support Diagnostics"_s};
    QTest::newRow("encoded fragment") << u"calvora://open#site%3Dblog"_s
                                      << QStringList {u"site=blog"_s};
    QTest::newRow("lone percent in the fragment keeps the query")
        << u"calvora://open?site=blog#x=%"_s << QStringList {u"site=blog"_s, u"x=%"_s};
    QTest::newRow("none") << u"calvora://open"_s << QStringList {};
}

void TestUrlScheme::items()
{
    QFETCH(QString, url);
    QFETCH(QStringList, expected);
    QStringList actual;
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
    QTest::newRow("scheme and host in capitals")
        << u"CALVORA://OPEN?site=blog"_s << blog << QString();
    QTest::newRow("item names are exact")
        << u"calvora://open?Site=blog"_s << QString() << QString();
    QTest::newRow("values are exact") << u"calvora://open?site=Blog"_s << QString() << QString();
    QTest::newRow("through the fragment") << u"calvora://open#site=blog"_s << blog << QString();
    QTest::newRow("query wins over fragment")
        << u"calvora://open?site=shop#site=blog"_s << shop << QString();
    QTest::newRow("first of site and domain")
        << u"calvora://open?domain=shop&site=blog"_s << shop << QString();
    QTest::newRow("no value") << u"calvora://open?site"_s << QString() << QString();
    QTest::newRow("no items") << u"calvora://open"_s << QString() << QString();
    QTest::newRow("unknown site") << u"calvora://open?site=nothere"_s << QString() << QString();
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
    while (!presenter.activeToasts().isEmpty())
        presenter.dismiss(presenter.activeToasts().constFirst().id);
    QList<QUrl> openedUrls;
    NavigationState navigation;
    const UrlSchemeHandler handler(*m_fixture->manager, m_fixture->app.store(), navigation,
                                   *m_logger, presenter,
                                   [&](const QUrl &address) { openedUrls << address; });
    handler.handleIncomingURL(QUrl(url));
    QCOMPARE(openedUrls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(openedUrls.first(), QUrl(opened));
    QCOMPARE(navigation.selectedSection(), AppSection::sites);
    if (warning.isEmpty()) {
        QVERIFY(presenter.activeToasts().isEmpty());
    } else {
        QCOMPARE(presenter.activeToasts().size(), 1);
        QCOMPARE(presenter.activeToasts().constFirst().title, u"Site Not Served"_s);
        QCOMPARE(presenter.activeToasts().constFirst().message, warning);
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
    handler.handleIncomingURL(QUrl(u"calvora://settings"_s));
    handler.handleIncomingURL(QUrl(u"mailto:someone@example.com"_s));
    m_logger->flush();
    const QString log = QString::fromUtf8(TestFiles::read(m_logFile));
    QVERIFY2(log.contains(u"🔗 Incoming URL scheme: calvora://settings"_s), qPrintable(log));
    QVERIFY2(log.contains(u"🔗 Incoming URL scheme: mailto://"_s), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestUrlScheme)
#include "tst_urlscheme.moc"
