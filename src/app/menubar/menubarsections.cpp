// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's layout: header, banners, the services grid, the hubs list and the footer.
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

// Builds the top row: product mark, title and badge over the status line, then the two stack
// buttons. What changes with the services is kept in members, because refresh() fills it in. The
// toggle gets neither text nor look here; both come from the first refresh(), which the
// constructor runs once all sections exist.
QWidget *MenuBarView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(11);

    row->addWidget(new ProductMark(header), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("Calvora"), header);
    title->setFont(MenuBarStyle::font(14, QFont::Bold));
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    auto *badge = new StateBadge(header);
    badge->setObjectName(QStringLiteral("stateBadge"));
    // refresh() casts this member back to StateBadge with a static_cast, so no other kind of
    // widget may be stored in it. The same holds for m_restartButton with RestartButton and
    // m_toggleButton with PanelButton.
    m_badge = badge;
    m_badgeText = badge->textLabel();
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the badge stays right behind the title instead of drifting away
    // from it.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    m_statusLine = new ElidedLabel(header);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setFont(MenuBarStyle::font(11));
    // recolor() runs the lambda at once and again on each palette change, so the colour needs no
    // separate first call. The lambda stays registered, so whatever it captures has to live as
    // long as the panel, as the panel's child widgets do.
    recolor([this](const QPalette &pal) {
        MenuBarStyle::setTextColor(m_statusLine, SystemColors::secondary(pal));
    });
    texts->addWidget(m_statusLine);
    // The texts get the stretch, which pushes the buttons to the right edge and leaves the status
    // line whatever width remains.
    row->addLayout(texts, 1);

    auto *restart = new RestartButton(header);
    restart->setObjectName(QStringLiteral("restartButton"));
    restart->setToolTip(QStringLiteral("Restart all local services"));
    restart->setAccessibleName(QStringLiteral("Restart all local services"));
    connect(restart, &QAbstractButton::clicked, this, &MenuBarView::restartAllServices);
    m_restartButton = restart;
    row->addWidget(restart, 0, Qt::AlignVCenter);

    PanelButton *toggle = panelButton(header);
    toggle->setObjectName(QStringLiteral("toggleButton"));
    connect(toggle, &QAbstractButton::clicked, this, &MenuBarView::toggleAllServices);
    m_toggleButton = toggle;
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return header;
}

// Builds the strip for a start in progress: status and percentage over a bar. It is created
// without texts or a value; refresh() shows it while the services are provisioning and hides it
// otherwise, and fills in the three widgets only while it is shown.
QWidget *MenuBarView::buildDownloadBanner()
{
    Backdrop::Look look;
    look.tint = Tint::blue;
    look.fillOpacity = 0.1;
    auto *banner = new Backdrop(look, this);
    banner->setObjectName(QStringLiteral("downloadBanner"));
    auto *column = new QVBoxLayout(banner);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(5);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_downloadStatus = new ElidedLabel(banner);
    m_downloadStatus->setObjectName(QStringLiteral("downloadStatus"));
    m_downloadStatus->setFont(MenuBarStyle::font(11, QFont::DemiBold));
    row->addWidget(m_downloadStatus, 1);
    m_downloadPercent = new QLabel(banner);
    m_downloadPercent->setObjectName(QStringLiteral("downloadPercent"));
    m_downloadPercent->setFont(MenuBarStyle::font(10, QFont::DemiBold, true));
    m_downloadPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves room for the widest text, so the status label beside it keeps its width while the
    // figure grows from "5%" to "100%". It is measured after setFont(), since the width depends on
    // the font.
    m_downloadPercent->setMinimumWidth(
        m_downloadPercent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    row->addWidget(m_downloadPercent, 0);
    column->addLayout(row);
    m_downloadProgress = new QProgressBar(banner);
    m_downloadProgress->setObjectName(QStringLiteral("downloadProgress"));
    // Thousandths let the bar move in finer steps than whole percents. refresh() multiplies the
    // progress by the same 1000, so half way is 500; the range and that factor have to change
    // together.
    m_downloadProgress->setRange(0, 1000);
    m_downloadProgress->setTextVisible(false);
    m_downloadProgress->setFixedHeight(6);
    recolor([this](const QPalette &pal) {
        const QColor blue = MenuBarStyle::tint(Tint::blue, pal);
        MenuBarStyle::setTextColor(m_downloadPercent, blue);
        // Works on a copy of the bar's own palette, so that the highlight changes and the other
        // roles stay as they were.
        QPalette bar = m_downloadProgress->palette();
        bar.setColor(QPalette::Highlight, blue);
        m_downloadProgress->setPalette(bar);
    });
    column->addWidget(m_downloadProgress);
    m_downloadBanner = banner;
    return banner;
}

// Builds the strip that announces unseen site changes, with a button to review them and one to
// dismiss them. Both paths end in dismissSiteChanges(), which clears the flag refresh() reads to
// decide whether the strip is visible. Only the title is kept in a member, since the hint below it
// is a fixed text.
QWidget *MenuBarView::buildSiteChangeBanner()
{
    Backdrop::Look look;
    look.tint = Tint::blue;
    look.fillOpacity = 0.08;
    auto *banner = new Backdrop(look, this);
    banner->setObjectName(QStringLiteral("siteChangeBanner"));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto *symbol = new QLabel(banner);
    // The symbol is a pixmap with its colour drawn in, so a new palette means rendering it again;
    // changing the label's text colour would have no effect on it.
    recolor([symbol](const QPalette &pal) {
        MenuBarStyle::setSymbol(symbol, QStringLiteral("arrow.triangle.2.circlepath.circle.fill"),
                                MenuBarStyle::tint(Tint::blue, pal),
                                MenuBarStyle::font(13, QFont::DemiBold));
    });
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    m_siteChangeTitle = new QLabel(banner);
    m_siteChangeTitle->setObjectName(QStringLiteral("siteChangeTitle"));
    m_siteChangeTitle->setFont(MenuBarStyle::font(11, QFont::DemiBold));
    texts->addWidget(m_siteChangeTitle);
    auto *hint = new QLabel(QStringLiteral("Click View to review linked sites"), banner);
    hint->setFont(MenuBarStyle::font(10));
    recolor([hint](const QPalette &pal) {
        MenuBarStyle::setTextColor(hint, SystemColors::secondary(pal));
    });
    texts->addWidget(hint);
    row->addLayout(texts, 1);

    auto *view = new QPushButton(QStringLiteral("View"), banner);
    view->setObjectName(QStringLiteral("viewSiteChanges"));
    view->setFont(MenuBarStyle::font(10, QFont::DemiBold));
    view->setCursor(Qt::PointingHandCursor);
    recolor([view](const QPalette &pal) {
        // Background and text are set as a pair: white stays readable on the blue, while the
        // scheme's own button text colour might not.
        QPalette prominent = view->palette();
        prominent.setColor(QPalette::Button, MenuBarStyle::tint(Tint::blue, pal));
        prominent.setColor(QPalette::ButtonText, Qt::white);
        view->setPalette(prominent);
    });
    connect(view, &QPushButton::clicked, this, &MenuBarView::reviewSiteChanges);
    row->addWidget(view, 0, Qt::AlignVCenter);

    // Created with an empty icon; the recolor() call that follows supplies the cross straight away
    // in the colour of the current palette.
    auto *close = new PlainButton(QIcon(), 9, 3, banner);
    recolor([close](const QPalette &pal) {
        close->setIcon(Icons::icon(QStringLiteral("xmark"), SystemColors::secondary(pal)));
    });
    close->setObjectName(QStringLiteral("dismissSiteChanges"));
    close->setToolTip(QStringLiteral("Dismiss"));
    // The button shows no text, so this name is what a screen reader has to announce.
    close->setAccessibleName(QStringLiteral("Dismiss"));
    connect(close, &QAbstractButton::clicked, this, &MenuBarView::dismissSiteChanges);
    row->addWidget(close, 0, Qt::AlignVCenter);
    m_siteChangeBanner = banner;
    return banner;
}

// Builds the services grid and, below it, the list of hubs. addTile() and addRow() register each
// widget under its object name, and refresh() looks the widgets up by the same names. A name
// changed here has to change there as well, because a lookup that finds nothing gives a null
// pointer that is used at once.
QWidget *MenuBarView::buildMiddle()
{
    auto *middle = new QWidget(this);
    middle->setObjectName(QStringLiteral("middle"));
    auto *column = new QVBoxLayout(middle);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(14);

    // Services and daemons.
    auto *services = new QVBoxLayout;
    services->setContentsMargins(0, 0, 0, 0);
    services->setSpacing(8);
    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 2, 0);
    QLabel *servicesHeader = sectionHeader(QStringLiteral("SERVICES & DAEMONS"), middle);
    headerRow->addWidget(servicesHeader);
    headerRow->addStretch(1);
    auto *manage
        = new PanelButton(3, QMargins(0, 0, 0, 0), MenuBarStyle::font(10, QFont::DemiBold), middle);
    manage->setObjectName(QStringLiteral("manageServices"));
    manage->setContent(QString(), QFont(), QStringLiteral("Manage"), false);
    // The chevron follows the text.
    auto *chevron = new QLabel(manage);
    // Mouse events pass through the label to the button beneath, so the chevron belongs to the
    // click area. It joins the button's own layout on the next line, which means the button must
    // already have one by then.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    manage->layout()->addWidget(chevron);
    // Text and chevron are recoloured by one lambda so that they always match; the chevron is a
    // pixmap and has to be drawn again for that.
    recolor([manage, chevron](const QPalette &pal) {
        const QColor blue = MenuBarStyle::tint(Tint::blue, pal);
        manage->setLook({blue, Qt::transparent, QColor(), 0});
        MenuBarStyle::setSymbol(chevron, QStringLiteral("chevron.right"), blue,
                                MenuBarStyle::font(8, QFont::Bold));
    });
    connect(manage, &QAbstractButton::clicked, this,
            [this] { openMainWindow(AppSection::services); });
    headerRow->addWidget(manage);
    services->addLayout(headerRow);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The order of this list is the order on screen, left to right and then down. The last
    // argument of each call is the section that a click opens: the first three tiles lead to the
    // services, the others to a section of their own.
    const QList<ServiceGridTile *> tiles = {
        addTile(QStringLiteral("tile_nginx"), QStringLiteral("network"), Tint::green,
                QStringLiteral("Nginx"), AppSection::services),
        addTile(QStringLiteral("tile_phpFpm"), QStringLiteral("curlybraces"), Tint::blue,
                QStringLiteral("PHP-FPM"), AppSection::services),
        addTile(QStringLiteral("tile_dnsmasq"), QStringLiteral("shield.fill"), Tint::indigo,
                QStringLiteral("Dnsmasq"), AppSection::services),
        addTile(QStringLiteral("tile_database"), QStringLiteral("cylinder.split.1x2.fill"),
                Tint::orange, QStringLiteral("MySQL / DB"), AppSection::databases),
        addTile(QStringLiteral("tile_mailCatcher"), QStringLiteral("envelope.fill"), Tint::teal,
                ServiceManager::displayName(ServiceManager::mailCatcherName), AppSection::mailbox),
        addTile(QStringLiteral("tile_dumpServer"), QStringLiteral("ladybug.fill"), Tint::purple,
                ServiceManager::displayName(ServiceManager::dumpServerName), AppSection::dumps),
    };
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        // addTile() makes each tile a child of the panel. The grid is not attached to the section
        // yet and so cannot move the tile itself, which is why its parent is set here.
        tiles.at(i)->setParent(middle);
        // An explicit minimum replaces the tile's own minimum size hint in the layout. Without it
        // a long name or detail text could force its column wider; with it and the equal stretch
        // factors, the two columns can share the fixed panel width evenly.
        tiles.at(i)->setMinimumWidth(10);
        // Two tiles to a row: index 3, the database tile, goes to row 3 / 2 = 1 and column 3 % 2 =
        // 1. A seventh tile would open a fourth row by itself.
        grid->addWidget(tiles.at(i), int(i / 2), int(i % 2));
    }
    services->addLayout(grid);
    column->addLayout(services);

    // Quick hubs and tools.
    auto *hubs = new QVBoxLayout;
    hubs->setContentsMargins(0, 0, 0, 0);
    hubs->setSpacing(8);
    QLabel *hubsHeader = sectionHeader(QStringLiteral("QUICK HUBS & TOOLS"), middle);
    hubs->addWidget(hubsHeader);
    // Registered only now because the lambda colours both headings and runs immediately, so both
    // labels have to exist.
    recolor([servicesHeader, hubsHeader](const QPalette &pal) {
        for (QLabel *label : {servicesHeader, hubsHeader})
            MenuBarStyle::setTextColor(label, SystemColors::secondary(pal));
    });
    Backdrop::Look look;
    look.fillOpacity = 0.6;
    look.radius = 10;
    look.strokeOpacity = 0.3;
    auto *list = new Backdrop(look, middle);
    list->setObjectName(QStringLiteral("hubList"));
    auto *rows = new QVBoxLayout(list);
    // Inset by the outline so that a hovered row stays inside the rounded frame.
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    // As with the tiles, the list order is the display order, and the last argument names the
    // section a click opens.
    const QList<QuickHubRow *> hubRows = {
        addRow(QStringLiteral("hub_sites"), QStringLiteral("globe"), Tint::blue,
               QStringLiteral("Sites & Domains"), AppSection::sites),
        addRow(QStringLiteral("hub_mailbox"), QStringLiteral("envelope.fill"), Tint::indigo,
               QStringLiteral("Mailbox"), AppSection::mailbox),
        addRow(QStringLiteral("hub_dumps"), QStringLiteral("ladybug.fill"), Tint::purple,
               QStringLiteral("Dump Console"), AppSection::dumps),
        addRow(QStringLiteral("hub_inspector"), QStringLiteral("antenna.radiowaves.left.and.right"),
               Tint::cyan, QStringLiteral("Request Inspector"), AppSection::inspector),
        addRow(QStringLiteral("hub_tinker"), QStringLiteral("terminal.fill"), Tint::orange,
               QStringLiteral("PHP Tinker REPL"), AppSection::tinker),
    };
    for (qsizetype i = 0; i < hubRows.size(); ++i) {
        // A line goes before each row but the first, so five rows get four lines and none lies
        // against the frame.
        if (i > 0)
            rows->addWidget(new Divider(0.35, list));
        hubRows.at(i)->setParent(list);
        rows->addWidget(hubRows.at(i));
    }
    // These two subtitles are constant and refresh() leaves them alone. The other three rows get
    // theirs there, from counts and ports that change.
    m_rows.value(QStringLiteral("hub_inspector"))
        ->setSubtitle(QStringLiteral("Live Traffic Monitor"));
    m_rows.value(QStringLiteral("hub_tinker"))->setSubtitle(QStringLiteral("Interactive Shell"));
    hubs->addWidget(list);
    column->addLayout(hubs);
    return middle;
}

// Builds the bottom bar: the open button on the left, settings and quit on the right, with a
// stretch between them. No button is kept in a member, because nothing here depends on the state
// of the services; only the colours change, through the shared lambda at the end.
QWidget *MenuBarView::buildFooter()
{
    Backdrop::Look look;
    look.fillOpacity = 0.3;
    auto *footer = new Backdrop(look, this);
    footer->setObjectName(QStringLiteral("footer"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto *open = new PanelButton(6, QMargins(10, 6, 10, 6), MenuBarStyle::font(11, QFont::DemiBold),
                                 footer);
    open->setObjectName(QStringLiteral("openWindowButton"));
    open->setContent(QStringLiteral("macwindow"), MenuBarStyle::font(11, QFont::DemiBold),
                     QStringLiteral("Open Calvora Window"), false);
    connect(open, &QAbstractButton::clicked, this, [this] { openMainWindow(AppSection::sites); });
    row->addWidget(open);
    row->addStretch(1);

    auto *settings = new PanelButton(4, QMargins(8, 6, 8, 6), MenuBarStyle::font(11), footer);
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setToolTip(QStringLiteral("Open Preferences (Ctrl+,)"));
    settings->setContent(QStringLiteral("gearshape.fill"), MenuBarStyle::font(11),
                         QStringLiteral("Settings"), false);
    // The settings are a section of the main window, so this takes the same path as the tiles and
    // rows, which also hides the panel.
    connect(settings, &QAbstractButton::clicked, this,
            [this] { openMainWindow(AppSection::general); });
    row->addWidget(settings);

    auto *quitButton = new PanelButton(3, QMargins(8, 6, 8, 6), MenuBarStyle::font(11), footer);
    quitButton->setObjectName(QStringLiteral("quitButton"));
    quitButton->setToolTip(QStringLiteral("Quit Calvora (Ctrl+Q)"));
    quitButton->setContent(QStringLiteral("power"), MenuBarStyle::font(11), QStringLiteral("Quit"),
                           false);
    // Unlike the other two footer buttons, this one does not hide the panel; it only runs the quit
    // callback.
    connect(quitButton, &QAbstractButton::clicked, this, &MenuBarView::quit);
    row->addWidget(quitButton);
    // The open button gets the full text colour, a denser fill and an outline colour, so it stands
    // out as the main action beside the two in the secondary colour.
    recolor([open, settings, quitButton](const QPalette &pal) {
        const QColor secondary = SystemColors::secondary(pal);
        const QColor control = pal.color(QPalette::Base);
        open->setLook({pal.color(QPalette::WindowText), SystemColors::withOpacity(control, 0.8),
                       SystemColors::withOpacity(pal.color(QPalette::Mid), 0.25), 6});
        settings->setLook({secondary, SystemColors::withOpacity(control, 0.5), QColor(), 6});
        quitButton->setLook({secondary, SystemColors::withOpacity(control, 0.5), QColor(), 6});
    });
    return footer;
}

// Creates a tile, connects its click and registers it. The tile and its tint go in under the same
// key, because applyTints() walks the tiles and looks up the tint of each. The tint is stored
// instead of the finished colour, since the colour depends on the palette and has to be worked out
// again when that changes.
ServiceGridTile *MenuBarView::addTile(const QString &objectName, const QString &icon, Tint tint,
                                      const QString &name, AppSection section)
{
    auto *tile = new ServiceGridTile(icon, MenuBarStyle::tint(tint, palette()), name, this);
    tile->setObjectName(objectName);
    // The section is captured by value, because the parameter is long gone when the click comes.
    connect(tile, &QAbstractButton::clicked, this, [this, section] { openMainWindow(section); });
    m_tiles.insert(objectName, tile);
    m_tints.insert(objectName, tint);
    return tile;
}

// The counterpart of addTile() for the hubs list: the same wiring and the same pairing of widget
// and tint, with the row kept in m_rows.
QuickHubRow *MenuBarView::addRow(const QString &objectName, const QString &icon, Tint tint,
                                 const QString &title, AppSection section)
{
    auto *row = new QuickHubRow(icon, MenuBarStyle::tint(tint, palette()), title, this);
    row->setObjectName(objectName);
    connect(row, &QAbstractButton::clicked, this, [this, section] { openMainWindow(section); });
    m_rows.insert(objectName, row);
    // Tiles and rows share this one map. The prefixes "tile_" and "hub_" keep their keys apart; a
    // row named like a tile would overwrite the tile's tint.
    m_tints.insert(objectName, tint);
    return row;
}

