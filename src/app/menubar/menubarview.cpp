// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/menubarview.h"

#include "app/menubar/menubarwidgets.h"
#include "app/menubar/quickhubrow.h"
#include "app/menubar/servicegridtile.h"
#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "databases/databasemanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "ui/elidedlabel.h"
#include "ui/icons.h"
#include "ui/plainbutton.h"
#include "ui/systemcolors.h"
#include "webstack/dnsmasqmanager.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <optional>

using MenuBarStyle::Tint;
using namespace MenuBarWidgets;


// Provisioning is tested first, so a start in progress shows the circling arrows whatever the
// stack's state is by then. After that, a running stack gets the filled symbol and any other state
// the outline.
QString menuBarIconName(bool isProvisioning, ServiceState globalState)
{
    if (isProvisioning)
        return QStringLiteral("arrow.triangle.2.circlepath");
    if (globalState == ServiceState::running)
        return QStringLiteral("mountain.2.fill");
    return QStringLiteral("mountain.2");
}

// Reads the two values from the live manager; the overload above decides on plain values and needs
// no manager.
QString menuBarIconName(const ServiceManager &services)
{
    return menuBarIconName(services.isProvisioning(), services.globalState());
}

// Builds the sections, connects the managers and refreshes once, in that order. refresh() writes
// through the members and map entries that the build functions set, without checking them, so it
// must not run before the last section exists.
MenuBarView::MenuBarView(MenuBarDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("menuBarView"));
    setFixedWidth(panelWidth);
    // paintEvent() fills the background itself.
    setAutoFillBackground(false);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());
    stack->addWidget(buildDownloadBanner());
    stack->addWidget(buildSiteChangeBanner());
    stack->addWidget(new Divider(0.6, this));
    stack->addWidget(buildMiddle());
    stack->addWidget(new Divider(0.6, this));
    stack->addWidget(buildFooter());

    // Each signal leads to the same full refresh, so the slot takes no arguments and does not ask
    // what changed. If refresh() starts to read another value, the signal for that value has to be
    // connected here, or the panel keeps showing the old one.
    const auto later = [this] {
        scheduleRefresh();
    };
    ServiceManager &services = m_deps.services;
    connect(&services, &ServiceManager::servicesChanged, this, later);
    connect(&services, &ServiceManager::globalStateChanged, this, later);
    connect(&services, &ServiceManager::isProvisioningChanged, this, later);
    connect(&services, &ServiceManager::provisioningStatusChanged, this, later);
    connect(&services, &ServiceManager::provisioningProgressChanged, this, later);
    connect(&services, &ServiceManager::isNetworkRoutingWarningChanged, this, later);
    connect(&m_deps.sites, &SiteManager::sitesChanged, this, later);
    connect(&m_deps.sites, &SiteManager::hasUnseenChangesChanged, this, later);
    connect(&m_deps.sites, &SiteManager::pendingChangeCountChanged, this, later);
    connect(&m_deps.databases, &DatabaseManager::servicesChanged, this, later);
    connect(&m_deps.dumpServer, &DumpServer::entriesChanged, this, later);
    connect(&m_deps.mailStore, &MailStore::unreadCountChanged, this, later);
    connect(&m_deps.config, &ConfigStore::configChanged, this, later);

    // Called directly instead of queued, so the panel has its texts and states before it can be
    // shown.
    refresh();
}

MenuBarView::~MenuBarView() = default;

// Applies the colours now and keeps the function for changeEvent() to run again when the palette
// changes. It is called before it is stored, because a std::function that has been moved from can
// no longer be relied on.
void MenuBarView::recolor(std::function<void(const QPalette &)> apply)
{
    apply(palette());
    m_recolor.append(std::move(apply));
}

// Tiles and rows do not go through recolor(). Their colours are derived again from the tints that
// addTile() and addRow() stored under the same object names.
void MenuBarView::applyTints()
{
    const QPalette pal = palette();
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
        it.value()->setIconColor(MenuBarStyle::tint(m_tints.value(it.key()), pal));
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        it.value()->setIconColor(MenuBarStyle::tint(m_tints.value(it.key()), pal));
}

// Folds a burst of change signals into one redraw: the first sets the flag and queues the call,
// and those that follow return early until the queued call has run.
void MenuBarView::scheduleRefresh()
{
    // Several managers may publish in one turn (a stop touches every row); draw once.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // The panel is the context object, so a call still queued when the panel is destroyed is
    // dropped.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the redraw, so that a change signalled during refresh() queues
            // another pass instead of being swallowed.
            m_refreshPending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

// Brings the whole panel in line with what the managers report now, without regard to what
// changed. Running it twice in a row therefore gives the same picture, and any caller may use it
// once the sections are built.
void MenuBarView::refresh()
{
    const ServiceManager &services = m_deps.services;
    const QPalette pal = palette();
    const bool provisioning = services.isProvisioning();
    const bool running = services.globalState() == ServiceState::running;

    // Header.
    const QStringList outside = services.runningOutsideStart();
    // The stack can count as running while nginx itself is not, so its own row is checked.
    const bool nginxDown = running && serviceState(ServiceManager::nginxName) != ServiceState::running;
    const bool warned = running && !services.startWarnings().isEmpty();
    const bool partly = !running && !outside.isEmpty();
    auto *badge = static_cast<StateBadge *>(m_badge);
    // The first match wins, so the order is one of urgency: with nginx stopped and a start warning
    // present, the badge reads "Nginx Down". The tooltip below tests the warnings first, so they
    // can still be read in that case. "Partial" needs a stack that is not running and so never
    // competes with the first three.
    badge->setState(nginxDown  ? QStringLiteral("Nginx Down")
                        : warned  ? QStringLiteral("Warnings")
                        : running ? QStringLiteral("Running")
                        : partly  ? QStringLiteral("Partial")
                                  : QStringLiteral("Stopped"),
                    running || partly, nginxDown || warned || partly);
    badge->setToolTip(warned   ? services.startWarnings().join(u'\n')
                          : partly ? outside.join(QStringLiteral(", ")) + QStringLiteral(" running")
                                   : QString());
    m_statusLine->setText(statusText());
    static_cast<RestartButton *>(m_restartButton)->setSpinning(m_isRestarting);
    // Both buttons are locked during a restart as well, because a click between its stop and its
    // delayed start would cut into the sequence.
    const bool busy = provisioning || m_isRestarting;
    m_restartButton->setEnabled(!busy);
    auto *toggle = static_cast<PanelButton *>(m_toggleButton);
    // The colour stands for what a click will do, not for the present state: red to stop a running
    // stack, green to start one.
    const QColor accent = MenuBarStyle::tint(running ? Tint::red : Tint::green, pal);
    toggle->setProperty("accent", running ? QStringLiteral("red") : QStringLiteral("green"));
    toggle->setLook({accent, SystemColors::withOpacity(accent, 0.12),
                     SystemColors::withOpacity(accent, 0.25), 6});
    // Only provisioning changes the label to "Working...". While a restart waits between its
    // steps, the button is disabled but keeps the label that fits the current state.
    if (provisioning)
        toggle->setContent(QString(), QFont(), QStringLiteral("Working..."), true);
    else if (running)
        toggle->setContent(QStringLiteral("stop.fill"), MenuBarStyle::font(9, QFont::Bold),
                           QStringLiteral("Stop All"), false);
    else
        toggle->setContent(QStringLiteral("play.fill"), MenuBarStyle::font(9, QFont::Bold),
                           QStringLiteral("Start All"), false);
    toggle->setEnabled(!busy);

    // Banners.
    m_downloadBanner->setVisible(provisioning);
    if (provisioning) {
        const double progress = services.provisioningProgress();
        m_downloadStatus->setText(downloadStatusText(services.provisioningStatus()));
        m_downloadPercent->setText(progressPercentText(progress));
        // The value is between 0.05 and 1, so the bar gets 50 to 1000. Rounding keeps a product
        // that falls just short of a whole number from losing a step.
        m_downloadProgress->setValue(int(std::lround(progressBarValue(progress) * 1000)));
    }
    const bool unseen = m_deps.sites.hasUnseenChanges();
    m_siteChangeBanner->setVisible(unseen);
    if (unseen)
        m_siteChangeTitle->setText(siteChangeTitle(m_deps.sites.pendingChangeCount()));

    // Tiles: their texts show the ports in use, which with the default settings read 80,
    // 1025 and 9912; the resolver listens on its own high port.
    const AppConfig &config = m_deps.config.config();
    // The key has to be one of the object names given in buildMiddle(); an unknown one yields a
    // null tile, which the next lines would use.
    const auto setTile = [this](const QString &key, const QString &detail, ServiceState state) {
        ServiceGridTile *tile = m_tiles.value(key);
        tile->setDetail(detail);
        tile->setState(state);
    };
    // Without the redirect a site answers only on the port nginx listens on itself.
    setTile(QStringLiteral("tile_nginx"), portText(services.sitePort()),
            serviceState(ServiceManager::nginxName));
    // While some pools serve, the tile names those that do not.
    QString phpDetail = services.phpVersionsDownBesideOthers();
    if (phpDetail.isEmpty())
        phpDetail
            = QStringLiteral("v") + config.defaultPhpVersion.toString() + QStringLiteral(" Sock");
    else
        phpDetail += QStringLiteral(" stopped");
    setTile(QStringLiteral("tile_phpFpm"), phpDetail, serviceState(ServiceManager::phpFpmName));
    setTile(QStringLiteral("tile_dnsmasq"), portText(m_deps.dnsmasq.port()),
            serviceState(ServiceManager::dnsmasqName));
    // The tile knows only two states: running as soon as one SQL server runs, stopped otherwise.
    setTile(QStringLiteral("tile_database"), databaseTileDetail(),
            isAnyDatabaseRunning() ? ServiceState::running : ServiceState::stopped);
    setTile(QStringLiteral("tile_mailCatcher"), portText(config.mailSmtpPort),
            serviceState(ServiceManager::mailCatcherName));
    setTile(QStringLiteral("tile_dumpServer"), portText(m_deps.dumpServer.port()),
            serviceState(ServiceManager::dumpServerName));

    // Hub rows.
    // A site listed but not served is no active site. A served one is: its block answers from
    // an nginx seen running, whether this run or an earlier one started it.
    const QList<Site> &sites = m_deps.sites.sites();
    const auto served = std::count_if(sites.cbegin(), sites.cend(),
                                      [](const Site &site) { return site.isServed(); });
    m_rows.value(QStringLiteral("hub_sites"))
        ->setSubtitle(QString::number(served) + QStringLiteral(" Sites Active"));
    QuickHubRow *mailbox = m_rows.value(QStringLiteral("hub_mailbox"));
    const int unread = m_deps.mailStore.unreadCount();
    // What the catchers' rows say of their ports holds only while they listen: a user would
    // otherwise send mail or dumps that nothing catches.
    const bool catchingMail = serviceState(ServiceManager::mailCatcherName) == ServiceState::running;
    const bool catchingDumps = serviceState(ServiceManager::dumpServerName) == ServiceState::running;
    // Unread mail takes the subtitle over from the port, even when the catcher is stopped, since
    // the messages are still there to read.
    if (unread < 1) {
        mailbox->setSubtitle((catchingMail ? QStringLiteral("SMTP Active (:")
                                           : QStringLiteral("SMTP Stopped (:"))
                             + QString::number(config.mailSmtpPort) + QStringLiteral(")"));
        mailbox->setBadge(std::nullopt, MenuBarStyle::tint(Tint::blue, pal));
    } else {
        mailbox->setSubtitle(QString::number(unread) + QStringLiteral(" Unread"));
        mailbox->setBadge(QString::number(unread), MenuBarStyle::tint(Tint::blue, pal));
    }
    QuickHubRow *dumps = m_rows.value(QStringLiteral("hub_dumps"));
    const qsizetype captured = m_deps.dumpServer.entries().size();
    // Follows the mailbox row: captured entries replace the line about the port, whether or not
    // the server is listening.
    if (captured == 0) {
        dumps->setSubtitle((catchingDumps ? QStringLiteral("Listening on ")
                                          : QStringLiteral("Not Listening on "))
                           + QString::number(m_deps.dumpServer.port()));
        dumps->setBadge(std::nullopt, MenuBarStyle::tint(Tint::purple, pal));
    } else {
        dumps->setSubtitle(QString::number(captured) + QStringLiteral(" Captured"));
        dumps->setBadge(QString::number(captured), MenuBarStyle::tint(Tint::purple, pal));
    }
}

// Does nothing when the value stays the same, so listeners hear of real changes only. The panel is
// redrawn before the signal goes out, so they find the buttons already in their new state.
void MenuBarView::setRestarting(bool restarting)
{
    if (restarting == m_isRestarting)
        return;
    m_isRestarting = restarting;
    refresh();
    Q_EMIT isRestartingChanged(restarting);
}

// Stops the stack at once, starts it after restartStartDelayMs and clears the restarting flag
// restartSettleDelayMs after that. The steps follow fixed times, not a report that the services
// have stopped or started.
void MenuBarView::restartAllServices()
{
    // The disabled button already prevents a second click; this covers calls that reach the method
    // another way, which would otherwise lay two sequences over each other.
    if (m_isRestarting)
        return;
    setRestarting(true);
    m_deps.services.stopAll();
    // Tied to this panel: a panel that goes away takes its pending steps with it.
    QTimer::singleShot(restartStartDelayMs, this, [this] {
        m_deps.services.startAll();
        QTimer::singleShot(restartSettleDelayMs, this, [this] { setRestarting(false); });
    });
}

// Makes the same test as the button's label in refresh(), so a click does what the label says. Any
// state other than running leads to a start.
void MenuBarView::toggleAllServices()
{
    if (m_deps.services.globalState() == ServiceState::running)
        m_deps.services.stopAll();
    else
        m_deps.services.startAll();
}

void MenuBarView::reviewSiteChanges()
{
    // The rescan runs on its own; the window shows the Sites section before it has ended.
    m_deps.sites.refreshSites();
    // Asking to review the changes counts as having seen them, so the banner goes without a
    // separate dismissal.
    dismissSiteChanges();
    openMainWindow(AppSection::sites);
}

// Clears the flag that shows the banner and the count its title uses. No widget is touched here;
// the panel follows through the signals of the site manager connected in the constructor.
void MenuBarView::dismissSiteChanges()
{
    m_deps.sites.setHasUnseenChanges(false);
    m_deps.sites.setPendingChangeCount(0);
}

// The callback is optional. Without one no window opens, but the panel still hides, so a click
// always closes it.
void MenuBarView::openMainWindow(AppSection section)
{
    if (m_deps.openMainWindow)
        m_deps.openMainWindow(section);
    dismissMenuBarWindow();
}

void MenuBarView::dismissMenuBarWindow()
{
    // The panel's own window: the tray popup, or the view itself when it stands alone.
    window()->hide();
}

void MenuBarView::quit()
{
    // Without a callback, quitting does nothing.
    if (m_deps.quit)
        m_deps.quit();
}

// This and the next three methods pass live manager data to static overloads of the same name,
// which work on plain values and can be called without a panel.
QString MenuBarView::statusText() const
{
    return statusText(m_deps.services.isProvisioning(), m_deps.services.globalState(),
                      m_deps.sites.sites().size());
}

ServiceState MenuBarView::serviceState(const QString &name) const
{
    return serviceState(m_deps.services.services(), m_deps.services.globalState(), name);
}

QString MenuBarView::databaseTileDetail() const
{
    return databaseTileDetail(m_deps.databases.services());
}

bool MenuBarView::isAnyDatabaseRunning() const
{
    return isAnyDatabaseRunning(m_deps.databases.services());
}

// Provisioning hides the rest. Otherwise the state picks the wording and the count picks the form:
// one site reads "1 Local Site Linked" while running and "1 site configured" when not, three read
// "3 sites configured", and none gives a text without a number.
QString MenuBarView::statusText(bool isProvisioning, ServiceState globalState, qsizetype siteCount)
{
    if (isProvisioning)
        return QStringLiteral("Provisioning services...");
    const bool one = siteCount == 1;
    if (globalState == ServiceState::running)
        return siteCount == 0 ? QStringLiteral("All daemons active")
                              : QString::number(siteCount)
                + (one ? QStringLiteral(" Local Site Linked") : QStringLiteral(" Local Sites Linked"));
    return siteCount == 0
        ? QStringLiteral("Services idle")
        : QString::number(siteCount)
            + (one ? QStringLiteral(" site configured") : QStringLiteral(" sites configured"));
}

// Looks a service up by name, ignoring case, and treats a name that is not in the list as stopped.
ServiceState MenuBarView::serviceState(const QList<ServiceInfo> &services, ServiceState globalState,
                                       const QString &name)
{
    const QString wanted = name.toLower();
    const auto row = std::find_if(services.cbegin(), services.cend(), [&](const ServiceInfo &info) {
        return info.name.toLower() == wanted;
    });
    if (row == services.cend())
        return ServiceState::stopped;
    // While the stack is not running, a row that runs anyway is reported as it is, and any other
    // state is shown as stopped. Once the stack runs, the row's own state is passed on unchanged.
    if (globalState != ServiceState::running && row->state != ServiceState::running)
        return ServiceState::stopped;
    return row->state;
}

namespace {

// The database tile stands for the SQL servers: a cache, search or storage service running
// beside them is not the database, and its port would read as the database's.
bool isRunningSqlServer(const DatabaseServiceModel &db)
{
    return db.isRunning
        && (db.kind == DatabaseKind::mysql || db.kind == DatabaseKind::mariadb
            || db.kind == DatabaseKind::postgresql);
}

} // namespace

// Shows the port of the first running SQL server in list order. A cache that runs ahead of a
// PostgreSQL on 5432 is passed over and 5432 is shown; with no SQL server running, the fixed text
// stands in.
QString MenuBarView::databaseTileDetail(const QList<DatabaseServiceModel> &databases)
{
    const auto first = std::find_if(databases.cbegin(), databases.cend(), isRunningSqlServer);
    return first == databases.cend() ? QStringLiteral("Port 3306") : portText(first->port);
}

bool MenuBarView::isAnyDatabaseRunning(const QList<DatabaseServiceModel> &databases)
{
    return std::any_of(databases.cbegin(), databases.cend(), isRunningSqlServer);
}

QString MenuBarView::downloadStatusText(const QString &provisioningStatus)
{
    return provisioningStatus.isEmpty() ? QStringLiteral("Downloading Services...")
                                        : provisioningStatus;
}

// Gives whole percents from 0 to 100. Because of the truncation 0.999 reads "99%", so "100%" does
// not appear early, and 1.3 is held at "100%".
QString MenuBarView::progressPercentText(double progress)
{
    // A NaN would pass through the clamp below, and converting it to int is undefined.
    if (!std::isfinite(progress))
        progress = 0;
    // Truncated, not rounded; the small allowance keeps 0.29 from reading 28 through the
    // binary fraction's representation error.
    const double percent = std::clamp(progress * 100.0 + 1e-9, 0.0, 100.0);
    return QString::number(int(std::trunc(percent))) + QStringLiteral("%");
}

// Keeps a short piece of the bar visible from the start: 0, negative and non-finite values all
// give 0.05, 0.4 stays 0.4 and 1.2 becomes 1. The percentage text has no such floor, so at 0.02 it
// reads "2%" while the bar stands at 5.
double MenuBarView::progressBarValue(double progress)
{
    if (!std::isfinite(progress) || progress <= 0.05)
        return 0.05;
    return std::min(progress, 1.0);
}

QString MenuBarView::siteChangeTitle(int pendingChangeCount)
{
    // The count is of changes still waiting for a scan; once the scan has run, the changes are
    // in the list, unseen, but none is pending.
    if (pendingChangeCount < 1)
        return QStringLiteral("Site changes detected");
    if (pendingChangeCount == 1)
        return QStringLiteral("1 new site change detected");
    return QString::number(pendingChangeCount) + QStringLiteral(" site changes detected");
}

void MenuBarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

// Replays the stored recolour functions, then the tile and row tints.
void MenuBarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        const QPalette pal = palette();
        for (const auto &apply : std::as_const(m_recolor))
            apply(pal);
        applyTints();
        // The toggle's accent and the badge colours depend on the services' state and are set in
        // refresh(), not in a stored function, so a new palette needs this call too.
        refresh();
    }
}
