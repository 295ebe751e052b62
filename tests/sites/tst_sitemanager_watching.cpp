// SPDX-License-Identifier: GPL-3.0-or-later
// Folder watching: events mark unseen changes and are debounced into few rescans.
#include "sitesfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

using namespace Qt::StringLiterals;

class TstSiteManagerWatching : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newFolderLeadsToOneScan();
    void burstIsDebounced();
    void onlyTopLevelEntriesCount();
    void correctedProjectFilesAreSeen();
    void removedLinkedFolder();
    void descriptors();
};

void TstSiteManagerWatching::newFolderLeadsToOneScan()
{
    SitesFixture f;
    SiteManager &m = f.start();
    QSignalSpy published(&m, &SiteManager::scanPublished);
    m.setWatching(true);
    QVERIFY(m.isWatching());
    QCOMPARE(m.watchedPaths(), QStringList {m.webroot()});

    f.makeFolder(f.sitePath(u"blog"_s));
    QTRY_VERIFY(m.hasUnseenChanges());
    QVERIFY(m.pendingChangeCount() >= 1);
    QTRY_VERIFY(f.site(u"blog"_s));
    QCOMPARE(published.count(), 1);
    QCOMPARE(m.pendingChangeCount(), 0);
    QVERIFY(m.hasUnseenChanges()); // cleared only by the user interface
    f.waitForReconfiguration();
}

void TstSiteManagerWatching::burstIsDebounced()
{
    SitesFixture f;
    SiteManager &m = f.start();
    m.setWatching(true);
    QSignalSpy published(&m, &SiteManager::scanPublished);
    QSignalSpy counted(&m, &SiteManager::pendingChangeCountChanged);

    constexpr int folders = 1000;
    for (int i = 0; i < folders; ++i)
        QVERIFY(QDir().mkdir(f.sitePath(u"site%1"_s.arg(i, 4, 10, QChar(u'0')))));
    QTRY_COMPARE_WITH_TIMEOUT(m.sites().size(), folders, 30000);
    // Every event counts; the count is reset by the scan(s) the burst led to.
    QVERIFY(counted.count() >= folders);
    QVERIFY2(published.count() >= 1 && published.count() <= 2,
             qPrintable(QString::number(published.count())));
    QVERIFY(f.waitForReconfiguration());
}

void TstSiteManagerWatching::onlyTopLevelEntriesCount()
{
    SitesFixture f;
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    const QString linked = f.makeFolder(f.app.path(u"Projects/api"_s));
    AppConfig config = f.config();
    config.linkedSitePaths = {linked};
    f.setConfig(config);
    SiteManager &m = f.start();
    m.setWatching(true);

    // The rest of a project of the sites folder is not seen ...
    QVERIFY(TestFiles::write(blog + u"/notes.txt"_s, "x"));
    f.makeFolder(blog + u"/src"_s);
    QVERIFY(TestFiles::write(blog + u"/src/.php-version"_s, "8.0"));
    // ... an entry directly inside a linked folder is (the linked folder itself is watched).
    QVERIFY(TestFiles::write(linked + u"/.php-version"_s, "8.2"));
    // Events are read in order, so by the time the linked folder's event is counted, one for
    // the inner files would have been counted too.
    QTRY_VERIFY(m.pendingChangeCount() >= 1);
    QCOMPARE(m.pendingChangeCount(), 1);
    QTRY_COMPARE(f.site(u"api"_s)->phpVersion, PhpVersion(8, 2));
    f.waitForReconfiguration();
}

void TstSiteManagerWatching::correctedProjectFilesAreSeen()
{
    SitesFixture f;
    QVERIFY(QFileInfo::exists(f.binary.phpBinaryPath(PhpVersion(8, 2))));
    QVERIFY(!QFileInfo::exists(f.binary.phpBinaryPath(PhpVersion(8, 4))));
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(blog + u"/.calvora/php-version"_s, "8.4"));
    const QString shop = f.makeFolder(f.sitePath(u"shop"_s));
    QVERIFY(TestFiles::write(shop + u"/calvora.yml"_s, "aliases:\n  - \"bad name.test\"\n"));
    const QString news = f.makeFolder(f.sitePath(u"news"_s));
    // A linked site's own folder is watched as a folder of sites and as a site's at once.
    const QString api = f.makeFolder(f.app.path(u"Projects/api"_s));
    QVERIFY(TestFiles::write(api + u"/.php-version"_s, "8.4\n"));
    const QString docs = f.makeFolder(f.app.path(u"Projects/docs"_s));
    QVERIFY(TestFiles::write(docs + u"/calvora.yml"_s, "php: \"8.4\"\n"));
    AppConfig config = f.config();
    config.linkedSitePaths = {api, docs};
    f.setConfig(config);
    SiteManager &m = f.start();
    m.setWatching(true);
    // The registry's own verdicts: no stack runs here to serve any of them.
    const auto scanServes = [&](const QString &name) {
        return m.unservedReason(name).isEmpty();
    };
    QVERIFY(!scanServes(u"blog"_s));
    QVERIFY(!scanServes(u"shop"_s));
    QVERIFY(scanServes(u"news"_s));
    QVERIFY(!scanServes(u"api"_s));
    QVERIFY(!scanServes(u"docs"_s));

    // The pin corrected in place, calvora.yml replaced as editors save it.
    QVERIFY(TestFiles::write(blog + u"/.calvora/php-version"_s, "8.2"));
    QTRY_VERIFY(scanServes(u"blog"_s));
    QVERIFY(TestFiles::write(shop + u"/calvora.yml.new"_s, "aliases:\n  - api.shop.test\n"));
    QCOMPARE(std::rename(QFile::encodeName(shop + u"/calvora.yml.new"_s).constData(),
                         QFile::encodeName(shop + u"/calvora.yml"_s).constData()),
             0);
    QTRY_VERIFY(scanServes(u"shop"_s));
    // The linked sites' project files edited in place.
    QVERIFY(TestFiles::write(api + u"/.php-version"_s, "8.2\n"));
    QTRY_VERIFY(scanServes(u"api"_s));
    QVERIFY(TestFiles::write(docs + u"/calvora.yml"_s, "php: \"8.2\"\n"));
    QTRY_VERIFY(scanServes(u"docs"_s));
    QTRY_VERIFY(f.waitForReconfiguration() && f.hasBlock(u"blog"_s) && f.hasBlock(u"shop"_s));
    // A pin folder that did not exist: its creation is seen, then the pin in it.
    QVERIFY(TestFiles::write(news + u"/.calvora/php-version"_s, "8.4"));
    QTRY_COMPARE(f.site(u"news"_s)->unservedReason,
                 u"not served: PHP 8.4 is not installed: install it or change the pin"_s);
    f.waitForReconfiguration();
}

void TstSiteManagerWatching::removedLinkedFolder()
{
    SitesFixture f;
    const QString linked = f.makeFolder(f.app.path(u"Projects/api"_s));
    AppConfig config = f.config();
    config.linkedSitePaths = {linked, f.app.path(u"Projects/later"_s)};
    f.setConfig(config);
    SiteManager &m = f.start();
    m.setWatching(true);
    QCOMPARE(m.watchedPaths(), (QStringList {linked, m.webroot()}));

    QVERIFY(QDir(linked).removeRecursively());
    QTRY_VERIFY(!f.site(u"api"_s));
    QTRY_VERIFY(!m.watchedPaths().contains(linked));
    f.waitForReconfiguration();
    QVERIFY(!f.hasBlock(u"api"_s));

    // A linked folder that appears later is watched from the next update on.
    const QString later = f.makeFolder(f.app.path(u"Projects/later"_s));
    f.scan();
    QVERIFY(m.watchedPaths().contains(later));
    QVERIFY(TestFiles::write(later + u"/.php-version"_s, "8.1"));
    QTRY_COMPARE(f.site(u"later"_s)->phpVersion, PhpVersion(8, 1));
    f.waitForReconfiguration();
}

void TstSiteManagerWatching::descriptors()
{
    SitesFixture f;
    SiteManager &m = f.start();
    const int baseline = TestFiles::openDescriptorCount();

    m.setWatching(true);
    const int watching = TestFiles::openDescriptorCount();
    m.updateWatchers();
    m.updateWatchers();
    QCOMPARE(TestFiles::openDescriptorCount(), watching);

    m.stopWatching();
    QVERIFY(!m.isWatching());
    QVERIFY(m.watchedPaths().isEmpty());
    QCOMPARE(TestFiles::openDescriptorCount(), baseline);

    // With watching off, scans leave the watchers alone and events are not seen.
    f.makeFolder(f.sitePath(u"quiet"_s));
    f.scan();
    QVERIFY(m.watchedPaths().isEmpty());
    QCOMPARE(m.pendingChangeCount(), 0);
    QVERIFY(!m.hasUnseenChanges());
}

QTEST_GUILESS_MAIN(TstSiteManagerWatching)
#include "tst_sitemanager_watching.moc"
