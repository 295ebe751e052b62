// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled application on its shared managers: windows by id, the File menu, links that
// switch the main window's section (the capture tools among them), and a site selection that
// outlives other sections.
#include "testenvironment.h"

#include "app/calvoraapp.h"
#include "app/firstframe.h"
#include "app/mainview/mainunifiedview.h"
#include "app/views/embeddedtoolwrapper.h"
#include "app/views/toolspaneview.h"
#include "app/windowregistry.h"
#include "capture/mail/mailstore.h"
#include "capture/views/mailboxview.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/navigation.h"
#include "core/notificationmanager.h"
#include "platform/notifier.h"
#include "databases/views/databasespaneview.h"
#include "databases/views/servicesview.h"
#include "databases/browser/databasebrowser.h"
#include "databases/browser/views/databasebrowserview.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"
#include "tools/tinkermanager.h"
#include "tools/views/publicsharingview.h"
#include "tools/views/tinkerconsoleview.h"
#include "ui/toastoverlayview.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Drives one running application through its windows, menus, links and panes. initTestCase writes
// the settings and two site folders, starts the application and records how its first frame came
// about; the test functions then run in their declared order against that same instance, and
// cleanupTestCase stops the servers. Windows, the selected section and the managers are shared
// between tests, so many of them close what they opened or return to the Sites section. The test
// of damaged settings stands apart, with a store, a presenter and this recording notifier of its
// own.
class RecordingNotifier final : public Notifier
{
public:
    void post(const QString &title, const QString &body) override { posted.append({title, body}); }
    QList<QPair<QString, QString>> posted;
};

} // namespace

// The order of the slots matters. A library stays mapped once something has loaded it, so the
// check for unused libraries comes before the tests that open further windows, and the web engine
// check relies on no earlier test having started the engine.
class TestCalvoraApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void libraryOfNoOpenedFileIsMapped();
    void markComesOnceTheMainWindowIsDrawn();
    void firstFrameLaysOutNoClosedMenu();
    void mainWindowOpensOnce();
    void fileMenuOffersOnlyWhatExists();
    void toolWindows_data();
    void toolWindows();
    void windowMenuOpensTheOtherWindows();
    void linksSwitchTheSection();
    void captureSectionsShowTheirViews_data();
    void captureSectionsShowTheirViews();
    void plainMailStartsNoWebEngine();
    void databaseWindowAndSectionShareTheBrowser();
    void siteSelectionOutlivesOtherSections();
    void tinkerWindowAndSectionShareTheManager();
    void sitePaneCarriesTheSharingCard();
    void damagedSettingsAreReported();
    void viewLogsShowsTheMainWindow();
    void cleanupTestCase();

private:
    // Null when the main window is absent or holds some other central widget.
    MainUnifiedView *mainContent() const;

    // Declared before the application, so it is destroyed after it and the web root exists for as
    // long as the application does.
    QTemporaryDir m_sites;
    std::unique_ptr<CalvoraApp> m_app;
    // This and the next two are filled from initTestCase, because the moment they describe may
    // have passed when the test functions run.
    bool m_markedBeforeFirstFrame = false;
    bool m_firstFrameDrawn = false;
    QStringList m_menusLaidOutForFirstFrame;
};

void TestCalvoraApp::initTestCase()
{
    // Each folder below the web root is expected to become one site; the wait at the end of this
    // function counts on exactly these two.
    for (const QString &name : {u"blog"_s, u"shop"_s})
        QVERIFY(QDir(m_sites.path()).mkpath(name));
    AppConfig config = ConfigStore::shared().config();
    // The settings are in place before the application is constructed, so its first scan already
    // looks in the temporary folder and not in the user's own web root.
    config.webroot = m_sites.path();
    config.defaultPhpVersion = PhpVersion(8, 2);
    ConfigStore::shared().setConfig(config);
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, true);
    // The webhook window starts its listener; not on the fixed default port.
    QVERIFY(WebhookReceiver::shared().setPort(TestPorts::freePort()));

    m_app = std::make_unique<CalvoraApp>();
    m_app->start({});
    // Read straight after start() returns. Later the icon may have been set, and the test could no
    // longer tell before from after.
    m_markedBeforeFirstFrame = !QApplication::windowIcon().isNull();
    QWidget *const window = m_app->windows().window(u"main"_s);
    QVERIFY(window);
    // The callback runs later, from the event loop, so it captures the members through this and
    // leaves its results there for the tests to wait on.
    FirstFrame::whenDrawn(window, [this, window] {
        m_firstFrameDrawn = true;
        // A widget not yet laid out still has its first resize to come.
        for (const QMenu *menu : window->findChildren<QMenu *>()) {
            // A cleared attribute means the menu has had its resize and was laid out. Titles are
            // collected instead of a count, so a failure names the menus.
            if (!menu->testAttribute(Qt::WA_PendingResizeEvent))
                m_menusLaidOutForFirstFrame << menu->title();
        }
    });
    // The wait also runs the event loop, which lets the scan finish before any test selects a
    // site.
    QTRY_COMPARE(SiteManager::shared().sites().size(), 2);
}

// SQLite and the archive library load with the first database file or archive opened, OpenSSL's
// crypto library with the first checksum, signature or secret; until then the running application
// has not even mapped them. (The servers' client libraries load when a server found on this
// machine is asked whether it answers, which depends on the machine.)
void TestCalvoraApp::libraryOfNoOpenedFileIsMapped()
{
    // With a window on screen the result speaks for a running application and not for one that has
    // yet to do anything.
    QVERIFY(m_app->windows().window(u"main"_s)->isVisible());
    const QByteArray maps = TestFiles::read(u"/proc/self/maps"_s);
    // Shows that the map was really read; an empty text would pass all the negative checks that
    // follow.
    QVERIFY(maps.contains("Qt6Widgets"));
    QVERIFY(!maps.contains("libsqlite3"));
    QVERIFY(!maps.contains("libarchive"));
    QVERIFY(!maps.contains("libcrypto.so"));
}

// The application's mark is drawn at every size the window system takes, and no part of the
// main window's first frame: it comes once that frame is drawn, to every window.
void TestCalvoraApp::markComesOnceTheMainWindowIsDrawn()
{
    QVERIFY(!m_markedBeforeFirstFrame);
    // The icon may arrive with a later turn of the event loop, hence the wait. The window is asked
    // as well as the application, since the icon has to reach windows that are already open.
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!m_app->windows().window(u"main"_s)->windowIcon().isNull());
}

// The menus of the menu bar are laid out when they open, not for the window's first frame (an
// effect rendering a widget offscreen delivers every pending resize in the window first).
void TestCalvoraApp::firstFrameLaysOutNoClosedMenu()
{
    // Until the callback has run the list is empty anyway, and comparing it earlier would prove
    // nothing.
    QTRY_VERIFY(m_firstFrameDrawn);
    QCOMPARE(m_menusLaidOutForFirstFrame, QStringList());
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
    // The same pointer shows that opening an open window brings back the existing one and builds
    // no second.
    QCOMPARE(m_app->windows().window(u"main"_s), main);
    QVERIFY(mainContent());

    QVERIFY(m_app->windows().open(u"logs"_s));
    QWidget *logs = m_app->windows().window(u"logs"_s);
    QCOMPARE(logs->windowTitle(), u"Logs"_s);
    QVERIFY(m_app->windows().open(u"logs"_s));
    QCOMPARE(m_app->windows().window(u"logs"_s), logs);
    // Closed again so that later tests start with the main window alone.
    logs->close();

    QVERIFY(m_app->windows().open(u"diagnostics"_s));
    QWidget *diagnostics = m_app->windows().window(u"diagnostics"_s);
    QCOMPARE(diagnostics->windowTitle(), u"Support Diagnostics"_s);
    diagnostics->close();

    const QString shot = QDir::currentPath() + u"/calvora-main.png"_s;
    // The picture goes into the working directory and its path into the test log. A failed save
    // fails the test.
    QVERIFY(main->grab().save(shot));
    qInfo("main window: %s", qPrintable(shot));
}

void TestCalvoraApp::fileMenuOffersOnlyWhatExists()
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    // The File menu is taken as the first menu found in the bar. value(0) answers null on an empty
    // list, which the next check turns into a failure.
    QMenu *file = window->menuBar()->findChildren<QMenu *>().value(0);
    QVERIFY(file);
    QStringList titles;
    for (QAction *action : file->actions()) {
        // Each entry is text and shortcut joined by a bar, so one comparison covers names, order
        // and keys. An action without a shortcut ends in the bar, as in "Open Project Health|".
        if (!action->isSeparator())
            titles << action->text() + u'|' + action->shortcut().toString();
    }
    QCOMPARE(titles,
             (QStringList {u"Open Calvora Main Window|Ctrl+1"_s, u"Open Settings|Ctrl+,"_s,
                           u"Open Mailbox|Ctrl+2"_s,
                           u"Open Request Inspector|Ctrl+3"_s, u"Open Dumps Console|Ctrl+4"_s,
                           u"Open Database Browser|Ctrl+5"_s, u"Open Project Health|"_s,
                           u"Open Support Diagnostics|"_s, u"Quit|Ctrl+Q"_s}));
}

void TestCalvoraApp::toolWindows_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    // An invalid QSize marks a row whose window size is not compared.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("view");

    QTest::newRow("mailbox") << u"mailbox"_s << u"Mailbox"_s << QSize(900, 600) << u"MailboxView"_s;
    QTest::newRow("dumps") << u"dumps"_s << u"Dumps"_s << QSize(900, 550) << u"DumpsView"_s;
    QTest::newRow("inspector") << u"inspector"_s << u"Request Inspector"_s << QSize(900, 520)
                               << u"RequestInspectorView"_s;
    QTest::newRow("webhooks") << u"webhooks"_s << u"Webhooks"_s << QSize(800, 500)
                              << u"WebhookReceiverView"_s;
    QTest::newRow("database") << u"database"_s << u"Database Browser"_s << QSize(780, 500)
                              << u"DatabaseBrowserView"_s;
    // These declare their own sizes.
    QTest::newRow("services") << u"services"_s << u"Services"_s << QSize() << u"ServicesView"_s;
    QTest::newRow("settings") << u"settings"_s << u"Settings"_s << QSize() << u"SettingsView"_s;
}

void TestCalvoraApp::toolWindows()
{
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QString, view);
    QVERIFY(m_app->windows().open(id));
    QWidget *window = m_app->windows().window(id);
    QVERIFY(window);
    // The registered window is the view itself, so its class name can be held against the text in
    // the row.
    QCOMPARE(QString::fromLatin1(window->metaObject()->className()), view);
    QCOMPARE(window->windowTitle(), title);
    // QSize() is -1 by -1 and therefore invalid, which skips the comparison for the services and
    // settings rows.
    if (size.isValid())
        QCOMPARE(window->size(), size);
    // A window of its own shows its own toasts.
    QVERIFY(window->findChild<ToastOverlayView *>());
    // Opened again: the same window, brought forward.
    QVERIFY(m_app->windows().open(id));
    QCOMPARE(m_app->windows().window(id), window);
    window->close();
    // The registry has to let go of a closed window, or the next open would return the old one.
    // The wait allows for the removal happening in the event loop.
    QTRY_VERIFY(!m_app->windows().window(id));
}

void TestCalvoraApp::windowMenuOpensTheOtherWindows()
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    QMenu *menu = nullptr;
    for (QMenu *candidate : window->menuBar()->findChildren<QMenu *>()) {
        // The title includes the ampersand that marks the menu's mnemonic key.
        if (candidate->title() == u"&Window")
            menu = candidate;
    }
    QVERIFY(menu);
    QStringList titles;
    QAction *services = nullptr;
    for (QAction *action : menu->actions()) {
        // Separators are not skipped here: one would add an empty title, so the exact list also
        // shows that there are none.
        titles << action->text();
        if (action->text() == u"Services")
            services = action;
    }
    QCOMPARE(titles, (QStringList {u"Sites"_s, u"Logs"_s, u"Webhooks"_s, u"Services"_s,
                                   u"New Project"_s, u"PHP Tinker REPL"_s}));
    // The pointer is set at this point, because the list just compared contains Services.
    services->trigger();
    QWidget *opened = m_app->windows().window(u"services"_s);
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), u"Services"_s);
    // The view may be the window itself or sit inside it; either form is accepted.
    QVERIFY(opened->findChild<ServicesView *>() || qobject_cast<ServicesView *>(opened));
    opened->close();

    // The Databases section has its pane.
    NavigationState::shared().setSelectedSection(AppSection::databases);
    QVERIFY(qobject_cast<DatabasesPaneView *>(mainContent()->currentPane())
            || mainContent()->currentPane()->findChild<DatabasesPaneView *>());
    // The selected section is shared by all tests, so it goes back to Sites.
    NavigationState::shared().setSelectedSection(AppSection::sites);
}

void TestCalvoraApp::linksSwitchTheSection()
{
    // The message takes the form that a second launch hands over. Shared state, the pane and the
    // sidebar are then checked one by one, since each could lag behind the others.
    m_app->handleMessage(u"calvora://section?name=Logs"_s);
    QCOMPARE(NavigationState::shared().selectedSection(), AppSection::logs);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::logs);
    // Logs is reached through Tools, so the sidebar marks Tools while the pane shows Logs.
    QCOMPARE(mainContent()->sidebarSelection(), std::optional(AppSection::tools));

    m_app->handleMessage(u"calvora://section?name=Sites"_s);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::sites);
}

void TestCalvoraApp::captureSectionsShowTheirViews_data()
{
    QTest::addColumn<QString>("name");
    // The section travels as an int and is cast back to AppSection in the test.
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("view");

    QTest::newRow("Mailbox") << u"Mailbox"_s << int(AppSection::mailbox) << u"MailboxView"_s;
    QTest::newRow("Dumps") << u"Dumps"_s << int(AppSection::dumps) << u"DumpsView"_s;
    QTest::newRow("Request Inspector")
        << u"Request%20Inspector"_s << int(AppSection::inspector) << u"RequestInspectorView"_s;
    QTest::newRow("Webhooks") << u"Webhooks"_s << int(AppSection::webhooks)
                              << u"WebhookReceiverView"_s;
}

void TestCalvoraApp::captureSectionsShowTheirViews()
{
    QFETCH(QString, name);
    QFETCH(int, section);
    QFETCH(QString, view);
    // The name is already percent-encoded in the row: "Request%20Inspector" must be decoded to
    // find the section.
    m_app->handleMessage(u"calvora://section?name="_s + name);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection(section));
    // In the main window a tool sits inside a wrapper, while the same tool opened as a window is
    // the top-level widget.
    auto *wrapper = qobject_cast<EmbeddedToolWrapper *>(mainContent()->currentPane());
    QVERIFY(wrapper);
    QVERIFY(wrapper->content());
    QCOMPARE(QString::fromLatin1(wrapper->content()->metaObject()->className()), view);
    // Inside the main window, the main window shows the toasts.
    QVERIFY(!wrapper->content()->findChild<ToastOverlayView *>());

    // The Tools grid offers it.
    NavigationState::shared().setSelectedSection(AppSection::tools);
    auto *tools = qobject_cast<ToolsPaneView *>(mainContent()->currentPane());
    QVERIFY(tools);
    // Only membership is checked, so the order of the cards and further cards do not matter.
    QSet<AppSection> cards;
    for (ToolCard *card : tools->cards())
        cards.insert(card->info().section);
    QVERIFY(cards.contains(AppSection(section)));
}

void TestCalvoraApp::plainMailStartsNoWebEngine()
{
    Email plain;
    plain.id = QUuid::createUuid();
    plain.subject = u"plain"_s;
    // Only the plain body is filled in, so nothing in this message calls for HTML to be rendered.
    plain.body = u"text only"_s;
    plain.timestamp = QDateTime::currentDateTime();
    MailStore::shared().add(plain);
    QVERIFY(m_app->windows().open(u"mailbox"_s));
    auto *mailbox = qobject_cast<MailboxView *>(m_app->windows().window(u"mailbox"_s));
    // The mailbox must have selected a message by itself. Without a selection no body would be
    // shown, and the absence of the engine would prove nothing.
    QVERIFY(mailbox && mailbox->selectedEmail());
    // Lets work queued by opening the window run first, so a late start of the engine would still
    // be seen.
    QCoreApplication::processEvents();
    // The engine's libraries are not even mapped, let alone its helper processes started.
    const QByteArray maps = TestFiles::read(u"/proc/self/maps"_s);
    QVERIFY(maps.contains("Qt6Widgets"));
    QVERIFY(!maps.contains("WebEngine"));
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QFileInfo &entry :
         QDir(u"/proc"_s).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = TestFiles::read(entry.filePath() + u"/stat"_s);
        // The program name in a stat line stands in parentheses and may contain spaces, so the
        // split begins after the last one. For "123 (a b) S 45 ..." the text left is "S 45 ...",
        // which makes field 1 the parent's process id, 45.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // The size check passes over entries that gave no usable line: empty text splits into a
        // single field. Only direct children of this process are looked at, as other engines may
        // run on the machine.
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            QVERIFY2(!stat.contains("QtWebEngine"), stat.constData());
    }
    mailbox->close();
}

void TestCalvoraApp::databaseWindowAndSectionShareTheBrowser()
{
    QVERIFY(m_app->windows().open(u"database"_s));
    QWidget *window = m_app->windows().window(u"database"_s);
    QCOMPARE(window->windowTitle(), u"Database Browser"_s);
    QCOMPARE(window->size(), QSize(780, 500));
    auto *windowView = qobject_cast<DatabaseBrowserView *>(window);
    // The browser may be the window itself or a widget inside it.
    if (!windowView)
        windowView = window->findChild<DatabaseBrowserView *>();
    QVERIFY(windowView);

    // The window stays open while the section is shown, so two views exist at once on the one
    // shared browser.
    m_app->handleMessage(u"calvora://section?name=Database%20Browser"_s);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::dbBrowser);
    auto *sectionView = mainContent()->findChild<DatabaseBrowserView *>();
    QVERIFY(sectionView);
    // One browser behind both: what one shows, the other shows.
    DatabaseBrowser::shared().setSelectedEngine(DatabaseEngineType::postgresql);
    // The engine was changed on the shared browser and on neither view, so both pickers must have
    // followed its change.
    for (DatabaseBrowserView *view : {windowView, sectionView})
        QCOMPARE(view->findChild<QComboBox *>(u"enginePicker"_s)->currentText(),
                 u"PostgreSQL"_s);
    // Leaves the shared browser on SQLite instead of PostgreSQL for the tests that follow.
    DatabaseBrowser::shared().setSelectedEngine(DatabaseEngineType::sqlite);
    window->close();
}

void TestCalvoraApp::siteSelectionOutlivesOtherSections()
{
    NavigationState::shared().setSelectedSection(AppSection::sites);
    auto *pane = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(pane);
    // The id is looked up by name because it is not known beforehand. If no site matched, the
    // result would be a null id.
    const QUuid shop = [] {
        for (const Site &site : SiteManager::shared().sites()) {
            if (site.name == u"shop")
                return site.id;
        }
        return QUuid();
    }();
    pane->setSelectedSiteId(shop);
    // The main view holds the selection too, which is what lets it outlast the pane.
    QCOMPARE(mainContent()->selectedSiteId(), shop);

    // Going to About and back makes the main view replace its current pane, the step in which a
    // selection kept only by the pane could be lost.
    NavigationState::shared().setSelectedSection(AppSection::about);
    NavigationState::shared().setSelectedSection(AppSection::sites);
    // Fetched anew, since the pane shown after the return need not be the object from before.
    auto *again = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(again);
    QCOMPARE(again->selectedSiteId(), shop);
}

void TestCalvoraApp::damagedSettingsAreReported()
{
    // A separate support folder and store keep the damaged file away from the settings the running
    // application uses.
    TempAppSupport env;
    // The comma before the closing brace makes this invalid JSON, although each value in it is
    // well formed.
    QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_s),
                             R"({"tld":"lab","autoStart":false,})"));
    ErrorPresenter presenter;
    // The presenter and notifier are local too, so the counts of one below cannot include messages
    // from the application.
    RecordingNotifier notifier;
    NotificationManager notifications(notifier, [](const QString &) {});
    CalvoraApp::reportUnreadableSettings(env.store(), presenter, notifications);

    const QString message = env.store().loadProblemMessage();
    // The user has to learn where the unreadable file was kept, so the message must name that
    // place.
    QVERIFY(message.contains(env.store().loadProblem()->keptAs));
    QCOMPARE(notifier.posted.size(), 1);
    QCOMPARE(notifier.posted.at(0).second, message);
    QCOMPARE(presenter.activeToasts().size(), 1);
    QCOMPARE(presenter.activeToasts().at(0).type, ToastType::error);
    QCOMPARE(presenter.activeToasts().at(0).message, message);
    // The reason comes after the file's path: the card shows every line.
    QVERIFY(presenter.activeToasts().at(0).wholeMessage);
    // The log is written out before the file is read back; otherwise the message might not have
    // reached the disk.
    FileLogger::shared().flush();
    QVERIFY(TestFiles::read(FileLogger::shared().logFilePath()).contains(message.toUtf8()));

    // A file that reads says nothing.
    env.reload();
    CalvoraApp::reportUnreadableSettings(env.store(), presenter, notifications);
    // Both counts are still one from the first report, so the second call added nothing.
    QCOMPARE(notifier.posted.size(), 1);
    QCOMPARE(presenter.activeToasts().size(), 1);
}

// A toast's View Logs, clicked in a window of its own, shows the Logs in the main window, which
// was hidden behind or not shown at all.
void TestCalvoraApp::viewLogsShowsTheMainWindow()
{
    QVERIFY(m_app->windows().open(u"services"_s));
    QWidget *services = m_app->windows().window(u"services"_s);
    // The click further down needs a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(services));
    QWidget *main = m_app->windows().window(u"main"_s);
    QVERIFY(main);
    // The main window starts hidden, so its being visible at the end can only come from the
    // button.
    main->hide();
    NavigationState::shared().setSelectedSection(AppSection::sites);
    // A failing check returns from the function at once. The guard restores the windows and the
    // section on that path as well, so one failure does not upset the later tests.
    const auto restore = qScopeGuard([&] {
        services->close();
        NavigationState::shared().setSelectedSection(AppSection::sites);
        m_app->windows().open(u"main"_s);
    });

    ErrorPresenter::shared().showError(u"Stop Failed"_s, u"nginx did not stop."_s, u"View Logs"_s);
    auto *overlay = services->findChild<ToastOverlayView *>();
    QVERIFY(overlay);
    // Cards follow the presenter through the event loop, so they are waited for.
    QTRY_VERIFY(!overlay->cards().isEmpty());
    // The shared presenter may still show toasts of earlier tests, so the last card is taken as
    // the one just added.
    auto *button = overlay->cards().constLast()->findChild<QPushButton *>(u"actionButton"_s);
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    // Looked up again at each try, in case opening the main window gives a new object in place of
    // the hidden one.
    QTRY_VERIFY(m_app->windows().window(u"main"_s)
                && m_app->windows().window(u"main"_s)->isVisible());
    QCOMPARE(NavigationState::shared().selectedSection(), AppSection::logs);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::logs);
}

void TestCalvoraApp::tinkerWindowAndSectionShareTheManager()
{
    QVERIFY(m_app->windows().open(u"tinker"_s));
    QWidget *window = m_app->windows().window(u"tinker"_s);
    QCOMPARE(window->windowTitle(), u"PHP Tinker REPL"_s);
    QCOMPARE(window->size(), QSize(980, 640));
    auto *windowView = qobject_cast<TinkerConsoleView *>(window);
    QVERIFY(windowView);

    NavigationState::shared().setSelectedSection(AppSection::tinker);
    QCOMPARE(mainContent()->currentPaneSection(), AppSection::tinker);
    auto *sectionView = mainContent()->currentPane()->findChild<TinkerConsoleView *>();
    QVERIFY(sectionView);
    // Two separate widgets are needed here, or the comparisons below would hold a view against
    // itself.
    QVERIFY(sectionView != windowView);
    // The first site is chosen in both, and a snippet saved in one is listed in the other.
    QCOMPARE(windowView->selectedSite()->name, u"blog"_s);
    QCOMPARE(sectionView->selectedSite()->name, u"blog"_s);
    // The number is taken beforehand because the list may already contain snippets; only the
    // difference of one counts.
    const qsizetype before = sectionView->filteredSnippets().size();
    TinkerManager::shared().saveSnippet(u"Shared"_s, u"1"_s, SnippetCategory::custom);
    QCOMPARE(sectionView->filteredSnippets().size(), before + 1);
    // A new snippet stands at the front of the list, and the deletion that follows relies on the
    // same order to remove this one and no other.
    QCOMPARE(windowView->filteredSnippets().constFirst().title, u"Shared"_s);
    TinkerManager::shared().deleteSnippet(TinkerManager::shared().snippets().constFirst().id);

    NavigationState::shared().setSelectedSection(AppSection::tools);
    auto *tools = qobject_cast<ToolsPaneView *>(mainContent()->currentPane());
    QVERIFY(tools);
    bool offered = false;
    // One matching card is enough; once true, the flag stays true for the rest of the loop.
    for (ToolCard *card : tools->cards())
        offered = offered || card->info().section == AppSection::tinker;
    QVERIFY(offered);
    window->close();
    NavigationState::shared().setSelectedSection(AppSection::sites);
}

void TestCalvoraApp::sitePaneCarriesTheSharingCard()
{
    NavigationState::shared().setSelectedSection(AppSection::sites);
    auto *pane = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(pane);
    // Gives a null id for an unknown name, with which the checks on the site's name below would
    // not pass.
    const auto idOf = [](const QString &name) {
        for (const Site &site : SiteManager::shared().sites()) {
            if (site.name == name)
                return site.id;
        }
        return QUuid();
    };
    pane->setSelectedSiteId(idOf(u"blog"_s));
    // The detail pane may appear only after the selection has been handled in the event loop.
    QTRY_VERIFY(pane->detailPane());
    QWidget *card = pane->detailPane()->card(SiteDetailPaneView::CardSlot::publicSharing);
    QVERIFY(card);
    auto *sharing = card->findChild<PublicSharingView *>();
    QVERIFY(sharing);
    // The card must carry the selected site and not merely exist.
    QCOMPARE(sharing->site().name, u"blog"_s);
    QVERIFY(card->findChild<QLabel *>(u"groupTitle"_s));
    QCOMPARE(card->findChild<QLabel *>(u"groupTitle"_s)->text(), PublicSharingView::title);

    pane->setSelectedSiteId(idOf(u"shop"_s));
    // The whole chain is evaluated again at each try, so it follows the pane and the card even if
    // they are rebuilt for the new site. No pointer from the first site is used again.
    QTRY_COMPARE(pane->detailPane()->card(SiteDetailPaneView::CardSlot::publicSharing)
                     ->findChild<PublicSharingView *>()
                     ->site()
                     .name,
                 u"shop"_s);
}

void TestCalvoraApp::cleanupTestCase()
{
    // The site pane's cards start the PHP-FPM pool they check, and the stack outlives the
    // application by design: the test stops it, or its servers would outlive the test.
    ServiceManager::shared().stopAll();
}

QTEST_MAIN(TestCalvoraApp)
#include "tst_calvoraapp.moc"
