// SPDX-License-Identifier: GPL-3.0-or-later
// The Sites section and the site detail pane on a real registry: the selection and what the
// detail shows for it, requests to select a folder, parking and unlinking, the PHP picker and
// the HTTPS switch, the Laravel commands, and the messages of opening a folder in VS Code.
#include "accessibletree.h"
#include "pickerprobe.h"
#include "services/servicestack.h"
#include "stackstandin.h"
#include "waiting.h"
#include "missingtools.h"

#include "core/navigation.h"
#include "layoutaudit.h"
#include "platform/desktop.h"
#include "projects/laraveltoolsmanager.h"
#include "projects/views/laravelactionscard.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/panes/vscodelauncher.h"
#include "sites/servingrecord.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/views/parkedsiteslist.h"
#include "sites/views/selectablesitelist.h"
#include "sites/views/sitelistmodel.h"
#include "ui/emptystateview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyleOptionComboBox>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A desktop that records what it is asked, with an optional VS Code desktop entry.
class FakeDesktop final : public Desktop
{
public:
    // Reports success like the other recording calls, so a test sees what the pane asked for and
    // no failure path starts here. Nothing reaches the real desktop.
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    bool revealInFileManager(const QString &path) override
    {
        revealed << path;
        return true;
    }
    std::optional<QString> findApplication(const QString &desktopId) const override
    {
        // Answers for this one id, and only once a test has set codeEntry. With the default empty
        // string VS Code has no desktop entry, so opening a folder falls back to the code command
        // on PATH, as codeCommandMessages and codeNotFound expect.
        if (desktopId == u"code.desktop"_s && !codeEntry.isEmpty())
            return codeEntry;
        return std::nullopt;
    }
    // Finds no program whatever the name. A test that wants a command to be found puts a script on
    // PATH instead, as codeCommandMessages does.
    std::optional<QString> findExecutable(const QString &) const override { return {}; }
    bool launchDetached(const QString &program, const QStringList &arguments) override
    {
        // Each launch becomes one list with the program first and its arguments after it, so a
        // test can compare the whole command line at once.
        launched << (QStringList {program} + arguments);
        return true;
    }

    // Path of a desktop entry file that findApplication hands out; empty means that there is none.
    // Set it before opening a folder.
    QString codeEntry;
    QList<QUrl> opened;
    QStringList revealed;
    QList<QStringList> launched;
};

// What a pane needs, built around one service stack, with fakes where a test must steer or watch:
// the desktop, the folder chooser and the path of Composer. The usual order is makeSite(),
// start(), then a pane built from deps(). The panes get references and callbacks into the fixture,
// so it has to outlive them.
struct PaneFixture
{
    PaneFixture()
        : environment(stack.binary, stack.databases, &stack.notifications)
        , tools(stack.binary, stack.notifications, [this]() -> QCoro::Task<std::optional<QString>> {
            // Read when the tools ask, not when the fixture is built, so a test can set composer
            // at a later point, as laravelProgressIsSharedBetweenPanes does. The co_return makes
            // the lambda a coroutine, which its Task return type calls for.
            const std::optional<QString> found = composer;
            co_return found;
        })
    { }

    QString sitePath(const QString &name) const { return stack.sitesDir() + u'/' + name; }
    // Creates the folder with one marker file in it and returns the folder's path. The marker
    // decides what kind of site is recognised: "artisan" gives a Laravel site, the default
    // index.php a plain one. The registry is not told, so call this before start() or follow it
    // with rescan().
    QString makeSite(const QString &name, const QByteArray &marker = "index.php") const
    {
        const QString folder = sitePath(name);
        QDir().mkpath(folder);
        TestFiles::write(folder + u'/' + QString::fromUtf8(marker), "<?php\n");
        return folder;
    }
    SiteManager &sites() { return *stack.sites; }
    // Returns the first record with that name, or null, which tests use to see that a site is
    // gone. The pointer refers into what the registry hands out, so copy the record or its id
    // before anything that may change the list, such as a rescan.
    const Site *site(const QString &name) const
    {
        for (const Site &s : stack.sites->sites()) {
            if (s.name == name)
                return &s;
        }
        return nullptr;
    }
    void start() { stack.start(); }
    void rescan()
    {
        // Waits for the scan first and then, for up to 30 seconds, for the reconfiguration it may
        // set off. The result of the second wait is dropped on purpose, so running out of time
        // there fails nothing by itself. A failed QVERIFY in a helper is recorded but returns only
        // from the helper, and the calling test runs on.
        QVERIFY(Waiting::succeeds(stack.sites->scanSites()));
        (void)QTest::qWaitFor([this] { return !stack.sites->isReconfiguring(); }, 30000);
    }
    // Builds a fresh set of dependencies on each call, while what they refer to is shared: two
    // panes made from two calls still have the same registry, navigation, presenter and Laravel
    // tools. The initialisers are positional and must keep the order of the fields of
    // SitePaneDependencies.
    SitePaneDependencies deps()
    {
        ServiceManager &services = *stack.manager;
        SitePaneDependencies deps {
            *stack.sites,
            stack.app.store(),
            navigation,
            {[&services] { return services.globalState(); },
             [&services](QObject *receiver, std::function<void()> changed) {
                 // The receiver is the context object of the connection, so Qt drops the
                 // connection when the receiver is destroyed and the callback is not called for a
                 // pane that is gone.
                 QObject::connect(&services, &ServiceManager::globalStateChanged, receiver,
                                  std::move(changed));
             }},
            stack.binary,
            desktop,
            stack.presenter,
            environment,
            stack.databases,
            [this] {
                // Stands in for the folder dialog. An empty chosenFolder acts as a cancelled
                // dialog; the counter shows that the dialog was asked for even when nothing came
                // of it.
                ++chooserCalls;
                return chosenFolder;
            },
        };
        // The Laravel card is contributed from outside the pane. It is given the fixture's one
        // tools object, which is how a command started in one pane shows as running in another.
        deps.addCards = [this](SiteDetailPaneView &pane) {
            LaravelActionsCard::addTo(pane, tools);
        };
        return deps;
    }
    QStringList toastTitles() const
    {
        QStringList titles;
        for (const AppToast &toast : stack.presenter.activeToasts())
            titles << toast.title;
        return titles;
    }

    ServiceStack stack;
    // For a site shown served: nginx and the pool seen running.
    StackStandIn standIn {stack.nginx, stack.fpm};
    NavigationState navigation;
    SiteEnvironmentManager environment;
    LaravelToolsManager tools;
    FakeDesktop desktop;
    // Path of the program the Laravel tools run as Composer. It stays unset until a test points it
    // at a script of its own.
    std::optional<QString> composer;
    QString chosenFolder;
    int chooserCalls = 0;
};

// Writes an executable script and creates its folder when needed. The mode is set after the write
// because the file must exist by then, and without the execute bit the script could not be started
// as a program.
void writeScript(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(TestFiles::write(path, text));
    QVERIFY(QFile::setPermissions(path, TestFiles::mode0755));
}

// A PHP version whose programs are the distribution's 8.2 under another name.
void installPhpAlias(ServiceStack &stack, PhpVersion version)
{
    const QString dir = stack.binary.binDir() + u"/php"_s + version.toString();
    QDir().mkpath(dir + u"/bin"_s);
    QDir().mkpath(dir + u"/sbin"_s);
    // The static QFile::link() takes the existing file first and the new link second. For version
    // 8.3 this makes php8.3/bin/php under the binaries folder point at the 8.2 program. A link can
    // be made even if its target is absent, so the caller checks first that PHP 8.2 is installed.
    QFile::link(u"/usr/bin/php8.2"_s, dir + u"/bin/php"_s);
    QFile::link(u"/usr/sbin/php-fpm8.2"_s, dir + u"/sbin/php-fpm"_s);
}

// Looks the row up by site id, so a test does not depend on the order of the list. The rectangle
// is in the coordinates of the list's viewport, where clicks must be sent. An id without a row
// gives an invalid rectangle, which the caller has to check before clicking.
QRect rowRect(SelectableSiteList *list, const QUuid &id)
{
    QAbstractItemModel *model = list->listView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(SiteListModel::IdRole).toUuid() == id)
            return list->listView()->visualRect(index);
    }
    return {};
}

} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row, so no site,
// selection or toast carries over from one to the next. A slot ending in _data fills the table for
// the slot of the same name. Panes are locals of the tests and so are gone before cleanup() drops
// the fixture they refer to.
class TstSitesPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void emptySelectionShowsThePlaceholder();
    void comingIntoViewScansOnlyAnEmptyRegistry();
    void selectionShowsTheCurrentRecord();
    void vanishedSiteShowsThePlaceholder();
    void requestedSite_data();
    void requestedSite();
    void requestMadeWhileHiddenIsHonouredOnShow();
    void parkClearsTheSelectionEvenOnFailure();
    void unlinkClearsTheSelectionOnlyOnSuccess();
    void addingSites();
    void importButtonOnlyWhenOffered();
    void theLinkPickerOpensAtHome();

    void headerFollowsSiteAndServices();
    void browserAndFileManager();
    void unservedSiteSaysWhyAndOpensNothing();
    void aNameTakenFromAnotherFolderIsSaid();
    void phpPickerOffersInstalledVersions();
    void phpPickerShowsAPinToAMissingVersion_data();
    void phpPickerShowsAPinToAMissingVersion();
    void httpsSwitchTogglesTheStoredState_data();
    void httpsSwitchTogglesTheStoredState();
    void laravelActionsOnlyForLaravel_data();
    void laravelActionsOnlyForLaravel();
    void laravelProgressIsSharedBetweenPanes();
    void aNarrowPaneShowsEverything_data();
    void aNarrowPaneShowsEverything();
    void codeCommandMessages_data();
    void codeCommandMessages();
    void codeApplicationWinsOverTheCommand();
    void codeNotFound();
    void cardPlacesStayEmpty();

    void grabPane();

private:
    // Rebuilt for each test function and each data row, and empty between them.
    std::unique_ptr<PaneFixture> m_f;
    QByteArray m_path;
};

void TstSitesPane::init()
{
    // Saved here because some tests put a folder of their own in front of PATH or replace it
    // altogether. The fixture is built while the value is still untouched.
    m_path = qgetenv("PATH");
    m_f = std::make_unique<PaneFixture>();
}

void TstSitesPane::cleanup()
{
    // The fixture goes first and PATH comes back after it. This also runs when a test stopped
    // early at a failed check, so a changed PATH does not leak into the next test.
    m_f.reset();
    qputenv("PATH", m_path);
}

void TstSitesPane::emptySelectionShowsThePlaceholder()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.show();
    // One site is in the registry and still nothing is selected: the pane does not pick the first
    // site by itself.
    QVERIFY(pane.selectedSiteId().isNull());
    QVERIFY(pane.showsPlaceholder());
    QVERIFY(!pane.detailPane());
    auto *placeholder = pane.findChild<EmptyStateView *>(u"placeholder"_s);
    QVERIFY(placeholder && placeholder->isVisible());
    QCOMPARE(placeholder->title(), u"Select a site from the list to view its details"_s);
    QCOMPARE(placeholder->icon(), u"sidebar.left"_s);
    // No parked site, no parked list: not even a hidden one built before the window's first
    // frame.
    QVERIFY(!pane.showsParkedList());
    QVERIFY(!pane.findChild<ParkedSitesList *>());
}

void TstSitesPane::comingIntoViewScansOnlyAnEmptyRegistry()
{
    m_f->start();
    QVERIFY(m_f->sites().sites().isEmpty());
    // Made after the registry's first scan, found by the scan of the pane's first display.
    m_f->makeSite(u"late"_s);
    SitesPaneView pane(m_f->deps());
    pane.show();
    QTRY_VERIFY(m_f->site(u"late"_s));
    // The scan has to be over before the pane is hidden and the spy is set up. Otherwise the end
    // of this first scan could be counted as a change made by the second show().
    QTRY_VERIFY(!m_f->sites().isScanning());

    pane.hide();
    QSignalSpy scanning(&m_f->sites(), &SiteManager::isScanningChanged);
    // A scan would start within show() itself.
    pane.show();
    QCOMPARE(scanning.count(), 0);
}

void TstSitesPane::selectionShowsTheCurrentRecord()
{
    m_f->makeSite(u"alpha"_s);
    m_f->makeSite(u"beta"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.resize(900, 600);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QSignalSpy changed(&pane, &SitesPaneView::selectedSiteIdChanged);

    const QUuid alpha = m_f->site(u"alpha"_s)->id;
    const QUuid beta = m_f->site(u"beta"_s)->id;
    // Selecting the same id twice must notify once. The count of 1 checked below would be 2 if the
    // setter did not compare with the current value.
    pane.setSelectedSiteId(beta);
    pane.setSelectedSiteId(beta);
    QCOMPARE(changed.count(), 1);
    QVERIFY(pane.detailPane());
    QCOMPARE(pane.detailPane()->site().name, u"beta"_s);
    QCOMPARE(pane.siteList()->selectedSiteId(), beta);

    // A click on a row of the list selects through the window's selection.
    const QRect row = rowRect(pane.siteList(), alpha);
    QVERIFY(row.isValid());
    // The click goes to the viewport because the rectangle is in its coordinates. It lands a
    // quarter of the row's width left of the centre: in a row 200 px wide that starts at 0, the
    // centre is at 99 and the click at 49.
    QTest::mouseClick(pane.siteList()->listView()->viewport(), Qt::LeftButton, {},
                      row.center() - QPoint(row.width() / 4, 0));
    QTRY_COMPARE(pane.selectedSiteId(), alpha);
    QCOMPARE(changed.last().first().toUuid(), alpha);
    QCOMPARE(pane.detailPane()->site().name, u"alpha"_s);

    // A rescan keeps the id and hands the detail the new record.
    TestFiles::write(m_f->sitePath(u"alpha"_s) + u"/.php-version"_s, "8.1\n");
    m_f->rescan();
    QCOMPARE(pane.selectedSiteId(), alpha);
    // The pin was written as "8.1" with a newline after it, and the record holds the parsed
    // version. No selection was made in between, so the detail must have taken the new record from
    // the registry by itself.
    QCOMPARE(pane.detailPane()->site().phpVersion, PhpVersion(8, 1));
    QCOMPARE(pane.detailPane()->site().id, alpha);

    // A filter that hides the selected site leaves the detail alone.
    pane.siteList()->setFilterText(u"beta"_s);
    QCOMPARE(pane.selectedSiteId(), alpha);
    QVERIFY(pane.detailPane());
    QCOMPARE(pane.detailPane()->site().name, u"alpha"_s);
}

void TstSitesPane::vanishedSiteShowsThePlaceholder()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.show();
    const QUuid alpha = m_f->site(u"alpha"_s)->id;
    pane.setSelectedSiteId(alpha);
    QVERIFY(pane.detailPane());

    QVERIFY(QDir(m_f->sitePath(u"alpha"_s)).removeRecursively());
    m_f->rescan();
    // The placeholder shows that no record matches the selected id, not that nothing is selected:
    // the id itself stays, as the next line checks. Code that reads selectedSiteId() must
    // therefore allow for an id without a site.
    QVERIFY(pane.showsPlaceholder());
    QCOMPARE(pane.selectedSiteId(), alpha);

    // The folder comes back as a new site, which nothing selects by itself.
    m_f->makeSite(u"alpha"_s);
    m_f->rescan();
    QVERIFY(m_f->site(u"alpha"_s));
    QVERIFY(m_f->site(u"alpha"_s)->id != alpha);
    QVERIFY(pane.showsPlaceholder());
}

void TstSitesPane::requestedSite_data()
{
    // The suffix is appended to the clean path of the site and upperCase turns the whole result
    // into capitals. The rows pin down that a request matches as an exact string: for a site at
    // /x/beta, the requests /x/beta/ and /x/beta/. both stay unanswered, although they lead to the
    // same folder.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<bool>("selects");

    QTest::newRow("same path") << QString() << false << true;
    QTest::newRow("trailing slash") << u"/"_s << false << false;
    QTest::newRow("other letter case") << QString() << true << false;
    QTest::newRow("dot segment") << u"/."_s << false << false;
}

void TstSitesPane::requestedSite()
{
    QFETCH(QString, suffix);
    QFETCH(bool, upperCase);
    QFETCH(bool, selects);

    m_f->makeSite(u"alpha"_s);
    m_f->makeSite(u"beta"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.show();
    // A copy, not a pointer, because the rescan further down may replace the registry's records.
    const Site beta = *m_f->site(u"beta"_s);

    // Cleaning the path first removes any trailing slash or dot segment it might have, so the
    // suffix of the row is the only difference from the stored path.
    QString path = QDir::cleanPath(beta.path) + suffix;
    if (upperCase)
        path = path.toUpper();
    m_f->navigation.setRequestedSitePath(path);
    // A request that is met is used up, so it cannot select the site again later. One that is not
    // met stays in the navigation state exactly as given, without being cleaned or dropped.
    if (selects) {
        QCOMPARE(pane.selectedSiteId(), beta.id);
        QVERIFY(!m_f->navigation.requestedSitePath());
    } else {
        QVERIFY(pane.selectedSiteId().isNull());
        QCOMPARE(m_f->navigation.requestedSitePath(), std::optional<QString>(path));
        // A publication alone does not retry it.
        m_f->rescan();
        QVERIFY(pane.selectedSiteId().isNull());
    }
}

void TstSitesPane::requestMadeWhileHiddenIsHonouredOnShow()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    // The request names a folder that becomes a site only later.
    const QString gamma = m_f->sitePath(u"gamma"_s);
    // The folder does not exist yet, so the first show() finds no match. The request has to
    // survive that show, and the hiding after it, to be met by the second one.
    m_f->navigation.requestSite(gamma);
    SitesPaneView pane(m_f->deps());
    pane.show();
    QVERIFY(pane.selectedSiteId().isNull());
    pane.hide();

    m_f->makeSite(u"gamma"_s);
    m_f->rescan();
    // The rescan has listed the site, but the pane is hidden and does not act on the request. The
    // selection is made within the next show(), which is why the check after it needs no waiting.
    QVERIFY(pane.selectedSiteId().isNull());
    pane.show();
    QCOMPARE(pane.selectedSiteId(), m_f->site(u"gamma"_s)->id);
    QVERIFY(!m_f->navigation.requestedSitePath());
}

void TstSitesPane::parkClearsTheSelectionEvenOnFailure()
{
    m_f->makeSite(u"alpha"_s);
    m_f->makeSite(u"beta"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.resize(900, 600);
    pane.show();

    pane.setSelectedSiteId(m_f->site(u"alpha"_s)->id);
    auto *park = pane.detailPane()->findChild<QPushButton *>(u"park"_s);
    QVERIFY(park && park->isVisible());
    QCOMPARE(park->toolTip(), SiteDetailPaneView::parkToolTip);
    QVERIFY(!pane.detailPane()->findChild<QPushButton *>(u"unlink"_s)->isVisible());
    QTest::mouseClick(park, Qt::LeftButton);
    // The selection is cleared within the click, so it is checked without waiting. The registry
    // drops the site only later, hence the QTRY_VERIFY below, and the parked list is looked at
    // after that.
    QVERIFY(pane.selectedSiteId().isNull());
    QVERIFY(pane.showsPlaceholder());
    QTRY_VERIFY(!m_f->site(u"alpha"_s));
    QVERIFY(pane.showsParkedList());
    auto *parked = pane.findChild<ParkedSitesList *>(u"parkedList"_s);
    QVERIFY(parked && parked->isVisible());
    QCOMPARE(parked->model()->stringList(), QStringList {u"alpha"_s});

    // A folder that went away cannot be moved: the selection goes all the same.
    pane.setSelectedSiteId(m_f->site(u"beta"_s)->id);
    // There is no rescan after the folder is removed, so the registry still lists beta and the
    // detail stays up with its park() at hand. The move then fails, and that is the case wanted
    // here.
    QVERIFY(QDir(m_f->sitePath(u"beta"_s)).removeRecursively());
    pane.detailPane()->park();
    QVERIFY(pane.selectedSiteId().isNull());
    QVERIFY(m_f->toastTitles().contains(u"Park Site"_s));
}

void TstSitesPane::unlinkClearsTheSelectionOnlyOnSuccess()
{
    m_f->makeSite(u"alpha"_s);
    // A folder outside the sites folder, so gamma gets into the registry by being linked and not
    // by the scan. That difference decides which of the two buttons, Park or Unlink, the detail
    // shows.
    QTemporaryDir outside;
    const QString project = outside.filePath(u"gamma"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.php"_s, "<?php\n");
    m_f->start();
    m_f->sites().linkSite(project);
    QTRY_VERIFY(m_f->site(u"gamma"_s));

    SitesPaneView pane(m_f->deps());
    pane.resize(900, 600);
    pane.show();

    // A site of the sites folder is not linked: unlinking it fails and keeps the selection.
    const QUuid alpha = m_f->site(u"alpha"_s)->id;
    pane.setSelectedSiteId(alpha);
    // Called directly, because the detail of a site in the sites folder shows Park and hides
    // Unlink. The call still has to fail without touching the selection.
    pane.detailPane()->unlink();
    QCOMPARE(pane.selectedSiteId(), alpha);

    const QUuid gamma = m_f->site(u"gamma"_s)->id;
    pane.setSelectedSiteId(gamma);
    auto *unlink = pane.detailPane()->findChild<QPushButton *>(u"unlink"_s);
    QVERIFY(unlink->isVisible());
    QCOMPARE(unlink->toolTip(), SiteDetailPaneView::unlinkToolTip);
    QVERIFY(!pane.detailPane()->findChild<QPushButton *>(u"park"_s)->isVisible());
    QTest::mouseClick(unlink, Qt::LeftButton);
    // As with parking, the selection goes within the click, while the registry follows later and
    // is waited for below.
    QVERIFY(pane.selectedSiteId().isNull());
    QVERIFY(pane.showsPlaceholder());
    // The folder itself stays.
    QVERIFY(QFileInfo::exists(project + u"/index.php"_s));
    QTRY_VERIFY(!m_f->site(u"gamma"_s));

    // The next selection suggests its own database name, never the unlinked site's.
    pane.setSelectedSiteId(alpha);
    auto *databaseName = pane.detailPane()->findChild<QLineEdit *>(u"databaseNameField"_s);
    QVERIFY(databaseName);
    QCOMPARE(databaseName->text(), u"alpha"_s);
}

void TstSitesPane::addingSites()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.show();

    // A cancelled chooser changes nothing.
    const QStringList linkedBefore = m_f->stack.config().linkedSitePaths;
    // chosenFolder is still empty, which the fixture's chooser returns as a cancelled dialog. The
    // call count shows that the button did ask, so the unchanged list of links is not just the
    // result of a dead button.
    QTest::mouseClick(pane.findChild<QPushButton *>(u"linkFolder"_s), Qt::LeftButton);
    QCOMPARE(m_f->chooserCalls, 1);
    QCOMPARE(m_f->stack.config().linkedSitePaths, linkedBefore);

    QTemporaryDir outside;
    m_f->chosenFolder = outside.filePath(u"shop"_s);
    // The folder is left empty: a linked folder is listed as a site even without a marker file in
    // it.
    QDir().mkpath(m_f->chosenFolder);
    QTest::mouseClick(pane.findChild<QPushButton *>(u"linkFolder"_s), Qt::LeftButton);
    QTRY_VERIFY(m_f->site(u"shop"_s));
    QCOMPARE(m_f->stack.config().linkedSitePaths.size(), linkedBefore.size() + 1);
    // The link's toast comes once the web stack has caught up with it, which may be well after
    // the site is listed: it must not fall among the toasts of the scans below.
    QTRY_VERIFY(m_f->toastTitles().contains(u"Site Linked"_s));

    // Create Site only switches the section, to New Project on behalf of Sites.
    QVERIFY(pane.selectedSiteId().isNull());
    QTest::mouseClick(pane.findChild<QPushButton *>(u"createSite"_s), Qt::LeftButton);
    QCOMPARE(m_f->navigation.selectedSection(), AppSection::templates);
    QCOMPARE(m_f->navigation.toolOrigin(), AppSection::sites);

    // Scan Webroot finds a new folder.
    m_f->makeSite(u"fresh"_s);
    QTest::mouseClick(pane.findChild<QPushButton *>(u"scanWebroot"_s), Qt::LeftButton);
    QTRY_VERIFY(m_f->site(u"fresh"_s));
    QTRY_VERIFY(m_f->toastTitles().contains(u"Webroot Scanned"_s));
    // Said once for each scan asked for, also when the list stays the same.
    QSignalSpy toasts(&m_f->stack.presenter, &ErrorPresenter::toastAdded);
    QTest::mouseClick(pane.findChild<QPushButton *>(u"scanWebroot"_s), Qt::LeftButton);
    // Counts toasts added since the spy was set up. The title alone would prove nothing here,
    // because the toast of the first scan may still be active under the same title.
    QTRY_COMPARE(toasts.size(), 1);
    QCOMPARE(m_f->stack.presenter.activeToasts().last().title, u"Webroot Scanned"_s);
}

void TstSitesPane::theLinkPickerOpensAtHome()
{
    m_f->start();
    SitePaneDependencies deps = m_f->deps();
    // Without a chooser function the pane opens its own folder picker, whose starting folder is
    // what this test is about.
    deps.chooseFolder = {};
    SitesPaneView pane(deps);
    pane.show();
    // Wherever the application was started from.
    QTemporaryDir launchedFrom;
    const QString before = QDir::currentPath();
    // Moves the working folder away from home, so a picker that opened in the current folder would
    // show a different path and fail the comparison.
    QVERIFY(QDir::setCurrent(launchedFrom.path()));
    const QString shown = folderShownByPicker([&pane] {
        QTest::mouseClick(pane.findChild<QPushButton *>(u"linkFolder"_s), Qt::LeftButton);
    });
    // Restored before the comparison, because a failed QCOMPARE returns at once and would leave
    // the process in a temporary folder for the tests that follow.
    QDir::setCurrent(before);
    QCOMPARE(shown, QDir::homePath());
}

void TstSitesPane::importButtonOnlyWhenOffered()
{
    m_f->start();
    {
        // The fixture's dependencies leave importProjects unset, and then the button is not
        // created at all rather than hidden or disabled.
        SitesPaneView pane(m_f->deps());
        QVERIFY(!pane.findChild<QPushButton *>(u"importProjects"_s));
    }
    SitePaneDependencies deps = m_f->deps();
    QWidget *openedFrom = nullptr;
    deps.importProjects = [&openedFrom](QWidget *parent) {
        openedFrom = parent;
    };
    SitesPaneView pane(deps);
    auto *import = pane.findChild<QPushButton *>(u"importProjects"_s);
    QVERIFY(import);
    QCOMPARE(import->text(), u"Import Dozu / Valet\u2026"_s);
    QTest::mouseClick(import, Qt::LeftButton);
    // The callback gets the pane itself, so a dialog opened from it has a proper parent.
    QCOMPARE(openedFrom, &pane);
}

void TstSitesPane::headerFollowsSiteAndServices()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    QVERIFY(m_f->standIn.run({m_f->stack.config().defaultPhpVersion}));
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"alpha"_s));
    pane.show();
    auto *domain = pane.findChild<QLabel *>(u"domain"_s);
    auto *badge = pane.findChild<QWidget *>(u"headerBadge"_s);
    QCOMPARE(domain->text(), u"alpha.test"_s);
    QCOMPARE(badge->property("symbol").toString(), u"globe"_s);
    QCOMPARE(pane.statusCaption(), u"Services Inactive"_s);

    // Only this copy is changed; the registry still holds an unsecured site. The badge thus has to
    // be drawn from the record passed to setSite().
    Site secured = pane.site();
    secured.isSecured = true;
    pane.setSite(secured);
    QCOMPARE(badge->property("symbol").toString(), u"lock.shield.fill"_s);

    // Only a running stack reads "Active".
    QVERIFY(m_f->stack.startStack());
    QCOMPARE(m_f->stack.manager->globalState(), ServiceState::running);
    QCOMPARE(pane.findChild<QLabel *>(u"statusCaption"_s)->text(), u"Active"_s);
    m_f->stack.manager->stopAll();
    // Stopping goes on after stopAll() has returned, so the caption is waited for. After
    // startStack() above it is read at once, because that helper reports back only when the stack
    // has started.
    QTRY_COMPARE(pane.findChild<QLabel *>(u"statusCaption"_s)->text(), u"Services Inactive"_s);
}

void TstSitesPane::browserAndFileManager()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    // The button that opens the browser is disabled for a site that is not served, and a click on
    // it would do nothing. So nginx and the pool are made to look running before the pane is
    // built.
    QVERIFY(m_f->standIn.run({m_f->stack.config().defaultPhpVersion}));
    const Site alpha = *m_f->site(u"alpha"_s);
    SiteDetailPaneView pane(m_f->deps(), alpha);
    pane.show();

    QTest::mouseClick(pane.findChild<QPushButton *>(u"openInBrowser"_s), Qt::LeftButton);
    QCOMPARE(m_f->desktop.opened, QList<QUrl> {QUrl(alpha.url(m_f->stack.config()))});
    auto *reveal = pane.findChild<QPushButton *>(u"revealInFileManager"_s);
    QCOMPARE(reveal->text(), u"Reveal in File Manager"_s);
    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(m_f->desktop.revealed, QStringList {alpha.path});
    QCOMPARE(pane.findChild<QLabel *>(u"folderPath"_s)->text(), alpha.path);

    // An address that is no valid URL opens nothing.
    Site broken = alpha;
    broken.name = u"bad name"_s;
    pane.setSite(broken);
    // Called directly so that the address check inside is reached whatever the state of the
    // button. The list still holds one entry, from the click above.
    pane.openInBrowser();
    QCOMPARE(m_f->desktop.opened.size(), 1);
}

// The site whose name keeps a linked folder of the same name unserved says so under its status,
// and stops saying it once that folder is unlinked.
void TstSitesPane::aNameTakenFromAnotherFolderIsSaid()
{
    m_f->makeSite(u"blog"_s);
    const QString linked = m_f->stack.app.path(u"Projects/blog"_s);
    QVERIFY(QDir().mkpath(linked));
    // The link is put into the configuration before start(), so the very first scan already meets
    // two folders that both want the name blog.
    AppConfig config = m_f->stack.config();
    config.linkedSitePaths = {linked};
    m_f->stack.setConfig(config);
    m_f->start();
    m_f->rescan();
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"blog"_s));
    pane.show();
    auto *note = pane.findChild<QLabel *>(u"shadowNote"_s);
    QVERIFY(note && note->isVisible());
    // The note names the resolved path, so the expected text resolves it too. A plain comparison
    // would fail where the temporary folder lies behind a symbolic link.
    QCOMPARE(note->text(),
             u"The folder "_s + SiteManager::resolvedPath(linked)
                 + u" has the same name and is not served while this site answers "
                   "at blog.test."_s);

    config.linkedSitePaths.clear();
    m_f->stack.setConfig(config);
    // Nobody calls setSite() here and there is no surrounding SitesPaneView, so the detail pane
    // has to pick up the change from the registry itself.
    m_f->rescan();
    QVERIFY(note->isHidden());
}

void TstSitesPane::unservedSiteSaysWhyAndOpensNothing()
{
    // The space makes the name unusable as a host name, so this site stays unserved even with the
    // whole stack running. The second site, alpha, is the served counterpart used at the end.
    m_f->makeSite(u"my blog"_s);
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    QVERIFY(m_f->stack.startStack());
    QCOMPARE(m_f->stack.manager->globalState(), ServiceState::running);
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"my blog"_s));
    pane.show();
    auto *note = pane.findChild<QLabel *>(u"unservedNote"_s);
    auto *open = pane.findChild<QPushButton *>(u"openInBrowser"_s);

    // A running stack does not make the site active.
    QCOMPARE(pane.findChild<QLabel *>(u"statusCaption"_s)->text(), u"Not Served"_s);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(),
             u"Not served: invalid host name. Rename the folder or link it under a host name."_s);
    QVERIFY(!open->isEnabled());
    // Calls past the disabled button: the method has to refuse by itself, since a disabled button
    // does not stop other callers.
    pane.openInBrowser();
    QVERIFY(m_f->desktop.opened.isEmpty());
    // Nor does it offer what works only at its address: HTTPS (its title greyed with its switch,
    // as the debuggers' are), the debuggers, its project; each says why. (The sharing card offers no tunnel itself, and keeps a running one stoppable.)
    const QStringList needTheAddress = {u"secureSwitch"_s, u"secureRow"_s,     u"profilerSlot"_s,
                                        u"debuggerSlot"_s, u"projectSessionSlot"_s};
    for (const QString &name : needTheAddress) {
        const QWidget *control = pane.findChild<QWidget *>(name);
        QVERIFY2(control && !control->isEnabled(), qPrintable(name));
        // Each blocked control explains itself with the same sentence as the note, so the two
        // texts cannot drift apart.
        QCOMPARE(control->toolTip(), note->text());
    }

    // Waiting only for the stack, its settings and its project (which starts the stack) stay
    // at hand: they apply when the stack starts.
    Site waiting = *m_f->site(u"alpha"_s);
    // The stack is in fact running. The reason is set on a copy of the record, which shows that
    // the pane goes by the record's reason and not by the state of the services.
    waiting.unservedReason = ServingRecord::nginxDownReason();
    pane.setSite(waiting);
    QCOMPARE(note->text(), u"Not served: nginx is not running."_s);
    QVERIFY(!open->isEnabled());
    for (const QString &name : needTheAddress)
        QVERIFY2(pane.findChild<QWidget *>(name)->isEnabled(), qPrintable(name));

    // Another site in the same pane is served again.
    pane.setSite(*m_f->site(u"alpha"_s));
    QCOMPARE(pane.findChild<QLabel *>(u"statusCaption"_s)->text(), u"Active"_s);
    QVERIFY(note->isHidden());
    QVERIFY(open->isEnabled());
    for (const QString &name : needTheAddress)
        QVERIFY2(pane.findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QTest::mouseClick(open, Qt::LeftButton);
    // Exactly one address, from this click: the attempt made while the site was unserved added
    // none.
    QCOMPARE(m_f->desktop.opened.size(), 1);
}

void TstSitesPane::phpPickerOffersInstalledVersions()
{
    if (!QFileInfo::exists(u"/usr/bin/php8.2"_s))
        SKIP_OR_FAIL_MISSING_TOOL("PHP 8.2 is not installed");
    // Makes 8.3 count as installed next to 8.2. Nothing is set up for 8.9, so it becomes the
    // version that is configured but missing.
    installPhpAlias(m_f->stack, PhpVersion(8, 3));
    AppConfig config = m_f->stack.config();
    // Out of numerical order on purpose of the check below: the picker must list the versions as
    // configured, 8.2, 8.9, 8.3, and not sort them.
    config.phpVersions = {PhpVersion(8, 2), PhpVersion(8, 9), PhpVersion(8, 3)};
    m_f->stack.setConfig(config);
    m_f->makeSite(u"alpha"_s);
    m_f->start();

    SitesPaneView host(m_f->deps());
    host.show();
    const Site alpha = *m_f->site(u"alpha"_s);
    QCOMPARE(alpha.phpVersion, PhpVersion(8, 2));
    host.setSelectedSiteId(alpha.id);
    SiteDetailPaneView *pane = host.detailPane();

    QStringList texts;
    QList<bool> enabled;
    for (const SiteDetailPaneView::PhpChoice &choice : pane->phpChoices()) {
        texts << choice.text;
        enabled << choice.enabled;
    }
    QCOMPARE(texts, (QStringList {u"PHP 8.2"_s, u"PHP 8.9 (Not Installed)"_s, u"PHP 8.3"_s}));
    QCOMPARE(enabled, (QList<bool> {true, false, true}));
    auto *picker = pane->findChild<QComboBox *>(u"phpPicker"_s);
    QCOMPARE(picker->currentText(), u"PHP 8.2"_s);
    auto *model = qobject_cast<QStandardItemModel *>(picker->model());
    QVERIFY(!(model->item(1)->flags() & Qt::ItemIsEnabled));

    // A missing version cannot be picked: no pin is written.
    const QString pin = alpha.path + u"/.calvora/php-version"_s;
    // A user cannot pick the disabled entry, so the method is called directly. It must refuse too,
    // leaving neither a pin file nor a changed picker.
    pane->choosePhpVersion(PhpVersion(8, 9));
    QVERIFY(!QFileInfo::exists(pin));
    QCOMPARE(picker->currentText(), u"PHP 8.2"_s);

    picker->setCurrentIndex(2);
    // QComboBox emits activated() for a choice made by the user, not for setCurrentIndex().
    // Setting the index alone would change the text without telling the pane, so the signal is
    // emitted by hand.
    Q_EMIT picker->activated(2);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->site(u"alpha"_s)->phpVersion, PhpVersion(8, 3), 30000);
    QCOMPARE(TestFiles::read(pin), QByteArray("8.3"));
    QCOMPARE(host.detailPane()->site().phpVersion, PhpVersion(8, 3));
    QCOMPARE(picker->currentText(), u"PHP 8.3"_s);
}

void TstSitesPane::phpPickerShowsAPinToAMissingVersion_data()
{
    LayoutAudit::addFontRows();
}

// Shown whole, at the default font and at a larger one.
void TstSitesPane::phpPickerShowsAPinToAMissingVersion()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    const QString folder = m_f->makeSite(u"alpha"_s);
    QVERIFY(TestFiles::write(folder + u"/.calvora/php-version"_s, "8.4"));
    AppConfig config = m_f->stack.config();
    // A precondition: 8.4 is not among the configured versions. The picker has to add an entry for
    // the pinned version, and it does so at the end, where the disabled choice is checked below.
    QVERIFY(!config.phpVersions.contains(PhpVersion(8, 4)));
    m_f->start();

    SitesPaneView host(m_f->deps());
    host.show();
    const Site alpha = *m_f->site(u"alpha"_s);
    QCOMPARE(alpha.phpVersion, PhpVersion(8, 4));
    host.setSelectedSiteId(alpha.id);
    auto *picker = host.detailPane()->findChild<QComboBox *>(u"phpPicker"_s);
    QCOMPARE(picker->currentText(), u"PHP 8.4 (Not Installed)"_s);
    QVERIFY(!host.detailPane()->phpChoices().constLast().enabled);
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Retried because the layout may need some passes of the event loop to settle. The report is
    // also the message shown when it never becomes empty.
    QTRY_VERIFY2(LayoutAudit::report(picker).isEmpty(), qPrintable(LayoutAudit::report(picker)));
    // The room the picker gives its text holds all of it.
    QStyleOptionComboBox option;
    // Filled by hand because the combo box's own initStyleOption() is protected. The style then
    // tells how much room is left for the text beside the arrow and the frame: with 150 px of room
    // and a text of 160 px the test fails and prints both numbers.
    option.initFrom(picker);
    option.currentText = picker->currentText();
    const QRect room = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, picker);
    const int needed = picker->fontMetrics().horizontalAdvance(picker->currentText());
    QVERIFY2(room.width() >= needed,
             qPrintable(u"%1 px for a text of %2 px"_s.arg(room.width()).arg(needed)));
}

void TstSitesPane::httpsSwitchTogglesTheStoredState_data()
{
    QTest::addColumn<bool>("assistive");
    QTest::newRow("clicked") << false;
    // A screen reader's or voice control's toggle sends no click.
    QTest::newRow("through an assistive tool") << true;
}

void TstSitesPane::httpsSwitchTogglesTheStoredState()
{
    QFETCH(bool, assistive);
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    SitesPaneView host(m_f->deps());
    host.resize(900, 700);
    host.show();
    // A copy taken while HTTPS is off. It serves below as the stale record, so it must not change
    // along with the registry.
    const Site before = *m_f->site(u"alpha"_s);
    host.setSelectedSiteId(before.id);
    auto *toggle = host.detailPane()->findChild<QCheckBox *>(u"secureSwitch"_s);
    QVERIFY(!toggle->isChecked());
    // Both ways of flipping run through the same checks. A plain click() would not show whether a
    // toggle through the accessibility interface reaches the pane.
    const auto flip = [&] {
        if (assistive)
            QVERIFY(AccessibleTree::activate(toggle));
        else
            toggle->click();
    };

    flip();
    // The stored state and the switch are waited for separately, since the switch may follow the
    // registry a little later.
    QTRY_VERIFY_WITH_TIMEOUT(m_f->site(u"alpha"_s)->isSecured, 30000);
    QTRY_VERIFY(toggle->isChecked());

    // Shown a stale record, the switch still flips what the registry holds.
    host.detailPane()->setSite(before);
    QVERIFY(!toggle->isChecked());
    // The switch now reads off while the registry holds on. If the pane simply applied the new
    // position of the switch, it would ask for on again and the wait below would run out; flipping
    // the stored value gives off.
    flip();
    QTRY_VERIFY_WITH_TIMEOUT(!m_f->site(u"alpha"_s)->isSecured, 30000);
    QVERIFY(!toggle->isChecked());
}

void TstSitesPane::laravelActionsOnlyForLaravel_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<bool>("shown");
    QTest::newRow("artisan") << QByteArray("artisan") << true;
    QTest::newRow("wordpress") << QByteArray("wp-config.php") << false;
    QTest::newRow("plain php") << QByteArray("index.php") << false;
    QTest::newRow("static") << QByteArray("index.html") << false;
}

void TstSitesPane::laravelActionsOnlyForLaravel()
{
    QFETCH(QByteArray, marker);
    QFETCH(bool, shown);
    m_f->makeSite(u"alpha"_s, marker);
    m_f->start();
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"alpha"_s));
    pane.show();
    // Asked twice, through the pane's own answer and through the widget itself, so that the two
    // have to agree.
    QCOMPARE(pane.showsLaravelActions(), shown);
    QCOMPARE(pane.findChild<QWidget *>(u"laravelActions"_s)->isVisible(), shown);
}

void TstSitesPane::aNarrowPaneShowsEverything_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    QTest::newRow("default font") << 0;
    QTest::newRow("larger font") << 2;
}

void TstSitesPane::aNarrowPaneShowsEverything()
{
    QFETCH(int, larger);
    // A Laravel site, so the pane includes the Laravel card and its buttons have to fit the narrow
    // width too.
    m_f->makeSite(u"alpha"_s, "artisan");
    m_f->start();
    // Created before the pane, so the pane is built and laid out with the larger font, and kept
    // until the test ends.
    const LayoutAudit::LargerFont font(larger);
    // About the width the main window leaves the pane beside the site list.
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"alpha"_s));
    pane.resize(460, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(pane.findChild<QWidget *>(u"laravelActions"_s)->isVisible());
    const QString problems = LayoutAudit::describe(LayoutAudit::check(&pane));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void TstSitesPane::laravelProgressIsSharedBetweenPanes()
{
    const QString a = m_f->makeSite(u"shop"_s, "artisan");
    const QString b = m_f->makeSite(u"blog"_s, "artisan");
    TestFiles::write(b + u"/.php-version"_s, "8.1\n");
    // Composer waits for a flag file in the folder it runs in.
    const QString composer = m_f->stack.app.path(u"tools/composer"_s);
    // The script keeps running until the test creates the flag, looking again every 0.02 seconds,
    // so the checks on the running state do not race with its end. It then prints its arguments:
    // called with install, it gives "installed install" and a newline.
    writeScript(
        composer,
        "#!/bin/sh\nwhile [ ! -e done.flag ]; do sleep 0.02; done\necho \"installed $*\"\n");
    m_f->composer = composer;
    m_f->start();

    SiteDetailPaneView paneA(m_f->deps(), *m_f->site(u"shop"_s));
    SiteDetailPaneView paneB(m_f->deps(), *m_f->site(u"blog"_s));
    paneA.show();
    paneB.show();
    auto *progressB = paneB.findChild<QWidget *>(u"progressRow"_s);
    QVERIFY(!progressB->isVisible());
    QVERIFY(!paneB.findChild<QLabel *>(u"commandOutput"_s)->isVisible());

    QTest::mouseClick(paneA.findChild<QPushButton *>(u"composerInstall"_s), Qt::LeftButton);
    QVERIFY(m_f->tools.isExecuting());
    QVERIFY(progressB->isVisible());
    QCOMPARE(paneB.findChild<QLabel *>(u"progressText"_s)->text(),
             u"Running command with PHP 8.1\u2026"_s);
    for (const QString &name : {u"runMigrate"_s, u"clearCache"_s, u"composerInstall"_s})
        QVERIFY(!paneB.findChild<QPushButton *>(name)->isEnabled());
    // A second command cannot start meanwhile.
    paneB.findChild<LaravelActionsCard *>()->composerInstall();
    // Written into shop, the folder the first command runs in, so that this command and no other
    // is let go.
    TestFiles::write(a + u"/done.flag"_s, {});

    QTRY_VERIFY_WITH_TIMEOUT(!m_f->tools.isExecuting(), 20000);
    QVERIFY(!progressB->isVisible());
    QVERIFY(paneB.findChild<QPushButton *>(u"runMigrate"_s)->isEnabled());
    auto *output = paneB.findChild<QLabel *>(u"commandOutput"_s);
    QVERIFY(output->isVisible());
    QCOMPARE(output->text(), u"installed install\n"_s);
    // The flag never existed in blog, so a second command started from that pane would still be
    // waiting and isExecuting() would not have become false.
    QVERIFY(!QFileInfo::exists(b + u"/done.flag"_s));
}

void TstSitesPane::codeCommandMessages_data()
{
    // The rows fix which text the message takes: the error output if there is some, else the
    // standard output, else a sentence with the exit status. With "out" and "the error" both
    // printed, the message is "the error". The newline at the end is kept, and status 0 gives no
    // toast even when something was printed.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // empty: no toast

    QTest::newRow("silent failure")
        << QByteArray("exit 1") << u"The code command exited with status 1."_s;
    QTest::newRow("standard output only")
        << QByteArray("echo 'only out'; exit 2") << u"only out\n"_s;
    QTest::newRow("both outputs") << QByteArray("echo out; echo 'the error' >&2; exit 3")
                                  << u"the error\n"_s;
    QTest::newRow("success") << QByteArray("echo opened; exit 0") << QString();
}

void TstSitesPane::codeCommandMessages()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    m_f->makeSite(u"alpha"_s);
    m_f->start();
    const QString bin = m_f->stack.app.path(u"fakebin"_s);
    const QString record = m_f->stack.app.path(u"code-arguments"_s);
    // The fake command first records its arguments and then runs the body of the row. Since printf
    // adds no newline, the record must equal the site's path exactly, which also shows that
    // nothing else was passed.
    writeScript(bin + u"/code"_s,
                "#!/bin/sh\nprintf '%s' \"$*\" > '" + record.toUtf8() + "'\n" + body + "\n");
    // Put in front of the old PATH, so this script wins over a code command installed on the
    // machine while the ordinary tools can still be found.
    qputenv("PATH", bin.toUtf8() + ':' + m_path);

    const Site alpha = *m_f->site(u"alpha"_s);
    SiteDetailPaneView pane(m_f->deps(), alpha);
    // Once the open has ended, the command has run and any toast of it is shown.
    QVERIFY(Waiting::ends(pane.openInVSCode()));
    QCOMPARE(TestFiles::read(record), alpha.path.toUtf8());
    if (message.isEmpty()) {
        QVERIFY(m_f->stack.presenter.activeToasts().isEmpty());
        return;
    }
    QCOMPARE(m_f->stack.presenter.activeToasts().size(), 1);
    const AppToast toast = m_f->stack.presenter.activeToasts().first();
    QCOMPARE(toast.title, u"Could Not Open VS Code"_s);
    QCOMPARE(toast.message, message);
    QCOMPARE(toast.actionTitle, std::optional<QString>(u"View Logs"_s));
}

void TstSitesPane::codeApplicationWinsOverTheCommand()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    const QString bin = m_f->stack.app.path(u"fakebin"_s);
    const QString marker = m_f->stack.app.path(u"command-used"_s);
    writeScript(bin + u"/code"_s, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    // The command is available too, so the test shows a preference and not a lack of choice. The
    // script would leave the marker file if it were run.
    qputenv("PATH", bin.toUtf8() + ':' + m_path);
    const QString entry = m_f->stack.app.path(u"code.desktop"_s);
    // The entry has two Exec lines. The one in the main group must be used, with %F replaced by
    // the site's folder; taking the one of the desktop action would launch with --other instead.
    TestFiles::write(entry,
                     "[Desktop Entry]\nName=Visual Studio Code\n"
                     "Exec=/usr/share/code/code --new-window %F\n"
                     "[Desktop Action new-empty-window]\nExec=/usr/share/code/code --other\n");
    m_f->desktop.codeEntry = entry;

    const Site alpha = *m_f->site(u"alpha"_s);
    SiteDetailPaneView pane(m_f->deps(), alpha);
    QVERIFY(Waiting::ends(pane.openInVSCode()));
    QCOMPARE(m_f->desktop.launched,
             (QList<QStringList> {{u"/usr/share/code/code"_s, u"--new-window"_s, alpha.path}}));
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(m_f->stack.presenter.activeToasts().isEmpty());
}

void TstSitesPane::codeNotFound()
{
    m_f->makeSite(u"alpha"_s);
    m_f->start();
    const QString empty = m_f->stack.app.path(u"emptybin"_s);
    QDir().mkpath(empty);
    // Replaced and not extended, so a code command installed on the machine cannot be found.
    // codeEntry is empty as well, which leaves neither way to open the folder. This comes after
    // start(), which still sees the usual PATH.
    qputenv("PATH", empty.toUtf8());
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"alpha"_s));
    // The button runs the open; without the program its toast comes at once.
    QTest::mouseClick(pane.findChild<QPushButton *>(u"openInVSCode"_s), Qt::LeftButton);
    QCOMPARE(m_f->stack.presenter.activeToasts().size(), 1);
    const AppToast toast = m_f->stack.presenter.activeToasts().first();
    QCOMPARE(toast.title, u"Visual Studio Code Not Found"_s);
    QCOMPARE(toast.message,
             u"Install Visual Studio Code, or install its 'code' shell command from the VS Code "
             "Command Palette."_s);
    QCOMPARE(toast.actionTitle, std::optional<QString>(u"View Logs"_s));
}

void TstSitesPane::cardPlacesStayEmpty()
{
    m_f->makeSite(u"alpha"_s, "artisan");
    m_f->start();
    SiteDetailPaneView pane(m_f->deps(), *m_f->site(u"alpha"_s));
    pane.resize(700, 900);
    pane.show();

    // The column keeps its order, with the contributed places empty and hidden.
    const QStringList order = {
        u"header"_s,         u"locationDetails"_s,   u"projectSessionSlot"_s, u"worktreesSlot"_s,
        u"siteDoctorSlot"_s, u"snapshotsSlot"_s,     u"environmentView"_s,    u"configuration"_s,
        u"laravelActions"_s, u"publicSharingSlot"_s,
    };
    QWidget *column = pane.findChild<QWidget *>(u"detailColumn"_s);
    QStringList actual;
    // An item of the layout that is no widget, such as a spacer, gives null and is passed over.
    // Hidden widgets are still counted, so the empty places show up in their order.
    for (int i = 0; i < column->layout()->count(); ++i) {
        if (QWidget *widget = column->layout()->itemAt(i)->widget())
            actual << widget->objectName();
    }
    QCOMPARE(actual, order);
    for (const QString &name : {u"projectSessionSlot"_s, u"worktreesSlot"_s, u"siteDoctorSlot"_s,
                                u"snapshotsSlot"_s, u"publicSharingSlot"_s, u"cardArea"_s})
        QVERIFY2(!pane.findChild<QWidget *>(name)->isVisible(), qPrintable(name));

    // A card put into its place shows there; another replaces it.
    auto *first = new QLabel(u"debugger"_s);
    // Filling one place makes the card area around it visible, while the profiler's place beside
    // it stays hidden because it is still empty.
    pane.insertCard(SiteDetailPaneView::CardSlot::debugger, first);
    QVERIFY(pane.findChild<QWidget *>(u"cardArea"_s)->isVisible());
    QVERIFY(first->isVisible());
    QVERIFY(!pane.findChild<QWidget *>(u"profilerSlot"_s)->isVisible());
    auto *second = new QLabel(u"debugger 2"_s);
    // The slot holds one card at a time. The test does not touch the first card after this call,
    // and other callers should not rely on a replaced card either.
    pane.insertCard(SiteDetailPaneView::CardSlot::debugger, second);
    QCOMPARE(pane.card(SiteDetailPaneView::CardSlot::debugger), second);
    QVERIFY(second->isVisible());
}

// Saves pictures of the panes for a person to look at. It checks that the states are reached and
// the files are written, not what the pictures show. The target folder is a string literal that
// the build has to define.
void TstSitesPane::grabPane()
{
    m_f->makeSite(u"alpha"_s, "artisan");
    m_f->makeSite(u"blog"_s);
    m_f->makeSite(u"shop"_s);
    m_f->start();
    SitesPaneView pane(m_f->deps());
    pane.resize(1100, 760);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setSelectedSiteId(m_f->site(u"alpha"_s)->id);
    QVERIFY(pane.detailPane());
    const QString file = QStringLiteral(CALVORA_VIEW_GRAB_DIR) + u"/sitespane.png"_s;
    QVERIFY(pane.grab().save(file));

    // The whole column of a Laravel site, with the output of a command.
    const QString composer = m_f->stack.app.path(u"tools/composer"_s);
    // Unlike the script in the test of shared progress, this one ends by itself, and prints three
    // lines for the output field in the picture.
    writeScript(composer,
                "#!/bin/sh\necho 'Installing dependencies from lock file'\n"
                "echo 'Nothing to install, update or remove'\necho 'Generating autoload files'\n");
    m_f->composer = composer;
    SiteDetailPaneView detail(m_f->deps(), *m_f->site(u"alpha"_s));
    // Tall enough to take in the whole column without scrolling, since the second picture is of
    // the column itself and not of the visible part of the pane.
    detail.resize(760, 1500);
    detail.show();
    detail.findChild<LaravelActionsCard *>()->composerInstall();
    // The picture has to wait for the command to end; before that the card would show the progress
    // row and not the output.
    QTRY_VERIFY(!m_f->tools.isExecuting());
    QVERIFY(detail.findChild<QWidget *>(u"detailColumn"_s)
                ->grab()
                .save(QStringLiteral(CALVORA_VIEW_GRAB_DIR) + u"/sitedetailpane.png"_s));
}

// Provides main() with an application object and runs the slots of the class. The include after it
// is needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstSitesPane)
#include "tst_sitespane.moc"
