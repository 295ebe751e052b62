// SPDX-License-Identifier: GPL-3.0-or-later
// A site row: its texts, the address its open button hands to the browser, and its context
// menu (PHP versions with their install state, the HTTPS switch) acting on the registry.
#include "drawntext.h"
#include "layoutaudit.h"
#include "recordingdesktop.h"
#include "sitesfixture.h"

#include "sites/views/selectablesitelist.h"
#include "sites/views/sitelistmodel.h"
#include "sites/views/sitelistview.h"
#include "sites/views/siterowview.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the tests compare of a menu item. The defaulted equality lets QCOMPARE check whole lists,
// so the order and number of items count as well as their titles and states.
struct MenuEntry
{
    QString title;
    bool enabled;
    friend bool operator==(const MenuEntry &, const MenuEntry &) = default;
};

// Flattens a menu's actions in their order. A separator becomes the title "-", so its place is
// checked too; it reports itself as enabled, which is why expected lists hold {"-", true}. The
// menu must not be null.
QList<MenuEntry> entries(const QMenu *menu)
{
    QList<MenuEntry> result;
    for (const QAction *action : menu->actions())
        result.append({action->isSeparator() ? u"-"_s : action->text(), action->isEnabled()});
    return result;
}

// QTest finds this overload by argument-dependent lookup and prints the entry with it when a
// comparison fails: {"8.2", false} reads "8.2 [off]". QTest frees the result with delete[], hence
// qstrdup.
char *toString(const MenuEntry &entry)
{
    const QString text = entry.title + (entry.enabled ? QString() : u" [off]"_s);
    return qstrdup(text.toUtf8().constData());
}

// Builds a site by hand, without a folder scan. Its id is fresh, so it matches no site of the
// registry, and fields not set here, such as the reason for not being served, keep their defaults.
Site siteValue(const QString &name, const QString &path, PhpVersion version, bool secured)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = name;
    site.path = path;
    site.phpVersion = version;
    site.isSecured = secured;
    return site;
}

} // namespace

// Drives the row in two ways: directly through rowView(), with menus built for a given site, and
// through a list view that gets real mouse clicks. Both report to the same recording desktop, so a
// test reads there which addresses were opened and which folders revealed. Each test function
// starts with a new fixture and prepares folders and settings before the manager starts, because
// the first scan is what fills the list.
class TstSiteRowView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Neither the manager nor the row is made here: a test first lays out its folders, PHP
    // versions and settings, and then starts the manager itself or through rowView().
    void init();
    void cleanup();

    void rowTexts();
    void openAddress_data();
    void openAddress();
    void openButtonOpensTheSite();
    void unservedSiteOffersNoAddress();
    void menuLayout();
    void phpVersionItems_data();
    void phpVersionItems();
    void choosingAVersionChangesTheSite();
    void secureOnARemovedSiteDoesNothing();
    void revealOpensOnlyAnExistingFolder();
    void secondaryClickShowsTheMenu();
    void grabRows();
    void rowTextsAtTheListsWidth_data();
    void rowTextsAtTheListsWidth();
    void reasonIsShownWhole_data();
    void reasonIsShownWhole();
    void selectedRowKeepsItsSymbols();

private:
    SiteRowView &rowView();

    // Owns the settings store, the PHP binaries and the manager that rows and views are built on,
    // so it has to outlive them.
    std::unique_ptr<SitesFixture> m_fixture;
    std::unique_ptr<SiteRowView> m_row;
    // Takes the place of the real desktop: it lists opened addresses and revealed folders in the
    // order of the calls, and no browser or file manager starts.
    std::unique_ptr<RecordingDesktop> m_desktop;
};

void TstSiteRowView::init()
{
    m_fixture = std::make_unique<SitesFixture>();
    m_desktop = std::make_unique<RecordingDesktop>();
}

// The row is built on references into the fixture and to the desktop, so it goes first. Left to
// the members' own destruction, which runs in reverse order of declaration, the desktop would go
// before the row.
void TstSiteRowView::cleanup()
{
    m_row.reset();
    m_fixture.reset();
    m_desktop.reset();
}

// Makes the row on first use and hands out the same one for the rest of the test. It starts the
// manager only if the test has not done so, so folders the first scan should find must exist
// before the first call.
SiteRowView &TstSiteRowView::rowView()
{
    if (!m_fixture->manager)
        m_fixture->start();
    if (!m_row) {
        m_row = std::make_unique<SiteRowView>(*m_fixture->manager, m_fixture->app.store(),
                                              m_fixture->binary, *m_desktop);
    }
    return *m_row;
}

void TstSiteRowView::rowTexts()
{
    const QString folder = m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    SiteManager &manager = m_fixture->start();
    SiteListModel model(manager, m_fixture->app.store());
    // Stays attached for the whole test and checks the model's consistency whenever it signals a
    // change, so a wrong signal during the settings change below fails the test as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex row = model.index(0, 0);
    QCOMPARE(row.data(SiteListModel::DomainRole).toString(), u"blog.test"_s);
    // The model shows the path as the registry resolves it, which can differ from the path the
    // folder was made under when a symbolic link lies on the way.
    QCOMPARE(row.data(SiteListModel::PathRole).toString(), SiteManager::resolvedPath(folder));
    QCOMPARE(row.data(SiteListModel::BadgeRole).toString(),
             u"PHP "_s + manager.sites().first().phpVersion.toString());
    QCOMPARE(row.data(SiteListModel::SecuredRole).toBool(), false);
    QCOMPARE(row.data(SiteListModel::UrlRole).toString(), u"http://blog.test"_s);

    // The texts follow the settings.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Domain and port change in one step, so exactly one dataChanged is expected. The plain index
    // is used again afterwards, which holds only because the settings change updates the row in
    // place instead of resetting the model.
    AppConfig config = m_fixture->config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    config.nginxPort = 8080;
    m_fixture->setConfig(config);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(row.data(SiteListModel::DomainRole).toString(), u"blog.lan"_s);
    QCOMPARE(row.data(SiteListModel::UrlRole).toString(), u"http://blog.lan:8080"_s);
}

void TstSiteRowView::openAddress_data()
{
    QTest::addColumn<bool>("secured");
    QTest::addColumn<qint64>("httpPort");
    QTest::addColumn<qint64>("httpsPort");
    QTest::addColumn<QString>("address");

    QTest::newRow("secured, standard ports")
        << true << qint64(80) << qint64(443) << u"https://blog.test"_s;
    QTest::newRow("secured, own HTTPS port")
        << true << qint64(8080) << qint64(8443) << u"https://blog.test:8443"_s;
    QTest::newRow("plain, port 8080")
        << false << qint64(8080) << qint64(443) << u"http://blog.test:8080"_s;
    QTest::newRow("plain, standard port")
        << false << qint64(80) << qint64(8443) << u"http://blog.test"_s;
}

void TstSiteRowView::openAddress()
{
    QFETCH(bool, secured);
    QFETCH(qint64, httpPort);
    QFETCH(qint64, httpsPort);
    QFETCH(QString, address);
    AppConfig config = m_fixture->config();
    config.nginxPort = httpPort;
    config.nginxSslPort = httpsPort;
    m_fixture->setConfig(config);

    SiteRowView &row = rowView();
    const Site site = siteValue(u"blog"_s, m_fixture->sitesDir(), PhpVersion(8, 3), secured);
    row.openInBrowser(site);
    QCOMPARE(m_desktop->opened, QList<QUrl> {QUrl(address)});

    // "Open in Browser" does the same.
    std::unique_ptr<QMenu> menu(row.contextMenu(site));
    menu->findChild<QAction *>(u"openInBrowserAction"_s)->trigger();
    QCOMPARE(m_desktop->opened.size(), 2);
    QCOMPARE(m_desktop->opened.last(), QUrl(address));

    // A name that makes no address opens nothing.
    row.openInBrowser(siteValue(u"bad name/"_s, m_fixture->sitesDir(), PhpVersion(8, 3), secured));
    QCOMPARE(m_desktop->opened.size(), 2);
}

void TstSiteRowView::openButtonOpensTheSite()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"alpha"_s));
    m_fixture->makeFolder(m_fixture->sitePath(u"beta"_s));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(460, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QListView *list = view.listView();
    // The second row, beta, is used on purpose: a click wrongly taken for the first row would open
    // alpha.test and fail the comparison.
    const QRect second = list->visualRect(list->model()->index(1, 0));

    // Elsewhere on the row nothing opens.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QVERIFY(m_desktop->opened.isEmpty());
    // The click position comes from the row's own openButtonRect(), so the test follows the button
    // if the layout moves it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      SiteRowView::openButtonRect(second).center());
    QCOMPARE(m_desktop->opened, QList<QUrl> {QUrl(u"http://beta.test"_s)});
}

void TstSiteRowView::unservedSiteOffersNoAddress()
{
    // Both folders become sites, but an underscore is not allowed in a host name, so my_app is
    // listed without being served. The rows come in name order: blog is row 0, my_app row 1.
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    m_fixture->makeFolder(m_fixture->sitePath(u"my_app"_s));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(460, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QListView *list = view.listView();
    const QModelIndex served = list->model()->index(0, 0);
    const QModelIndex unserved = list->model()->index(1, 0);
    QCOMPARE(unserved.data(SiteListModel::NameRole).toString(), u"my_app"_s);

    // The row says why and what to do; the served one says nothing of the kind.
    QCOMPARE(unserved.data(SiteListModel::UnservedReasonRole).toString(),
             u"not served: invalid host name"_s);
    // The role above carries only the short reason; the tooltip ends with a line of its own that
    // adds the advice after a further colon.
    QVERIFY(unserved.data(Qt::ToolTipRole)
                .toString()
                .endsWith(u"\nnot served: invalid host name: rename the folder or link it under a "
                          u"host name"_s));
    QVERIFY(served.data(SiteListModel::UnservedReasonRole).toString().isEmpty());
    QVERIFY(!served.data(Qt::ToolTipRole).toString().contains(u"not served"_s));
    // A screen reader says so too, as the row's name; the served row is its domain alone.
    const QString spoken = u"my_app.test. Not served: invalid host name. Rename the folder or "
                           "link it under a host name."_s;
    QCOMPARE(unserved.data(Qt::AccessibleTextRole).toString(), spoken);
    QCOMPARE(served.data(Qt::AccessibleTextRole).toString(), u"blog.test"_s);
    // Asks the list the way a screen reader does: each child of its accessible interface is asked
    // for its name, which shows that the model's text really gets through the view.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
    QVERIFY(face);
    QStringList names;
    for (int i = 0; i < face->childCount(); ++i)
        names << face->child(i)->text(QAccessible::Name);
    QVERIFY2(names.contains(spoken), qPrintable(names.join(u" | "_s)));

    // Neither its open button nor its menu opens the dead address.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      SiteRowView::openButtonRect(list->visualRect(unserved)).center());
    QVERIFY(m_desktop->opened.isEmpty());
    // The site is copied from the registry because only that copy carries the verdict; one made by
    // siteValue() would have no reason and would count as openable.
    const Site site = *m_fixture->site(u"my_app"_s);
    std::unique_ptr<QMenu> menu(rowView().contextMenu(site));
    QAction *open = menu->findChild<QAction *>(u"openInBrowserAction"_s);
    QVERIFY(!open->isEnabled());
    rowView().openInBrowser(site);
    QVERIFY(m_desktop->opened.isEmpty());
    // The same kind of click on the served row does open its address, so the empty lists above are
    // not just clicks that missed. The comparison covers everything recorded since the test began.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      SiteRowView::openButtonRect(list->visualRect(served)).center());
    QCOMPARE(m_desktop->opened, QList<QUrl> {QUrl(u"http://blog.test"_s)});
}

void TstSiteRowView::menuLayout()
{
    SiteRowView &row = rowView();
    std::unique_ptr<QMenu> plain(
        row.contextMenu(siteValue(u"blog"_s, m_fixture->sitesDir(), PhpVersion(8, 3), false)));
    const QList<MenuEntry> expected {{u"Open in Browser"_s, true},
                                     {u"Reveal in File Manager"_s, true},
                                     {u"-"_s, true},
                                     {u"Set PHP Version"_s, true},
                                     {u"Secure with SSL"_s, true}};
    QCOMPARE(entries(plain.get()), expected);
    // Securing a site swaps the title of the last entry from "Secure with SSL" to "Unsecure"; the
    // entry keeps its place at the end.
    std::unique_ptr<QMenu> secured(
        row.contextMenu(siteValue(u"blog"_s, m_fixture->sitesDir(), PhpVersion(8, 3), true)));
    QCOMPARE(entries(secured.get()).last(), (MenuEntry {u"Unsecure"_s, true}));
}

void TstSiteRowView::phpVersionItems_data()
{
    // An item is enabled only if its version is installed and is not the site's current one. For a
    // site on 8.2, 8.1 is off as not installed, 8.2 is off as current, and 8.4 can be chosen.
    QTest::addColumn<QList<PhpVersion>>("configured");
    QTest::addColumn<PhpVersion>("siteVersion");
    QTest::addColumn<QList<MenuEntry>>("expected");

    // 8.2 and 8.4 are installed, 8.1 is not.
    const QList<PhpVersion> versions {PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 4)};
    QTest::newRow("current one disabled")
        << versions << PhpVersion(8, 2)
        << QList<MenuEntry> {
               {u"8.1 (Not Installed)"_s, false}, {u"8.2"_s, false}, {u"8.4"_s, true}};
    // The menu lists the configured versions only: 7.4 is not added for the site's sake, and with
    // no current item among them every installed version is enabled.
    QTest::newRow("site on an unlisted version")
        << versions << PhpVersion(7, 4)
        << QList<MenuEntry> {{u"8.1 (Not Installed)"_s, false}, {u"8.2"_s, true}, {u"8.4"_s, true}};
    QTest::newRow("current one not installed")
        << versions << PhpVersion(8, 1)
        << QList<MenuEntry> {{u"8.1 (Not Installed)"_s, false}, {u"8.2"_s, true}, {u"8.4"_s, true}};
    QTest::newRow("stored order kept")
        << QList<PhpVersion> {PhpVersion(8, 4), PhpVersion(8, 1)} << PhpVersion(8, 2)
        << QList<MenuEntry> {{u"8.4"_s, true}, {u"8.1 (Not Installed)"_s, false}};
    // With nothing configured the submenu still exists, just without items; the test insists on
    // finding it.
    QTest::newRow("no versions") << QList<PhpVersion> {} << PhpVersion(8, 2) << QList<MenuEntry> {};
}

void TstSiteRowView::phpVersionItems()
{
    QFETCH(QList<PhpVersion>, configured);
    QFETCH(PhpVersion, siteVersion);
    QFETCH(QList<MenuEntry>, expected);
    m_fixture->installPhp(PhpVersion(8, 2), false);
    m_fixture->installPhp(PhpVersion(8, 4), false);
    AppConfig config = m_fixture->config();
    config.phpVersions = configured;
    m_fixture->setConfig(config);

    std::unique_ptr<QMenu> menu(
        rowView().contextMenu(siteValue(u"blog"_s, m_fixture->sitesDir(), siteVersion, false)));
    const auto *versions = menu->findChild<QMenu *>(u"phpVersionMenu"_s);
    QVERIFY(versions);
    QCOMPARE(entries(versions), expected);

    // An install made after the menu was built shows in the next one.
    if (configured.contains(PhpVersion(8, 1))) {
        // The install state is read while a menu is being built, so the first menu keeps its old
        // label and a second one is needed to see the change.
        m_fixture->installPhp(PhpVersion(8, 1), false);
        std::unique_ptr<QMenu> again(
            rowView().contextMenu(siteValue(u"blog"_s, m_fixture->sitesDir(), siteVersion, false)));
        const QList<QAction *> items = again->findChild<QMenu *>(u"phpVersionMenu"_s)->actions();
        // The item is found by its data, which holds the bare version, because its text is the
        // very thing that changes from "8.1 (Not Installed)" to "8.1".
        const auto it = std::find_if(items.begin(), items.end(), [](const QAction *action) {
            return action->data().toString() == u"8.1"_s;
        });
        QVERIFY(it != items.end());
        QCOMPARE((*it)->text(), u"8.1"_s);
        // Installing a version makes it available except to a site already on it: in the row whose
        // site uses 8.1 the suffix goes, but the item stays disabled as the current one.
        QCOMPARE((*it)->isEnabled(), siteVersion != PhpVersion(8, 1));
    }
}

void TstSiteRowView::choosingAVersionChangesTheSite()
{
    const QString folder = m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    m_fixture->installPhp(PhpVersion(8, 4), false);
    AppConfig config = m_fixture->config();
    config.phpVersions = {PhpVersion(8, 3), PhpVersion(8, 4)};
    m_fixture->setConfig(config);
    SiteManager &manager = m_fixture->start();
    const Site site = *m_fixture->site(u"blog"_s);
    // Guards the test itself: if the site started on 8.4, its item would be disabled and the wait
    // below would prove nothing.
    QVERIFY(site.phpVersion != PhpVersion(8, 4));

    std::unique_ptr<QMenu> menu(rowView().contextMenu(site));
    QAction *item = nullptr;
    for (QAction *action : menu->findChild<QMenu *>(u"phpVersionMenu"_s)->actions()) {
        if (action->text() == u"8.4"_s)
            item = action;
    }
    QVERIFY(item && item->isEnabled());
    // The trigger returns before the change is done. Background work has to be reported at once,
    // while the new version turns up in the registry later and is therefore waited for.
    item->trigger();
    // The change counts as the registry's work until nginx serves the new pool.
    QVERIFY(manager.hasBackgroundWork());
    QTRY_COMPARE(m_fixture->site(u"blog"_s)->phpVersion, PhpVersion(8, 4));
    // The choice is stored in the project as a pin file, not just in memory. The content is
    // trimmed so that a line end after the version does not matter.
    QCOMPARE(TestFiles::read(folder + u"/.calvora/php-version"_s).trimmed(), QByteArray("8.4"));
    QTRY_VERIFY(!manager.hasBackgroundWork());
}

void TstSiteRowView::secureOnARemovedSiteDoesNothing()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    SiteManager &manager = m_fixture->start();
    const QList<Site> before = manager.sites();
    const qsizetype toasts = m_fixture->presenter.activeToasts().size();
    // The row still holds a site the registry dropped meanwhile.
    Site gone = siteValue(u"gone"_s, m_fixture->sitePath(u"gone"_s), PhpVersion(8, 3), false);
    std::unique_ptr<QMenu> menu(rowView().contextMenu(gone));
    menu->findChild<QAction *>(u"secureAction"_s)->trigger();
    // Work the action may have queued has to finish first; compared earlier, the unchanged list,
    // the missing error and the equal toast count could merely mean that nothing had run yet.
    QTRY_VERIFY(!manager.hasBackgroundWork());
    QCOMPARE(manager.sites(), before);
    QCOMPARE(manager.lastError(), std::nullopt);
    QCOMPARE(m_fixture->presenter.activeToasts().size(), toasts);
    QVERIFY(!QFileInfo::exists(m_fixture->blockPath(u"gone"_s)));
}

void TstSiteRowView::revealOpensOnlyAnExistingFolder()
{
    SiteRowView &row = rowView();
    const QString folder = m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    std::unique_ptr<QMenu> menu(
        row.contextMenu(siteValue(u"blog"_s, folder, PhpVersion(8, 3), false)));
    menu->findChild<QAction *>(u"revealAction"_s)->trigger();
    QCOMPARE(m_desktop->revealed, QStringList {folder});

    // Calls the row directly with a folder that was never made. The count staying at 1 shows that
    // the folder is checked at the moment of the call, whatever a menu offered before.
    row.revealInFileManager(
        siteValue(u"gone"_s, m_fixture->sitePath(u"gone"_s), PhpVersion(8, 3), false));
    QCOMPARE(m_desktop->revealed.size(), 1);
    QVERIFY(m_desktop->opened.isEmpty());
}

void TstSiteRowView::secondaryClickShowsTheMenu()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(460, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The spy stores signal arguments as QVariant, so the pointer type is registered before the
    // spy is created; the menu is read back from it below.
    qRegisterMetaType<QMenu *>();
    QSignalSpy shown(view.rowView(), &SiteRowView::contextMenuShown);
    QListView *list = view.listView();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    // The signal is emitted directly, which skips the platform's way of turning a right click into
    // a request. Its position is in viewport coordinates, the same as those of visualRect().
    Q_EMIT list->customContextMenuRequested(row.center());
    QCOMPARE(shown.count(), 1);
    auto *menu = shown.first().at(0).value<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    menu->findChild<QAction *>(u"openInBrowserAction"_s)->trigger();
    QCOMPARE(m_desktop->opened, QList<QUrl> {QUrl(u"http://blog.test"_s)});
    menu->close();

    // Below the last row there is no site and no menu.
    Q_EMIT list->customContextMenuRequested(QPoint(5, list->viewport()->height() - 2));
    QCOMPARE(shown.count(), 1);
}

// Checks only that the picture can be drawn and saved. The image in the working directory is for a
// person to look at, mainly for how the overlong name is drawn.
void TstSiteRowView::grabRows()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    m_fixture->makeFolder(m_fixture->sitePath(
        u"a-site-with-an-exceedingly-long-folder-name-that-cannot-fit-in-one-row"_s));
    SiteManager &manager = m_fixture->start();
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(420, 400);
    QVERIFY(view.grab().save(QDir::current().filePath(u"siterowview.png"_s)));
}

// The width is the list's, and the text that has to fit is the name with ".test" added. The last
// row is far too long for 280 pixels and covers the elided case.
void TstSiteRowView::rowTextsAtTheListsWidth_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width"); // of the list
    QTest::addColumn<bool>("nameWhole");

    // 280 is the width the Sites section gives its list as it opens.
    QTest::newRow("long name, section's list") << u"customer-portal"_s << 280 << true;
    QTest::newRow("longer name, widest list") << u"customer-portal-stage"_s << 360 << true;
    QTest::newRow("name wider than the row")
        << u"customer-portal-staging-environment-for-acme"_s << 280 << false;
}

// The name takes the row's width; only a row too narrow for it elides it. The badge, and the
// folder's last name, stay whole beside it.
void TstSiteRowView::rowTextsAtTheListsWidth()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(bool, nameWhole);
    const QString folder = m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    SelectableSiteList view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(width, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *list = view.findChild<QListView *>(u"siteList"_s);
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const QModelIndex row = list->model()->index(0, 0);

    const QStringList drawn = DrawnText::ofRow(list, row);
    const QString domain = name + u".test"_s;
    const QString badge = row.data(SiteListModel::BadgeRole).toString();
    QVERIFY2(drawn.contains(badge), qPrintable(drawn.join(u" | "_s)));
    QCOMPARE(drawn.contains(domain), nameWhole);
    if (!nameWhole) {
        QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(),
                             [&](const QString &text) {
                                 // An elided domain has to be its own beginning plus the ellipsis:
                                 // without the last character, "customer-portal-st…" must be a
                                 // prefix of the full domain. Text elided in the middle or at the
                                 // start would fail.
                                 return text.endsWith(u'…') && domain.startsWith(text.chopped(1));
                             }),
                 qPrintable(drawn.join(u" | "_s)));
    }
    // The open button where it is drawn, at the list's edge, opens the site.
    const QRect shown(list->visualRect(row).topLeft(),
                      QSize(list->viewport()->width(), list->visualRect(row).height()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      SiteRowView::openButtonRect(shown).center());
    QCOMPARE(m_desktop->opened, QList<QUrl> {QUrl(u"http://"_s + domain)});

    // Only the two ends of the path are checked, so it may be elided in between:
    // "/…/customer-portal" passes. For the name that does not fit, this check is waived.
    const QString lastFolder = u'/' + QFileInfo(folder).fileName();
    QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(),
                         [&](const QString &text) {
                             return text.startsWith(u'/') && text.endsWith(lastFolder);
                         })
                 || !nameWhole,
             qPrintable(drawn.join(u" | "_s)));
}

void TstSiteRowView::reasonIsShownWhole_data()
{
    LayoutAudit::addFontRows();
}

// Why a site is not served is read in the list: on lines of its own, wrapped, never cut.
void TstSiteRowView::reasonIsShownWhole()
{
    QFETCH(int, larger);
    // Declared before the view so that the view is laid out under this font; locals are destroyed
    // in reverse order, so it also outlives the view.
    const LayoutAudit::LargerFont font(larger);
    const QString blog = m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    // The pin asks for a PHP version that is not installed, which makes blog the unserved row;
    // shop has no pin and serves as the row of ordinary height.
    QVERIFY(TestFiles::write(blog + u"/.calvora/php-version"_s, "8.4"));
    m_fixture->makeFolder(m_fixture->sitePath(u"shop"_s));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    const QString reason = m_fixture->site(u"blog"_s)->unservedReason;
    QCOMPARE(reason, u"not served: PHP 8.4 is not installed: install it or change the pin"_s);
    SelectableSiteList view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(280, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *list = view.findChild<QListView *>(u"siteList"_s);
    QTRY_COMPARE(list->model()->rowCount(), 2);
    const QModelIndex unserved = list->model()->index(0, 0);
    const QModelIndex served = list->model()->index(1, 0);
    QCOMPARE(unserved.data(SiteListModel::NameRole).toString(), u"blog"_s);

    const QStringList drawn = DrawnText::ofRow(list, unserved);
    // The reason is drawn as several pieces wherever it wraps. Joining them with spaces and
    // simplifying makes the break positions irrelevant, while a cut or missing word still breaks
    // the match.
    QVERIFY2(drawn.join(u' ').simplified().contains(reason), qPrintable(drawn.join(u" | "_s)));
    // Its own lines: the folder stays in view above it, and the row grows to hold them.
    QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(),
                         [](const QString &text) { return text.endsWith(u"/blog"_s); }),
             qPrintable(drawn.join(u" | "_s)));
    QVERIFY(list->visualRect(unserved).height() > list->visualRect(served).height());
    QVERIFY(list->visualRect(served).top() >= list->visualRect(unserved).bottom());

    // Rows enough for a scroll bar, which narrows the rows after they were laid out: each still
    // holds its reason's lines at the width it has then.
    for (int i = 0; i < 14; ++i)
        m_fixture->makeFolder(m_fixture->sitePath(u"site%1"_s.arg(i)));
    m_fixture->scan();
    QTRY_COMPARE(list->model()->rowCount(), 16);
    QTRY_VERIFY(list->verticalScrollBar()->isVisible());
    // The row is looked up again by name, since the rescan may have moved it. None of the added
    // names, site0 to site13, begins with "blog", so one hit is expected.
    const QModelIndexList found = list->model()->match(list->model()->index(0, 0),
                                                       SiteListModel::NameRole, u"blog"_s);
    QCOMPARE(found.size(), 1);
    const QModelIndex blogRow = found.constFirst();
    QStyleOptionViewItem option;
    option.widget = list;
    // The delegate is asked afresh how much height the row needs now, and the height given to it
    // must not be less. The new layout may come only with later events, so the check is repeated
    // until it holds or times out.
    QTRY_VERIFY2(list->visualRect(blogRow).height()
                     >= list->itemDelegate()->sizeHint(option, blogRow).height(),
                 qPrintable(QString::number(list->visualRect(blogRow).height())));
}

// On the selection's colour, the row's symbols take the selected text's colour: a blue globe and
// open button on a blue selection would vanish.
void TstSiteRowView::selectedRowKeepsItsSymbols()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    SiteManager &manager = m_fixture->start();
    QVERIFY(m_fixture->standInStack());
    SelectableSiteList view(manager, m_fixture->app.store(), m_fixture->binary, *m_desktop);
    view.resize(320, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *list = view.findChild<QListView *>(u"siteList"_s);
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const QModelIndex row = list->model()->index(0, 0);
    // The selection gets the very blue of the system colours and white as its text colour, the
    // worst case for blue symbols: they show up only if they switch to white.
    QPalette palette = list->palette();
    const QColor selection = SystemColors::color(SystemColor::blue, palette);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    list->setPalette(palette);
    list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);

    const QImage shown = list->viewport()->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QRect rowRect = list->visualRect(row);
    // Counts nearly white pixels in an area given in the list's coordinates. The grab is in device
    // pixels, so the area is scaled first: at a ratio of 2, 20 by 20 becomes 40 by 40. The limit
    // of 200 per channel lets in slightly blended edge pixels.
    const auto whiteIn = [&](const QRect &area) {
        int count = 0;
        const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                    ++count;
            }
        }
        return count;
    };
    const QRect open = SiteRowView::openButtonRect(rowRect);
    const int extent = QFontMetrics(AppFont::regular10()).height();
    // Works out where the row draws its state symbol: a square as high as the small font, 12
    // pixels from the left and centred one pixel low. With a height of 14 and a centre at 30, it
    // starts at 24. If the drawing moves, this has to follow.
    const QRect state(rowRect.left() + 12, rowRect.center().y() - extent / 2 + 1, extent, extent);
    // The limits are low because thin symbols cover few pixels; they tell a visible symbol from
    // none, not a good drawing from a poor one. On failure the count is printed.
    QVERIFY2(whiteIn(open) > 10, qPrintable(QString::number(whiteIn(open))));
    QVERIFY2(whiteIn(state) > 5, qPrintable(QString::number(whiteIn(state))));
}

// Views, menus and grabs need a full widget application, so the variant without a user interface
// would not do here.
QTEST_MAIN(TstSiteRowView)
#include "tst_siterowview.moc"
