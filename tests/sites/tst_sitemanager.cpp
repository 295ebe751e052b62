// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning and publication: which folders become which sites, and what the web stack is told.
#include "sitesfixture.h"

#include "core/filelogger.h"
#include "sites/servingrecord.h"
#include "webstack/nginxconfig.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TstSiteManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void phpVersionSources_data();
    void phpVersionSources();
    void listingRules();
    void importedEntryWinsOverYaml();
    void isSecuredOnDisk_data();
    void isSecuredOnDisk();
    void parkedSitesList();
    void publicationAndReconfiguration();
    void renamedSiteLosesOldBlock();
    void invalidHostNameIsReported_data();
    void invalidHostNameIsReported();
    void whatNginxCannotServeIsReported_data();
    void whatNginxCannotServeIsReported();
    void blocksOfNoServedSiteAreRemoved();
    void aliasNamingAnotherSiteIsLeftOut();
    void skippedAliasLogsNoLogin();
    void specialProjectFileFailsOnlyItsSite_data();
    void specialProjectFileFailsOnlyItsSite();
    void servingRecordFollowsThePublishedSites();
    void overlappingScansPublishOnce();
    void missingSitesFolderStillScansLinkedFolders();
    void aWaitForTheStackEndsOnceOrWithTheRegistry_data();
    void aWaitForTheStackEndsOnceOrWithTheRegistry();
    void certificatesInTheMakingEndWithTheirAuthority();
};

void TstSiteManager::phpVersionSources_data()
{
    // Files in the project folder (name, content pairs), the imported entry's version (null:
    // no entry), the settings' default version as stored, the expected site version.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("imported");
    QTest::addColumn<QString>("defaultVersion");
    QTest::addColumn<PhpVersion>("expected");

    QTest::newRow("nothing: settings default")
        << QStringList() << QString() << u"8.2"_s << PhpVersion(8, 2);
    QTest::newRow("empty default: 8.3")
        << QStringList() << QString() << QString() << PhpVersion(8, 3);
    QTest::newRow("default normalised")
        << QStringList() << QString() << u"8.1.30"_s << PhpVersion(8, 1);
    QTest::newRow("unusable default: 8.3")
        << QStringList() << QString() << u"../x"_s << PhpVersion(8, 3);
    QTest::newRow("pin with prefix and patch") << QStringList {u".php-version"_s, u"php@8.2.10"_s}
                                               << QString() << u"8.3"_s << PhpVersion(8, 2);
    QTest::newRow("invalid pin, YAML php")
        << QStringList {u".calvora/php-version"_s, u"eight"_s, u"calvora.yml"_s, u"php: 8.4"_s}
        << QString() << u"8.3"_s << PhpVersion(8, 4);
    QTest::newRow("YAML php normalised") << QStringList {u"calvora.yml"_s, u"php: \"8.4.2\""_s}
                                         << QString() << u"8.3"_s << PhpVersion(8, 4);
    QTest::newRow("unusable YAML php: default") << QStringList {u"dozu.yml"_s, u"php: latest"_s}
                                                << QString() << u"8.0"_s << PhpVersion(8, 0);
    QTest::newRow("pin beats imported entry")
        << QStringList {u".valetphprc"_s, u"8.3"_s} << u"8.1"_s << u"8.0"_s << PhpVersion(8, 3);
    QTest::newRow("imported entry beats YAML") << QStringList {u"calvora.yml"_s, u"php: 8.4"_s}
                                               << u"8.1"_s << u"8.0"_s << PhpVersion(8, 1);
    QTest::newRow("imported version normalised")
        << QStringList() << u" 8.1.4\n"_s << u"8.0"_s << PhpVersion(8, 1);
    QTest::newRow("imported version unusable: default")
        << QStringList {u"calvora.yml"_s, u"php: 8.4"_s} << u"8.1/../../x"_s << u"8.0"_s
        << PhpVersion(8, 0);
}

void TstSiteManager::phpVersionSources()
{
    QFETCH(QStringList, files);
    QFETCH(QString, imported);
    QFETCH(QString, defaultVersion);
    QFETCH(PhpVersion, expected);

    SitesFixture f;
    const QString folder = f.makeFolder(f.sitePath(u"blog"_s));
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        QVERIFY(TestFiles::write(folder + u'/' + files.at(i), files.at(i + 1).toUtf8()));
    AppConfig config = f.config();
    config.defaultPhpVersion
        = AppConfig::fromJson({{u"defaultPhpVersion"_s, defaultVersion}})->defaultPhpVersion;
    if (!imported.isNull())
        config.importedSites.insert(SiteManager::resolvedPath(folder), {u"blog"_s, imported, {}});
    f.setConfig(config);

    f.start();
    QVERIFY(f.site(u"blog"_s));
    QCOMPARE(f.site(u"blog"_s)->phpVersion, expected);
}

void TstSiteManager::listingRules()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"zeta"_s));
    f.makeFolder(f.sitePath(u"Alpha"_s));
    f.makeFolder(f.sitePath(u"beta"_s));
    f.makeFolder(f.sitePath(u".hidden"_s));
    QVERIFY(TestFiles::write(f.sitePath(u"notes.txt"_s), "not a site"));
    // Linked: a folder outside, the same sites-folder entry again, a hidden folder, one whose
    // name only differs in case from a sites-folder entry, and one that does not exist.
    const QString outside = f.makeFolder(f.app.path(u"Projects/gamma"_s));
    const QString hidden = f.makeFolder(f.app.path(u"Projects/.secret"_s));
    const QString twin = f.makeFolder(f.app.path(u"Projects/BETA"_s));
    AppConfig config = f.config();
    config.linkedSitePaths
        = {outside, f.sitePath(u"beta"_s), hidden, twin, f.app.path(u"Projects/missing"_s)};
    config.webroot = u"  "_s + f.sitesDir() + u"\n"_s; // trimmed
    f.setConfig(config);

    SiteManager &m = f.start();
    QStringList names;
    for (const Site &site : m.sites())
        names << site.name;
    QCOMPARE(names, (QStringList {u"Alpha"_s, u"beta"_s, u"gamma"_s, u"zeta"_s}));
    QCOMPARE(f.site(u"beta"_s)->path, SiteManager::resolvedPath(f.sitePath(u"beta"_s)));
    QCOMPARE(f.site(u"gamma"_s)->path, SiteManager::resolvedPath(outside));
    for (const Site &site : m.sites()) {
        QCOMPARE(site.port, 80);
        QVERIFY(!site.id.isNull());
    }
    QCOMPARE(m.webroot(), SiteManager::resolvedPath(f.sitesDir()));

    // A rescan keeps the ids and publishes the same list.
    const QList<Site> before = m.sites();
    f.scan();
    QCOMPARE(m.sites(), before);
}

void TstSiteManager::importedEntryWinsOverYaml()
{
    SitesFixture f;
    const QString folder = f.makeFolder(f.sitePath(u"legacy"_s));
    QVERIFY(TestFiles::write(folder + u"/calvora.yml"_s, "aliases:\n  - yaml.legacy.test\n"));
    const QString other = f.makeFolder(f.sitePath(u"shop"_s));
    QVERIFY(TestFiles::write(other + u"/dozu.yml"_s, "aliases:\n  - api.shop.test\n"));
    AppConfig config = f.config();
    config.importedSites.insert(SiteManager::resolvedPath(folder),
                                {u"old-site"_s, u"8.1"_s, {u"www.old-site.test"_s}});
    f.setConfig(config);

    f.start();
    QVERIFY(!f.site(u"legacy"_s));
    const Site *imported = f.site(u"old-site"_s);
    QVERIFY(imported);
    QCOMPARE(imported->aliases, QStringList {u"www.old-site.test"_s});
    QCOMPARE(imported->phpVersion, PhpVersion(8, 1));
    QCOMPARE(f.site(u"shop"_s)->aliases, QStringList {u"api.shop.test"_s});
}

void TstSiteManager::isSecuredOnDisk_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("secured");
    QTest::newRow("no block") << QByteArray() << false;
    QTest::newRow("plain block") << QByteArray("server { listen 8080; }") << false;
    QTest::newRow("HTTPS listen line") << QByteArray("listen 127.0.0.1:8443 ssl;") << true;
    QTest::newRow("anywhere in the text") << QByteArray("# ssl;\nserver {}") << true;
    QTest::newRow("not UTF-8") << QByteArray("listen 8443 ssl; \xff\xfe") << false;
}

void TstSiteManager::isSecuredOnDisk()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, secured);
    QTemporaryDir dir;
    if (!content.isNull())
        QVERIFY(TestFiles::write(dir.filePath(u"blocks/blog.conf"_s), content));
    QCOMPARE(SiteManager::isSecuredOnDisk(u"blog"_s, dir.filePath(u"blocks"_s)), secured);
    // A name that climbs out of the folder never reads another file.
    QVERIFY(!SiteManager::isSecuredOnDisk(u"../blocks/blog"_s, dir.filePath(u"blocks"_s)));
}

void TstSiteManager::parkedSitesList()
{
    SitesFixture f;
    SiteManager &m = f.start();
    QCOMPARE(m.parkedSites(), QStringList());
    const QString parked = m.parkedDir();
    f.makeFolder(parked + u"/alpha"_s);
    f.makeFolder(parked + u"/Zeta"_s);
    f.makeFolder(parked + u"/.hidden"_s);
    QVERIFY(TestFiles::write(parked + u"/.DS_Store"_s, ""));
    QVERIFY(TestFiles::write(parked + u"/loose-file"_s, ""));
    m.loadParkedSites();
    QCOMPARE(m.parkedSites(), (QStringList {u"Zeta"_s, u"alpha"_s, u"loose-file"_s}));
}

void TstSiteManager::publicationAndReconfiguration()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    f.makeFolder(f.sitePath(u"shop"_s));
    SiteManager &m = f.start();

    // The first scan counts every site as changed: the main configuration and every block are
    // written, but without onboarding no pool is started and nginx is not reloaded.
    QVERIFY(QFile::exists(f.nginx.mainConfigPath()));
    QVERIFY(f.hasBlock(u"blog"_s));
    QVERIFY(f.hasBlock(u"shop"_s));
    QVERIFY(f.fpm.isStopped(PhpVersion(8, 3)));

    // Unchanged folders: published again, no reconfiguration, the change count reset.
    m.setPendingChangeCount(5);
    QFile::remove(f.blockPath(u"shop"_s));
    QSignalSpy published(&m, &SiteManager::scanPublished);
    QSignalSpy reconfigured(&m, &SiteManager::reconfigurationFinished);
    f.scan();
    QCOMPARE(published.count(), 1);
    QCOMPARE(reconfigured.count(), 0);
    QCOMPARE(m.pendingChangeCount(), 0);
    QVERIFY(!f.hasBlock(u"shop"_s)); // unchanged sites are not rewritten

    // A removed folder loses its block and its project session (discarded, so no status); a new
    // pin rewrites the block.
    const QUuid blogId = f.site(u"blog"_s)->id;
    QVERIFY(QDir(f.sitePath(u"blog"_s)).removeRecursively());
    f.installPhp(PhpVersion(8, 1), false);
    QVERIFY(TestFiles::write(f.sitePath(u"shop"_s) + u"/.php-version"_s, "8.1"));
    f.scan();
    QCOMPARE(reconfigured.count(), 1);
    QVERIFY(!f.site(u"blog"_s));
    QVERIFY(!f.hasBlock(u"blog"_s));
    QCOMPARE(f.sessions.statusText(blogId), QString());
    QVERIFY(f.hasBlock(u"shop"_s));
    QVERIFY(TestFiles::read(f.blockPath(u"shop"_s)).contains("/8.1.sock"));
}

void TstSiteManager::renamedSiteLosesOldBlock()
{
    SitesFixture f;
    const QString folder = f.makeFolder(f.sitePath(u"blog"_s));
    f.start();
    QVERIFY(f.hasBlock(u"blog"_s));
    const QUuid id = f.site(u"blog"_s)->id;

    f.installPhp(PhpVersion(8, 3), false);
    AppConfig config = f.config();
    config.importedSites.insert(SiteManager::resolvedPath(folder), {u"journal"_s, u"8.3"_s, {}});
    f.setConfig(config);
    f.scan();
    QVERIFY(f.site(u"journal"_s));
    QCOMPARE(f.site(u"journal"_s)->id, id); // changed, not removed
    QVERIFY(f.hasBlock(u"journal"_s));
    // The old block would keep answering for blog.test.
    QVERIFY(!f.hasBlock(u"blog"_s));
    QVERIFY(f.sessions.statusText(id).isEmpty());
}

void TstSiteManager::invalidHostNameIsReported_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("underscore") << u"my_site"_s;
    QTest::newRow("blank") << u"my blog"_s;
    QTest::newRow("accented letter") << u"Café Shop"_s;
    QTest::newRow("trailing hyphen") << u"shop-"_s;
}

void TstSiteManager::invalidHostNameIsReported()
{
    QFETCH(QString, folder);
    SitesFixture f;
    f.makeFolder(f.sitePath(folder));
    f.makeFolder(f.sitePath(u"good"_s));
    // What serves a site runs, and nginx reloads after each scan, as after onboarding.
    QVERIFY(f.standInStack({f.config().defaultPhpVersion, PhpVersion(8, 2)}));
    SiteManager &m = f.start(true);
    FileLogger::shared().flush();
    const QString log = QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()));

    // Listed, and the record it is listed by says why it gets no block.
    const Site *site = f.site(folder);
    QVERIFY(site);
    QVERIFY(!site->isServed());
    QCOMPARE(site->unservedReason, u"not served: invalid host name"_s);
    QCOMPARE(site->unservedAdvice(), u"rename the folder or link it under a host name"_s);
    QVERIFY(f.site(u"good"_s)->isServed());
    QVERIFY(f.site(u"good"_s)->unservedAdvice().isEmpty());
    QCOMPARE(m.unservedSiteNames(), QStringList {folder});
    QVERIFY(!f.hasBlock(folder));
    QVERIFY(f.hasBlock(u"good"_s));
    QVERIFY2(log.contains(u"Site "_s + folder + u" is not served: invalid host name"_s),
             qPrintable(log));

    QVERIFY(QDir().rename(f.sitePath(folder), f.sitePath(u"my-site"_s)));
    f.scan();
    QCOMPARE(m.unservedSiteNames(), QStringList());
    QVERIFY(f.site(u"my-site"_s)->isServed());
    QVERIFY(f.hasBlock(u"my-site"_s));
}

void TstSiteManager::whatNginxCannotServeIsReported_data()
{
    // Project files of the site "blog" (name, content pairs), the reason, then the files that
    // mend it.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("mended");

    QTest::newRow("pin of a PHP not installed")
        << QStringList {u".calvora/php-version"_s, u"8.4"_s}
        << u"not served: PHP 8.4 is not installed: install it or change the pin"_s
        << QStringList {u".calvora/php-version"_s, u"8.2"_s};
    QTest::newRow("calvora.yml php not installed")
        << QStringList {u"calvora.yml"_s, u"php: \"8.4\""_s}
        << u"not served: PHP 8.4 is not installed: install it or change the pin"_s
        << QStringList {u"calvora.yml"_s, u"php: \"8.2\""_s};
    QTest::newRow("alias that is no host name")
        << QStringList {u"calvora.yml"_s, u"aliases:\n  - api.blog.test\n  - \"bad name.test\""_s}
        << u"not served: the alias \"bad name.test\" is not a host name"_s
        << QStringList {u"calvora.yml"_s, u"aliases:\n  - api.blog.test"_s};
    QTest::newRow("alias under the local domain with an underscore")
        << QStringList {u"calvora.yml"_s, u"aliases:\n  - my_api.test"_s}
        << u"not served: the alias \"my_api.test\" is not a host name"_s
        << QStringList {u"calvora.yml"_s, u"aliases:\n  - my_api.example.com"_s};
}

void TstSiteManager::whatNginxCannotServeIsReported()
{
    QFETCH(QStringList, files);
    QFETCH(QString, reason);
    QFETCH(QStringList, mended);
    SitesFixture f;
    // This machine's PHP is 8.2; 8.4 is nowhere.
    QVERIFY(QFileInfo::exists(f.binary.phpBinaryPath(PhpVersion(8, 2))));
    QVERIFY(!QFileInfo::exists(f.binary.phpBinaryPath(PhpVersion(8, 4))));
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        QVERIFY(TestFiles::write(blog + u'/' + files.at(i), files.at(i + 1).toUtf8()));
    f.makeFolder(f.sitePath(u"good"_s));
    // What serves a site runs, and nginx reloads after each scan, as after onboarding.
    QVERIFY(f.standInStack({f.config().defaultPhpVersion, PhpVersion(8, 2)}));
    SiteManager &m = f.start(true);

    QCOMPARE(f.site(u"blog"_s)->unservedReason, reason);
    QCOMPARE(m.unservedReason(u"blog"_s), reason);
    QCOMPARE(m.unservedSiteNames(), QStringList {u"blog"_s});
    QCOMPARE(m.servedSites().size(), 1);
    QVERIFY(!f.hasBlock(u"blog"_s));
    QVERIFY(f.hasBlock(u"good"_s));
    QCOMPARE(ServingRecord::read(ServingRecord::path(f.app.store()))->value(u"blog"_s), reason);

    for (qsizetype i = 0; i + 1 < mended.size(); i += 2)
        QVERIFY(TestFiles::write(blog + u'/' + mended.at(i), mended.at(i + 1).toUtf8()));
    f.scan();
    QVERIFY(f.site(u"blog"_s)->isServed());
    QVERIFY(f.hasBlock(u"blog"_s));
    QCOMPARE(ServingRecord::read(ServingRecord::path(f.app.store()))->value(u"blog"_s), QString());
}

void TstSiteManager::blocksOfNoServedSiteAreRemoved()
{
    // Blocks of an earlier run: a folder renamed while the application was not running, and one
    // set aside after nginx refused it. Even with no site left at all they go at start.
    SitesFixture f;
    QVERIFY(TestFiles::write(f.blockPath(u"customer-portal-backend-api-service-2024-v2"_s),
                             "server { }"));
    QVERIFY(TestFiles::write(f.blockPath(u"old"_s) + NginxManager::setAsideSuffix(), "x"));
    f.start();
    QVERIFY(QDir(f.app.store().nginxSitesDir()).isEmpty());

    // A site whose name cannot be served loses the block it had.
    f.makeFolder(f.sitePath(u"my_site"_s));
    f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(f.blockPath(u"my_site"_s), "server { }"));
    f.scan();
    QVERIFY(!QFile::exists(f.blockPath(u"my_site"_s)));
    QVERIFY(f.hasBlock(u"blog"_s));
}

void TstSiteManager::aliasNamingAnotherSiteIsLeftOut()
{
    SitesFixture f;
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(
        TestFiles::write(blog + u"/calvora.yml"_s, "aliases:\n  - shop.test\n  - api.blog.test\n"));
    f.start();
    const auto serverNames = [&f] {
        const QString text = QString::fromUtf8(TestFiles::read(f.blockPath(u"blog"_s)));
        return NginxConfig::serverNames(text);
    };
    QCOMPARE(serverNames(), (QStringList {u"blog.test"_s, u"shop.test"_s, u"api.blog.test"_s}));

    // A site of that name appears: its own name wins, and blog's block is written again.
    f.makeFolder(f.sitePath(u"Shop"_s));
    f.scan();
    QCOMPARE(serverNames(), (QStringList {u"blog.test"_s, u"api.blog.test"_s}));
    FileLogger::shared().flush();
    QVERIFY(TestFiles::read(FileLogger::shared().logFilePath())
                .contains("Skipping alias shop.test of blog: it is the domain of the site shop"));

    // Once it is gone the alias is served again.
    QVERIFY(QDir(f.sitePath(u"Shop"_s)).removeRecursively());
    f.scan();
    QCOMPARE(serverNames(), (QStringList {u"blog.test"_s, u"shop.test"_s, u"api.blog.test"_s}));
}

// An alias written with a login: the debug log, which a support bundle carries, keeps none of it.
void TstSiteManager::skippedAliasLogsNoLogin()
{
    SitesFixture f;
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(blog + u"/calvora.yml"_s,
                             "aliases:\n  - root:s3cr/et-43@db\n  - u:p@ss-44@host\n"));
    f.start();
    FileLogger::shared().flush();
    const QByteArray log = TestFiles::read(FileLogger::shared().logFilePath());
    QVERIFY(log.contains("Skipping alias [REDACTED]@db of blog"));
    QVERIFY(log.contains("Skipping alias [REDACTED]@host of blog"));
    QVERIFY(!log.contains("s3cr") && !log.contains("ss-44"));
}

void TstSiteManager::specialProjectFileFailsOnlyItsSite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::newRow("calvora.yml as a FIFO") << u"calvora.yml"_s << u"fifo"_s;
    QTest::newRow("calvora.yml linked to /dev/zero") << u"calvora.yml"_s << u"zero"_s;
    QTest::newRow("oversized calvora.yml") << u"calvora.yml"_s << u"large"_s;
    QTest::newRow("version pin as a FIFO") << u".php-version"_s << u"fifo"_s;
    QTest::newRow("own pin linked to /dev/zero") << u".calvora/php-version"_s << u"zero"_s;
}

void TstSiteManager::specialProjectFileFailsOnlyItsSite()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    SitesFixture f;
    const QString bad = f.makeFolder(f.sitePath(u"bad"_s));
    f.makeFolder(f.sitePath(u"good"_s));
    const QString path = bad + u'/' + file;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    else if (kind == u"zero")
        QVERIFY(QFile::link(u"/dev/zero"_s, path));
    else
        QVERIFY(TestFiles::write(path, QByteArray(2 * 1024 * 1024, '#')));

    // The scan ends (a FIFO would hold it for ever) and only the bad site goes unserved.
    // What serves a site runs, and nginx reloads after each scan, as after onboarding.
    QVERIFY(f.standInStack({f.config().defaultPhpVersion, PhpVersion(8, 2)}));
    SiteManager &m = f.start(true);
    QVERIFY(f.site(u"bad"_s));
    QVERIFY(f.hasBlock(u"good"_s));
    QVERIFY(!f.hasBlock(u"bad"_s));
    QCOMPARE(m.unservedSiteNames(), QStringList {u"bad"_s});
    const QString reason = m.unservedReason(u"bad"_s);
    QVERIFY2(reason.startsWith(u"not served: "_s + QFileInfo(path).fileName()), qPrintable(reason));
    QCOMPARE(f.site(u"bad"_s)->unservedReason, reason);
    QVERIFY(f.site(u"good"_s)->isServed());
    FileLogger::shared().flush();
    const QString log = QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()));
    QVERIFY2(log.contains(u"Site bad is "_s + reason), qPrintable(log));

    // Once the file is an ordinary one again, the site is served.
    QVERIFY(QFile::remove(path));
    f.scan();
    QCOMPARE(m.unservedSiteNames(), QStringList());
    QVERIFY(f.site(u"bad"_s)->isServed());
    QVERIFY(f.hasBlock(u"bad"_s));
}

void TstSiteManager::servingRecordFollowsThePublishedSites()
{
    SitesFixture f;
    const QString record = ServingRecord::path(f.app.store());
    // Left by an earlier run that saw other folders.
    QVERIFY(TestFiles::write(record, R"({"gone": "", "blog": "not served: old reason"})"));
    f.makeFolder(f.sitePath(u"blog"_s));
    f.makeFolder(f.sitePath(u"my_app"_s));
    // What serves a site runs, and nginx reloads after each scan, as after onboarding.
    QVERIFY(f.standInStack({f.config().defaultPhpVersion, PhpVersion(8, 2)}));
    SiteManager &m = f.start(true);
    const auto verdicts = [&] { return ServingRecord::read(record); };
    QCOMPARE(verdicts(),
             (ServingRecord::Verdicts {{u"blog"_s, QString()},
                                       {u"my_app"_s, m.unservedReason(u"my_app"_s)}}));
    QVERIFY(!m.unservedReason(u"my_app"_s).isEmpty());

    // A scan that changes nothing leaves the file alone: readers never meet a new file for
    // nothing, and the disk is not written at every scan.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(record).constData(), &before), 0);
    f.scan();
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(record).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    QVERIFY(QDir().rename(f.sitePath(u"my_app"_s), f.sitePath(u"my-app"_s)));
    f.scan();
    QCOMPARE(verdicts(),
             (ServingRecord::Verdicts {{u"blog"_s, QString()}, {u"my-app"_s, QString()}}));

    // With no site left, nothing is recorded as served.
    QVERIFY(QDir(f.sitePath(u"blog"_s)).removeRecursively());
    QVERIFY(QDir(f.sitePath(u"my-app"_s)).removeRecursively());
    f.scan();
    QCOMPARE(verdicts(), ServingRecord::Verdicts());

    // A registry that starts on an empty sites folder clears what an earlier run left.
    QVERIFY(TestFiles::write(record, R"({"blog": ""})"));
    f.manager.reset();
    f.start();
    QCOMPARE(verdicts(), ServingRecord::Verdicts());
}

void TstSiteManager::overlappingScansPublishOnce()
{
    SitesFixture f;
    // Enough folders that a build takes a while: the first scan is still building when the
    // second starts.
    for (int i = 0; i < 400; ++i)
        f.makeFolder(f.sitePath(u"site%1"_s.arg(i)));
    SiteManager &m = f.start();
    f.makeFolder(f.sitePath(u"shop"_s));
    QSignalSpy published(&m, &SiteManager::scanPublished);

    auto first = m.scanSites();
    auto second = m.scanSites();
    QVERIFY(m.isScanning());
    QVERIFY(Waiting::succeeds(std::move(first)));
    QVERIFY(Waiting::succeeds(std::move(second)));
    QTRY_COMPARE(published.count(), 1);
    QVERIFY(!m.isScanning());
    QVERIFY(f.site(u"shop"_s));
    f.waitForReconfiguration();
}

void TstSiteManager::missingSitesFolderStillScansLinkedFolders()
{
    SitesFixture f;
    const QString linked = f.makeFolder(f.app.path(u"Elsewhere/api"_s));
    AppConfig config = f.config();
    config.webroot = f.app.path(u"NoSuchFolder"_s);
    config.linkedSitePaths = {linked};
    f.setConfig(config);
    SiteManager &m = f.start();
    QCOMPARE(m.sites().size(), 1);
    QCOMPARE(m.sites().constFirst().name, u"api"_s);
    QVERIFY(m.webroot().isEmpty());
}

void TstSiteManager::aWaitForTheStackEndsOnceOrWithTheRegistry_data()
{
    QTest::addColumn<bool>("registryGoes");
    QTest::newRow("the publication ends the wait") << false;
    QTest::newRow("the registry goes mid-scan") << true;
}

void TstSiteManager::aWaitForTheStackEndsOnceOrWithTheRegistry()
{
    QFETCH(bool, registryGoes);
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    SiteManager &m = f.start();

    // What an operation waits on before it reports a site served, over a scan that changes
    // nothing. Its publication is signalled twice before the first delivery, as when two
    // publications come within one turn of the event loop: the first ends the wait, the second
    // must find nothing left to resume.
    QCoro::Task<void> scan = m.scanSites();
    QCoro::Task<void> wait = m.caughtUp();
    QVERIFY(!wait.isReady());
    bool echoed = false;
    connect(&m, &SiteManager::scanPublished, this, [&m, &echoed] {
        if (!std::exchange(echoed, true))
            Q_EMIT m.scanPublished();
    });
    if (registryGoes) {
        Q_EMIT m.scanPublished();
        f.manager.reset();
    }
    QVERIFY(Waiting::ends(std::move(wait)));
    QVERIFY(echoed);
    // The calls queued behind the one that ended the wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (!registryGoes) {
        QVERIFY(!m.isScanning());
        QVERIFY(Waiting::ends(std::move(scan)));
    }
}

void TstSiteManager::certificatesInTheMakingEndWithTheirAuthority()
{
    // Sites turned secured behind the registry's back: the next scan makes their certificates,
    // one after another, off the main thread.
    auto f = std::make_unique<SitesFixture>();
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << u"site%1"_s.arg(i);
        f->makeFolder(f->sitePath(names.constLast()));
    }
    SiteManager &m = f->start();
    for (const QString &name : std::as_const(names)) {
        QVERIFY(TestFiles::write(f->blockPath(name), "server { listen 443 ssl; }\n"));
    }
    m.refreshSites();
    const QString first = f->certificates.certificatePath(u"site0.test"_s);
    QVERIFY(Waiting::until([&] { return QFileInfo::exists(first); }, 60s));
    QVERIFY(m.isReconfiguring());

    // The application quits while the rest are being made: the registry goes, then what it
    // worked with. What is left is on no thread that nobody waits for: the authority finishes
    // the one under way when it goes, and nothing works on it once it is gone.
    f->manager.reset();
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    f.reset();
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

QTEST_GUILESS_MAIN(TstSiteManager)
#include "tst_sitemanager.moc"
