// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application on its shared managers: windows by id, the File menu, links that
// switch the main window's section, and a site selection that outlives other sections.
#include "testenvironment.h"

#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/windowregistry.h"
#include "core/configstore.h"
#include "core/navigation.h"
#include "databases/browser/databasebrowser.h"
#include "databases/browser/views/databasebrowserview.h"
#include "platform/userdefaults.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCalvoraApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mainWindowOpensOnce();
    void fileMenuOffersOnlyWhatExists();
    void linksSwitchTheSection();
    void databaseWindowAndSectionShareTheBrowser();
    void siteSelectionOutlivesOtherSections();

private:
    MainUnifiedView *mainContent() const;

    QTemporaryDir m_sites;
    std::unique_ptr<CalvoraApp> m_app;
};

void TestCalvoraApp::initTestCase()
{
    for (const QString &name : {u"blog"_s, u"shop"_s})
        QVERIFY(QDir(m_sites.path()).mkpath(name));
    AppConfig config = ConfigStore::shared().config();
    config.webroot = m_sites.path();
    config.defaultPhpVersion = u"8.2"_s;
    ConfigStore::shared().setConfig(config);
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, true);

    m_app = std::make_unique<CalvoraApp>();
    m_app->start({});
    QVERIFY(m_app->windows().window(u"main"_s));
    QTRY_COMPARE(SiteManager::shared().sites().size(), 2);
}

MainUnifiedView *TestCalvoraApp::mainContent() const
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    return window ? qobject_cast<MainUnifiedView *>(window->centralWidget()) : nullptr;
}

void TestCalvoraApp::mainWindowOpensOnce()
{
    QWidget *main = m_app->windows().window(u"main"_s);
    QCOMPARE(main->windowTitle(), u"Calvora"_s);
    QVERIFY(main->width() >= 980 && main->height() >= 640);
    QVERIFY(m_app->windows().open(u"main"_s));
    QCOMPARE(m_app->windows().window(u"main"_s), main);
    QVERIFY(mainContent());

    QVERIFY(m_app->windows().open(u"logs"_s));
    QWidget *logs = m_app->windows().window(u"logs"_s);
    QCOMPARE(logs->windowTitle(), u"Logs"_s);
    QVERIFY(m_app->windows().open(u"logs"_s));
    QCOMPARE(m_app->windows().window(u"logs"_s), logs);
    logs->close();

    // Windows whose views come with later work are not offered.
    QVERIFY(!m_app->windows().open(u"mailbox"_s));

    const QString shot = QDir::currentPath() + u"/calvora-main.png"_s;
    QVERIFY(main->grab().save(shot));
    qInfo("main window: %s", qPrintable(shot));
}

void TestCalvoraApp::fileMenuOffersOnlyWhatExists()
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    QMenu *file = window->menuBar()->findChildren<QMenu *>().value(0);
    QVERIFY(file);
    QStringList titles;
    for (QAction *action : file->actions()) {
        if (!action->isSeparator())
            titles << action->text() + u'|' + action->shortcut().toString();
    }
    QCOMPARE(titles, (QStringList {u"Open Calvora Main Window|Ctrl+1"_s,
                                   u"Open Database Browser|Ctrl+5"_s, u"Quit|Ctrl+Q"_s}));
}

void TestCalvoraApp::linksSwitchTheSection()
{
    m_app->handleMessage(u"calvora://section?name=Logs"_s);
    QCOMPARE(NavigationState::shared().selectedSection(), AppSection::logs);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::logs);
    QCOMPARE(mainContent()->sidebarSelection(), std::optional(AppSection::tools));

    m_app->handleMessage(u"calvora://section?name=Sites"_s);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::sites);
}

void TestCalvoraApp::databaseWindowAndSectionShareTheBrowser()
{
    QVERIFY(m_app->windows().open(u"database"_s));
    QWidget *window = m_app->windows().window(u"database"_s);
    QCOMPARE(window->windowTitle(), u"Database Browser"_s);
    QCOMPARE(window->size(), QSize(780, 500));
    auto *windowView = qobject_cast<DatabaseBrowserView *>(window);
    if (!windowView)
        windowView = window->findChild<DatabaseBrowserView *>();
    QVERIFY(windowView);

    m_app->handleMessage(u"calvora://section?name=Database%20Browser"_s);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::dbBrowser);
    auto *sectionView = mainContent()->findChild<DatabaseBrowserView *>();
    QVERIFY(sectionView);
    // One browser behind both: what one shows, the other shows.
    DatabaseBrowser::shared().setSelectedEngine(DatabaseEngineType::postgresql);
    for (DatabaseBrowserView *view : {windowView, sectionView})
        QCOMPARE(view->findChild<QComboBox *>(u"enginePicker"_s)->currentText(),
                 u"PostgreSQL"_s);
    DatabaseBrowser::shared().setSelectedEngine(DatabaseEngineType::sqlite);
    window->close();
}

void TestCalvoraApp::siteSelectionOutlivesOtherSections()
{
    NavigationState::shared().setSelectedSection(AppSection::sites);
    auto *pane = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(pane);
    const QUuid shop = [] {
        for (const Site &site : SiteManager::shared().sites()) {
            if (site.name == u"shop")
                return site.id;
        }
        return QUuid();
    }();
    pane->setSelectedSiteId(shop);
    QCOMPARE(mainContent()->selectedSiteId(), shop);

    NavigationState::shared().setSelectedSection(AppSection::about);
    NavigationState::shared().setSelectedSection(AppSection::sites);
    auto *again = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(again);
    QCOMPARE(again->selectedSiteId(), shop);
}

QTEST_MAIN(TestCalvoraApp)
#include "tst_calvoraapp.moc"
