// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/navigation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>

#include "app/menubar/menubarpopup.h"
class ConfigStore;
class ErrorPresenter;
class NotificationManager;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class ShellExtensions;
class UrlSchemeHandler;
class WindowRegistry;

// The windowed application: the tray icon and its panel, the main window and the other windows
// by id, the answers to the application's links, and the automatic start of the services.
// Command-line mode never gets this far (main() hands over to the command first).
class CalvoraApp final : public QObject
{
    Q_OBJECT

public:
    explicit CalvoraApp(QObject *parent = nullptr);
    ~CalvoraApp() override;

    // The start-up after the command-line check: the automatic start is decided, the main window
    // appears (the tray icon once it is drawn), and `links` (the launch's own arguments) are
    // answered.
    void start(const QStringList &links);

    // One message of a later launch: a link of the application's scheme, or "show".
    void handleMessage(const QString &message);

    WindowRegistry &windows() { return *m_windows; }
    const UrlSchemeHandler &urlHandler() const { return *m_urlHandler; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    MenuBarPopup *menuBarPopup() const { return m_popup; }

    // Selects a section, shows the main window and brings it forward.
    void openMainWindow(AppSection section);

    // The tray icon's symbol for the stack's current state.
    QString trayIconName() const;

    // A settings file that did not read as it stood is logged, posted as a notification and
    // shown as an error toast; nothing happens when it read.
    static void reportUnreadableSettings(const ConfigStore &store, ErrorPresenter &presenter,
                                         NotificationManager &notifications);

Q_SIGNALS:
    // The main window is drawn (or its deadline passed) and the deferred work has started.
    void startFinished();

private:
    void registerWindows();
    QMainWindow *buildMainWindow();
    void addFileMenu(QMainWindow &window);
    // Windows without a File-menu item, by their titles.
    void addWindowMenu(QMainWindow &window);
    void setUpTray();
    void updateTrayIcon();
    void toggleMenuBarPopup();
    static void stopProjectWorkersAndTunnels();
    // Once the main window is drawn (or its deadline passes): the tray icon, the windows' icon
    // and the deferred reading, each once.
    void finishStart();
    // Reads what the first frame of the main window does not need, and keeps the desktop entry
    // current.
    static void startDeferredWork();
    static constexpr std::chrono::milliseconds deferredWorkDeadline {3000};
    // The longest a launch's link waits for its site to be listed and served.
    static constexpr std::chrono::milliseconds launchLinkPatience {60'000};
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<WindowRegistry> m_windows;
    std::unique_ptr<ShellExtensions> m_extensions;
    std::unique_ptr<UrlSchemeHandler> m_urlHandler;
    QSystemTrayIcon *m_tray = nullptr;
    bool m_finishedStart = false;
    QPointer<MenuBarPopup> m_popup;
    std::unique_ptr<QMenu> m_trayMenu;
    // A click on the tray icon first closes the open panel (a click outside it); that same
    // click must not open it again.
    QElapsedTimer m_sincePopupHid;
};
