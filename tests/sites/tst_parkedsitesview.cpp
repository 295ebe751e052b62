// SPDX-License-Identifier: GPL-3.0-or-later
// The parked list: its rows follow the parked folder, reloading when it comes into view, and
// each row's button releases its folder back into the sites folder.
#include "sitesfixture.h"

#include "sites/views/parkedsiteslist.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QTest>

using namespace Qt::StringLiterals;

// Shows the list over a real registry and temporary folders, sends it mouse clicks and checks what
// a release changes: the rows, the folders on disk and the registry's sites. init() gives each
// slot a new fixture whose first scan is finished, and the slots park folders before showing the
// list. Rows and folders have changed by the time the click returns, but a released site appears
// in the registry later, so those checks wait with QTRY_VERIFY.
class TstParkedSitesView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rowsFollowTheParkedFolder();
    void releaseMovesTheFolderBack();
    void releaseOntoATakenNameKeepsTheRow();
    void grabList();

private:
    void park(const QString &name);
    void clickRelease(ParkedSitesList &list, int row);

    std::unique_ptr<SitesFixture> m_fixture;
};

void TstParkedSitesView::init()
{
    m_fixture = std::make_unique<SitesFixture>();
    m_fixture->start();
}

void TstParkedSitesView::cleanup()
{
    m_fixture.reset();
}

// Creates the folder directly on disk without telling the registry, so the list has to find it by
// reading the folder.
void TstParkedSitesView::park(const QString &name)
{
    m_fixture->makeFolder(m_fixture->manager->parkedDir() + u'/' + name);
}

void TstParkedSitesView::clickRelease(ParkedSitesList &list, int row)
{
    // An item view receives mouse events on its viewport, so the click goes there and not to the
    // view itself.
    QTest::mouseClick(list.listView()->viewport(), Qt::LeftButton, {},
                      list.releaseButtonRect(row).center());
}

void TstParkedSitesView::rowsFollowTheParkedFolder()
{
    // Parked out of alphabetical order, so the sorted rows cannot come from the order of creation.
    for (const QString &name : {u"gamma"_s, u"alpha"_s, u"beta"_s})
        park(name);
    SiteManager &manager = *m_fixture->manager;
    ParkedSitesList list(manager);
    // Watches the model through the reloads below and reports inconsistent signals or indexes as
    // test failures.
    QAbstractItemModelTester tester(list.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(list.model()->stringList(), manager.parkedSites());
    QCOMPARE(list.model()->stringList(), (QStringList {u"alpha"_s, u"beta"_s, u"gamma"_s}));
    QCOMPARE(list.findChild<QLabel *>(u"parkedCount"_s)->text(), u"(3)"_s);

    // Removed outside the application: gone once the list comes into view again.
    QVERIFY(QDir(manager.parkedDir() + u"/beta"_s).removeRecursively());
    // Showing the list again triggers the reload. It is done when show() returns, so the rows are
    // compared without waiting.
    list.hide();
    list.show();
    QCOMPARE(list.model()->stringList(), (QStringList {u"alpha"_s, u"gamma"_s}));
    QCOMPARE(list.findChild<QLabel *>(u"parkedCount"_s)->text(), u"(2)"_s);
}

void TstParkedSitesView::releaseMovesTheFolderBack()
{
    park(u"alpha"_s);
    park(u"beta"_s);
    SiteManager &manager = *m_fixture->manager;
    ParkedSitesList list(manager);
    list.resize(300, list.sizeHint().height());
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // Row 1 is beta; releasing it first leaves alpha at row 0 for the later clicks.
    clickRelease(list, 1);
    QVERIFY(QFileInfo(m_fixture->sitePath(u"beta"_s)).isDir());
    QCOMPARE(list.model()->stringList(), QStringList {u"alpha"_s});
    QTRY_VERIFY(m_fixture->site(u"beta"_s));

    // A click beside the button releases nothing.
    const QRect row = list.listView()->visualRect(list.model()->index(0, 0));
    QTest::mouseClick(list.listView()->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(list.model()->stringList(), QStringList {u"alpha"_s});

    clickRelease(list, 0);
    QVERIFY(manager.parkedSites().isEmpty());
    QCOMPARE(list.model()->rowCount(), 0);
    QTRY_VERIFY(m_fixture->site(u"alpha"_s));
    // Lets the scans started by the releases finish before cleanup() destroys the registry.
    QTRY_VERIFY(!manager.hasBackgroundWork());
}

void TstParkedSitesView::releaseOntoATakenNameKeepsTheRow()
{
    park(u"blog"_s);
    m_fixture->makeFolder(m_fixture->sitePath(u"blog"_s));
    ParkedSitesList list(*m_fixture->manager);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    clickRelease(list, 0);
    // The name is taken in the sites folder, so the row and the parked folder both stay and a
    // toast reports the failure.
    QCOMPARE(list.model()->stringList(), QStringList {u"blog"_s});
    QVERIFY(QFileInfo(m_fixture->manager->parkedDir() + u"/blog"_s).isDir());
    const QList<AppToast> &toasts = m_fixture->presenter.activeToasts();
    QVERIFY(!toasts.isEmpty());
    QCOMPARE(toasts.last().title, u"Release Site"_s);
}

// Saves a picture of the list in the current folder, with a name too long for 280 pixels among
// short ones. The check covers the saving, not the look.
void TstParkedSitesView::grabList()
{
    park(u"alpha"_s);
    park(u"a-parked-site-whose-folder-name-is-much-too-long-for-one-line"_s);
    park(u"beta"_s);
    ParkedSitesList list(*m_fixture->manager);
    list.show();
    list.resize(280, list.sizeHint().height());
    QVERIFY(list.grab().save(QDir::current().filePath(u"parkedsiteslist.png"_s)));
}

// Widgets need a full QApplication, which the guiless main does not create.
QTEST_MAIN(TstParkedSitesView)
#include "tst_parkedsitesview.moc"
