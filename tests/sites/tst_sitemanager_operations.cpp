// SPDX-License-Identifier: GPL-3.0-or-later
// Linking, unlinking, parking, releasing, the HTTPS switch and the PHP version of one site.
#include "core/filelogger.h"
#include "projects/sessiontexts.h"
#include "sitesfixture.h"
#include "waiting.h"
#include "webstack/nginxconfig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Returns null while no toast is active, so a test that cannot be sure of one waits with
// QTRY_VERIFY before reading through the result. The pointer leads to an element of a list, so it
// must not be kept across a scan or an operation that may change that list.
const AppToast *lastToast(const ErrorPresenter &presenter)
{
    return presenter.activeToasts().isEmpty() ? nullptr : &presenter.activeToasts().constLast();
}

// For a wait on a toast that may come and go meanwhile.
QString lastToastMessage(const ErrorPresenter &presenter)
{
    const AppToast *toast = lastToast(presenter);
    // The message is copied out and a missing toast becomes an empty string, so QTRY_COMPARE can
    // evaluate this again and again without ever reading through null.
    return toast ? toast->message : QString();
}

} // namespace

// Every test builds its own SitesFixture, so no folder, setting or toast passes from one to the
// next. The tests call an operation and then look at what it leaves behind: the settings, the
// folders on disk, the nginx block, the last error and the toast. What an operation finishes
// before it returns is compared at once; what follows from a later scan is polled with the QTRY
// macros.
class TstSiteManagerOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest pairs a test with the slot of the same name plus _data and runs it once for each row.
    // Renaming only one of the two leaves QFETCH without its columns.
    void linkRefusals_data();
    void linkRefusals();
    void linkAndUnlink();
    void unlinkRemovesEveryEntryOfTheFolder();
    void failedSaveRestoresSettings();
    void parkAndRelease();
    void parkHandsTheAddressToWhatItShadowed_data();
    void parkHandsTheAddressToWhatItShadowed();
    void aFolderShadowedFromNowOnIsSaidSo();
    void aFolderRenamedIntoACaseTwinLeavesTheHolderItsAddress();
    void parkRefusesLinkedSite();
    void releaseRefusals_data();
    void releaseRefusals();
    void secureSwitch();
    void renamedFolderKeepsHttps();
    void phpVersionChange();
    void anInstalledVersionServesASitePinnedToAMissingOne();
    void phpVersionRefused();
    void toolSwitchesFollowSites();
};

void TstSiteManagerOperations::linkRefusals_data()
{
    // What to link (relative to the test folder; "Sites" is the sites folder) and the message.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << u"Projects/nothing"_s << u"Choose an existing project directory."_s;
    QTest::newRow("a file") << u"Projects/file.txt"_s << u"Choose an existing project directory."_s;
    QTest::newRow("hidden") << u"Projects/.secret"_s
                            << u"Hidden folders cannot be linked as sites."_s;
    QTest::newRow("the sites folder")
        << u"Sites"_s << u"Sites is already included in the primary webroot."_s;
    // Only a direct entry of the sites folder is refused here. A folder one level deeper, such as
    // Sites/group/inner, can be linked, as linkAndUnlink shows.
    QTest::newRow("inside the sites folder")
        << u"Sites/blog"_s << u"blog is already included in the primary webroot."_s;
    QTest::newRow("already linked")
        << u"Projects/api"_s << u"This project folder is already linked."_s;
    // Shortcut is a symbolic link to Projects/api, which is already in the list. The two paths
    // differ as text, so this row passes only if the comparison is made on resolved paths.
    QTest::newRow("already linked through a link")
        << u"Shortcut"_s << u"This project folder is already linked."_s;
    // BLOG lies outside the sites folder and clashes with Sites/blog only by name. Host names
    // ignore case, so both would claim one address; the message keeps the spelling of the folder
    // being linked.
    QTest::newRow("same name in other case")
        << u"Projects/BLOG"_s
        << u"Another site already uses the domain BLOG.test. Rename one folder before linking it."_s;
}

// All the folders are made for each row, so rows differ only in what is linked. A refusal must
// leave the list of linked paths exactly as it was after the start, and must be reported twice
// with the same text: as the last error and as a toast.
void TstSiteManagerOperations::linkRefusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, message);
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    f.makeFolder(f.app.path(u"Projects/.secret"_s));
    f.makeFolder(f.app.path(u"Projects/BLOG"_s));
    QVERIFY(TestFiles::write(f.app.path(u"Projects/file.txt"_s), ""));
    const QString api = f.makeFolder(f.app.path(u"Projects/api"_s));
    QVERIFY(QFile::link(api, f.app.path(u"Shortcut"_s)));
    AppConfig config = f.config();
    config.linkedSitePaths = {api};
    f.setConfig(config);
    SiteManager &m = f.start();
    const QStringList before = f.config().linkedSitePaths;

    m.linkSite(f.app.path(folder));
    // An absent error compares as an empty string, so a link that wrongly succeeds fails here with
    // a readable difference instead of dereferencing an empty optional.
    QCOMPARE(m.lastError().value_or(QString()), message);
    QCOMPARE(f.config().linkedSitePaths, before);
    const AppToast *toast = lastToast(f.presenter);
    QVERIFY(toast);
    // A failed operation's toast is titled with the action that was tried, a successful one's with
    // its result: "Link Site" here, "Site Linked" in linkAndUnlink.
    QCOMPARE(toast->title, u"Link Site"_s);
    QCOMPARE(toast->message, message);
    QCOMPARE(toast->actionTitle, std::optional<QString>(u"View Logs"_s));
}

// Follows one registry through several links and unlinks, so the steps build on each other: after
// api and inner the settings hold two entries, and the refused unlink of blog has to leave both.
// Each link waits for its site and for the reconfiguration before the next step, so that a check
// does not meet the work of the step before.
void TstSiteManagerOperations::linkAndUnlink()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    const QString deep = f.makeFolder(f.sitePath(u"group/inner"_s));
    const QString outside = f.makeFolder(f.app.path(u"Projects/api"_s));
    QVERIFY(QFile::link(outside, f.app.path(u"Shortcut"_s)));
    SiteManager &m = f.start();
    m.setWatching(false);

    // Through a symbolic link: the resolved folder is stored.
    m.linkSite(f.app.path(u"Shortcut"_s));
    QCOMPARE(m.lastError(), std::nullopt);
    QCOMPARE(f.config().linkedSitePaths, QStringList {SiteManager::resolvedPath(outside)});
    // Said once the scan has found the site.
    QTRY_VERIFY(lastToast(f.presenter));
    QCOMPARE(lastToast(f.presenter)->title, u"Site Linked"_s);
    QCOMPARE(lastToast(f.presenter)->type, ToastType::success);
    QCOMPARE(lastToast(f.presenter)->message,
             u"api.test was added. Your primary webroot was not changed."_s);
    // Saved, not only published.
    const std::optional<AppConfig> saved
        = AppConfig::fromJsonBytes(TestFiles::read(f.app.store().configPath()));
    QVERIFY(saved);
    QCOMPARE(saved->linkedSitePaths, QStringList {SiteManager::resolvedPath(outside)});
    QTRY_VERIFY(f.site(u"api"_s));
    f.waitForReconfiguration();

    // Two levels below the sites folder is allowed and gives a second site.
    m.linkSite(deep);
    QCOMPARE(m.lastError(), std::nullopt);
    QTRY_VERIFY(f.site(u"inner"_s));
    f.waitForReconfiguration();
    // inner lies below the sites folder and still counts as linked, while blog, a direct entry of
    // that folder, does not. Whether a site can be unlinked hangs on this difference and not on
    // the folder's location alone.
    QVERIFY(m.isLinkedSite(*f.site(u"inner"_s)));
    QVERIFY(!m.isLinkedSite(*f.site(u"blog"_s)));

    // A site of the sites folder is not unlinked.
    QVERIFY(!m.unlinkSite(*f.site(u"blog"_s)));
    QCOMPARE(f.config().linkedSitePaths.size(), 2);

    // A folder whose name can be no host is linked, and said to be unserved rather than added.
    const QString spaced = f.makeFolder(f.app.path(u"Projects/api v2"_s));
    m.linkSite(spaced);
    QCOMPARE(m.lastError(), std::nullopt);
    // The toast of an earlier link may still be the last one at this point, so waiting for just
    // any toast could stop too early. Polling the text waits for the one that belongs to this
    // folder.
    QTRY_COMPARE(lastToastMessage(f.presenter),
                 u"api v2 was linked. Not served: invalid host name. Rename the folder or link it "
                 "under a host name."_s);
    QCOMPARE(lastToast(f.presenter)->title, u"Site Linked"_s);
    QCOMPARE(lastToast(f.presenter)->type, ToastType::warning);
    QVERIFY(f.site(u"api v2"_s) && !f.site(u"api v2"_s)->isServed());
    f.waitForReconfiguration();
    QVERIFY(m.unlinkSite(*f.site(u"api v2"_s)));
    QTRY_VERIFY(!f.site(u"api v2"_s));

    // Taken as a copy because f.site() points at the listed entry, which the scan after the unlink
    // drops. The id is still needed below to ask for the session's status.
    const Site api = *f.site(u"api"_s);
    QVERIFY(m.unlinkSite(api));
    QCOMPARE(lastToast(f.presenter)->title, u"Site Unlinked"_s);
    QCOMPARE(lastToast(f.presenter)->message, u"The project folder was not moved or deleted."_s);
    // Compared as soon as unlinkSite has returned: the session is stopped by the call itself, not
    // by the scan that takes the site off the list.
    QCOMPARE(f.sessions.statusText(api.id), SessionTexts::stopped);
    QTRY_VERIFY(!f.site(u"api"_s));
    f.waitForReconfiguration();
    QVERIFY(QFileInfo(outside).isDir()); // never moved or deleted
    QVERIFY(!f.hasBlock(u"api"_s));
}

// Three of the four entries lead to Projects/api: the symbolic link, the path with a trailing
// slash and the plain path. All three must go at once, since any one left behind would bring the
// site back at the next scan. The entry for web must survive.
void TstSiteManagerOperations::unlinkRemovesEveryEntryOfTheFolder()
{
    SitesFixture f;
    const QString folder = f.makeFolder(f.app.path(u"Projects/api"_s));
    const QString other = f.makeFolder(f.app.path(u"Projects/web"_s));
    QVERIFY(QFile::link(folder, f.app.path(u"Shortcut"_s)));
    AppConfig config = f.config();
    config.linkedSitePaths = {f.app.path(u"Shortcut"_s), other, folder + u"/"_s, folder};
    f.setConfig(config);
    SiteManager &m = f.start();
    QVERIFY(m.unlinkSite(*f.site(u"api"_s)));
    QCOMPARE(f.config().linkedSitePaths, QStringList {other});
}

void TstSiteManagerOperations::failedSaveRestoresSettings()
{
    SitesFixture f;
    const QString folder = f.makeFolder(f.app.path(u"Projects/api"_s));
    SiteManager &m = f.start();
    // A folder where the settings file goes makes every save fail.
    QFile::remove(f.app.store().configPath());
    // The settings path is now a directory, so no file can be written in its place. The start has
    // to come first, while the path is still usable.
    QVERIFY(QDir().mkpath(f.app.store().configPath()));

    m.linkSite(folder);
    // The settings in memory must not keep an entry that never reached the disk; otherwise the
    // folder would be served now and be gone after a restart.
    QVERIFY(f.config().linkedSitePaths.isEmpty());
    QVERIFY(m.lastError());
    // The store's own reason is preferred, and the general sentence stands in only when the store
    // gives none.
    QCOMPARE(*m.lastError(),
             f.app.store().lastSaveError().value_or(u"The linked site could not be saved."_s));
    QCOMPARE(lastToast(f.presenter)->title, u"Link Site"_s);
}

// Parking moves the folder, so a name already taken among the parked sites must not be
// overwritten. With blog and blog-1 present, the site lands in blog-2, the first free number.
// index.php serves as a marker that shows which folder was moved.
void TstSiteManagerOperations::parkAndRelease()
{
    SitesFixture f;
    const QString blog = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(blog + u"/index.php"_s, "<?php echo 1;"));
    SiteManager &m = f.start();
    QVERIFY(f.hasBlock(u"blog"_s));
    f.makeFolder(m.parkedDir() + u"/blog"_s);
    f.makeFolder(m.parkedDir() + u"/blog-1"_s);

    m.parkSite(*f.site(u"blog"_s));
    QCOMPARE(m.lastError(), std::nullopt);
    // Once the toast is there, the folder has been moved, the block removed and the parked list
    // read again, so the checks below need no wait. Only the site's removal from the list is
    // polled separately.
    QTRY_VERIFY(lastToast(f.presenter));
    QCOMPARE(lastToast(f.presenter)->title, u"Site Parked"_s);
    QCOMPARE(lastToast(f.presenter)->message,
             u"blog is no longer served. Release it from the parked sites to serve it again."_s);
    QVERIFY(!QFileInfo::exists(blog));
    QVERIFY(QFileInfo::exists(m.parkedDir() + u"/blog-2/index.php"_s));
    QVERIFY(!f.hasBlock(u"blog"_s));
    QCOMPARE(m.parkedSites(), (QStringList {u"blog"_s, u"blog-1"_s, u"blog-2"_s}));
    QTRY_VERIFY(!f.site(u"blog"_s));
    f.waitForReconfiguration();

    // Releasing keeps the name the folder has among the parked sites: it returns as blog-2, not as
    // blog, and is served and given a block under that name.
    m.releaseParkedSite(u"blog-2"_s);
    QCOMPARE(m.lastError(), std::nullopt);
    QVERIFY(QFileInfo::exists(f.sitePath(u"blog-2/index.php"_s)));
    QCOMPARE(m.parkedSites(), (QStringList {u"blog"_s, u"blog-1"_s}));
    QTRY_VERIFY(f.site(u"blog-2"_s));
    f.waitForReconfiguration();
    QVERIFY(f.hasBlock(u"blog-2"_s));
}

// A site that takes its address from a linked folder of the same name, or from another site's
// alias, says so; parking it hands the address on, and the toast says to whom.
void TstSiteManagerOperations::parkHandsTheAddressToWhatItShadowed_data()
{
    QTest::addColumn<bool>("byAlias");
    QTest::newRow("linked folder of the same name") << false;
    QTest::newRow("alias of another site") << true;
}

// A folder in the sites folder wins its address over a linked folder of the same name and over
// another site's alias. Both rows first check that the loser is named in the notes, then park the
// winner and check that the loser answers at blog.test: in one case the linked folder becomes the
// site blog, in the other shop's block gains the name.
void TstSiteManagerOperations::parkHandsTheAddressToWhatItShadowed()
{
    QFETCH(bool, byAlias);
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    QString heir;
    if (byAlias) {
        heir = f.makeFolder(f.sitePath(u"shop"_s));
        QVERIFY(TestFiles::write(heir + u"/calvora.yml"_s, "aliases:\n  - blog.test\n"));
    } else {
        heir = f.makeFolder(f.app.path(u"Projects/blog"_s));
        AppConfig config = f.config();
        config.linkedSitePaths = {heir};
        f.setConfig(config);
    }
    // Site paths, notes and toasts carry the resolved path. Where the temporary folder is itself
    // reached through a symbolic link, the path as created would not match them.
    heir = SiteManager::resolvedPath(heir);
    SiteManager &m = f.start();
    QCOMPARE(f.site(u"blog"_s)->path, SiteManager::resolvedPath(f.sitePath(u"blog"_s)));
    const QStringList expectedNotes = byAlias
        ? QStringList {u"The site shop names this site's domain as an alias: it answers there once "
                       "this site is gone."_s}
        : QStringList {u"The folder "_s + heir
                       + u" has the same name and is not served while this site answers at "
                         "blog.test."_s};
    QCOMPARE(m.shadowNotes(u"blog"_s), expectedNotes);
    // Only an alias leaves a note on the losing site as well. In the other row the loser is not a
    // listed site at all, so there is no name to ask for.
    if (byAlias)
        QCOMPARE(m.shadowNotes(u"shop"_s),
                 QStringList {u"Its alias blog.test is not served: it is the domain of the site "
                              "blog."_s});

    // Attached after the start, so the signals counted are those that parking sets off and not
    // those of the first scan.
    QSignalSpy notes(&m, &SiteManager::shadowNotesChanged);
    m.parkSite(*f.site(u"blog"_s));
    QTRY_VERIFY(lastToast(f.presenter));
    QCOMPARE(lastToast(f.presenter)->title, u"Site Parked"_s);
    QCOMPARE(lastToast(f.presenter)->type, ToastType::warning);
    QCOMPARE(lastToast(f.presenter)->message,
             byAlias ? u"blog.test now answers with the site shop, which names it as an alias."_s
                     : u"blog.test now answers with the folder "_s + heir + u'.');
    // What the toast says is what is served.
    if (byAlias) {
        // Read without a further wait once the toast is up: the message must not promise an
        // address before the block that serves it has been written.
        QVERIFY(NginxConfig::serverNames(QString::fromUtf8(TestFiles::read(f.blockPath(u"shop"_s))))
                    .contains(u"blog.test"_s));
    } else {
        QCOMPARE(f.site(u"blog"_s)->path, heir);
        QVERIFY(TestFiles::read(f.blockPath(u"blog"_s)).contains(heir.toUtf8()));
    }
    QVERIFY(!notes.isEmpty());
    QVERIFY(m.shadowNotes(u"blog"_s).isEmpty());
    QVERIFY(m.shadowNotes(u"shop"_s).isEmpty());
}

// A linked folder served until a folder of its name appears in the sites folder: the scan that
// drops it says so, rather than only taking it off the list.
void TstSiteManagerOperations::aFolderShadowedFromNowOnIsSaidSo()
{
    SitesFixture f;
    const QString linked = SiteManager::resolvedPath(f.makeFolder(f.app.path(u"Projects/blog"_s)));
    AppConfig config = f.config();
    config.linkedSitePaths = {linked};
    f.setConfig(config);
    SiteManager &m = f.start();
    QCOMPARE(f.site(u"blog"_s)->path, linked);
    // The baseline for what follows: a linked folder that is served normally raises no toast at
    // the start, so the one found later comes from the scan.
    QVERIFY(f.presenter.activeToasts().isEmpty());

    const QString local = SiteManager::resolvedPath(f.makeFolder(f.sitePath(u"Blog"_s)));
    f.scan();
    // The lookup by name minds the case although the address does not: Blog is found and blog is
    // not, even though both stand for the one host blog.test.
    QCOMPARE(f.site(u"Blog"_s)->path, local);
    QVERIFY(!f.site(u"blog"_s));
    QVERIFY(lastToast(f.presenter));
    QCOMPARE(lastToast(f.presenter)->title, u"Site Not Served"_s);
    QCOMPARE(lastToast(f.presenter)->type, ToastType::warning);
    QCOMPARE(lastToast(f.presenter)->message,
             linked + u" is no longer served: "_s + local + u" now answers at Blog.test."_s);
    // The toast reports the change only once, while the note stays for as long as the linked
    // folder is shadowed.
    QCOMPARE(m.shadowNotes(u"Blog"_s).size(), 1);
    FileLogger::shared().flush();
    QVERIFY(TestFiles::read(FileLogger::shared().logFilePath())
                .contains((u"Site Blog: The folder "_s + linked).toUtf8()));

    // Said once: the next scan finds the same and stays silent.
    const qsizetype toasts = f.presenter.activeToasts().size();
    f.scan();
    QCOMPARE(f.presenter.activeToasts().size(), toasts);
}

// The listing order of the sites folder decides nothing between two folders whose names differ
// only in case: the one that was the site keeps the address.
void TstSiteManagerOperations::aFolderRenamedIntoACaseTwinLeavesTheHolderItsAddress()
{
    SitesFixture f;
    // Which of the two names the folder lists first (its file system's own order), so that the
    // folder renamed in comes first.
    QVERIFY(QDir().mkpath(f.sitePath(u"blog"_s)));
    QVERIFY(QDir().mkpath(f.sitePath(u"Blog"_s)));
    const QStringList listed
        = QDir(f.sitesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // Both spellings must exist side by side, which takes a file system that tells case apart.
    // Elsewhere the second mkpath finds the first folder, the list has one entry and the test
    // stops here.
    QCOMPARE(listed.size(), 2);
    const QString renamedIn = listed.at(0);
    const QString holder = listed.at(1);
    QVERIFY(QDir(f.sitePath(renamedIn)).removeRecursively());
    QVERIFY(TestFiles::write(f.sitePath(holder) + u"/index.html"_s, "holder"));
    f.start();
    QCOMPARE(f.site(holder)->path, SiteManager::resolvedPath(f.sitePath(holder)));

    // The folder is filled under a neutral name and then renamed in, so the scan meets a finished
    // twin. If the listing gave Blog before blog, then blog is the holder and Blog the newcomer,
    // and blog must keep the address although Blog is listed first.
    QVERIFY(TestFiles::write(f.sitePath(u"other"_s) + u"/index.html"_s, "other"));
    QVERIFY(QDir().rename(f.sitePath(u"other"_s), f.sitePath(renamedIn)));
    // Confirms the precondition: if the newcomer were not listed first, the holder would win by
    // order alone and the test would show nothing.
    QCOMPARE(QDir(f.sitesDir())
                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)
                 .constFirst(),
             renamedIn);
    f.scan();
    QVERIFY(f.site(holder));
    QCOMPARE(f.site(holder)->path, SiteManager::resolvedPath(f.sitePath(holder)));
    QVERIFY(!f.site(renamedIn));
}

// Parking moves a folder away from where it lies, and a linked folder lies outside the sites
// folder. The refusal must therefore leave it in place and add nothing to the parked sites.
void TstSiteManagerOperations::parkRefusesLinkedSite()
{
    SitesFixture f;
    const QString folder = f.makeFolder(f.app.path(u"Projects/api"_s));
    AppConfig config = f.config();
    config.linkedSitePaths = {folder};
    f.setConfig(config);
    SiteManager &m = f.start();

    m.parkSite(*f.site(u"api"_s));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(m.parkedSites().isEmpty());
    QCOMPARE(m.lastError().value_or(QString()),
             u"Linked sites cannot be parked. Unlink the folder instead."_s);
    QCOMPARE(lastToast(f.presenter)->title, u"Park Site"_s);
}

void TstSiteManagerOperations::releaseRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("not parked") << u"ghost"_s << u"The parked site folder no longer exists."_s;
    // A name that climbs out of the parked folder gets the same answer as one that is not there;
    // it must not be followed to the site it points at.
    QTest::newRow("name leaving the folder")
        << u"../Sites/blog"_s << u"The parked site folder no longer exists."_s;
    QTest::newRow("taken in the sites folder")
        << u"blog"_s << u"A site named blog already exists in the webroot."_s;
}

// The parked folder blog and the site blog both exist in each row and must both still exist
// afterwards. In the last row this shows that releasing neither overwrites nor merges into the
// folder that holds the name.
void TstSiteManagerOperations::releaseRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    SiteManager &m = f.start();
    f.makeFolder(m.parkedDir() + u"/blog"_s);
    // The folder was made behind the registry's back after the start, so the parked list has to be
    // read again to include it.
    m.loadParkedSites();

    m.releaseParkedSite(name);
    QCOMPARE(m.lastError().value_or(QString()), message);
    QCOMPARE(lastToast(f.presenter)->title, u"Release Site"_s);
    QVERIFY(QFileInfo(m.parkedDir() + u"/blog"_s).isDir());
    QVERIFY(QFileInfo(f.sitePath(u"blog"_s)).isDir());
}

void TstSiteManagerOperations::secureSwitch()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    SiteManager &m = f.start();
    const Site blog = *f.site(u"blog"_s);

    // An id that belongs to no site ends in a plain false, without a toast.
    QVERIFY(!awaitResult(m.toggleSecure(QUuid::createUuid())));
    QVERIFY(f.presenter.activeToasts().isEmpty());

    QVERIFY(awaitResult(m.toggleSecure(blog.id)));
    QVERIFY(f.site(u"blog"_s)->isSecured);
    QVERIFY(SiteManager::isSecuredOnDisk(u"blog"_s, f.app.store().nginxSitesDir()));
    QVERIFY(QFileInfo::exists(f.certificates.certificatePath(u"blog.test"_s)));

    // Already secured: nothing rewritten.
    QFile::remove(f.blockPath(u"blog"_s));
    // The copy in blog dates from before the switch and still says the site is not secured, and
    // its block has just been deleted. That nothing is written shows the decision rests on the
    // listed site, neither on the argument nor on the file.
    QVERIFY(awaitResult(m.setSecure(true, blog)));
    QVERIFY(!f.hasBlock(u"blog"_s));

    // The next scan reads the flag back from the block: unchanged, nothing rewritten.
    QVERIFY(awaitResult(m.toggleSecure(blog.id)));
    QVERIFY(!f.site(u"blog"_s)->isSecured);
    // Off and on again ends secured with a block written afresh. Without that block the scan below
    // would find no "ssl;" to read and would take the site for a plain one.
    QVERIFY(awaitResult(m.toggleSecure(blog.id)));
    QSignalSpy reconfigured(&m, &SiteManager::reconfigurationFinished);
    f.scan();
    QVERIFY(f.site(u"blog"_s)->isSecured);
    QCOMPARE(reconfigured.count(), 0);
    QCOMPARE(m.lastError(), std::nullopt);
}

// The HTTPS setting lives in the block named after the site: a folder renamed, and renamed back,
// is the same folder and stays secured.
void TstSiteManagerOperations::renamedFolderKeepsHttps()
{
    SitesFixture f;
    f.makeFolder(f.sitePath(u"blog"_s));
    f.makeFolder(f.sitePath(u"plain"_s));
    SiteManager &m = f.start();
    QVERIFY(awaitResult(m.toggleSecure(f.site(u"blog"_s)->id)));
    const QString sitesDir = f.app.store().nginxSitesDir();

    // Each rename is scanned before the next; done together, blog to journal and back would look
    // like no change at all. The third pair is the control: plain was never secured, so simple
    // must get neither the flag nor a certificate.
    for (const auto &[from, to] :
         {std::pair(u"blog"_s, u"journal"_s), std::pair(u"journal"_s, u"blog"_s),
          std::pair(u"plain"_s, u"simple"_s)}) {
        QVERIFY(QDir().rename(f.sitePath(from), f.sitePath(to)));
        f.scan();
        QVERIFY(!f.site(from));
        const bool secured = to != u"simple"_s;
        QCOMPARE(f.site(to)->isSecured, secured);
        QCOMPARE(SiteManager::isSecuredOnDisk(to, sitesDir), secured);
        QCOMPARE(QFileInfo::exists(f.certificates.certificatePath(to + u".test"_s)), secured);
        // The old block must go not only because it would answer for the old host name, but also
        // because a later folder of that name would read its HTTPS setting from it.
        QVERIFY(!f.hasBlock(from));
    }
    // What the block says is read back: a further scan changes nothing.
    f.scan();
    QVERIFY(f.site(u"blog"_s)->isSecured);
}

void TstSiteManagerOperations::phpVersionChange()
{
    SitesFixture f;
    f.installPhp(PhpVersion(8, 4), false);
    f.installPhp(PhpVersion(8, 0), false);
    const QString folder = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(folder + u"/.php-version"_s, "8.1\n"));
    QVERIFY(TestFiles::write(folder + u"/.valetphprc"_s, "8.0"));
    SiteManager &m = f.start();
    Site blog = *f.site(u"blog"_s);
    // With two foreign pins present, .valetphprc with 8.0 wins over .php-version with 8.1.
    QCOMPARE(blog.phpVersion, PhpVersion(8, 0));

    // The choice is written to the application's own pin file, which ranks above both others. They
    // stay untouched byte by byte, down to the newline in .php-version, because other tools may
    // read them.
    QVERIFY(awaitResult(m.setPhpVersion(blog, PhpVersion(8, 4))));
    QCOMPARE(TestFiles::read(folder + u"/.calvora/php-version"_s), QByteArray("8.4"));
    QCOMPARE(TestFiles::read(folder + u"/.php-version"_s), QByteArray("8.1\n"));
    QCOMPARE(TestFiles::read(folder + u"/.valetphprc"_s), QByteArray("8.0"));
    QCOMPARE(f.site(u"blog"_s)->phpVersion, PhpVersion(8, 4));
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s)).contains("/8.4.sock"));
    QCOMPARE(m.lastError(), std::nullopt);

    // The next scan finds the pin: the site counts as unchanged.
    QSignalSpy reconfigured(&m, &SiteManager::reconfigurationFinished);
    f.scan();
    QCOMPARE(f.site(u"blog"_s)->phpVersion, PhpVersion(8, 4));
    QCOMPARE(reconfigured.count(), 0);

    // A site no longer in the list: the pin is written, nginx is not touched.
    Site gone = blog;
    // A fresh id and another path make this copy a site the registry does not list. The pin is
    // written below gone.path all the same.
    gone.id = QUuid::createUuid();
    gone.path = f.makeFolder(f.app.path(u"Elsewhere/old"_s));
    QVERIFY(awaitResult(m.setPhpVersion(gone, PhpVersion(8, 4))));
    QCOMPARE(TestFiles::read(gone.path + u"/.calvora/php-version"_s), QByteArray("8.4"));
    QVERIFY(!f.hasBlock(u"old"_s));
}

// Starts with a pin to a version that is not there, then tries two ways around the resulting
// verdict, and finally mends the pin through setPhpVersion. Both attempts must leave no block and
// no HTTPS flag behind.
void TstSiteManagerOperations::anInstalledVersionServesASitePinnedToAMissingOne()
{
    SitesFixture f;
    f.installPhp(PhpVersion(8, 4), false);
    const QString folder = f.makeFolder(f.sitePath(u"blog"_s));
    QVERIFY(TestFiles::write(folder + u"/.calvora/php-version"_s, "8.9"));
    SiteManager &m = f.start();
    const QString pinReason
        = u"not served: PHP 8.9 is not installed: install it or change the pin"_s;
    QCOMPARE(f.site(u"blog"_s)->unservedReason, pinReason);
    QCOMPARE(m.unservedSiteNames(), QStringList {u"blog"_s});
    QVERIFY(!f.hasBlock(u"blog"_s));

    // Nothing that writes blocks gets past that verdict: not the HTTPS switch (the Site Doctor's
    // "Enable HTTPS (SSL)" goes through it), nor a writer of its own (a debugger, a restore).
    QVERIFY(!awaitResult(m.setSecure(true, *f.site(u"blog"_s))));
    QVERIFY2(m.lastErrorText().contains(u"PHP 8.9 is not installed"_s),
             qPrintable(m.lastErrorText()));
    QString refusal;
    // writeSiteConfig reports its refusal by an exception that surfaces at co_await, so the catch
    // has to sit inside a coroutine. The coroutine reaches its captures through the lambda object,
    // which lives only until the end of this statement, so it has to finish within it.
    Waiting::awaited([&]() -> QCoro::Task<void> {
        try {
            co_await f.nginx.writeSiteConfig(*f.site(u"blog"_s));
        } catch (const NginxError &e) {
            refusal = e.message();
        }
    }());
    // The writer refuses in the very words the site is listed with, so the user reads one reason
    // wherever the refusal shows up.
    QCOMPARE(refusal, pinReason);
    QVERIFY(!f.hasBlock(u"blog"_s));
    QVERIFY(!f.site(u"blog"_s)->isSecured);

    // The pane's picker changes the pin: the site is judged again, no Scan Webroot needed. (This
    // 8.4 is a stand-in that runs no pool, which the site's reason then says.)
    QVERIFY(awaitResult(m.setPhpVersion(*f.site(u"blog"_s), PhpVersion(8, 4))));
    // The pin is written when the call returns, but the new verdict comes from judging the site
    // again, so it is polled.
    QTRY_VERIFY(m.unservedSiteNames().isEmpty());
    QVERIFY(f.site(u"blog"_s)->unservedReason != pinReason);
    QVERIFY(f.waitForReconfiguration());
    QVERIFY(TestFiles::read(f.blockPath(u"blog"_s)).contains("/8.4.sock"));
}

void TstSiteManagerOperations::phpVersionRefused()
{
    const PhpVersion version = PhpVersion(7, 0);
    SitesFixture f;
    f.installPhp(PhpVersion(8, 4), false);
    const QString folder = f.makeFolder(f.sitePath(u"blog"_s));
    SiteManager &m = f.start();

    // The version is checked before anything is written: no .calvora folder appears and the site
    // keeps 8.3.
    QVERIFY(!awaitResult(m.setPhpVersion(*f.site(u"blog"_s), version)));
    const QString message = u"PHP "_s + version.toString()
        + u" is not installed. Install it from Settings before assigning it to a site."_s;
    QCOMPARE(m.lastError().value_or(QString()), message);
    QCOMPARE(lastToast(f.presenter)->title, u"Change PHP Version"_s);
    QVERIFY(!QFileInfo::exists(folder + u"/.calvora"_s));
    QCOMPARE(f.site(u"blog"_s)->phpVersion, PhpVersion(8, 3));
}

// Works without the registry: the sites are built by hand and given to both managers through a
// provider. It shows that an enabled switch goes with its site, while the debugger set-up of a PHP
// version goes only with the last switched-on site using it.
void TstSiteManagerOperations::toolSwitchesFollowSites()
{
    SitesFixture f;
    UserDefaults defaults(f.app.path(u"tools.ini"_s));
    // Stored before the managers are constructed, so the switches are there whenever they are
    // first read.
    defaults.setValue(XdebugManager::enabledSitesStorageKey,
                      QStringList {u"blog"_s, u"shop"_s, u"api"_s});
    defaults.setValue(SpxManager::enabledSitesStorageKey, QStringList {u"blog"_s, u"api"_s});
    XdebugManager xdebug(defaults, f.fpm);
    SpxManager spx(defaults, f.fpm);
    // The two managers refer to each other, so neither can be handed to the other's constructor;
    // both must exist before they are joined.
    xdebug.setNginxManager(&f.nginx);
    xdebug.setSpxManager(&spx);
    xdebug.setPresenter(&f.presenter);
    spx.setXdebugManager(&xdebug);
    spx.setNginxManager(&f.nginx);
    spx.setPresenter(&f.presenter);
    const auto site = [&](const QString &name, PhpVersion version) {
        Site s;
        s.id = QUuid::createUuid();
        s.name = name;
        s.path = f.makeFolder(f.sitePath(name));
        s.phpVersion = version;
        return s;
    };
    const Site blog = site(u"blog"_s, PhpVersion(8, 1));
    const Site shop = site(u"shop"_s, PhpVersion(8, 1));
    const Site api = site(u"api"_s, PhpVersion(8, 0));
    QList<Site> current {shop, api};
    // The providers capture the list by reference, so assigning to current later changes what both
    // managers see without setting them up again.
    xdebug.setSiteListProvider([&] { return current; });
    spx.setSiteListProvider([&] { return current; });
    const QString ini81
        = f.fpm.xdebugIniDirectory(PhpVersion(8, 1)) + u'/' + XdebugManager::xdebugIniFileName;
    QVERIFY(TestFiles::write(ini81, "zend_extension=xdebug.so\n"));

    // blog is gone; shop still uses 8.1 with the debugger on, so its ini file stays.
    QVERIFY(Waiting::succeeds(xdebug.removeSites({blog})));
    QVERIFY(Waiting::succeeds(spx.removeSites({blog})));
    QCOMPARE(xdebug.enabledSiteNames(), (QSet<QString> {u"shop"_s, u"api"_s}));
    // The set in memory has no order, while the stored list is sorted: shop and api are written as
    // api, shop.
    QCOMPARE(defaults.value(XdebugManager::enabledSitesStorageKey).toStringList(),
             (QStringList {u"api"_s, u"shop"_s}));
    QCOMPARE(spx.enabledSiteNames(), QSet<QString> {u"api"_s});
    QVERIFY(QFileInfo::exists(ini81));
    QVERIFY(xdebug.hasEnabledSite(PhpVersion(8, 1)));

    // shop moves to 8.0: no switched-on site uses 8.1 any more, its debugger set-up goes. The
    // switch is tried again on 8.0, which is not installed here, so it ends off.
    Site moved = shop;
    moved.phpVersion = PhpVersion(8, 0);
    // The list is replaced before the call, so shop is already reported on 8.0 when the remaining
    // users of 8.1 are looked for. With the former entry still listed, 8.1 would seem in use and
    // keep its ini file.
    current = {moved, api};
    QVERIFY(Waiting::succeeds(xdebug.handlePhpVersionChange(shop, moved)));
    QVERIFY(!QFileInfo::exists(ini81));
    QVERIFY(!xdebug.enabledSiteNames().contains(u"shop"_s));
    QCOMPARE(xdebug.lastErrorText(moved),
             u"PHP 8.0 is not installed, so Xdebug cannot be configured."_s);
    QVERIFY(!xdebug.hasEnabledSite(PhpVersion(8, 1)));

    // A site whose switches are off changes nothing.
    QSignalSpy persisted(&spx, &SpxManager::enabledSiteNamesChanged);
    // Only api is switched on in this manager, so neither removing nor moving shop touches the
    // set, and the signal must stay silent.
    QVERIFY(Waiting::succeeds(spx.removeSites({shop})));
    QVERIFY(Waiting::succeeds(spx.handlePhpVersionChange(shop, moved)));
    QCOMPARE(persisted.count(), 0);
}

// Creates a QCoreApplication, whose event loop the waits and coroutines depend on, and needs no
// display. The include that follows supplies the meta-object code, since the Q_OBJECT class is
// declared in a source file.
QTEST_GUILESS_MAIN(TstSiteManagerOperations)
#include "tst_sitemanager_operations.moc"
