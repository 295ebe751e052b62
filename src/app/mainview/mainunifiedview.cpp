// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainview/mainunifiedview.h"

#include "app/mainview/sidebarfoot.h"
#include "app/views/embeddedtoolwrapper.h"
#include "app/views/toolspaneview.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/softshadow.h"
#include "ui/systemcolors.h"
#include "ui/toastoverlayview.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
constexpr int sectionRole = Qt::UserRole + 1;
constexpr int symbolRole = Qt::UserRole + 2;

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The sidebar column, drawn on the window colour so the split reads as two surfaces.
class SidebarColumn final : public QWidget
{
public:
    explicit SidebarColumn(QWidget *parent)
        : QWidget(parent)
    {
        // Its surface covers the window's fill, which then is not drawn beneath it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The window's colour: laid translucently over the window's own fill, as it once was,
        // it came out as that same colour, only blended anew for every pixel of every frame.
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(width() - 1, 0, width() - 1, height());
    }
};

// The product mark: a blue-to-cyan rounded tile with the mountains on it. Its shadow is drawn by
// the header beneath it.
class LogoTile final : public QWidget
{
public:
    static constexpr qreal radius = 10;

    explicit LogoTile(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, SystemColors::color(SystemColor::blue, pal));
        fill.setColorAt(1, toolTintColor(ToolTint::cyan, pal));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        const int extent = AppFont::pixelSize(AppFont::bold16());
        const QPixmap symbol = Icons::pixmap(QStringLiteral("mountain.2.fill"), Qt::white, extent,
                                             devicePixelRatioF());
        const QRect target((width() - extent) / 2, (height() - extent) / 2, extent, extent);
        p.drawPixmap(target, symbol);
    }
};

// The sidebar's header: the product mark, its name and tagline. It draws the mark's shadow.
class SidebarHeader final : public QWidget
{
public:
    explicit SidebarHeader(QWidget *parent)
        : QWidget(parent)
        , m_tile(new LogoTile(this))
    {
    }

    LogoTile *tile() const { return m_tile; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A faint blue glow, a little lower than the tile, that fades out over the 4 px around
        // it (6 px below).
        QPainter p(this);
        SoftShadow::paint(p, QRectF(m_tile->geometry()).adjusted(2, 2, -2, -2),
                          {LogoTile::radius - 2, 6, QPointF(0, 2)},
                          SystemColors::withOpacity(
                              SystemColors::color(SystemColor::blue, palette()), 0.2));
    }

private:
    LogoTile *m_tile;
};

// A sidebar row: the section's symbol and title on a rounded highlight when selected.
class SidebarDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowInset = 8;
    static constexpr int verticalPadding = 4;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const QFontMetrics metrics(AppFont::semibold12());
        const int line = qMax(metrics.height(), symbolExtent());
        // The padding of the row plus a little room between the highlights of adjacent rows.
        return {160, line + 2 * verticalPadding + 6};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        const bool active = option.state & QStyle::State_Active;
        const QRectF highlight = QRectF(option.rect).adjusted(rowInset, 1, -rowInset, -1);
        QColor text = pal.color(QPalette::WindowText);
        QColor symbol = SystemColors::color(SystemColor::blue, pal);
        if (selected) {
            const QColor fill = active ? pal.color(QPalette::Highlight)
                                       : SystemColors::withOpacity(pal.color(QPalette::Mid), 0.6);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(highlight, 6, 6);
            if (active)
                text = symbol = pal.color(QPalette::HighlightedText);
        } else if (option.state & QStyle::State_MouseOver) {
            p->setPen(Qt::NoPen);
            p->setBrush(SystemColors::withOpacity(pal.color(QPalette::Mid), 0.25));
            p->drawRoundedRect(highlight, 6, 6);
        }

        const int extent = symbolExtent();
        const int left = int(highlight.left()) + 8;
        const QRect icon(left, option.rect.center().y() - extent / 2 + 1, extent, extent);
        const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        p->drawPixmap(icon,
                      Icons::pixmap(index.data(symbolRole).toString(), symbol, extent, ratio));

        p->setFont(AppFont::semibold12());
        p->setPen(text);
        const QRect label(icon.right() + 8, option.rect.top(),
                          int(highlight.right()) - icon.right() - 16, option.rect.height());
        p->drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                Qt::ElideRight, label.width()));
        p->restore();
    }

private:
    static int symbolExtent() { return AppFont::pixelSize(AppFont::semibold12()) + 2; }
};

QWidget *makeHeader(QWidget *parent)
{
    auto *header = new SidebarHeader(parent);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(header->tile(), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    auto *name = new QLabel(MainUnifiedView::tr("CALVORA"), header);
    name->setObjectName(QStringLiteral("productName"));
    name->setFont(AppFont::semibold12());
    auto *tagline = new QLabel(MainUnifiedView::tr("Local Development"), header);
    tagline->setObjectName(QStringLiteral("productTagline"));
    tagline->setFont(AppFont::regular10());
    SystemColors::setSecondaryText(tagline);
    texts->addWidget(name);
    texts->addWidget(tagline);
    row->addLayout(texts);
    row->addStretch(1);
    return header;
}

} // namespace

const QList<AppSection> &MainUnifiedView::sidebarSections()
{
    static const QList<AppSection> sections
        = {AppSection::general,   AppSection::sites, AppSection::services,
           AppSection::databases, AppSection::tools, AppSection::about};
    return sections;
}

bool MainUnifiedView::isMainSection(AppSection section)
{
    return sidebarSections().contains(section);
}

const QList<ToolWrapperInfo> &MainUnifiedView::toolWrappers()
{
    // Some bars read differently from the sections' own titles ("Logs" is "Logs Viewer" here).
    static const QList<ToolWrapperInfo> table = {
        {AppSection::mailbox, tr("Mailbox"), QStringLiteral("envelope.fill")},
        {AppSection::dumps, tr("Dumps"), QStringLiteral("ladybug.fill")},
        {AppSection::inspector, tr("Request Inspector"),
         QStringLiteral("antenna.radiowaves.left.and.right")},
        {AppSection::webhooks, tr("Webhooks"), QStringLiteral("link")},
        {AppSection::tinker, tr("PHP Tinker REPL"), QStringLiteral("terminal.fill")},
        {AppSection::templates, tr("New Project Scaffold"),
         QStringLiteral("rectangle.stack.badge.plus")},
        {AppSection::logs, tr("Logs Viewer"), QStringLiteral("text.alignleft")},
        {AppSection::dbBrowser, tr("Database Browser"), QStringLiteral("externaldrive.fill")},
        {AppSection::teamSync, tr("Team Sync"), QStringLiteral("person.3.fill")},
        {AppSection::projectHealth, tr("Project Health"), QStringLiteral("heart.text.square.fill")},
        {AppSection::diagnostics, tr("Support Diagnostics"), QStringLiteral("stethoscope")},
    };
    return table;
}

std::optional<ToolWrapperInfo> MainUnifiedView::toolWrapper(AppSection section)
{
    for (const ToolWrapperInfo &info : toolWrappers())
        if (info.section == section)
            return info;
    return std::nullopt;
}

MainUnifiedView::MainUnifiedView(Dependencies deps, QHash<AppSection, PaneFactory> panes,
                                 OnboardingFactory onboarding, QWidget *parent)
    : QWidget(parent)
    , m_navigation(deps.navigation)
    , m_services(deps.services)
    , m_presenter(deps.presenter)
    , m_defaults(deps.defaults)
    , m_panes(std::move(panes))
    , m_onboardingFactory(std::move(onboarding))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("split"));
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    outer->addWidget(split);

    auto *sidebar = new SidebarColumn(split);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader(sidebar));
    column->addWidget(divider(sidebar));

    m_list = new QListWidget(sidebar);
    m_list->setAccessibleName(QStringLiteral("Sections"));
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setItemDelegate(new SidebarDelegate(m_list));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_list->setContentsMargins(0, 6, 0, 0);
    for (AppSection section : sidebarSections()) {
        auto *item = new QListWidgetItem(AppSections::title(section), m_list);
        item->setData(sectionRole, int(section));
        item->setData(symbolRole, AppSections::icon(section));
    }
    // The list takes the room between header and foot; below its rows it stays empty.
    column->addWidget(m_list, 1);
    column->addWidget(divider(sidebar));
    m_foot = new SidebarFoot(m_services, sidebar);
    m_foot->setObjectName(QStringLiteral("sidebarFoot"));
    column->addWidget(m_foot);

    m_detail = new QWidget(split);
    m_detail->setObjectName(QStringLiteral("detail"));
    auto *detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);

    split->addWidget(sidebar);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // Narrow, but never narrower than its texts at the font in use.
    const int needed = sidebar->minimumSizeHint().width();
    sidebar->setMinimumWidth(qMax(200, needed));
    sidebar->setMaximumWidth(qMax(240, needed));
    split->setSizes({qMax(220, needed), 760});

    m_toasts = new ToastOverlayView(m_presenter, this);

    highlightListEntry(m_sidebarSelection);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            &MainUnifiedView::onListSelectionChanged);
    connect(m_foot, &SidebarFoot::toggleRequested, this, &MainUnifiedView::toggleAllServices);
    connect(&m_navigation, &NavigationState::selectedSectionChanged, this,
            [this](AppSection section) {
                showDetail(section);
                syncSidebarSelection(section);
            });
    showDetail(m_navigation.selectedSection());
}

MainUnifiedView::~MainUnifiedView()
{
    // A pane's own teardown must not reach back into a half-destroyed window.
    if (m_pane)
        QObject::disconnect(m_pane, nullptr, this, nullptr);
}

void MainUnifiedView::setSelectedSiteId(const QUuid &id)
{
    if (m_selectedSiteId == id)
        return;
    m_selectedSiteId = id;
    Q_EMIT selectedSiteIdChanged(id);
}

void MainUnifiedView::setSidebarSelection(const std::optional<AppSection> &section)
{
    if (section && !isMainSection(*section))
        return;
    if (m_sidebarSelection == section)
        return;
    m_sidebarSelection = section;
    highlightListEntry(section);
    applySidebarSelection(section);
}

void MainUnifiedView::applySidebarSelection(const std::optional<AppSection> &section)
{
    if (!section)
        return;
    const AppSection current = m_navigation.selectedSection();
    if (isMainSection(current)) {
        if (current != *section)
            m_navigation.setSelectedSection(*section);
        return;
    }
    // A tool is open: the highlight that accompanies it (Tools, or the section it was opened
    // from) must not replace it.
    if (*section != toolHighlight())
        m_navigation.setSelectedSection(*section);
}

void MainUnifiedView::syncSidebarSelection(AppSection section)
{
    setSidebarSelection(isMainSection(section) ? section : toolHighlight());
}

AppSection MainUnifiedView::toolHighlight() const
{
    const std::optional<AppSection> origin = m_navigation.toolOrigin();
    return origin && isMainSection(*origin) ? *origin : AppSection::tools;
}

void MainUnifiedView::highlightListEntry(const std::optional<AppSection> &section)
{
    const bool wasHighlighting = m_highlighting;
    m_highlighting = true;
    if (!section) {
        m_list->clearSelection();
    } else {
        const int row = int(sidebarSections().indexOf(*section));
        m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    m_highlighting = wasHighlighting;
}

void MainUnifiedView::onListSelectionChanged()
{
    if (m_highlighting)
        return;
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // A click below the rows, or one that takes the highlight off its row, chooses nothing: the
    // highlight stays with the section that is shown.
    if (selected.isEmpty()) {
        highlightListEntry(m_sidebarSelection);
        return;
    }
    setSidebarSelection(AppSection(selected.first()->data(sectionRole).toInt()));
}

void MainUnifiedView::showDetail(AppSection section)
{
    QWidget *old = m_pane;
    // The focus in the pane that goes (on a button that leads to another section, say) goes on
    // into the pane that comes; hidden, the old pane would hand it to the sidebar.
    const QWidget *focused = QApplication::focusWidget();
    const bool hadFocus = old && focused && old->isAncestorOf(focused);
    if (old) {
        QObject::disconnect(old, nullptr, this, nullptr);
        m_detail->layout()->removeWidget(old);
        old->hide();
        // Later, not now: the change may come from a button inside the old pane (the back bar).
        old->deleteLater();
    }
    m_paneSection = section;
    QWidget *pane = buildPane(section);
    pane->setParent(m_detail);
    pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_detail->layout()->addWidget(pane);
    pane->show();
    m_pane = pane;
    if (hadFocus)
        focusInto(pane);
}

void MainUnifiedView::focusInto(QWidget *pane)
{
    // A pane that names where its reader starts (its focus proxy) is entered there.
    if (pane->focusProxy()) {
        pane->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *next = pane->nextInFocusChain(); next && next != pane;
         next = next->nextInFocusChain()) {
        if (pane->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
            && next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QWidget *MainUnifiedView::buildPane(AppSection section)
{
    if (section == AppSection::tools) {
        QSet<AppSection> available;
        for (const ToolWrapperInfo &info : toolWrappers())
            if (m_panes.value(info.section))
                available.insert(info.section);
        return new ToolsPaneView(m_navigation, available);
    }
    const PaneFactory factory = m_panes.value(section);
    if (const std::optional<ToolWrapperInfo> wrapper = toolWrapper(section)) {
        // A tool the window cannot build still gets its bar, so the way back to the grid stays.
        auto content = [this, factory]() -> QWidget * {
            return factory ? factory(*this) : nullptr;
        };
        auto *tool
            = new EmbeddedToolWrapper(m_navigation, wrapper->title, wrapper->symbol, content);
        tool->returnTo(toolHighlight());
        return tool;
    }
    QWidget *pane = factory ? factory(*this) : nullptr;
    if (!pane) {
        pane = new QWidget;
        pane->setObjectName(QStringLiteral("emptyPane"));
    }
    return pane;
}

QSize MainUnifiedView::minimumSizeHint() const
{
    // Never below 980×640; wider where a section's page needs more at a larger font, so that the
    // page is not cut on the right.
    return QWidget::minimumSizeHint().expandedTo(QSize(980, 640));
}

void MainUnifiedView::toggleAllServices()
{
    if (m_services.globalState() == ServiceState::running)
        m_services.stopAll();
    else
        m_services.startAll();
}

void MainUnifiedView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from being minimised is not a new appearance.
    if (!event->spontaneous())
        checkOnboarding();
}

void MainUnifiedView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The sheet is a window of its own and would outlive the closed window on screen. Closing it
    // leaves onboarding unfinished, so the next appearance brings it back.
    if (!event->spontaneous() && m_onboarding)
        m_onboarding->reject();
}

bool MainUnifiedView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_onboarding.data() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel))
        return true;
    auto *surface = qobject_cast<QWindow *>(watched);
    if (m_awaitingExposure && surface && event->type() == QEvent::Expose) {
        // Looked at once the expose has been handled, when the surface says it is exposed.
        QTimer::singleShot(0, this, [this, surface = QPointer<QWindow>(surface)] {
            if (!m_awaitingExposure || !surface || !surface->isExposed())
                return;
            m_awaitingExposure = false;
            surface->removeEventFilter(this);
            if (isVisible())
                checkOnboarding();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void MainUnifiedView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window manager may stack the window above its open sheet (when it maps the window after
    // the sheet, or when the blocked window is clicked); the window then takes no input and the
    // sheet that blocks it is hidden. Activating the window brings the sheet back to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_onboarding
        && m_onboarding->isVisible()) {
        QTimer::singleShot(0, m_onboarding, [sheet = m_onboarding] {
            sheet->raise();
            sheet->activateWindow();
        });
    }
}

void MainUnifiedView::checkOnboarding()
{
    syncSidebarSelection(m_navigation.selectedSection());
    if (!m_defaults.value(onboardingKey, false).toBool())
        showOnboarding();
}

void MainUnifiedView::showOnboarding()
{
    if (m_onboarding || !m_onboardingFactory)
        return;
    // The sheet waits until the window manager has put the window on screen. Mapped before its
    // window, the sheet is managed as a window of its own: the window then lands above it, and
    // every click on the window is swallowed by a sheet the user cannot see.
    QWindow *surface = window()->windowHandle();
    if (!surface || !surface->isExposed()) {
        if (!m_awaitingExposure && surface) {
            m_awaitingExposure = true;
            surface->installEventFilter(this);
        }
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("onboardingSheet"));
    // Where the sheet is a window of its own (on Wayland, say), its frame and the task list show
    // this.
    dialog->setWindowTitle(QStringLiteral("Welcome to Calvora"));
    // Escape would close the sheet half way through its steps, and leave the window without it
    // until it next appears.
    dialog->installEventFilter(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedSize(onboardingWidth, onboardingHeight);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<QDialog> guard(dialog);
    QWidget *content = m_onboardingFactory(dialog, [guard] {
        if (guard)
            guard->accept();
    });
    if (content) {
        content->setParent(dialog);
        layout->addWidget(content);
    }
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_onboarding == dialog)
            m_onboarding = nullptr;
        dialog->deleteLater();
    });
    m_onboarding = dialog;
    dialog->open();
    // The sheet opens while the window is still being shown: the window manager maps and stacks
    // the window after it, above the sheet, and may place it only then. Once that is done the
    // sheet moves to the window's centre and comes to the front, so that the window's clicks are
    // not blocked by a sheet the user cannot see.
    QTimer::singleShot(0, dialog, [dialog] {
        QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (owner && owner->isVisible()) {
            const QRect frame = owner->frameGeometry();
            dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        }
        dialog->raise();
        dialog->activateWindow();
    });
}
