// SPDX-License-Identifier: GPL-3.0-or-later
// The profiler switch on a real stack: a stand-in extension named spx, built from a source
// archive served on loopback with a pinned digest, loaded into the real regular pool of PHP 8.2
// and proven through the site's own URL before the profiler opens.
#include "sites/recordingdesktop.h"
#include "sites/sitesfixture.h"

#include "core/filelogger.h"
#include "core/processrunner.h"
#include "fixtureserver.h"

#include "emptyresolver.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray reportPage
    = "<?php echo extension_loaded('spx') ? 'spx ' . ini_get('spx.http_enabled') : 'none';";

} // namespace

class TstSpxStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void installBuildsLoadsAndOpensTheProfiler();
    void unverifiedSourceIsNeverBuilt();

private:
    QString request(const QString &host);
    // Dereferences without a check, so the name has to be one of the sites init() created. The
    // site is looked up afresh at each call.
    Site site(const QString &name) const { return *m_f->site(name); }
    QStringList leftovers() const;

    QTemporaryDir m_source;
    // The bytes that are both served and hashed, so that the digest init() stores matches the
    // download.
    QByteArray m_archive;
    std::unique_ptr<SitesFixture> m_f;
    FixtureServer m_server;
    // Outlives each fixture, whose SPX manager gets its address in init().
    RecordingDesktop m_desktop;
};

void TstSpxStack::initTestCase()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s)
        || !requireProgram(u"/usr/bin/phpize8.2"_s))
        QSKIP("nginx, php-fpm8.2 or php8.2-dev is not installed");
    // The source archive: one top folder holding the stand-in's sources.
    const QString folder = m_source.filePath(u"spx-fixture"_s);
    QVERIFY(QDir().mkpath(folder));
    // The -C below makes the archive's entries start at spx-fixture/ and not at the temporary
    // path, which gives the single top folder.
    for (const QString &file : {u"config.m4"_s, u"spx.c"_s}) {
        QVERIFY(QFile::copy(TestFiles::sourcePath(u"data/debugging/spx-fixture/"_s + file),
                            folder + u'/' + file));
    }
    const QString archive = m_source.filePath(u"spx.tar.gz"_s);
    const ProcessResult tar = ProcessRunner::run(
        u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, m_source.path(), u"spx-fixture"_s});
    QCOMPARE(tar.exitCode, 0);
    m_archive = TestFiles::read(archive);
    QVERIFY(m_server.start());
    m_server.serve(u"/spx.tar.gz"_s, m_archive);
}

void TstSpxStack::init()
{
    m_f = std::make_unique<SitesFixture>();
    SitesFixture &f = *m_f;
    f.installPhp(PhpVersion(8, 2), true);
    AppConfig config = f.config();
    // Free ports let this nginx run beside one that already serves the machine.
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    f.defaults.setValue(SpxManager::sourceArchiveUrlStorageKey,
                        m_server.url(u"/spx.tar.gz"_s).toString());
    // The digest of the very bytes served; unverifiedSourceIsNeverBuilt() replaces it after this
    // set-up.
    f.defaults.setValue(SpxManager::sourceArchiveSha256StorageKey, TestFiles::sha256Hex(m_archive));
    // Nothing here creates this folder, so Homebrew is out of reach and the install has to take
    // the source archive.
    f.spx.setHomebrewPath(f.app.path(u"no-brew"_s));
    f.spx.setDesktop(&m_desktop);
    // blog is the site that gets switched. news stays untouched on the same PHP version and shows
    // what the regular pool has loaded.
    for (const QString &name : {u"blog"_s, u"news"_s}) {
        const QString folder = f.makeFolder(f.sitePath(name));
        QVERIFY(TestFiles::write(folder + u"/.calvora/php-version"_s, "8.2"));
        QVERIFY(TestFiles::write(folder + u"/public/index.php"_s, reportPage));
    }
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.start(true);
    // The registry's first scan serves the sites in the background: ask until they answer.
    QString answer;
    // Until nginx and the pool answer, request() returns curl's complaint or another page, so only
    // the exact "none" ends the wait. It also proves that SPX is not loaded before a test begins.
    // The last answer is kept for the failure message.
    const bool served = QTest::qWaitFor(
        [&] {
            answer = request(u"blog.test"_s);
            return answer == u"none"_s;
        },
        60000);
    QVERIFY2(served, qPrintable(answer));
}

void TstSpxStack::cleanup()
{
    // The fixture goes first, as it holds the address of the desktop. The list is emptied so that
    // the next test counts opened pages from zero.
    m_f.reset();
    m_desktop.opened.clear();
}

QString TstSpxStack::request(const QString &host)
{
    const qint64 port = m_f->nginx.httpListenPort();
    // --resolve ties the site's name and port to loopback, so nginx sees the real host name
    // without any name lookup. --noproxy with * keeps a proxy set in the environment out of the
    // way.
    const QStringList arguments {u"-sS"_s,
                                 u"--noproxy"_s,
                                 u"*"_s,
                                 u"--resolve"_s,
                                 host + u':' + QString::number(port) + u":127.0.0.1"_s,
                                 u"http://"_s + host + u':' + QString::number(port) + u"/"_s};
    const ProcessResult result = ProcessRunner::run(u"/usr/bin/curl"_s, arguments, {}, {}, 20);
    // With -sS curl prints errors but no progress, so a failed request returns its reason. An
    // empty page also ends up here and gives whatever stderr holds.
    return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
}

QStringList TstSpxStack::leftovers() const
{
    return QDir(QDir::tempPath())
        .entryList({u"spx-extract-*"_s, u"spx-source-*"_s}, QDir::AllEntries | QDir::Hidden);
}

void TstSpxStack::installBuildsLoadsAndOpensTheProfiler()
{
    SitesFixture &f = *m_f;
    const PhpVersion v(8, 2);
    QVERIFY(Waiting::succeeds(f.spx.refreshRuntime(v)));
    QCOMPARE(f.spx.runtimeState(v), SpxRuntimeState::missing());

    // The install builds the extension from its source: minutes on a loaded machine, so only a
    // hang ends the wait.
    QVERIFY2(awaitResult(f.spx.install(site(u"blog"_s)), std::chrono::minutes(12)),
             qPrintable(f.spx.lastErrorText(site(u"blog"_s)).value_or(u"?"_s)));
    const QString built = SpxManager::builtExtensionPath(f.app.store().configDir(), u"8.2"_s);
    // Active carries the path of the extension in use; after the switch-off below the same path
    // comes back as installed, because the built file stays.
    QCOMPARE(f.spx.runtimeState(v), SpxRuntimeState::active(built));
    QVERIFY(f.spx.enabledSiteNames().contains(u"blog"_s));
    QVERIFY(f.spx.isActive(site(u"blog"_s)));
    QVERIFY(leftovers().isEmpty());

    // The ini file holds the key: only the user reads it, or the profiles.
    const QString ini = f.spx.iniPath(v);
    QCOMPARE(
        TestFiles::read(ini),
        SpxManager::spxIniContents(built, f.spx.accessKey(), f.spx.spxDataDirectory(v)).toUtf8());
    QCOMPARE(TestFiles::mode(ini), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(TestFiles::mode(f.spx.spxDataDirectory(v)),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(f.spx.accessKey().size(), 64);
    // The page joins "spx " and the value of spx.http_enabled, so "spx 1" shows both that the pool
    // loaded the extension and that its web interface is on.
    QTRY_COMPARE_WITH_TIMEOUT(request(u"blog.test"_s), u"spx 1"_s, 60000);

    // The probe goes to nginx by the site's name, which no resolver answers here.
    QVERIFY(Waiting::succeeds(f.spx.openProfiler(site(u"blog"_s))));
    QVERIFY2(f.spx.lastSuccessText(site(u"blog"_s)).has_value(),
             qPrintable(f.spx.lastErrorText(site(u"blog"_s)).value_or(u"?"_s)));
    QCOMPARE(m_desktop.opened.size(), 1);
    const QUrl opened = m_desktop.opened.constFirst();
    QCOMPARE(opened.host(), u"blog.test"_s);
    QCOMPARE(opened.path(), u"/"_s);
    QCOMPARE(QUrlQuery(opened).queryItemValue(u"SPX_KEY"_s), f.spx.accessKey());
    // The check page's name starts with a dot, so the listing needs QDir::Hidden; without it the
    // folder would look empty even with a page left in it.
    QVERIFY(QDir(f.sitePath(u"blog"_s) + u"/public"_s)
                .entryList({u".calvora-spx-check-*"_s}, QDir::Files | QDir::Hidden)
                .isEmpty());
    // The key never reaches the log.
    FileLogger::shared().flush();
    QVERIFY(
        !TestFiles::read(FileLogger::shared().logFilePath()).contains(f.spx.accessKey().toUtf8()));

    // Xdebug and SPX exclude each other: switching Xdebug on switches SPX off first.
    QVERIFY(Waiting::succeeds(f.xdebug.setEnabled(true, site(u"blog"_s))));
    QVERIFY(!f.spx.enabledSiteNames().contains(u"blog"_s));
    QVERIFY(!QFileInfo::exists(ini));
    QCOMPARE(f.spx.runtimeState(v), SpxRuntimeState::installed(built));
    // SPX was loaded into the regular pool, so a site that still uses that pool has to tell
    // whether it is gone. blog now has the Xdebug switch on.
    QTRY_COMPARE_WITH_TIMEOUT(request(u"news.test"_s), u"none"_s, 60000);
}

void TstSpxStack::unverifiedSourceIsNeverBuilt()
{
    SitesFixture &f = *m_f;
    f.defaults.setValue(SpxManager::sourceArchiveSha256StorageKey, QString(64, u'0'));
    QVERIFY(!awaitResult(f.spx.install(site(u"blog"_s))));
    QCOMPARE(f.spx.lastErrorText(site(u"blog"_s)),
             u"SPX installation failed for PHP 8.2. The SPX source archive does not match its "
             "pinned SHA-256."_s);
    // The failure is kept on the PHP version as well as on the site that asked.
    QVERIFY(f.spx.runtimeState(PhpVersion(8, 2)).message());
    QVERIFY(
        !QFileInfo::exists(SpxManager::builtExtensionPath(f.app.store().configDir(), u"8.2"_s)));
    QVERIFY(leftovers().isEmpty());

    // Without an archive to fetch the route refuses with what to set.
    f.defaults.setValue(SpxManager::sourceArchiveUrlStorageKey, QString());
    QVERIFY(!awaitResult(f.spx.install(site(u"blog"_s))));
    QVERIFY(f.spx.lastErrorText(site(u"blog"_s))
                ->startsWith(u"Homebrew or an SPX source archive is required to install SPX for "
                             "PHP 8.2."_s));
}

int main(int argc, char **argv)
{
    // Has to run before the application object exists, which the QTEST main macros leave no room
    // for; hence a main of its own.
    EmptyResolver::enter(argc, argv);
    QCoreApplication app(argc, argv);
    TstSpxStack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_spxstack.moc"
