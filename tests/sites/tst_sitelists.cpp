// SPDX-License-Identifier: GPL-3.0-or-later
// The two site lists: filtering on name or domain, the busy and empty states, the automatic
// scan of the pane's list, its selection and the window's header.
#include "recordingdesktop.h"
#include "sitesfixture.h"

#include "sites/views/selectablesitelist.h"
#include "sites/views/sitefilterproxymodel.h"
#include "sites/views/sitelistcontent.h"
#include "sites/views/sitelistmodel.h"
#include "sites/views/sitelistview.h"
#include "ui/emptystateview.h"
#include "ui/searchfield.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QStringList shownNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data(SiteListModel::NameRole).toString();
    return names;
}

QStringList registryNames(const SiteManager &manager)
{
    QStringList names;
    for (const Site &site : manager.sites())
        names << site.name;
    return names;
}

// The widget at a reader's size as a picture, also saved under `name` in the working folder for
// a look.
QImage grab(QWidget &widget, const QString &name)
{
    widget.resize(widget.size().expandedTo(QSize(460, 420)));
    const QImage image = widget.grab().toImage();
    image.save(QDir::current().filePath(name));
    return image;
}

// The share (0 to 1) of the pixels of the picture inside `area` that have the selection colour
// of either state of the window.
double highlighted(const QImage &image, const QRect &area, const QPalette &palette)
{
    const QRgb active = palette.color(QPalette::Active, QPalette::Highlight).rgb();
    const QRgb inactive = palette.color(QPalette::Inactive, QPalette::Highlight).rgb();
    const QRect inside = area & image.rect();
    if (inside.isEmpty())
        return 0;
    qsizetype count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000u;
            count += pixel == active || pixel == inactive;
        }
    }
    return double(count) / double(inside.width() * inside.height());
}

// How many pixels of two pictures of one size differ.
int changedPixels(const QImage &before, const QImage &after)
{
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x)
            changed += after.pixel(x, y) != before.pixel(x, y);
    }
    return changed;
}

// Where a row of the list is in a picture of `shown`.
QRect rowArea(QListView *list, int row, QWidget *shown)
{
    return list->visualRect(list->model()->index(row, 0))
        .translated(list->viewport()->mapTo(shown, QPoint()));
}

QString nameAt(const QListView *list, const QPoint &point)
{
    return list->indexAt(point).data(SiteListModel::NameRole).toString();
}

// Where the row of the named site is in the list's viewport.
QRect rowOf(const QListView *list, const QString &name)
{
    const QAbstractItemModel *rows = list->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (index.data(SiteListModel::NameRole).toString() == name)
            return list->visualRect(index);
    }
    return {};
}

} // namespace

class TstSiteLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void filterMatchesNameOrDomain_data();
    void filterMatchesNameOrDomain();
    void filterFollowsTheLocalDomain();
    void modelFollowsPublications();
    void emptyRegistryStates();
    void paneScansOnlyAnEmptyRegistry();
    void clickAndKeysMoveTheSelection();
    void selectionSurvivesTheFilter();
    void rowsKeepTheirPlaceWhenASiteComesAbove();
    void rowUnderThePointerStaysInAShortList();
    void rowsUnderAnotherWindowAreNotHeld();
    void keyboardShowsTheCurrentRow();
    void filterFieldShowsFocusAndCaret();
    void windowHeaderCountsAllSitesAndRefreshes();
    void grabViews();

private:
    std::unique_ptr<SitesFixture> m_fixture;
    RecordingDesktop m_desktop;
};

void TstSiteLists::init()
{
    m_fixture = std::make_unique<SitesFixture>();
}

void TstSiteLists::cleanup()
{
    m_fixture.reset();
}

void TstSiteLists::filterMatchesNameOrDomain_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected"); // empty entry: every site, in registry order

    QTest::newRow("empty keeps all") << QString() << QStringList {u"*"_s};
    QTest::newRow("name and domain prefix")
        << u"blog.te"_s << QStringList {u"blog"_s, u"my blog"_s};
    QTest::newRow("case ignored") << u"BLOG"_s
                                  << QStringList {u"blog"_s, u"blog-admin"_s, u"my blog"_s};
    QTest::newRow("leading blank is searched") << u" blog"_s << QStringList {u"my blog"_s};
    QTest::newRow("domain across the dot") << u"admin.test"_s << QStringList {u"blog-admin"_s};
    QTest::newRow("every domain") << u".test"_s << QStringList {u"*"_s};
    QTest::newRow("path not searched") << u"Sites"_s << QStringList {};
    QTest::newRow("php version not searched") << u"8.3"_s << QStringList {};
    QTest::newRow("nothing") << u"zzz"_s << QStringList {};
}

void TstSiteLists::filterMatchesNameOrDomain()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    for (const QString &name : {u"shop"_s, u"blog"_s, u"blog-admin"_s, u"my blog"_s, u"api"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    QCOMPARE(manager.sites().size(), 5);

    SelectableSiteList list(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    QAbstractItemModelTester proxyTester(list.filteredSites(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Typed into the field, as the user does.
    QTest::keyClicks(list.searchField()->lineEdit(), filter);
    QCOMPARE(list.filterText(), filter);

    if (expected == QStringList {u"*"_s})
        expected = registryNames(manager);
    QCOMPARE(shownNames(*list.filteredSites()), expected);
    // A filter that leaves nothing still shows the (empty) list, not the placeholder.
    QCOMPARE(list.content()->state(), SiteListContent::State::list);

    // Clearing brings every site back in registry order.
    list.setFilterText(QString());
    QCOMPARE(shownNames(*list.filteredSites()), registryNames(manager));
}

void TstSiteLists::filterFollowsTheLocalDomain()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    SiteManager &manager = m_fixture->start();
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    QAbstractItemModelTester tester(view.filteredSites(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setFilterText(u"blog.la"_s);
    QCOMPARE(view.filteredSites()->rowCount(), 0);

    AppConfig config = m_fixture->config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    m_fixture->setConfig(config);
    QCOMPARE(view.filteredSites()->rowCount(), 1);
    QCOMPARE(view.filteredSites()->index(0, 0).data(SiteListModel::DomainRole).toString(),
             u"blog.lan"_s);
}

void TstSiteLists::modelFollowsPublications()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"beta"_s));
    SiteManager &manager = m_fixture->start();
    SiteListModel model(manager, m_fixture->app.store());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);

    // Sites that come are rows inserted where they sort; the others stay the rows they were.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const QPersistentModelIndex beta = model.index(0, 0);
    m_fixture->makeFolder(m_fixture->sitePath(u"alpha"_s));
    m_fixture->makeFolder(m_fixture->sitePath(u"gamma"_s));
    m_fixture->scan();
    QCOMPARE(shownNames(model), registryNames(manager));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(1).at(1).toInt(), 2);
    QCOMPARE(beta.row(), 1);

    // The same sites again only refresh their rows.
    m_fixture->scan();
    QCOMPARE(inserted.count(), 2);

    QVERIFY(QDir(m_fixture->sitePath(u"beta"_s)).removeRecursively());
    QVERIFY(QDir(m_fixture->sitePath(u"gamma"_s)).removeRecursively());
    m_fixture->makeFolder(m_fixture->sitePath(u"delta"_s));
    m_fixture->scan();
    QCOMPARE(shownNames(model), registryNames(manager));
    QCOMPARE(shownNames(model), QStringList({u"alpha"_s, u"delta"_s}));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(removed.at(0).at(2).toInt(), 2);
    QCOMPARE(resets.count(), 0);
}

void TstSiteLists::emptyRegistryStates()
{
    SiteManager &manager = m_fixture->start();
    QVERIFY(manager.sites().isEmpty());
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    SiteListView window(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);

    const auto placeholder = [](QWidget &view) {
        return view.findChild<EmptyStateView *>(u"emptyState"_s);
    };
    QCOMPARE(pane.content()->state(), SiteListContent::State::empty);
    QCOMPARE(pane.content()->currentWidget(), placeholder(pane));
    QCOMPARE(placeholder(pane)->title(), u"No sites detected"_s);
    // The pane says how a site comes: a folder where the scan looks, or a link.
    QCOMPARE(placeholder(pane)->subtitle(),
             std::optional(u"Create a folder in "_s + manager.webroot()
                           + u" to serve it at its-name.test, or use Link Folder to serve a "
                             "project from elsewhere."_s));
    QVERIFY(!manager.webroot().isEmpty());
    QCOMPARE(SelectableSiteList::emptyHint(QString(), u"test"_s),
             u"Choose a sites folder in Settings → General, or use Link Folder to serve a project "
             "from elsewhere."_s);
    QCOMPARE(window.content()->state(), SiteListContent::State::empty);
    QCOMPARE(placeholder(window)->title(), u"No sites found"_s);
    QCOMPARE(placeholder(window)->subtitle(), std::optional(u"Add folders to your webroot"_s));

    // While the empty registry scans, both show their busy state. A scan may finish before
    // refreshSites() returns, so the states are taken when the registry reports it.
    QList<SiteListContent::State> paneStates;
    QList<SiteListContent::State> windowStates;
    connect(&manager, &SiteManager::isScanningChanged, this, [&] {
        paneStates << pane.content()->state();
        windowStates << window.content()->state();
    });
    manager.refreshSites();
    QTRY_VERIFY(!manager.isScanning());
    QCOMPARE(paneStates.value(0), SiteListContent::State::scanning);
    QCOMPARE(windowStates.value(0), SiteListContent::State::scanning);
    QCOMPARE(pane.findChild<QLabel *>(u"scanningLabel"_s)->text(), u"Scanning sites..."_s);
    QCOMPARE(window.findChild<QLabel *>(u"scanningLabel"_s)->text(), u"Scanning local sites..."_s);
    m_fixture->waitForReconfiguration();
    QCOMPARE(pane.content()->state(), SiteListContent::State::empty);
    QCOMPARE(window.content()->state(), SiteListContent::State::empty);

    // A scan that finds a site brings the list.
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    m_fixture->scan();
    QCOMPARE(pane.content()->state(), SiteListContent::State::list);
    QCOMPARE(window.content()->state(), SiteListContent::State::list);
    // A scan over a registry with sites keeps the list, busy or not.
    manager.refreshSites();
    QCOMPARE(pane.content()->state(), SiteListContent::State::list);
    QTRY_VERIFY(!manager.isScanning());
    m_fixture->waitForReconfiguration();
}

void TstSiteLists::paneScansOnlyAnEmptyRegistry()
{
    SiteManager &manager = m_fixture->start();
    QSignalSpy scanning(&manager, &SiteManager::isScanningChanged);

    // The window never scans on its own.
    SiteListView window(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    window.show();
    QCoreApplication::processEvents();
    QCOMPARE(scanning.count(), 0);

    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.show();
    QTRY_VERIFY(scanning.count() >= 2);
    QVERIFY(!manager.isScanning());
    m_fixture->waitForReconfiguration();

    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    m_fixture->scan();
    pane.hide();
    scanning.clear();
    pane.show();
    QCoreApplication::processEvents();
    QCOMPARE(scanning.count(), 0);
}

void TstSiteLists::clickAndKeysMoveTheSelection()
{
    for (const QString &name : {u"alpha"_s, u"beta"_s, u"gamma"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList list(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    list.resize(420, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &SelectableSiteList::selectedSiteIdChanged);
    QListView *view = list.listView();

    // A click on empty space inside the second row, left of the badge.
    const QRect second = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(second.left() + second.width() / 2, second.bottom() - 2));
    QCOMPARE(list.selectedSiteId(), manager.sites().at(1).id);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toUuid(), manager.sites().at(1).id);

    // The list's own keyboard navigation moves the same selection.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(list.selectedSiteId(), manager.sites().at(2).id);

    // The window writes it back; the list shows it.
    list.setSelectedSiteId(manager.sites().at(0).id);
    QCOMPARE(view->selectionModel()->selectedIndexes().value(0).row(), 0);
}

void TstSiteLists::selectionSurvivesTheFilter()
{
    for (const QString &name : {u"alpha"_s, u"beta"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList list(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    const QUuid beta = m_fixture->site(u"beta"_s)->id;
    list.setSelectedSiteId(beta);
    QSignalSpy changed(&list, &SelectableSiteList::selectedSiteIdChanged);

    list.setFilterText(u"alp"_s);
    QCOMPARE(list.filteredSites()->rowCount(), 1);
    QCOMPARE(list.selectedSiteId(), beta);
    list.setFilterText(QString());
    QCOMPARE(list.selectedSiteId(), beta);
    const QModelIndexList shown = list.listView()->selectionModel()->selectedIndexes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().data(SiteListModel::IdRole).toUuid(), beta);

    // A rescan rebuilds the rows; the selection stays.
    m_fixture->makeFolder(m_fixture->sitePath(u"aardvark"_s));
    m_fixture->scan();
    QCOMPARE(list.selectedSiteId(), beta);
    QCOMPARE(list.listView()
                 ->selectionModel()
                 ->selectedIndexes()
                 .value(0)
                 .data(SiteListModel::IdRole)
                 .toUuid(),
             beta);
    QCOMPARE(changed.count(), 0);
}

void TstSiteLists::rowsKeepTheirPlaceWhenASiteComesAbove()
{
    // More sites than the lists show at once.
    for (int number = 10; number < 30; ++number)
        m_fixture->makeFolder(m_fixture->sitePath(u"site-"_s + QString::number(number)));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    SiteListView window(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    // Side by side, so that the pointer is over one of them only.
    pane.setGeometry(0, 0, 380, 300);
    window.setGeometry(420, 0, 380, 400);
    pane.show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The pane is read where the pointer is, the window from its top; both are scrolled down.
    struct Reading
    {
        QListView *list;
        QString name;
        QPoint point;
        QRect row;
    };
    QList<Reading> readings;
    for (QListView *list : {pane.listView(), window.listView()}) {
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() / 2);
        const QPoint point = list->viewport()->rect().center();
        readings.append({list, nameAt(list, point), point, {}});
        readings.last().row = rowOf(list, readings.last().name);
        QVERIFY(!readings.last().name.isEmpty());
    }
    QCursor::setPos(pane.listView()->viewport()->mapToGlobal(readings.first().point));
    QCOMPARE(pane.listView()->viewport()->mapFromGlobal(QCursor::pos()), readings.first().point);

    m_fixture->makeFolder(m_fixture->sitePath(u"aaa"_s));
    m_fixture->scan();
    QCOMPARE(manager.sites().first().name, u"aaa"_s);
    for (const Reading &reading : std::as_const(readings)) {
        QTRY_COMPARE(nameAt(reading.list, reading.point), reading.name);
        QCOMPARE(rowOf(reading.list, reading.name), reading.row);
    }

    // A list at its very top stays there, and the new first site shows.
    QListView *list = window.listView();
    list->verticalScrollBar()->setValue(0);
    QCursor::setPos(QPoint(5, 590));
    m_fixture->makeFolder(m_fixture->sitePath(u"aa"_s));
    m_fixture->scan();
    QCOMPARE(list->model()->rowCount(), 22);
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    QCOMPARE(nameAt(list, QPoint(list->viewport()->width() / 2, 1)), u"aa"_s);
}

// All rows fit: the list cannot scroll to keep the row under the pointer, so it scrolls past its
// rows until the pointer leaves, then shows them from the top again.
void TstSiteLists::rowUnderThePointerStaysInAShortList()
{
    for (const QString &name : {u"beta"_s, u"gamma"_s, u"delta"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.setGeometry(0, 0, 380, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QListView *list = pane.listView();
    QTRY_COMPARE(list->model()->rowCount(), 3);
    QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    const QRect gamma = rowOf(list, u"gamma"_s);
    const QPoint point = gamma.center();
    QCursor::setPos(list->viewport()->mapToGlobal(point));

    m_fixture->makeFolder(m_fixture->sitePath(u"alpha"_s));
    m_fixture->scan();
    QCOMPARE(manager.sites().first().name, u"alpha"_s);
    QTRY_COMPARE(list->model()->rowCount(), 4);
    QTRY_COMPARE(nameAt(list, point), u"gamma"_s);
    // Scrolled past its rows, the list shows its scroll bar, and its rows are that much narrower.
    QCOMPARE(rowOf(list, u"gamma"_s).top(), gamma.top());

    // The pointer leaves: the new first row shows at the top.
    QCursor::setPos(QPoint(900, 900));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list->viewport(), &leave);
    QTRY_COMPARE(list->verticalScrollBar()->value(), 0);
    QCOMPARE(nameAt(list, QPoint(list->viewport()->width() / 2, 1)), u"alpha"_s);
}

// Another window lies over the list with the pointer resting on it (the settings, say): the
// rows under it are not under the pointer, so a site that comes first shows at the top and the
// list keeps no room above its rows.
void TstSiteLists::rowsUnderAnotherWindowAreNotHeld()
{
    for (const QString &name : {u"beta"_s, u"gamma"_s, u"delta"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.setGeometry(0, 0, 380, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QListView *list = pane.listView();
    QTRY_COMPARE(list->model()->rowCount(), 3);
    const Site selected = manager.sites().at(1);
    pane.setSelectedSiteId(selected.id);
    const QPoint point = rowOf(list, u"gamma"_s).center();
    const QPoint global = list->viewport()->mapToGlobal(point);

    QWidget cover;
    cover.setGeometry(QRect(global - QPoint(60, 40), QSize(240, 160)));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    QCursor::setPos(global);
    QTRY_COMPARE(QApplication::widgetAt(global), &cover);

    m_fixture->makeFolder(m_fixture->sitePath(u"alpha"_s));
    m_fixture->scan();
    QCOMPARE(manager.sites().first().name, u"alpha"_s);
    QTRY_COMPARE(list->model()->rowCount(), 4);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    QCOMPARE(nameAt(list, QPoint(list->viewport()->width() / 2, 1)), u"alpha"_s);
    QVERIFY(list->viewport()->rect().contains(rowOf(list, selected.name)));
}

// Tab into the list: the row that Up, Down and Space act on shows its ring before anything is
// selected, and Down goes on from it.
void TstSiteLists::keyboardShowsTheCurrentRow()
{
    for (const QString &name : {u"alpha"_s, u"beta"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.resize(380, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    QListView *list = pane.listView();
    QTRY_COMPARE(list->model()->rowCount(), 2);
    const QRect first = rowArea(list, 0, &pane);
    const QImage before = pane.grab().toImage().copy(first);

    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    QCOMPARE(list->currentIndex().row(), 0);
    QVERIFY(pane.selectedSiteId().isNull());
    const int ring = changedPixels(before, pane.grab().toImage().copy(first));
    QVERIFY2(ring >= 100, qPrintable(u"%1 pixels change with the focus"_s.arg(ring)));

    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(pane.selectedSiteId(), manager.sites().at(1).id);
}

// Tab into the empty filter field: it shows a ring, and the caret blinks where typing goes.
void TstSiteLists::filterFieldShowsFocusAndCaret()
{
    m_fixture->makeFolder(m_fixture->sitePath(u"alpha"_s));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.resize(380, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    SearchField *field = pane.searchField();
    QLineEdit *edit = field->lineEdit();
    // The window gives its first control the focus as it opens.
    pane.listView()->setFocus();
    QTRY_VERIFY(!edit->hasFocus());
    const QImage before = field->grab().toImage();

    edit->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    const QImage focused = field->grab().toImage();
    QCOMPARE(focused.size(), before.size());
    const int ring = changedPixels(before, focused);
    QVERIFY2(ring >= 100, qPrintable(u"%1 pixels change with the focus"_s.arg(ring)));

    // The caret blinks where typing goes: nothing else in the field changes meanwhile.
    const QImage first = edit->grab().toImage();
    QTRY_VERIFY(edit->grab().toImage() != first);
}

void TstSiteLists::windowHeaderCountsAllSitesAndRefreshes()
{
    for (const QString &name : {u"alpha"_s, u"beta"_s, u"gamma"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SiteListView view(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    auto *count = view.findChild<QLabel *>(u"siteCount"_s);
    QCOMPARE(count->text(), u"(3)"_s);
    view.setFilterText(u"alpha"_s);
    QCOMPARE(view.filteredSites()->rowCount(), 1);
    QCOMPARE(count->text(), u"(3)"_s);
    QCOMPARE(view.listView()->selectionMode(), QAbstractItemView::NoSelection);

    m_fixture->makeFolder(m_fixture->sitePath(u"delta"_s));
    QSignalSpy published(&manager, &SiteManager::scanPublished);
    view.findChild<QPushButton *>(u"refreshButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, 20000);
    QCOMPARE(count->text(), u"(4)"_s);
    m_fixture->waitForReconfiguration();
}

void TstSiteLists::grabViews()
{
    for (const QString &name : {u"alpha"_s, u"blog"_s, u"shop-with-a-rather-long-name"_s})
        m_fixture->makeFolder(m_fixture->sitePath(name));
    SiteManager &manager = m_fixture->start();
    SelectableSiteList pane(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    pane.setSelectedSiteId(manager.sites().at(1).id);
    const QImage paneShot = grab(pane, u"selectablesitelist.png"_s);
    // The picture shows the three rows whole, the chosen one, and only it, in the selection
    // colour.
    QListView *list = pane.listView();
    QCOMPARE(list->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QRect area = rowArea(list, row, &pane);
        QVERIFY2(paneShot.rect().contains(area), qPrintable(QString::number(row)));
        const double share = highlighted(paneShot, area, list->palette());
        if (row == 1)
            QVERIFY2(share > 0.5, qPrintable(QString::number(share)));
        else
            QCOMPARE(share, 0.0);
    }

    // The window lists them without a selection.
    SiteListView window(manager, m_fixture->app.store(), m_fixture->binary, m_desktop);
    const QImage windowShot = grab(window, u"sitelistview.png"_s);
    QCOMPARE(window.listView()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QRect area = rowArea(window.listView(), row, &window);
        QVERIFY2(windowShot.rect().contains(area), qPrintable(QString::number(row)));
        QCOMPARE(highlighted(windowShot, area, window.listView()->palette()), 0.0);
    }

    // An empty registry shows its placeholder, in the picture too.
    SitesFixture empty;
    SiteManager &none = empty.start();
    SiteListView emptyWindow(none, empty.app.store(), empty.binary, m_desktop);
    const QImage emptyShot = grab(emptyWindow, u"sitelistview-empty.png"_s);
    auto *placeholder = emptyWindow.findChild<EmptyStateView *>(u"emptyState"_s);
    QVERIFY(placeholder);
    QCOMPARE(emptyWindow.content()->currentWidget(), placeholder);
    const QRect placed(placeholder->mapTo(&emptyWindow, QPoint()), placeholder->size());
    QVERIFY(!placed.isEmpty());
    QVERIFY(emptyShot.rect().contains(placed));
}

QTEST_MAIN(TstSiteLists)
#include "tst_sitelists.moc"
