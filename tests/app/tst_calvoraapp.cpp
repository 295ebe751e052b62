// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application on its shared managers: windows by id, the File menu, links that
// switch the main window's section, and a site selection that outlives other sections.
#include "testenvironment.h"

#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/windowregistry.h"
#include "core/configstore.h"
#include "core/navigation.h"
#include "databases/views/databasespaneview.h"
#include "databases/views/servicesview.h"
#include "platform/userdefaults.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"

#include <QAction>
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
    void windowMenuOpensTheOtherWindows();
    void linksSwitchTheSection();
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
    QCOMPARE(titles, (QStringList {u"Open Calvora Main Window|Ctrl+1"_s, u"Quit|Ctrl+Q"_s}));
}

void TestCalvoraApp::windowMenuOpensTheOtherWindows()
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    QMenu *menu = nullptr;
    for (QMenu *candidate : window->menuBar()->findChildren<QMenu *>()) {
        if (candidate->title() == u"&Window")
            menu = candidate;
    }
    QVERIFY(menu);
    QStringList titles;
    QAction *services = nullptr;
    for (QAction *action : menu->actions()) {
        titles << action->text();
        if (action->text() == u"Services")
            services = action;
    }
    QCOMPARE(titles, (QStringList {u"Sites"_s, u"Logs"_s, u"Services"_s}));
    services->trigger();
    QWidget *opened = m_app->windows().window(u"services"_s);
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), u"Services"_s);
    QVERIFY(opened->findChild<ServicesView *>() || qobject_cast<ServicesView *>(opened));
    opened->close();

    // The Databases section has its pane.
    NavigationState::shared().setSelectedSection(AppSection::databases);
    QVERIFY(qobject_cast<DatabasesPaneView *>(mainContent()->currentPane())
            || mainContent()->currentPane()->findChild<DatabasesPaneView *>());
    NavigationState::shared().setSelectedSection(AppSection::sites);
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
