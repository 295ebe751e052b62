// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/tinkerresultgrid.h"

#include "tools/tinkermanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

// Shows the manager's parsed table as a read-only grid with a hand-painted header. The model
// stores no rows: counts, cells and titles are read from the manager on demand, so a reset on
// tableChanged is enough to refresh them. Its own state is the sort column and direction, which
// the header asks for as a chevron name and paints. A header click leaves the grid as
// sortRequested with the column title. Nothing here reorders rows, so the order changes through
// the manager and the chevron through setSortState.
TinkerResultModel::TinkerResultModel(TinkerManager &manager, QObject *parent)
    : QAbstractTableModel(parent)
    , m_manager(manager)
{
    // The manager publishes columns and rows as one change: one reset, one redraw.
    connect(&manager, &TinkerManager::tableChanged, this, [this] {
        // A reset makes attached views drop their selection and cached layout. The sort state is a
        // separate field and survives it.
        beginResetModel();
        endResetModel();
    });
}

int TinkerResultModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(m_manager.parsedRows().size());
}

int TinkerResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_manager.parsedColumns().size());
}

QVariant TinkerResultModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes, which keeps both at() calls below within
    // bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        // Each row is a hash keyed by column title. An absent key gives "-", while a key holding
        // an empty string gives an empty cell. The tooltip shares this path, so text elided in the
        // cell can be read in full.
        const QHash<QString, QString> &values = m_manager.parsedRows().at(index.row()).values;
        const auto it = values.constFind(m_manager.parsedColumns().at(index.column()));
        return it == values.constEnd() ? missingCell : *it;
    }
    case Qt::FontRole:
        return AppFont::monoRegular10();
    default:
        return {};
    }
}

QVariant TinkerResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_manager.parsedColumns().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const QString &column = m_manager.parsedColumns().at(section);
    switch (role) {
    case Qt::DisplayRole:
        return column;
    case Qt::ToolTipRole:
        return QString(u"Sort by "_s + column);
    case Qt::FontRole:
        return AppFont::semibold10();
    // The value is an icon name, not an icon; TinkerHeaderView makes the pixmap. An empty optional
    // equals no column, so an unsorted table has no chevron.
    case Qt::DecorationRole:
        if (m_sortColumn == column)
            return m_sortAscending ? u"chevron.up"_s : u"chevron.down"_s;
        return {};
    default:
        return {};
    }
}

void TinkerResultModel::setSortState(const std::optional<QString> &column, bool ascending)
{
    if (m_sortColumn == column && m_sortAscending == ascending)
        return;
    m_sortColumn = column;
    m_sortAscending = ascending;
    // The chevron may leave one section and appear in another, so the whole range is announced.
    // With zero columns the last section would be -1, an invalid range.
    if (columnCount() > 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

TinkerHeaderView::TinkerHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    // A QHeaderView built by hand is not clickable by default, and without this sectionClicked
    // would not fire.
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setDefaultSectionSize(TinkerResultGrid::fixedColumnWidth);
    setMinimumSectionSize(TinkerResultGrid::fixedColumnWidth);
}

QSize TinkerHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // The 12 extra pixels match the 6 that paintSection trims from the top and from the bottom.
    size.setHeight(QFontMetrics(AppFont::semibold10()).height() + 12);
    return size;
}

void TinkerHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QPalette &pal = palette();
    painter->save();
    painter->fillRect(rect, SystemColors::withOpacity(pal.color(QPalette::Button), 0.8));
    const QString title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
    const QString chevron
        = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DecorationRole).toString();
    const bool sorted = !chevron.isEmpty();
    const QColor color
        = sorted ? SystemColors::color(SystemColor::purple, pal) : SystemColors::secondary(pal);
    const QRect content = rect.adjusted(8, 6, -8, -6);
    painter->setFont(AppFont::semibold10());
    painter->setPen(color);
    const QFontMetrics metrics(AppFont::semibold10());
    const int chevronExtent = sorted ? QFontMetrics(AppFont::bold9()).height() : 0;
    // Room for the chevron and a 4 pixel gap is reserved before eliding. A 156 pixel section
    // leaves 140 of content; with a 12 pixel chevron the title gets 124, so the chevron still fits
    // after the longest title.
    const QString shown = metrics.elidedText(title, Qt::ElideRight,
                                             content.width() - (sorted ? chevronExtent + 4 : 0));
    painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (sorted) {
        const int x = content.left() + metrics.horizontalAdvance(shown) + 4;
        const QRect box(x, content.center().y() - chevronExtent / 2, chevronExtent, chevronExtent);
        painter->drawPixmap(
            box,
            Icons::pixmap(chevron, color, chevronExtent, painter->device()->devicePixelRatioF()));
    }
    painter->setPen(pal.color(QPalette::Mid));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

TinkerResultGrid::TinkerResultGrid(TinkerResultModel *model, QWidget *parent)
    : QTableView(parent)
    , m_model(model)
{
    auto *header = new TinkerHeaderView(this);
    setHorizontalHeader(header);
    setModel(model);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is fixed from the same font the model returns for cells, so the two must change
    // together.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(AppFont::monoRegular10()).height() + 10);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // Keeps the selection one block, which lets selectedText separate cells without accounting for
    // gaps.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        const QString column = m_model->headerData(section, Qt::Horizontal).toString();
        if (!column.isEmpty())
            Q_EMIT sortRequested(column);
    });
}

QString TinkerResultGrid::selectedText() const
{
    QModelIndexList cells = selectionModel()->selectedIndexes();
    // The selection comes in no promised order; QModelIndex sorts by row, then by column.
    std::sort(cells.begin(), cells.end());
    QString text;
    int row = -1;
    for (const QModelIndex &cell : std::as_const(cells)) {
        // The separator goes before each cell but the first, so none trails. Cells a, b in one row
        // and c, d in the next give a, tab, b, line feed, c, tab, d.
        if (row >= 0)
            text += cell.row() == row ? u'\t' : u'\n';
        row = cell.row();
        text += cell.data().toString();
    }
    return text;
}

void TinkerResultGrid::keyPressEvent(QKeyEvent *event)
{
    // Handled before the base class, whose own copy takes just the current cell.
    if (event->matches(QKeySequence::Copy)) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(selectedText());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
