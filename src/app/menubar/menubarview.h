// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menubar/menubarstyle.h"
#include "core/navigation.h"
#include "core/serviceinfo.h"
#include "databases/databaseservicemodel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ConfigStore;
class DatabaseManager;
class DnsmasqManager;
class DumpServer;
class MailStore;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QuickHubRow;
class ServiceGridTile;
class ServiceManager;
class SiteManager;

// What the tray panel reads and whom it asks to act. The application passes the shared
// managers; tests pass their own.
struct MenuBarDependencies
{
    ServiceManager &services;
    SiteManager &sites;
    DatabaseManager &databases;
    DumpServer &dumpServer;
    MailStore &mailStore;
    ConfigStore &config;
    // For the resolver tile's port.
    DnsmasqManager &dnsmasq;
    // Selects the section, opens or raises the main window and activates it.
    std::function<void(AppSection)> openMainWindow;
    // Ends the application.
    std::function<void()> quit;
};

// The tray icon's symbol: circular arrows while a start-up runs, a filled mountain while the
// stack runs, an outlined one otherwise.
QString menuBarIconName(const ServiceManager &services);
QString menuBarIconName(bool isProvisioning, ServiceState globalState);

// The tray panel: a header with the stack's state and its start, stop and restart buttons,
// a progress banner while a start-up runs, a banner for changed site folders, the grid of
// core services, the list of tool hubs and a footer. It follows the managers' published
// state and redraws at most once per event-loop turn. Every navigation hides the window the
// panel lives in. Main thread only.
class MenuBarView final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isRestarting READ isRestarting NOTIFY isRestartingChanged)

public:
    static constexpr int panelWidth = 360;
    // The restart's own pauses: from the stop to the start, and from the start to the end.
    static constexpr int restartStartDelayMs = 800;
    static constexpr int restartSettleDelayMs = 1200;

    explicit MenuBarView(MenuBarDependencies deps, QWidget *parent = nullptr);
    ~MenuBarView() override;

    bool isRestarting() const { return m_isRestarting; }

    // Actions of the panel's controls.
    void restartAllServices();
    void toggleAllServices();
    void reviewSiteChanges();
    void dismissSiteChanges();
    void openMainWindow(AppSection section);
    void dismissMenuBarWindow();
    void quit();

    // What the panel shows, from the managers' current state.
    QString statusText() const;
    ServiceState serviceState(const QString &name) const;
    QString databaseTileDetail() const;
    bool isAnyDatabaseRunning() const;

    // The rules behind them, on plain values.
    static QString statusText(bool isProvisioning, ServiceState globalState, qsizetype siteCount);
    static ServiceState serviceState(const QList<ServiceInfo> &services, ServiceState globalState,
                                     const QString &name);
    static QString databaseTileDetail(const QList<DatabaseServiceModel> &databases);
    static bool isAnyDatabaseRunning(const QList<DatabaseServiceModel> &databases);
    static QString downloadStatusText(const QString &provisioningStatus);
    static QString progressPercentText(double progress);
    // The bar never drops below a sliver, so a start-up that has just begun still shows.
    static double progressBarValue(double progress);
    static QString siteChangeTitle(int pendingChangeCount);

    // The tiles and rows, for the application's tests and accessibility; keyed by their
    // object names ("tile_nginx", "hub_mailbox", ...).
    ServiceGridTile *tile(const QString &objectName) const { return m_tiles.value(objectName); }
    QuickHubRow *hubRow(const QString &objectName) const { return m_rows.value(objectName); }

Q_SIGNALS:
    void isRestartingChanged(bool restarting);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildDownloadBanner();
    QWidget *buildSiteChangeBanner();
    QWidget *buildMiddle();
    QWidget *buildFooter();
    ServiceGridTile *addTile(const QString &objectName, const QString &icon,
                             MenuBarStyle::Tint tint, const QString &name, AppSection section);
    QuickHubRow *addRow(const QString &objectName, const QString &icon, MenuBarStyle::Tint tint,
                        const QString &title, AppSection section);
    // Applies a colour choice now and again whenever the palette changes (light or dark).
    void recolor(std::function<void(const QPalette &)> apply);
    void applyTints();
    void scheduleRefresh();
    void refresh();
    void setRestarting(bool restarting);

    MenuBarDependencies m_deps;
    bool m_isRestarting = false;
    bool m_refreshPending = false;

    QLabel *m_statusLine = nullptr;
    QWidget *m_badge = nullptr;
    QLabel *m_badgeText = nullptr;
    QAbstractButton *m_restartButton = nullptr;
    QAbstractButton *m_toggleButton = nullptr;
    QWidget *m_downloadBanner = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QLabel *m_downloadPercent = nullptr;
    QProgressBar *m_downloadProgress = nullptr;
    QWidget *m_siteChangeBanner = nullptr;
    QLabel *m_siteChangeTitle = nullptr;
    QHash<QString, ServiceGridTile *> m_tiles;
    QHash<QString, QuickHubRow *> m_rows;
    QHash<QString, MenuBarStyle::Tint> m_tints;
    QList<std::function<void(const QPalette &)>> m_recolor;
};
