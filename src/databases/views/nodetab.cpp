// SPDX-License-Identifier: GPL-3.0-or-later
#include "nodetab.h"

#include "dbviewparts.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

// Each row is 58 high, since sizeHint adds 8 to this, so the badge of 42 keeps (58 - 42) / 2 = 8
// above and below it.
constexpr int rowHeight = 50;
constexpr int badgeExtent = 42;
constexpr int horizontalInset = 12;

QString useTitle()
{
    return QStringLiteral("Use");
}

} // namespace

NodeVersionsModel::NodeVersionsModel(NodeManager &node, QObject *parent)
    : QAbstractListModel(parent)
    , m_node(node)
    , m_versions(node.installedVersions())
{
    // The rows are already copied in the initialiser list, so the view has content before the
    // first change signal. This connection is made before NodeTab connects to the same signal, so
    // the rows are replaced before the tab picks its page.
    connect(&m_node, &NodeManager::installedVersionsChanged, this, &NodeVersionsModel::reload);
}

void NodeVersionsModel::reload()
{
    // A full reset, because nothing here works out which rows changed. The copy must be replaced
    // between the two calls, so that the view drops its old indexes along with the old rows.
    beginResetModel();
    m_versions = m_node.installedVersions();
    endResetModel();
}

int NodeVersionsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_versions.size());
}

QString NodeVersionsModel::badgeText(const QString &version)
{
    // "22.11.0" gives "v22.1" and "8.17.0" gives "v8.17". A version shorter than four characters
    // is kept whole.
    return u'v' + version.left(4);
}

QString NodeVersionsModel::sourceLine(const NodeVersion &version)
{
    const QString source = NodeVersionSources::displayName(version.source);
    return version.isActive ? QStringLiteral("Active • ") + source : source;
}

QVariant NodeVersionsModel::data(const QModelIndex &index, int role) const
{
    // A valid index has a row of zero or more, so only the upper bound needs a test.
    if (!index.isValid() || index.row() >= m_versions.size())
        return {};
    const NodeVersion &version = m_versions.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // The outer QString forces a real string out of the concatenation, whatever type the
        // operator yields, so that the QVariant holds a QString.
        return QString(QStringLiteral("Node.js v") + version.version);
    case VersionRole:
        return version.version;
    case ActiveRole:
        return version.isActive;
    case SourceRole:
        return sourceLine(version);
    case BadgeRole:
        return badgeText(version.version);
    case IdRole:
        return version.id();
    default:
        return {};
    }
}

// Both paint and editorEvent take the button's place from here, so the drawn and the clickable
// area agree. With a text 20 wide and 14 high the button is 40 by 22, and in a row of 58 its top
// lies (58 - 22) / 2 = 18 below the row's.
QRect NodeRowDelegate::useButtonRect(const QRect &itemRect)
{
    const QFontMetrics metrics(AppFont::regular11());
    const int width = metrics.horizontalAdvance(useTitle()) + 20;
    const int height = metrics.height() + 8;
    return {itemRect.right() - horizontalInset - width,
            itemRect.top() + (itemRect.height() - height) / 2, width, height};
}

void NodeRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The view uses one painter for all rows, so the pen, brush, font and render hint set here
    // must not reach the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &palette = option.palette;
    const bool active = index.data(NodeVersionsModel::ActiveRole).toBool();
    const QColor green = SystemColors::color(SystemColor::green, palette);
    const QColor secondary = SystemColors::secondary(palette);
    const QRect item = option.rect;

    const QRect badge(item.left() + horizontalInset, item.top() + (item.height() - badgeExtent) / 2,
                      badgeExtent, badgeExtent);
    painter->setPen(Qt::NoPen);
    painter->setBrush(active ? SystemColors::withOpacity(green, 0.12)
                             : SystemColors::withOpacity(secondary, 0.1));
    painter->drawRoundedRect(badge, 7, 7);
    painter->setFont(AppFont::monoSemibold10());
    painter->setPen(active ? green : secondary);
    painter->drawText(badge, Qt::AlignCenter, index.data(NodeVersionsModel::BadgeRole).toString());

    const int textLeft = badge.right() + 12;
    const QRect button = useButtonRect(item);
    // An active row has no button, so its text may run up to the right inset. Elsewhere it stops
    // 12 before the button.
    const int textRight = active ? item.right() - horizontalInset : button.left() - 12;
    const QFontMetrics title(AppFont::semibold12());
    const QFontMetrics source(AppFont::regular11());
    // Title and source are centred as one block with a gap of 2. With heights 15 and 14 in a row
    // of 58 the block starts (58 - 15 - 14 - 2) / 2 = 13 below the top.
    const int top = item.top() + (item.height() - title.height() - source.height() - 2) / 2;
    painter->setFont(AppFont::semibold12());
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(QRect(textLeft, top, textRight - textLeft, title.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      title.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                       textRight - textLeft));
    painter->setFont(AppFont::regular11());
    painter->setPen(secondary);
    painter->drawText(QRect(textLeft, top + title.height() + 2, textRight - textLeft, source.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(NodeVersionsModel::SourceRole).toString());

    if (!active) {
        const QColor accent = palette.color(QPalette::Highlight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawRoundedRect(button, 5, 5);
        painter->setPen(Qt::white);
        painter->drawText(button, Qt::AlignCenter, useTitle());
    }
    painter->restore();
}

QSize NodeRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The same size for every index, which setUniformItemSizes in NodeTab requires.
    return {200, rowHeight + 8};
}

bool NodeRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // The type test must come first, as the cast to QMouseEvent below is valid only for a mouse
    // event. Active rows are turned away because paint draws no button on them.
    if (event->type() != QEvent::MouseButtonRelease || index.data(NodeVersionsModel::ActiveRole).toBool())
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || !useButtonRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    Q_EMIT useRequested(index.data(NodeVersionsModel::VersionRole).toString());
    return true;
}

NodeTab::NodeTab(NodeManager &node, QWidget *parent)
    : QWidget(parent)
    , m_node(node)
{
    setObjectName(QStringLiteral("nodeTab"));
    QVBoxLayout *layout = DbViewParts::column(this, 0);
    m_pages = new QStackedWidget;

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("nodeVersions"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // A view does not take ownership of its model or delegate, so both get the list as parent and
    // are deleted with it.
    m_list->setModel(new NodeVersionsModel(node, m_list));
    auto *delegate = new NodeRowDelegate(m_list);
    m_list->setItemDelegate(delegate);
    NodeManager *manager = &m_node;
    connect(delegate, &NodeRowDelegate::useRequested, this,
            [manager](const QString &version) { manager->activate(version); });
    // The pages must be added in the order of Content, list as 0, scanning as 1 and empty as 2,
    // because content() and refresh() cast between the enum and the page index.
    m_pages->addWidget(m_list);

    auto *scanning = new QWidget;
    QVBoxLayout *scanningColumn = DbViewParts::column(scanning, 10);
    // Equal stretches above and below keep the spinner and its text in the vertical middle.
    scanningColumn->addStretch(1);
    auto *spinner = new Spinner(20);
    scanningColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    scanningColumn->addWidget(DbViewParts::text(QStringLiteral("Detecting Node.js runtimes..."),
                                                AppFont::regular11(),
                                                SystemColors::secondary(palette())),
                              0, Qt::AlignHCenter);
    scanningColumn->addStretch(1);
    m_pages->addWidget(scanning);

    m_empty = new EmptyStateView(QStringLiteral("arrow.trianglehead.branch"),
                                 QStringLiteral("No Node.js versions found"),
                                 QStringLiteral("Install an official version from General "
                                                "Preferences → Node.js"),
                                 QStringLiteral("Refresh Detection"), [this] { refreshDetection(); });
    m_pages->addWidget(m_empty);
    layout->addWidget(m_pages);

    // The page depends on both the versions and the scanning flag, so either change has to trigger
    // the choice. The direct call afterwards sets the first page, for which no signal comes.
    connect(&m_node, &NodeManager::installedVersionsChanged, this, &NodeTab::refresh);
    connect(&m_node, &NodeManager::isScanningChanged, this, &NodeTab::refresh);
    refresh();
}

NodeTab::Content NodeTab::content() const
{
    return Content(m_pages->currentIndex());
}

void NodeTab::refresh()
{
    // Versions win over a running scan: with two runtimes known, a new detection leaves the list
    // in place instead of flashing the spinner.
    const Content shown = !m_node.installedVersions().isEmpty() ? Content::list
        : m_node.isScanning()                                   ? Content::scanning
                                                                : Content::empty;
    m_pages->setCurrentIndex(int(shown));
}

void NodeTab::refreshDetection()
{
    // The manager is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while the lambda object is gone once this statement ends. The returned task is
    // dropped on purpose, as a QCoro task starts at once and runs on without its owner.
    [](QPointer<NodeManager> node) -> QCoro::Task<void> {
        QCoro::Task<void> refresh = node->refresh();
        co_await std::move(refresh);
        // The manager may have been destroyed during the wait. The tab itself is not used after
        // the start, so closing it does not matter here.
        if (!node)
            co_return;
        QCoro::Task<void> releases = node->loadReleases();
        co_await std::move(releases);
    }(QPointer<NodeManager>(&m_node));
}
