// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicespaneview.h"

#include "core/configstore.h"
#include "loglinesmodel.h"
#include "services/servicemanager.h"
#include "servicespanerows.h"
#include "servicestyle.h"
#include "serviceviewparts.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/resolversupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace ServicesPaneParts;

namespace {

// A label with a symbol before its text.
QWidget *symbolTitle(const QString &symbol, const QString &text, QWidget *parent)
{
    // The symbol is drawn in the text colour the palette has now. There is no stretch inside the
    // box; the headers that use it add their own, which pushes their controls to the right.
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new QLabel(box);
    icon->setPixmap(Icons::pixmap(symbol, box->palette().color(QPalette::WindowText), 14,
                                  box->devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(label(text, AppFont::semibold12(), box));
    return box;
}

// Handles to the parts a caller still has to fill or extend. The struct owns nothing: all of them
// belong to the widget tree under box, which in turn belongs to the parent given to
// warningBanner().
struct WarningBanner
{
    QWidget *box;
    QLabel *title;
    QLabel *text;
    // The panel's row, for a button after the texts.
    QHBoxLayout *row;
};

// An orange panel with a warning symbol, a title and a wrapping text, inset like the table.
WarningBanner warningBanner(QWidget *parent, const QString &name, const QColor &orange,
                            const QColor &secondary)
{
    // The outer box carries the inset and the 16 pixels above the panel, so hiding it removes the
    // space along with the panel. It has no margin below; the distance to the table is set in
    // refreshBanner().
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    auto *margins = new QVBoxLayout(box);
    margins->setContentsMargins(20, 16, 20, 0);
    auto *panel = new RoundedPanel(box);
    // Fill and outline are functions of the palette, while the symbol and the text below take the
    // colours handed in by the caller.
    panel->setColors(
        [](const QPalette &pal) {
            return SystemColors::withOpacity(SystemColors::color(SystemColor::orange, pal), 0.12);
        },
        [](const QPalette &pal) {
            return SystemColors::withOpacity(SystemColors::color(SystemColor::orange, pal), 0.30);
        });
    margins->addWidget(panel);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(panel);
    icon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), orange, 18,
                                  box->devicePixelRatioF()));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *title = label(QString(), AppFont::semibold12(), panel);
    texts->addWidget(title);
    QLabel *text = label(QString(), AppFont::regular11(), panel, secondary);
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return {box, title, text, row};
}

// Awaits one pool operation and then the health pass; errors are dropped on purpose: the pool
// row and the PHP-FPM row show the outcome at the next redraw.
QCoro::Task<void> runPoolStart(PhpFpmManager &fpm, ServiceManager &services, PhpVersion version,
                               bool rewrite)
{
    // The order matters: the old process is stopped, the configuration is written, and only then
    // is the pool started with it. If a step throws, the later ones are skipped. The two managers
    // are held by reference across the wait, so they have to outlive the task; the version is a
    // copy.
    try {
        fpm.stop(version, false);
        if (rewrite)
            fpm.writeConfig(version, false);
        QCoro::Task<void> start = fpm.start(version, false);
        co_await std::move(start);
    } catch (...) { }
    // Outside the try block, so the health pass runs after a failure as well and the table shows
    // what really happened.
    services.refreshServiceStatus();
}

QCoro::Task<void> runPoolStartOnly(PhpFpmManager &fpm, ServiceManager &services, PhpVersion version)
{
    // Starts the pool without stopping it or writing its configuration first, for a pool the user
    // has stopped. Failures are treated as in runPoolStart().
    try {
        QCoro::Task<void> start = fpm.start(version, false);
        co_await std::move(start);
    } catch (...) { }
    services.refreshServiceStatus();
}

} // namespace

// The constructor works in three stages: it builds the widgets, then connects them, then fills
// them from the managers. The managers and the configuration are kept by reference and must
// outlive the pane. The selected log starts as the system log, which is also the first item of the
// selector, so the two agree from the start.
ServicesPaneView::ServicesPaneView(ServiceManager &services, NginxManager &nginx,
                                   PhpFpmManager &phpFpm, ConfigStore &config, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_nginx(nginx)
    , m_phpFpm(phpFpm)
    , m_config(config)
    , m_selectedServiceLog(ServiceManager::systemLogName)
{
    setObjectName(QStringLiteral("servicesPane"));
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);
    const QColor orange = SystemColors::color(SystemColor::orange, pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    // A thin black veil that does not depend on the palette; both log panels capture it by value.
    const QColor logFill = SystemColors::withOpacity(Qt::black, 0.05);

    // Header.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 20, 16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(QStringLiteral("Services Monitor"), AppFont::bold16(), header));
    titles->addWidget(
        label(QStringLiteral("Manage Nginx, PHP-FPM, Mail Catcher, and Dump Server processes"),
              AppFont::regular11(), header, secondary));
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto *restartAll = new QPushButton(QStringLiteral("Restart All"), header);
    restartAll->setObjectName(QStringLiteral("restartAllButton"));
    Ui::useButtonFont(restartAll);
    restartAll->setAutoDefault(false);
    headerRow->addWidget(restartAll);

    // Content column inside the scroll area.
    auto *scroll = new StableScrollArea(this);
    scroll->setObjectName(QStringLiteral("contentScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the width of the content constant when banners, pools or
    // warnings change its height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The table's columns are as wide as their texts: the pane is never narrower than the table.
    scroll->setFollowsContentWidth(true);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(20);
    scroll->setWidget(content);

    // Routing banner, then the banner for a system that cannot resolve the local domain.
    const WarningBanner routing
        = warningBanner(content, QStringLiteral("routingBanner"), orange, secondary);
    // Only the parts that change later are kept as members. This banner's title is fixed, while
    // the resolver banner's title names the current domain ending and is therefore kept too.
    m_banner = routing.box;
    routing.title->setText(QStringLiteral("Port 80 / DNS Routing Requires Setup"));
    m_bannerText = routing.text;
    m_bannerText->setObjectName(QStringLiteral("routingBannerText"));
    // A single ampersand in a button's text marks a keyboard mnemonic; the doubled one is shown as
    // one plain "&".
    auto *fix = new QPushButton(QStringLiteral("Fix Port 80 && DNS"), routing.box);
    m_fixRoutingButton = fix;
    fix->setObjectName(QStringLiteral("fixRoutingButton"));
    Ui::useButtonFont(fix);
    fix->setAutoDefault(false);
    fix->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white;"
                                      " border-radius: 4px; padding: 3px 10px; }")
                           .arg(SystemColors::fillBehindWhiteText(blue).name()));
    routing.row->addWidget(fix);
    const WarningBanner resolver
        = warningBanner(content, QStringLiteral("resolverBanner"), orange, secondary);
    m_resolverBanner = resolver.box;
    m_resolverTitle = resolver.title;
    m_resolverText = resolver.text;
    m_resolverText->setObjectName(QStringLiteral("resolverBannerText"));
    // The banners and the card share a group so that the card can sit right under them.
    auto *top = new QWidget(content);
    auto *topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    // No spacing of its own: a hidden banner then leaves nothing behind, and the distances come
    // from the margins of the banners and of the table's box.
    topColumn->setSpacing(0);
    topColumn->addWidget(m_banner);
    topColumn->addWidget(m_resolverBanner);

    // Service table.
    auto *tableBox = new QWidget(top);
    auto *tableMargins = new QVBoxLayout(tableBox);
    tableMargins->setContentsMargins(20, 0, 20, 0);
    auto *card = new RoundedPanel(tableBox);
    // refreshBanner() changes the margins of the table's box by way of this card's parent, so the
    // card has to stay a direct child of tableBox.
    m_table = card;
    m_table->setObjectName(QStringLiteral("serviceTable"));
    const auto separatorColour = [](const QPalette &pal) {
        return pal.color(QPalette::Mid);
    };
    card->setColors(
        [](const QPalette &pal) {
            return SystemColors::withOpacity(pal.color(QPalette::Base), 0.30);
        },
        separatorColour);
    tableMargins->addWidget(card);
    auto *cardColumn = new QVBoxLayout(card);
    // One pixel on each side keeps the header and the rows off the card's outline.
    cardColumn->setContentsMargins(1, 1, 1, 1);
    cardColumn->setSpacing(0);
    auto *columnHeader = new RoundedPanel(card);
    columnHeader->setRadius(7);
    columnHeader->setColors(
        [](const QPalette &pal) {
            return SystemColors::withOpacity(SystemColors::secondary(pal), 0.08);
        },
        {});
    auto *headerCells = new QHBoxLayout(columnHeader);
    headerCells->setContentsMargins(14, 8, 14, 8);
    headerCells->setSpacing(cellGap);
    // The widths passed in come from the same functions the rows use, and both sides fix them.
    // That alone lines up the titles with the cells, because header and rows are separate layouts
    // that know nothing of each other.
    const auto headerCell = [&](QStringView text, int width, Qt::Alignment align) {
        QLabel *cell = label(text.toString(), AppFont::semibold10(), columnHeader, secondary);
        cell->setFixedWidth(width);
        cell->setAlignment(align | Qt::AlignVCenter);
        headerCells->addWidget(cell);
    };
    headerCell(serviceTitle, nameWidth(), Qt::AlignLeft);
    headerCell(portTitle, portWidth(), Qt::AlignLeft);
    headerCell(statusTitle, statusWidth(), Qt::AlignLeft);
    headerCell(autoRestartTitle, autoRestartWidth(), Qt::AlignLeft);
    // Sits between the fourth and the fifth cell, as in ServiceRow, so that the last title moves
    // with the buttons.
    headerCells->addStretch(1);
    headerCell(actionTitle, actionWidth(), Qt::AlignRight);
    cardColumn->addWidget(columnHeader);
    cardColumn->addWidget(divider(card));
    m_tableRows = new QVBoxLayout;
    m_tableRows->setSpacing(0);
    cardColumn->addLayout(m_tableRows);
    topColumn->addWidget(tableBox);
    column->addWidget(top);

    // The rows are fixed: the table always holds the same six services.
    const QList<ServiceInfo> &rows = m_services.services();
    // The rows are created once, here, and stored under the service's name; refresh() later finds
    // them by that name and never adds or removes one.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString name = rows.at(i).name;
        // The line goes before each row but the first, so six services get five lines and none
        // hangs at the top or the bottom.
        if (i > 0) {
            auto *inset = new QWidget(card);
            auto *insetRow = new QHBoxLayout(inset);
            insetRow->setContentsMargins(14, 0, 0, 0);
            insetRow->addWidget(divider(inset));
            m_tableRows->addWidget(inset);
        }
        auto *row = new ServiceRow(name, card);
        m_rows.insert(name, row);
        m_tableRows->addWidget(row);
        // The running flag is read at the moment of the click, not when the connection is made, so
        // one connection serves for both starting and stopping.
        connect(row->action, &QPushButton::clicked, this,
                [this, row, name] { startOrStop(name, row->running); });
        // This is reached only when the user flips the switch, because ServiceRow::show() blocks
        // the signal while it draws the stored value.
        connect(row->autoRestart, &QCheckBox::toggled, this,
                [this, name](bool on) { m_services.setAutoRestart(on, name); });
        // Null for every service but nginx.
        if (row->clearWarning) {
            connect(row->clearWarning, &QPushButton::clicked, this, [this] {
                m_nginx.clearLastReloadError();
                refresh();
            });
        }
        // The pools are shown inside the PHP-FPM row, under its cells. If the manager listed no
        // such service, m_poolList would stay null and refreshPools() would return at once.
        if (name == ServiceManager::phpFpmName) {
            m_poolList = new QWidget(row);
            m_poolList->setObjectName(QStringLiteral("poolList"));
            auto *pools = new QVBoxLayout(m_poolList);
            pools->setContentsMargins(0, 0, 0, 0);
            pools->setSpacing(6);
            auto *poolDivider = new QWidget(m_poolList);
            auto *poolDividerRow = new QHBoxLayout(poolDivider);
            poolDividerRow->setContentsMargins(14, 0, 14, 0);
            poolDividerRow->addWidget(divider(poolDivider));
            pools->addWidget(poolDivider);
            auto *poolHeader = new QHBoxLayout;
            poolHeader->setContentsMargins(14, 2, 14, 0);
            poolHeader->addWidget(label(QStringLiteral("PHP-FPM Pools"), AppFont::semibold10(),
                                        m_poolList, secondary));
            poolHeader->addStretch(1);
            m_poolCount = label(QString(), AppFont::regular10(), m_poolList, secondary);
            m_poolCount->setObjectName(QStringLiteral("poolCountLabel"));
            poolHeader->addWidget(m_poolCount);
            pools->addLayout(poolHeader);
            // The pool rows have a layout to themselves, so refreshPools() can take rows out and
            // append them without touching the divider and the heading above.
            m_poolRows = new QVBoxLayout;
            m_poolRows->setContentsMargins(14, 0, 14, 8);
            m_poolRows->setSpacing(4);
            pools->addLayout(m_poolRows);
            // The cast relies on ServiceRow installing a QVBoxLayout as its top layout; with
            // another kind of layout there it would be undefined behaviour.
            static_cast<QVBoxLayout *>(row->layout())->addWidget(m_poolList);
        }
    }

    // Recovery log.
    auto *recovery = new QWidget(content);
    recovery->setObjectName(QStringLiteral("recoveryLog"));
    auto *recoveryColumn = new QVBoxLayout(recovery);
    recoveryColumn->setContentsMargins(20, 0, 20, 0);
    recoveryColumn->setSpacing(8);
    auto *recoveryHeader = new QHBoxLayout;
    recoveryHeader->addWidget(symbolTitle(QStringLiteral("arrow.clockwise.circle"),
                                          QStringLiteral("Service Recovery Logs"), recovery));
    recoveryHeader->addStretch(1);
    // The selector is filled before its signal is connected further down. Adding the first item to
    // an empty box changes the current index from -1 to 0, and a handler connected by then would
    // run before the recovery model and list exist.
    m_selector = new QComboBox(recovery);
    m_selector->setObjectName(QStringLiteral("serviceLogSelector"));
    m_selector->setAccessibleName(QStringLiteral("Service"));
    m_selector->setFixedWidth(150);
    // Each item carries the log's key; its text is the name a reader knows.
    m_selector->addItem(ServiceManager::systemLogName, ServiceManager::systemLogName);
    for (const ServiceInfo &info : rows)
        m_selector->addItem(ServiceManager::displayName(info.name), info.name);
    recoveryHeader->addWidget(m_selector);
    auto *clearRecovery
        = plainButton(QStringLiteral("Clear"), AppFont::semibold10(), blue, recovery);
    clearRecovery->setObjectName(QStringLiteral("clearRecoveryLogButton"));
    recoveryHeader->addWidget(clearRecovery);
    recoveryColumn->addLayout(recoveryHeader);
    auto *recoveryPanel = new RoundedPanel(recovery);
    recoveryPanel->setColors([logFill](const QPalette &) { return logFill; }, separatorColour);
    // A fixed height keeps the page steady however many events there are; the list scrolls within
    // it.
    recoveryPanel->setFixedHeight(130);
    auto *recoveryInner = new QVBoxLayout(recoveryPanel);
    recoveryInner->setContentsMargins(8, 8, 8, 8);
    // This label and the list below share the panel, and refreshRecoveryLog() shows exactly one of
    // them.
    m_recoveryEmpty = label(QStringLiteral("No service events recorded yet."),
                            AppFont::monoRegular10(), recoveryPanel, secondary);
    m_recoveryEmpty->setObjectName(QStringLiteral("recoveryEmptyLabel"));
    m_recoveryEmpty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    recoveryInner->addWidget(m_recoveryEmpty);
    m_recoveryModel = new LogLinesModel(this);
    m_recoveryList = new LogLineList(false, AppFont::monoRegular10(), 0, recoveryPanel);
    m_recoveryList->setObjectName(QStringLiteral("recoveryLogList"));
    m_recoveryList->setModel(m_recoveryModel);
    recoveryInner->addWidget(m_recoveryList);
    recoveryColumn->addWidget(recoveryPanel);
    column->addWidget(recovery);

    // Live log.
    auto *live = new QWidget(content);
    live->setObjectName(QStringLiteral("liveLog"));
    auto *liveColumn = new QVBoxLayout(live);
    liveColumn->setContentsMargins(20, 0, 20, 0);
    liveColumn->setSpacing(6);
    auto *liveHeader = new QHBoxLayout;
    liveHeader->setContentsMargins(10, 0, 10, 0);
    liveHeader->addWidget(
        symbolTitle(QStringLiteral("terminal.fill"), QStringLiteral("Live Process Logs"), live));
    liveHeader->addStretch(1);
    auto *clearConsole
        = plainButton(QStringLiteral("Clear Console"), AppFont::semibold10(), blue, live);
    clearConsole->setObjectName(QStringLiteral("clearConsoleButton"));
    liveHeader->addWidget(clearConsole);
    liveColumn->addLayout(liveHeader);
    auto *livePanel = new RoundedPanel(live);
    livePanel->setColors([logFill](const QPalette &) { return logFill; }, separatorColour);
    // As with the recovery log, the console scrolls inside its panel instead of stretching the
    // page.
    livePanel->setFixedHeight(220);
    auto *liveInner = new QVBoxLayout(livePanel);
    liveInner->setContentsMargins(0, 8, 0, 8);
    m_liveModel = new LogLinesModel(this);
    m_liveList = new LogLineList(false, AppFont::monoRegular10(), 10, livePanel);
    m_liveList->setObjectName(QStringLiteral("liveLogList"));
    m_liveList->setAccessibleName(QStringLiteral("Live Log"));
    m_liveList->setModel(m_liveModel);
    liveInner->addWidget(m_liveList);
    liveColumn->addWidget(livePanel);
    column->addWidget(live);
    // Takes the spare height of a tall window, so the sections keep their own height and stay at
    // the top.
    column->addStretch(1);

    auto *pane = new QVBoxLayout(this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    pane->addWidget(header);
    pane->addWidget(divider(this));
    // Only the content scrolls; the title and Restart All stay in view above it.
    pane->addWidget(scroll, 1);

    connect(restartAll, &QPushButton::clicked, this, [this] { m_services.restartAll(); });
    // The repair waits for an administrator prompt; the manager runs it as its own task.
    connect(fix, &QPushButton::clicked, this, [this] { m_services.repairNetworkRouting(); });
    // The handler gets the index and passes on the item's key, not its visible text, because the
    // logs are looked up by key.
    connect(m_selector, &QComboBox::currentIndexChanged, this,
            [this](int index) { setSelectedServiceLog(m_selector->itemData(index).toString()); });
    // The key is read at the click, so the button clears whichever log is on view then.
    connect(clearRecovery, &QPushButton::clicked, this,
            [this] { m_services.clearServiceLog(m_selectedServiceLog); });
    connect(clearConsole, &QPushButton::clicked, this, [this] { m_services.clearLogMessages(); });

    // Four signals lead to the same full redraw, which reads everything anew from the managers, so
    // it does not matter which of them comes first or whether several come together. The two logs
    // have narrower slots of their own: a new line of output then does not redraw the table.
    connect(&m_services, &ServiceManager::servicesChanged, this, &ServicesPaneView::refresh);
    connect(&m_services, &ServiceManager::healthPassFinished, this, &ServicesPaneView::refresh);
    connect(&m_services, &ServiceManager::isNetworkRoutingWarningChanged, this,
            &ServicesPaneView::refresh);
    connect(&m_services, &ServiceManager::serviceLogsChanged, this,
            &ServicesPaneView::refreshRecoveryLog);
    connect(&m_services, &ServiceManager::logMessagesChanged, this,
            &ServicesPaneView::refreshLiveLog);
    connect(&m_nginx, &NginxManager::lastReloadErrorChanged, this, &ServicesPaneView::refresh);

    // refresh() fills everything but the live log, so that is loaded here. The count is stored
    // along with it, and the first later change is compared with what is already shown.
    m_liveCount = m_services.logMessages().size();
    m_liveModel->setLines(m_services.logMessages());
    refresh();
}

void ServicesPaneView::setSelectedServiceLog(const QString &key)
{
    // Keeps the box and the member in step from either side. For a call from code,
    // setCurrentIndex() emits the signal and this function runs again, nested, with the same key:
    // that inner call finds the box in agreement, stores the key and redraws, and the outer one
    // then returns at the comparison below. When the user picks an item, the box already matches
    // and only the second half does any work.
    if (m_selector->currentData().toString() != key) {
        const int index = m_selector->findData(key);
        if (index >= 0)
            m_selector->setCurrentIndex(index);
    }
    if (key == m_selectedServiceLog)
        return;
    m_selectedServiceLog = key;
    refreshRecoveryLog();
}

void ServicesPaneView::refresh()
{
    // Safe to repeat: nothing is carried over from the last redraw except the widgets themselves.
    refreshBanner();
    // Read once and offered to every row; only the nginx row has a place to show it.
    const QString reloadError = m_nginx.lastReloadErrorText();
    for (const ServiceInfo &info : m_services.services()) {
        // The lookup gives null for a name that had no row when the table was built, and such a
        // service is skipped.
        ServiceRow *row = m_rows.value(info.name);
        if (!row)
            continue;
        row->show(info);
        row->showWarning(reloadError);
    }
    refreshPools();
    refreshRecoveryLog();
}

void ServicesPaneView::refreshBanner()
{
    const bool shown = m_services.isNetworkRoutingWarning();
    const AppConfig &config = m_config.config();
    // Both values are put in by one call, in a single pass, so a percent sign in the first cannot
    // be taken for the second placeholder. With the ending "test" and port 8080 the text speaks of
    // *.test and :8080.
    QString text
        = QStringLiteral("Calvora uses local packet filtering to route standard port 80 and *.%1 "
                         "domains without typing port :%2.")
              .arg(config.tld.text(), QString::number(NginxManager::httpListenPort(config)));
    // A repair in progress comes before an old failure, so the user does not read about the last
    // attempt while the next one waits for the password. The failure text is appended after arg()
    // has run, which keeps percent signs in it from being replaced.
    if (m_services.isRepairingNetworkRouting())
        text += QStringLiteral("\nWaiting for the administrator password…");
    else if (const QString failure = m_services.networkRoutingFailure(); !failure.isEmpty())
        text += QStringLiteral("\nThe last attempt (%1) failed: ")
                    .arg(m_services.networkRoutingFailedAt().time().toString(u"HH:mm:ss"))
            + failure;
    m_bannerText->setText(text);
    // Disabled while a repair runs, so a second click cannot start another.
    m_fixRoutingButton->setEnabled(!m_services.isRepairingNetworkRouting());
    m_banner->setVisible(shown);

    // Nothing of ours can mend this one: the text says what to install or enable.
    const QString problem = ResolverSupport::problemText(m_services.resolverSupport(), config);
    m_resolverTitle->setText(QStringLiteral("*.%1 Domains Do Not Resolve").arg(config.tld));
    m_resolverText->setText(problem);
    // An empty problem text means there is nothing to report, so it decides the banner's
    // visibility.
    m_resolverBanner->setVisible(!problem.isEmpty());

    // With a banner the card follows it directly; without one the card keeps its own gap.
    const bool anyShown = shown || !problem.isEmpty();
    // The parent is the table's outer box. The call sets all four margins, so the 20 at each side
    // has to be repeated; only the top one changes, between 0 with a banner and 20 without.
    m_table->parentWidget()->layout()->setContentsMargins(20, anyShown ? 0 : 20, 20, 0);
}

void ServicesPaneView::refreshPools()
{
    if (!m_poolList)
        return;
    // Brings the rows in line with the versions to serve, in three steps: keep or drop the
    // existing rows, create those that are lacking, and put all of them in order. With rows for
    // 8.2 and 8.3 and versions 8.2 and 8.4, the first row stays, the second is dropped and one for
    // 8.4 is made.
    const QList<PhpVersion> versions = m_services.phpVersionsToServe();
    // Only a count of exactly one takes the singular, so none reads "0 configured pools".
    m_poolCount->setText(QString::number(versions.size()) + QStringLiteral(" configured pool")
                         + (versions.size() == 1 ? QString() : QStringLiteral("s")));
    // Rows are kept per version: a click may end in this very redraw, so its button must live.
    QList<PoolRow *> kept;
    for (PoolRow *pool : std::as_const(m_pools)) {
        if (versions.contains(pool->version)) {
            kept.append(pool);
        } else {
            // The deletion waits for the event loop, since a signal of the row's own button may
            // still be on the stack. Hiding it now takes it off the screen and out of the layout's
            // space in the meantime.
            pool->hide();
            pool->deleteLater();
        }
    }
    // Filled again below in the order of the versions, with kept and new rows alike; dropped rows
    // must not remain in it, as they are about to be deleted.
    m_pools.clear();
    const PhpVersion defaultVersion = m_config.config().defaultPhpVersion;
    for (const PhpVersion version : versions) {
        PoolRow *pool = nullptr;
        for (PoolRow *candidate : std::as_const(kept)) {
            if (candidate->version == version)
                pool = candidate;
        }
        if (!pool) {
            pool = new PoolRow(version, m_poolList);
            // Connected only when the row is made. Connecting a kept row again at each redraw
            // would make one click restart the pool several times.
            connect(pool->restart, &QPushButton::clicked, this,
                    [this, version] { restartPool(version); });
            // As in the service table, the flag is read at the click and so reflects the latest
            // redraw.
            connect(pool->stopStart, &QPushButton::clicked, this, [this, pool, version] {
                if (pool->running)
                    stopPool(version);
                else
                    startPool(version);
            });
        }
        // Taking the row out and appending it again moves it to the end. Done for each version in
        // turn, this leaves the rows in the order of the list, even when a new version belongs
        // between two old ones. For a new row the removal does nothing.
        m_poolRows->removeWidget(pool);
        m_poolRows->addWidget(pool);
        // Whether a pool runs is taken as the opposite of isStopped(), asked anew at each redraw.
        pool->show(!m_phpFpm.isStopped(version), version == defaultVersion,
                   m_phpFpm.socketPath(version, false));
        m_pools.append(pool);
    }
    // Pools come and go after the table is built: Tab reaches them after the PHP-FPM row's own
    // controls, where they are read.
    Ui::orderTabByLayout(m_poolList->parentWidget());
}

void ServicesPaneView::refreshRecoveryLog()
{
    // A service without recorded events has no entry, and the lookup then gives an empty list,
    // which brings up the placeholder label.
    const QStringList lines = m_services.serviceLogs().value(m_selectedServiceLog);
    m_recoveryModel->setLines(lines);
    m_recoveryEmpty->setVisible(lines.isEmpty());
    m_recoveryList->setVisible(!lines.isEmpty());
}

void ServicesPaneView::refreshLiveLog()
{
    const QStringList lines = m_services.logMessages();
    // The lines are replaced even when their number is unchanged, because the texts may differ.
    // Only a new count moves the view further down.
    m_liveModel->setLines(lines);
    if (lines.size() == m_liveCount)
        return;
    // Going from 10 lines to 11 scrolls to the newest. Clearing stores 0 without scrolling, so the
    // next line makes the count 1 and the list follows again.
    m_liveCount = lines.size();
    if (!lines.isEmpty())
        m_liveList->scrollToBottom();
}

void ServicesPaneView::startOrStop(const QString &name, bool running)
{
    // The flag is what the row last showed, not a fresh query, so the action is the one the user
    // read on the button.
    if (running)
        m_services.stopService(name);
    else
        m_services.startService(name);
    // Asks for a health pass straight after either action, so the row need not wait for a later
    // one to show the result.
    m_services.refreshServiceStatus();
}

void ServicesPaneView::restartPool(PhpVersion version)
{
    // A QCoro task begins to run at once, and dropping the returned object does not cancel it. The
    // click handler therefore returns at the first real wait, and the result arrives through the
    // health pass at the end of the task. The last argument has the configuration written again
    // before the start.
    runPoolStart(m_phpFpm, m_services, version, true);
}

void ServicesPaneView::startPool(PhpVersion version)
{
    // Runs detached in the same way as a restart, and reports through the same health pass.
    runPoolStartOnly(m_phpFpm, m_services, version);
}

void ServicesPaneView::stopPool(PhpVersion version)
{
    // Stopping has nothing to wait for here, so it needs no task: the status is refreshed as soon
    // as the call returns.
    m_phpFpm.stop(version, false);
    m_services.refreshServiceStatus();
}
