// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitedetailpaneview.h"
#include "sitedetailparts.h"
#include "vscodelauncher.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/serviceinfo.h"
#include "platform/desktop.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"
#include "sites/siteprojecttype.h"
#include "sites/views/siteenvironmentview.h"
#include "ui/appfont.h"
#include "ui/elidedlabel.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace SiteDetailParts;

namespace {

const QString viewLogs = QStringLiteral("View Logs");

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// A titled group of the pane: the shared look of a symbol and a title over a framed area.
QWidget *groupBox(const QString &symbol, const QString &title, QWidget *content,
                  const QString &objectName)
{
    const Ui::TitledGroup group = Ui::titledGroup(symbol, title);
    group.widget->setObjectName(objectName);
    group.content->addWidget(content);
    return group.widget;
}

} // namespace

SiteDetailPaneView::SiteDetailPaneView(SitePaneDependencies deps, const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_site(site)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("detailColumn"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    column->addWidget(buildHeader());
    column->addWidget(buildLocation());
    column->addWidget(makeSlot(CardSlot::projectSession, QStringLiteral("projectSessionSlot")));
    column->addWidget(makeSlot(CardSlot::worktrees, QStringLiteral("worktreesSlot")));
    column->addWidget(makeSlot(CardSlot::siteDoctor, QStringLiteral("siteDoctorSlot")));
    column->addWidget(makeSlot(CardSlot::snapshots, QStringLiteral("snapshotsSlot")));
    m_environmentView
        = new SiteEnvironmentView(m_deps.environment, m_deps.databases, m_site, m_deps.launchRedis);
    m_environmentView->setObjectName(QStringLiteral("environmentView"));
    column->addWidget(m_environmentView);
    column->addWidget(buildConfiguration());
    column->addWidget(makeSlot(CardSlot::laravelActions, QStringLiteral("laravelActions")));
    column->addWidget(makeSlot(CardSlot::publicSharing, QStringLiteral("publicSharingSlot")));
    column->addStretch(1);

    auto *scroll = new StableScrollArea;
    m_scroll = scroll;
    m_scroll->setObjectName(QStringLiteral("detailScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The pane is read by scrolling down: it never gets narrower than its widest control.
    scroll->setFollowsContentWidth(true);
    m_scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    if (m_deps.stack.follow)
        m_deps.stack.follow(this, [this] { refreshHeader(); });
    connect(&m_deps.sites, &SiteManager::shadowNotesChanged, this,
            &SiteDetailPaneView::refreshHeader);
    // The local domain, the configured versions and the linked folders live in the settings.
    connect(&m_deps.config, &ConfigStore::configChanged, this, [this] {
        refreshHeader();
        refreshLocation();
        refreshPhpPicker();
    });

    refreshHeader();
    refreshLocation();
    refreshPhpPicker();
    refreshSecure();
    refreshLaravelVisibility();
    if (m_deps.addCards)
        m_deps.addCards(*this);
}

void SiteDetailPaneView::setSite(const Site &site)
{
    if (site == m_site)
        return;
    // Another site opens at its top, with its header in view; the same site changed in the
    // registry (a switch toggled) stays where the user is.
    const bool another = site.id != m_site.id;
    m_site = site;
    refreshHeader();
    refreshLocation();
    refreshPhpPicker();
    refreshSecure();
    refreshLaravelVisibility();
    m_environmentView->setSite(m_site);
    Q_EMIT siteChanged(m_site);
    if (another)
        m_scroll->verticalScrollBar()->setValue(0);
}

void SiteDetailPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // A version installed or a project set up while the pane was away shows now.
    refreshPhpPicker();
    refreshLaravelVisibility();
}

QWidget *SiteDetailPaneView::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_badge = new SymbolCircle(44, 20);
    m_badge->setObjectName(QStringLiteral("headerBadge"));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QFont domainFont = AppFont::bold16();
    domainFont.setPointSizeF(18);
    m_domain = label(QString(), domainFont);
    m_domain->setObjectName(QStringLiteral("domain"));
    m_domain->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(m_domain);
    auto *status = new QHBoxLayout;
    status->setSpacing(6);
    m_statusDot = new ColorDot(6);
    status->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_statusCaption = secondaryLabel(QString(), AppFont::regular10());
    m_statusCaption->setObjectName(QStringLiteral("statusCaption"));
    status->addWidget(m_statusCaption);
    status->addStretch();
    titles->addLayout(status);
    // Why the site is not served and what the user can do, under the status it explains.
    m_unservedNote = label(QString(), AppFont::regular10());
    m_unservedNote->setObjectName(QStringLiteral("unservedNote"));
    m_unservedNote->setWordWrap(true);
    m_unservedNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(m_unservedNote);
    m_shadowNote = secondaryLabel(QString(), AppFont::regular10());
    m_shadowNote->setObjectName(QStringLiteral("shadowNote"));
    m_shadowNote->setWordWrap(true);
    m_shadowNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(m_shadowNote);
    row->addLayout(titles, 1);
    return header;
}

QWidget *SiteDetailPaneView::buildLocation()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // A long path gives up its middle, so that the site's own folder stays in view; the tooltip
    // holds it whole.
    auto *path = new ElidedLabel;
    path->setElideMode(Qt::ElideMiddle);
    path->setFont(AppFont::monoRegular11());
    SystemColors::setSecondaryText(path);
    m_path = path;
    m_path->setObjectName(QStringLiteral("folderPath"));
    column->addWidget(m_path);

    // The buttons break onto a second line when the column is narrow or the font large.
    auto *buttons = new FlowLayout(nullptr, 6, 6);
    buttons->setContentsMargins(0, 4, 0, 0);
    m_openInBrowser = smallButton(QStringLiteral("Open in Browser"), true);
    m_openInBrowser->setObjectName(QStringLiteral("openInBrowser"));
    connect(m_openInBrowser, &QPushButton::clicked, this, &SiteDetailPaneView::openInBrowser);
    QPushButton *reveal = smallButton(QStringLiteral("Reveal in File Manager"));
    reveal->setObjectName(QStringLiteral("revealInFileManager"));
    connect(reveal, &QPushButton::clicked, this, &SiteDetailPaneView::revealInFileManager);
    QPushButton *code = smallButton(QStringLiteral("Open in VS Code"));
    code->setObjectName(QStringLiteral("openInVSCode"));
    connect(code, &QPushButton::clicked, this, &SiteDetailPaneView::openInVSCode);

    m_unlink = smallButton(QStringLiteral("Unlink"));
    m_unlink->setObjectName(QStringLiteral("unlink"));
    Ui::useButtonFont(m_unlink);
    m_unlink->setIcon(
        Icons::icon(QStringLiteral("link.badge.minus"), palette().color(QPalette::ButtonText)));
    m_unlink->setToolTip(unlinkToolTip);
    connect(m_unlink, &QPushButton::clicked, this, &SiteDetailPaneView::unlink);
    m_park = smallButton(QStringLiteral("Park"));
    m_park->setObjectName(QStringLiteral("park"));
    Ui::useButtonFont(m_park);
    m_park->setIcon(
        Icons::icon(QStringLiteral("tray.and.arrow.down"), palette().color(QPalette::ButtonText)));
    m_park->setToolTip(parkToolTip);
    connect(m_park, &QPushButton::clicked, this, &SiteDetailPaneView::park);

    for (QPushButton *button : {m_openInBrowser, reveal, code, m_unlink, m_park})
        buttons->addWidget(button);
    column->addLayout(buttons);
    return groupBox(QStringLiteral("folder.fill"), QStringLiteral("Location Details"), content,
                    QStringLiteral("locationDetails"));
}

QWidget *SiteDetailPaneView::buildConfiguration()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The version picker and the HTTPS switch sit beside their texts while the pane is wide
    // enough, and under them where it is not.
    const Ui::CardRow phpRow
        = Ui::cardRow(label(QStringLiteral("PHP Version"), AppFont::regular12()));
    m_phpPicker = new QComboBox;
    m_phpPicker->setObjectName(QStringLiteral("phpPicker"));
    // 150 wide at the least, and as wide as its longest choice at the font in use ("PHP 8.4 (Not
    // Installed)" at a larger one).
    m_phpPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_phpPicker->setMinimumWidth(150);
    m_phpPicker->setModel(new QStandardItemModel(m_phpPicker));
    connect(m_phpPicker, &QComboBox::activated, this, [this](int index) {
        if (m_updatingPicker || index < 0 || index >= m_phpChoices.size())
            return;
        choosePhpVersion(m_phpChoices.at(index).version);
    });
    phpRow.controls->addWidget(m_phpPicker);
    column->addWidget(phpRow.widget);
    column->addWidget(divider());

    const Ui::CardRow secureRow
        = Ui::cardRow(QStringLiteral("Secure (HTTPS / SSL)"),
                      QStringLiteral("Require secure SSL connection for local development"));
    secureRow.widget->setObjectName(QStringLiteral("secureRow"));
    m_secureRow = secureRow.widget;
    m_secure = new QCheckBox;
    m_secure->setObjectName(QStringLiteral("secureSwitch"));
    m_secure->setAccessibleName(QStringLiteral("Secure (HTTPS / SSL)"));
    // On the state, not on a click: an assistive tool's toggle sends no click.
    connect(m_secure, &QCheckBox::toggled, this, &SiteDetailPaneView::toggleSecure);
    secureRow.controls->addWidget(m_secure);
    column->addWidget(secureRow.widget);

    // The profiler and debugger cards, each under its own divider, appear here once present.
    m_cardArea = new QWidget;
    m_cardArea->setObjectName(QStringLiteral("cardArea"));
    auto *cards = new QVBoxLayout(m_cardArea);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    cards->addWidget(makeSlot(CardSlot::profiler, QStringLiteral("profilerSlot")));
    cards->addWidget(makeSlot(CardSlot::debugger, QStringLiteral("debuggerSlot")));
    m_cardArea->hide();
    column->addWidget(m_cardArea);

    return groupBox(QStringLiteral("slider.horizontal.3"), QStringLiteral("Configuration"), content,
                    QStringLiteral("configuration"));
}

QWidget *SiteDetailPaneView::makeSlot(CardSlot slot, const QString &name)
{
    auto *place = new QWidget;
    place->setObjectName(name);
    auto *layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    // The cards inside the configuration box sit under a divider of their own.
    if (slot == CardSlot::profiler || slot == CardSlot::debugger)
        layout->addWidget(divider());
    place->hide();
    m_slots.insert(slot, place);
    return place;
}

void SiteDetailPaneView::insertCard(CardSlot slot, QWidget *card)
{
    QWidget *place = m_slots.value(slot);
    if (!place || !card)
        return;
    if (QWidget *previous = this->card(slot)) {
        previous->setProperty("calvoraCard", false);
        previous->hide();
        previous->deleteLater();
    }
    place->layout()->addWidget(card);
    card->setProperty("calvoraCard", true);
    // A widget added to a place already on screen stays hidden until shown.
    card->show();
    refreshPlaces();
    // Cards arrive after the pane is built; Tab reaches them where they are shown.
    if (m_scroll && m_scroll->widget())
        Ui::orderTabByLayout(m_scroll->widget());
}

QWidget *SiteDetailPaneView::titledCard(const QString &symbol, const QString &title,
                                        QWidget *content, const QString &objectName)
{
    return groupBox(symbol, title, content, objectName);
}

QWidget *SiteDetailPaneView::card(CardSlot slot) const
{
    const QWidget *place = m_slots.value(slot);
    if (!place)
        return nullptr;
    const QList<QWidget *> children = place->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->property("calvoraCard").toBool())
            return child;
    }
    return nullptr;
}

void SiteDetailPaneView::refreshPlaces()
{
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        const bool shown = card(it.key()) && (it.key() != CardSlot::laravelActions || m_isLaravel);
        it.value()->setVisible(shown);
    }
    m_cardArea->setVisible(card(CardSlot::profiler) || card(CardSlot::debugger));
}

void SiteDetailPaneView::refreshHeader()
{
    const QPalette &pal = palette();
    const QColor green = SystemColors::color(SystemColor::green, pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    m_badge->set(m_site.isSecured ? QStringLiteral("lock.shield.fill") : QStringLiteral("globe"),
                 m_site.isSecured ? green : blue);
    m_domain->setText(m_site.domain(m_deps.config.config()));
    const bool running = stackRunning();
    QColor dot = running ? green : SystemColors::secondary(pal);
    if (!m_site.isServed())
        dot = SystemColors::color(SystemColor::orange, pal);
    m_statusDot->setColor(dot);
    m_statusCaption->setText(statusCaption());
    m_unservedNote->setText(m_site.unservedMessage());
    m_unservedNote->setVisible(!m_site.isServed());
    if (!m_site.isServed())
        SystemColors::setTextColor(m_unservedNote, SystemColors::color(SystemColor::orange, pal));
    const QStringList shadows = m_deps.sites.shadowNotes(m_site.name);
    m_shadowNote->setText(shadows.join(u'\n'));
    m_shadowNote->setVisible(!shadows.isEmpty());
    m_openInBrowser->setEnabled(m_site.isServed());
    m_openInBrowser->setToolTip(m_site.unservedMessage());
    // What only works at the site's address waits until nginx can serve it. A site waiting only
    // for the stack keeps them: they are settings that apply when the stack starts (starting its
    // project starts the stack). The sharing card keeps its own controls, so that a tunnel under
    // way can always be stopped: it only offers no new one.
    const bool servable = m_site.isServed() || ServingRecord::waitsForStack(m_site);
    const auto needsTheAddress = [this, servable](QWidget *control) {
        control->setEnabled(servable);
        control->setToolTip(servable ? QString() : m_site.unservedMessage());
    };
    // The whole row, so that its title greys with the switch as the cards' titles do.
    needsTheAddress(m_secureRow);
    needsTheAddress(m_secure);
    for (const CardSlot slot : {CardSlot::profiler, CardSlot::debugger, CardSlot::projectSession})
        needsTheAddress(m_slots.value(slot));
}

bool SiteDetailPaneView::stackRunning() const
{
    return m_deps.stack.state && m_deps.stack.state() == ServiceState::running;
}

QString SiteDetailPaneView::statusCaption() const
{
    if (!m_site.isServed())
        return QStringLiteral("Not Served");
    return stackRunning() ? QStringLiteral("Active") : QStringLiteral("Services Inactive");
}

void SiteDetailPaneView::refreshLocation()
{
    m_path->setText(m_site.path);
    m_path->setToolTip(m_site.path);
    const bool linked = m_deps.sites.isLinkedSite(m_site);
    m_unlink->setVisible(linked);
    m_park->setVisible(!linked);
}

QList<SiteDetailPaneView::PhpChoice> SiteDetailPaneView::phpChoices() const
{
    return m_phpChoices;
}

void SiteDetailPaneView::refreshPhpPicker()
{
    m_phpChoices.clear();
    // A pin may name a version the settings do not list: the picker shows it all the same,
    // as one to be installed, rather than nothing.
    QList<PhpVersion> versions = m_deps.config.config().phpVersions;
    if (!versions.contains(m_site.phpVersion))
        versions.append(m_site.phpVersion);
    for (const PhpVersion version : std::as_const(versions)) {
        const bool installed = QFileInfo::exists(m_deps.binaries.phpBinaryPath(version));
        m_phpChoices.append({version,
                             QStringLiteral("PHP ") + version.toString()
                                 + (installed ? QString() : QStringLiteral(" (Not Installed)")),
                             installed});
    }
    m_updatingPicker = true;
    auto *model = static_cast<QStandardItemModel *>(m_phpPicker->model());
    model->clear();
    int current = -1;
    for (qsizetype i = 0; i < m_phpChoices.size(); ++i) {
        const PhpChoice &choice = m_phpChoices.at(i);
        auto *item = new QStandardItem(choice.text);
        item->setData(choice.version.toString(), Qt::UserRole);
        if (!choice.enabled)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        model->appendRow(item);
        if (current < 0 && choice.version == m_site.phpVersion)
            current = int(i);
    }
    m_phpPicker->setCurrentIndex(current);
    m_updatingPicker = false;
}

void SiteDetailPaneView::refreshSecure()
{
    m_secure->setChecked(m_site.isSecured);
}

void SiteDetailPaneView::refreshLaravelVisibility()
{
    m_isLaravel = detectSiteProjectType(m_site.path) == SiteProjectType::laravel;
    refreshPlaces();
}

bool SiteDetailPaneView::showsLaravelActions() const
{
    return m_isLaravel;
}

void SiteDetailPaneView::openInBrowser()
{
    if (!m_site.isServed())
        return;
    const QUrl url(m_site.url(m_deps.config.config()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;
    m_deps.desktop.openUrl(url);
}

void SiteDetailPaneView::revealInFileManager()
{
    if (m_site.path.isEmpty())
        return;
    m_deps.desktop.revealInFileManager(m_site.path);
}

QCoro::Task<void> SiteDetailPaneView::openInVSCode()
{
    return VSCodeLauncher::openFolder(m_deps.desktop, m_deps.presenter, m_site.path);
}

void SiteDetailPaneView::unlink()
{
    if (m_deps.sites.unlinkSite(m_site))
        Q_EMIT selectionCleared();
}

void SiteDetailPaneView::park()
{
    m_deps.sites.parkSite(m_site);
    Q_EMIT selectionCleared();
}

void SiteDetailPaneView::choosePhpVersion(PhpVersion version)
{
    bool installed = false;
    for (const PhpChoice &choice : std::as_const(m_phpChoices)) {
        if (choice.version == version)
            installed = choice.enabled;
    }
    // The picker shows the site's version until the registry passes the changed site.
    refreshPhpPicker();
    if (!installed || version == m_site.phpVersion)
        return;
    m_deps.sites.runInBackground(m_deps.sites.setPhpVersion(m_site, version));
}

void SiteDetailPaneView::toggleSecure(bool wanted)
{
    // The site's own value shown again asks for nothing.
    if (wanted == m_site.isSecured)
        return;
    // The switch follows the site value; the registry flips its own stored state.
    refreshSecure();
    m_deps.sites.runInBackground(m_deps.sites.toggleSecure(m_site.id));
}
