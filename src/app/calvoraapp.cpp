// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/calvoraapp.h"

#include "app/automaticstart.h"
#include "app/desktopintegration.h"
#include "app/firstframe.h"
#include "app/extensions/extensions.h"
#include "app/mainview/mainunifiedview.h"
#include "app/menubar/menubarpopup.h"
#include "app/menubar/menubarview.h"
#include "app/onboarding/onboardingview.h"
#include "app/shellextensions.h"
#include "app/sitefollowers.h"
#include "app/trayicon.h"
#include "app/urlschemehandler.h"
#include "app/views/aboutpaneview.h"
#include "app/windowregistry.h"
#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/notificationmanager.h"
#include "core/publicsuffixlist.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "platform/memorypages.h"
#include "platform/paths.h"
#include "platform/quitsignals.h"
#include "platform/userdefaults.h"
#include "projects/projectsessionmanager.h"
#include "provisioning/nodemanager.h"
#include "services/servicemanager.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"
#include "tools/tunnelmanager.h"
#include "ui/icons.h"
#include "ui/wheelguard.h"
#include "webstack/dnsmasqmanager.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace {

const QString mainWindowId = QStringLiteral("main");

// The File menu: each item opens a window by id. Items whose window is not part of this build
// are left out, so the menu never offers a window that cannot open.
struct FileMenuCommand
{
    const char *title;
    QKeySequence shortcut;
    const char *windowId; // null: a separator
};

const FileMenuCommand fileMenuCommands[] = {
    {"Open Calvora Main Window", QKeySequence(Qt::CTRL | Qt::Key_1), "main"},
    {"Open Settings", QKeySequence(Qt::CTRL | Qt::Key_Comma), "settings"},
    {"Open Mailbox", QKeySequence(Qt::CTRL | Qt::Key_2), "mailbox"},
    {"Open Request Inspector", QKeySequence(Qt::CTRL | Qt::Key_3), "inspector"},
    {"Open Dumps Console", QKeySequence(Qt::CTRL | Qt::Key_4), "dumps"},
    {"Open Database Browser", QKeySequence(Qt::CTRL | Qt::Key_5), "database"},
    {nullptr, {}, nullptr},
    {"Open Project Health", {}, "dashboard"},
    {"Open Support Diagnostics", {}, "diagnostics"},
};

} // namespace

CalvoraApp::CalvoraApp(QObject *parent)
    : QObject(parent)
    , m_windows(std::make_unique<WindowRegistry>())
    , m_extensions(std::make_unique<ShellExtensions>(*m_windows))
    , m_urlHandler(std::make_unique<UrlSchemeHandler>(
          SiteManager::shared(), ConfigStore::shared(), NavigationState::shared(),
          FileLogger::shared(), ErrorPresenter::shared(),
          [](const QUrl &url) { Desktop::shared().openUrl(url); }))
{
    SiteFollowers::followShared();
    // A tunnel passes the public on to its site's block: one nginx stops serving would only show
    // an error. A block written and waiting for its reload is no such site.
    connect(&SiteManager::shared(), &SiteManager::sitesChanged, this, [] {
        for (const Site &site : SiteManager::shared().sites()) {
            if (!site.isServed() && site.unservedReason != ServingRecord::notLoadedReason({}))
                TunnelManager::shared().stopTunnelOfUnservedSite(site);
        }
    });
    // A wheel turn scrolls the pane under the pointer, not the combo box it passes over.
    WheelGuard::install();
    m_windows->keepPlacesIn(&UserDefaults::shared());
    registerWindows();
    // A toast's View Logs in any window shows the Logs in the main window, opened if need be.
    connect(&ErrorPresenter::shared(), &ErrorPresenter::logsRequested, this,
            [this] { openMainWindow(AppSection::logs); });
    // Workers and tunnels belong to this process's session; the web stack keeps running.
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            &CalvoraApp::stopProjectWorkersAndTunnels);
    // A logout or `kill` quits the same way, so that no worker outlives the application.
    QuitSignals::install();
}

CalvoraApp::~CalvoraApp()
{
    delete m_popup.data();
}

void CalvoraApp::start(const QStringList &links)
{
    // What the routing is and what an earlier run left running, whether or not the stack
    // starts: a site reads served only when its address reaches an nginx that answers with its
    // block, and the table, the foot and the tray show what runs.
    ServiceManager::shared().lookAtRouting();
    const bool starts = AutomaticStart::scheduleIfDue(
        QProcessEnvironment::systemEnvironment(), UserDefaults::shared(), ConfigStore::shared(),
        [] { ServiceManager::shared().startAll(); });
    ServiceManager::shared().lookAtLaunch(starts);
    m_windows->open(mainWindowId);
    // What the main window does not show comes once it is drawn, so that it appears as soon as
    // it can; the deadline covers a window that is not drawn (one started on a hidden desktop),
    // whose data and tray icon must arrive all the same.
    FirstFrame::whenDrawn(m_windows->window(mainWindowId), [this] { finishStart(); });
    QTimer::singleShot(deferredWorkDeadline, this, &CalvoraApp::finishStart);
    reportUnreadableSettings(ConfigStore::shared(), ErrorPresenter::shared(),
                             NotificationManager::shared());
    // The launch's own links come before the registry has listed the sites, and perhaps before
    // the stack it is starting serves them: a site's link waits for both, or says why not.
    connect(&ServiceManager::shared(), &ServiceManager::globalStateChanged, this,
            [this] { m_urlHandler->recheckPending(); });
    for (const QString &link : links) {
        if (link.isEmpty() || link == u"show") {
            handleMessage(link);
            continue;
        }
        m_urlHandler->handleWhenListed(
            QUrl(link),
            [starts] {
                return !starts || ServiceManager::shared().globalState() != ServiceState::stopped;
            },
            launchLinkPatience);
    }
}

void CalvoraApp::finishStart()
{
    if (m_finishedStart)
        return;
    m_finishedStart = true;
    // The heap reserved for the way to the first frame may shrink again.
    MemoryPages::releaseStartHeap();
    // Every window carries the application's mark, not only the main one. It is drawn at each
    // size the window system takes, which would delay a first frame it is no part of.
    QApplication::setWindowIcon(Icons::applicationIcon());
    // The tray first asks the session bus whether a panel shows tray icons.
    setUpTray();
    // Without a tray the main window is the only way in, so closing it ends the application.
    QApplication::setQuitOnLastWindowClosed(!m_tray);
    startDeferredWork();
    Q_EMIT startFinished();
}

void CalvoraApp::startDeferredWork()
{
    // Each starts once; the views show them as loading until they arrive.
    MailStore::shared().startLoad();
    NodeManager::shared().startDetection();
    // Read for the local domain's check in the settings, which then need not wait for it.
    PublicSuffixList::readSystemListInBackground();
    // The desktop entry and icon serve the desktop's menus and calvora:// links, not the window.
    // Found out of date (a first start, a moved executable), they are rewritten and the desktop's
    // own update programs are started.
    if (!PlatformPaths::isTestMode()) {
        DesktopIntegration::install(
            QApplication::applicationFilePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    }
}

void CalvoraApp::reportUnreadableSettings(const ConfigStore &store, ErrorPresenter &presenter,
                                          NotificationManager &notifications)
{
    if (!store.loadProblem())
        return;
    const QString message = store.loadProblemMessage();
    logDebug(message);
    notifications.send(QStringLiteral("Calvora Settings Recovered"), message);
    // Read whole: the reason and what was reset come after the file's path.
    presenter.showErrorInFull(QStringLiteral("Settings File Could Not Be Read"), message);
}

void CalvoraApp::handleMessage(const QString &message)
{
    if (message.isEmpty() || message == u"show") {
        m_windows->open(mainWindowId);
        return;
    }
    m_urlHandler->handleIncomingURL(QUrl(message));
}

void CalvoraApp::openMainWindow(AppSection section)
{
    NavigationState::shared().setSelectedSection(section);
    m_windows->open(mainWindowId);
}

void CalvoraApp::registerWindows()
{
    m_windows->registerWindow({mainWindowId, QStringLiteral("Calvora"), QSize(980, 640),
                               [this] { return buildMainWindow(); }});
    m_windows->keepOpenOnEscape(mainWindowId);
    Extensions::addAll(*m_extensions);
}

QMainWindow *CalvoraApp::buildMainWindow()
{
    QHash<AppSection, MainUnifiedView::PaneFactory> panes = m_extensions->panes();
    panes.insert(AppSection::about, [](MainUnifiedView &) -> QWidget * {
        return new AboutPaneView;
    });

    auto onboarding = [](QWidget *parent, std::function<void()> dismiss) -> QWidget * {
        auto *view = OnboardingView::createShared(parent);
        QObject::connect(view, &OnboardingView::finished, view, std::move(dismiss));
        return view;
    };

    auto *window = new QMainWindow;
    auto *content = new MainUnifiedView({NavigationState::shared(), ServiceManager::shared(),
                                         ErrorPresenter::shared(), UserDefaults::shared()},
                                        panes, onboarding, window);
    window->setCentralWidget(content);
    addFileMenu(*window);
    addWindowMenu(*window);
    return window;
}

void CalvoraApp::addFileMenu(QMainWindow &window)
{
    QMenu *file = window.menuBar()->addMenu(tr("&File"));
    bool pendingSeparator = false;
    for (const FileMenuCommand &command : fileMenuCommands) {
        if (!command.windowId) {
            pendingSeparator = !file->isEmpty();
            continue;
        }
        const QString id = QString::fromLatin1(command.windowId);
        if (!m_windows->isRegistered(id))
            continue;
        if (pendingSeparator)
            file->addSeparator();
        pendingSeparator = false;
        QAction *action = file->addAction(tr(command.title), this, [this, id] {
            m_windows->open(id);
        });
        action->setShortcut(command.shortcut);
        // The windows the menu opens are where the user often is when they want another one.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
}

void CalvoraApp::addWindowMenu(QMainWindow &window)
{
    // Every window that no File-menu item opens is reachable from here.
    QStringList covered = {mainWindowId};
    for (const FileMenuCommand &command : fileMenuCommands) {
        if (command.windowId)
            covered << QString::fromLatin1(command.windowId);
    }
    QMenu *menu = nullptr;
    const QStringList ids = m_windows->registeredIds();
    for (const QString &id : ids) {
        if (covered.contains(id) || !m_windows->isInMenus(id))
            continue;
        if (!menu)
            menu = window.menuBar()->addMenu(tr("&Window"));
        QString title = m_windows->title(id);
        title.replace(u'&', QStringLiteral("&&"));
        menu->addAction(title, this, [this, id] { m_windows->open(id); });
    }
}

QString CalvoraApp::trayIconName() const
{
    return menuBarIconName(ServiceManager::shared());
}

void CalvoraApp::setUpTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(QStringLiteral("Calvora"));
    ServiceManager &services = ServiceManager::shared();
    connect(&services, &ServiceManager::isProvisioningChanged, this,
            &CalvoraApp::updateTrayIcon);
    connect(&services, &ServiceManager::globalStateChanged, this, &CalvoraApp::updateTrayIcon);
    updateTrayIcon();

    // Some panels only ever show a tray icon's menu; it offers the panel and the two exits.
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(tr("Show Panel"), this, &CalvoraApp::toggleMenuBarPopup);
    m_trayMenu->addAction(tr("Open Calvora Window"), this,
                          [this] { openMainWindow(AppSection::sites); });
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    m_tray->setContextMenu(m_trayMenu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    toggleMenuBarPopup();
            });
    m_tray->show();
}

void CalvoraApp::updateTrayIcon()
{
    if (!m_tray)
        return;
    const ServiceManager &services = ServiceManager::shared();
    m_tray->setIcon(TrayIcon::icon(trayIconName(),
                                   services.isProvisioning()
                                       || services.globalState() == ServiceState::running));
}

void CalvoraApp::toggleMenuBarPopup()
{
    if (!m_popup) {
        m_popup = new MenuBarPopup({ServiceManager::shared(), SiteManager::shared(),
                                    DatabaseManager::shared(), DumpServer::shared(),
                                    MailStore::shared(), ConfigStore::shared(),
                                    DnsmasqManager::shared(),
                                    [this](AppSection section) { openMainWindow(section); },
                                    [] { QCoreApplication::quit(); }});
        m_popup->installEventFilter(this);
    }
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    if (m_sincePopupHid.isValid() && m_sincePopupHid.elapsed() < 250)
        return;
    m_popup->showNear(m_tray ? m_tray->geometry() : QRect());
}

bool CalvoraApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popup && event->type() == QEvent::Hide)
        m_sincePopupHid.start();
    return QObject::eventFilter(watched, event);
}

void CalvoraApp::stopProjectWorkersAndTunnels()
{
    ProjectSessionManager::shared().forceStopAllWorkers();
    TunnelManager::shared().stopAllTunnels();
}
