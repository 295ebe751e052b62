// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"
#include "core/navigation.h"
#include "core/serviceinfo.h"
#include "core/site.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Builds sites, service rows and navigation state in memory and checks how their values are
// derived, encoded and compared. The site tests start from the record made by blog() and alter the
// fields they care about. Two of them run once per row of the method with the same name and a
// _data suffix, which Qt Test calls first. One test changes the ConfigStore shared by the whole
// process, so it has to put the saved settings back before others run.
class TstRecords : public QObject
{
    Q_OBJECT

private:
    // Each call makes a new random id, so two calls give sites with different ids. Tests that
    // compare sites copy one record instead. The values are positional and must follow the order
    // of the fields in Site.
    static Site blog()
    {
        return Site {QUuid::createUuid(),
                     u"blog"_qs,
                     u"/home/dev/Sites/blog"_qs,
                     PhpVersion(8, 3),
                     80,
                     false,
                     {},
                     {}};
    }

private Q_SLOTS:
    void siteUrl_data()
    {
        QTest::addColumn<qint64>("httpPort");
        QTest::addColumn<qint64>("httpsPort");
        QTest::addColumn<bool>("secured");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain default")
            << qint64(80) << qint64(443) << false << u"http://blog.test"_qs;
        QTest::newRow("secured default")
            << qint64(80) << qint64(443) << true << u"https://blog.test"_qs;
        QTest::newRow("plain 8080")
            << qint64(8080) << qint64(443) << false << u"http://blog.test:8080"_qs;
        QTest::newRow("secured ignores http port")
            << qint64(8080) << qint64(443) << true << u"https://blog.test"_qs;
        QTest::newRow("secured 8443")
            << qint64(8080) << qint64(8443) << true << u"https://blog.test:8443"_qs;
        QTest::newRow("plain ignores https port")
            << qint64(80) << qint64(8443) << false << u"http://blog.test"_qs;
        // A port is left out only when it is the default of the scheme in use. 443 is the default
        // of https alone, so a plain site on it keeps ":443".
        QTest::newRow("standard ports crossed")
            << qint64(443) << qint64(80) << false << u"http://blog.test:443"_qs;
    }

    void siteUrl()
    {
        QFETCH(qint64, httpPort);
        QFETCH(qint64, httpsPort);
        QFETCH(bool, secured);
        QFETCH(QString, url);
        AppConfig config;
        config.nginxPort = httpPort;
        config.nginxSslPort = httpsPort;
        Site site = blog();
        site.isSecured = secured;
        site.port = 1234; // the record's own port is never used in the URL
        QCOMPARE(site.url(config), url);
    }

    void siteDomainFollowsTheSharedSettings()
    {
        Site site = blog();
        site.name = u"MyApp"_qs;
        ConfigStore &store = ConfigStore::shared();
        // Taken before the first change, so that the last line can restore the whole configuration
        // and not just the tld.
        const AppConfig saved = store.config();
        QCOMPARE(site.domain(), u"MyApp.test"_qs);
        AppConfig changed = saved;
        changed.tld = LocalDomain::parse(u"lab"_qs).value();
        store.setConfig(changed);
        // The same Site object gives a new domain after the store changed, so the tld is looked up
        // on each call and not kept in the record. The capitals of the name are kept.
        QCOMPARE(site.domain(), u"MyApp.lab"_qs);
        // Without an argument the URL is built from the shared settings too.
        QCOMPARE(site.url(), u"http://MyApp.lab"_qs);
        store.setConfig(saved);
    }

    void siteJsonRoundTripAndEquality()
    {
        Site site = blog();
        site.aliases = {u"www.blog.test"_qs, u"api.blog.test"_qs};
        // The space and the non-ASCII letter must survive the trip through a file URL, where such
        // characters may be percent-encoded.
        site.path = u"/home/dev/My Sites/blög"_qs;
        const QJsonObject json = site.toJson();
        // QJsonObject returns its keys sorted, so this list is alphabetical. A key added to the
        // record fails here until it is listed.
        QCOMPARE(json.keys(),
                 (QStringList {u"aliases"_qs, u"id"_qs, u"isSecured"_qs, u"name"_qs, u"path"_qs,
                               u"phpVersion"_qs, u"port"_qs}));
        QVERIFY(json.value(u"path").toString().startsWith(u"file:///home/dev/"_qs));
        const std::optional<Site> back = Site::fromJson(json);
        QVERIFY(back.has_value());
        QVERIFY(*back == site);
        // Equal sites must hash alike, or lookups in a QSet or QHash would miss them.
        QCOMPARE(qHash(*back), qHash(site));

        // The order of the aliases is part of a site's identity: the same two names swapped make
        // an unequal record.
        Site reordered = site;
        std::swap(reordered.aliases[0], reordered.aliases[1]);
        QVERIFY(!(reordered == site));
        Site secured = site;
        secured.isSecured = true;
        QVERIFY(!(secured == site));
    }

    void siteDecodingNeedsEveryKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("replacement"); // undefined: remove the key
        for (const char *key : {"id", "name", "path", "phpVersion", "port", "isSecured", "aliases"})
            QTest::newRow(key) << QString::fromLatin1(key) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("port as text") << u"port"_qs << QJsonValue(u"80"_qs);
        // An array of the right shape whose one element is a number, so the elements have to be
        // checked as well as the array.
        QTest::newRow("alias not text") << u"aliases"_qs << QJsonValue(QJsonArray {1});
        QTest::newRow("id not a uuid") << u"id"_qs << QJsonValue(u"blog"_qs);
        QTest::newRow("path not a file url") << u"path"_qs << QJsonValue(u"https://x/y"_qs);
    }

    void siteDecodingNeedsEveryKey()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, replacement);
        QJsonObject json = blog().toJson();
        if (replacement.isUndefined())
            json.remove(key);
        else
            json.insert(key, replacement);
        // One missing or mistyped key refuses the whole record; no default is filled in.
        QVERIFY(!Site::fromJson(json).has_value());
    }

    void serviceStates()
    {
        QCOMPARE(ServiceStates::allCases().size(), 4);
        // Going to text and back must give the same state. An empty optional compares unequal to
        // any state, so an unreadable text fails too.
        for (ServiceState state : ServiceStates::allCases())
            QCOMPARE(ServiceStates::fromRawValue(ServiceStates::rawValue(state)), state);
        QCOMPARE(ServiceStates::rawValue(ServiceState::running), u"Running"_qs);
        // The text is matched exactly: other capitals, a trailing space or an empty string give no
        // state.
        for (const QString &text : {u"running"_qs, u"RUNNING"_qs, u""_qs, u"Running "_qs})
            QVERIFY(!ServiceStates::fromRawValue(text).has_value());

        const ServiceInfo row = ServiceInfo::make(u"Nginx"_qs, 80);
        QCOMPARE(row.state, ServiceState::unknown);
        QVERIFY(row.autoRestartEnabled);
        QCOMPARE(row.restartCount, 0);
        // The name serves as the id, so rows in one list need distinct names.
        QCOMPARE(row.id(), u"Nginx"_qs);
        QVERIFY(!row.message && !row.nextRetryAt && !row.lastStartedAt);
    }

    void sections()
    {
        const QList<AppSection> &all = AppSections::allCases();
        QCOMPARE(all.size(), 17);
        QCOMPARE(all.constFirst(), AppSection::general);
        QCOMPARE(all.constLast(), AppSection::diagnostics);
        // The round trip also shows that titles are unique: if two sections shared one, the lookup
        // could return only one of them.
        for (AppSection section : all)
            QCOMPARE(AppSections::fromTitle(AppSections::title(section)), section);
        // The title differs from the enumerator here, and only the full title in its exact case is
        // found.
        QCOMPARE(AppSections::fromTitle(u"Request Inspector"_qs), AppSection::inspector);
        QVERIFY(!AppSections::fromTitle(u"request inspector"_qs));
        QVERIFY(!AppSections::fromTitle(u"Inspector"_qs));
        QCOMPARE(AppSections::icon(AppSection::dumps), u"ladybug.fill"_qs);
    }

    void navigationNotifiesOnlyOnChange()
    {
        NavigationState nav;
        QCOMPARE(nav.selectedSection(), AppSection::sites);
        QCOMPARE(nav.selectedDatabaseKind(), DatabaseKind::mysql);
        QVERIFY(!nav.requestedSitePath());
        QSignalSpy section(&nav, &NavigationState::selectedSectionChanged);
        nav.setSelectedSection(AppSection::logs);
        // Setting the value it already has must not emit again, so the spy counts one signal for
        // two calls.
        nav.setSelectedSection(AppSection::logs);
        QCOMPARE(section.count(), 1);

        QSignalSpy request(&nav, &NavigationState::requestedSitePathChanged);
        // The path is cleaned before it is stored: "blog/../blog/" becomes "blog". The request
        // also moves the selection from logs back to sites.
        nav.requestSite(u"/home/dev/Sites/blog/../blog/"_qs);
        QCOMPARE(nav.requestedSitePath(), std::optional<QString>(u"/home/dev/Sites/blog"_qs));
        QCOMPARE(nav.selectedSection(), AppSection::sites);
        QCOMPARE(request.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TstRecords)
#include "tst_records.moc"
