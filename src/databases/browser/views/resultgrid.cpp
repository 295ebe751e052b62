// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/resultgrid.h"

#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

namespace {

// Presents tabular data read-only: a model holds either the rows of a query result or those of a
// browsed table, and a view of fixed geometry paints them through one of two delegates. The Kind
// given to the model decides which of its two row stores is read, so it has to be filled by the
// matching setter; the other one would set the headers and leave no rows. A setter swaps headers
// and rows inside one model reset and empties the store it does not fill. The view takes the same
// Kind to choose between ruled and shaded rows.
const QString nullText = u"NULL"_s;

// Cell dividers on the right of every cell, and after rows 0, 2, 4, ... a rule across the row.
class BrowseRuleDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class gets a copy of the option with 6 pixels taken off each side, which pads the
    // text, while the lines use the original rectangle and so meet those of the neighbouring
    // cells.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell = option;
        cell.rect = option.rect.adjusted(6, 0, -6, 0);
        QStyledItemDelegate::paint(painter, cell, index);
        const QColor secondary = SystemColors::secondary(option.palette);
        // The view hands the same painter to one cell after another, so the pen changes are undone
        // before returning.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        if (index.row() % 2 == 0) {
            painter->setPen(SystemColors::withOpacity(secondary, 0.2));
            // Each cell draws its own piece of the rule; together the pieces of a row look like
            // one line that ends with the last column.
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        painter->restore();
    }
};

// Pads the text like the delegate above but leaves the lines to the view's own grid, and carries
// the row shading out to the cell's edges.
class PaddedDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The fill takes the full rectangle because the base class is given the inset one and
        // would leave a 6-pixel strip bare at each side. Rows without shading return an invalid
        // variant and skip it.
        if (const QVariant background = index.data(Qt::BackgroundRole); background.isValid())
            painter->fillRect(option.rect, background.value<QColor>());
        QStyleOptionViewItem cell = option;
        cell.rect = option.rect.adjusted(6, 0, -6, 0);
        QStyledItemDelegate::paint(painter, cell, index);
    }
};

} // namespace

ResultGridModel::ResultGridModel(Kind kind, QObject *parent)
    : QAbstractTableModel(parent)
    , m_kind(kind)
{ }

void ResultGridModel::setQueryResult(const DbQueryResult &result)
{
    beginResetModel();
    m_columns = result.columns;
    // std::exchange puts the new rows in place and passes the old ones to releaseElsewhere, so the
    // member already holds its new value when the old lists are let go.
    DbValues::releaseElsewhere(std::exchange(m_values, result.rows));
    DbValues::releaseElsewhere(std::exchange(m_texts, {}));
    endResetModel();
}

// Takes just the names of the columns; the rows go into the text store, which has no way to tell
// NULL from other text.
void ResultGridModel::setTable(const DbTable &table)
{
    beginResetModel();
    m_columns.clear();
    for (const DbColumn &column : table.columns)
        m_columns << column.name;
    DbValues::releaseElsewhere(std::exchange(m_texts, table.rows));
    DbValues::releaseElsewhere(std::exchange(m_values, {}));
    endResetModel();
}

int ResultGridModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children. Qt expects 0 here from
    // table models.
    if (parent.isValid())
        return 0;
    return int(m_kind == Kind::queryResult ? m_values.size() : m_texts.size());
}

int ResultGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant ResultGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const QPalette palette = QGuiApplication::palette();
    // A row may be shorter than the header: its missing cells stay empty.
    std::optional<DbValue> value;
    // The value is optional twice over: an empty outer optional means the row has no such cell, an
    // empty DbValue inside it is a database NULL. In a row of two values under three columns,
    // column 2 shows an empty string, while a NULL in column 1 shows the word NULL.
    if (m_kind == Kind::queryResult) {
        const QList<DbValue> &row = m_values.at(index.row());
        if (index.column() < row.size())
            value = row.at(index.column());
    } else {
        const QStringList &row = m_texts.at(index.row());
        if (index.column() < row.size())
            value = DbValue(row.at(index.column()));
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (!value)
            return QString();
        return value->value_or(nullText);
    case Qt::ForegroundRole:
        if (m_kind == Kind::browsedTable || (value && !value->has_value()))
            return SystemColors::secondary(palette);
        return palette.color(QPalette::Text);
    case Qt::BackgroundRole:
        // Shades rows 1, 3, 5 and so on of a query result. A browsed table gets no shading, since
        // its delegate draws rules instead.
        if (m_kind == Kind::queryResult && index.row() % 2 == 1)
            return SystemColors::withOpacity(palette.color(QPalette::AlternateBase), 0.5);
        return {};
    case Qt::FontRole:
        return AppFont::monoRegular10();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers have no data, and a section outside the column list gives an empty variant
    // instead of reaching at().
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_columns.at(section);
    case Qt::FontRole:
        return AppFont::monoSemibold10();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

ResultGridView::ResultGridView(ResultGridModel::Kind kind, QWidget *parent)
    : QTableView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setSortingEnabled(false);
    // A long value stays on one line and ends in an ellipsis; the model returns the same text for
    // the tooltip role, where it can be read in full.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->hide();
    // Fixed sizes: nothing is measured, whatever the number of rows.
    const int rowHeight = QFontMetrics(AppFont::monoRegular10()).height() + 2 * 3;
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultSectionSize(columnWidth);
    header->setMinimumSectionSize(columnWidth);
    // The last column keeps its 140 pixels too: three columns take 420, and the rest of a wider
    // view stays empty.
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QPalette pal = palette();
    // The second argument fills both places of %2. HexArgb keeps the alpha of the 35 % background,
    // which the default colour name would drop.
    header->setStyleSheet(
        u"QHeaderView::section { background: %1; padding: 4px 6px; border: none; "
        "border-right: 1px solid %2; border-bottom: 1px solid %2; }"_s.arg(
            SystemColors::withOpacity(pal.color(QPalette::Mid), 0.35).name(QColor::HexArgb),
            pal.color(QPalette::Mid).name(QColor::HexArgb)));
    // The built-in grid would put a line under every row, so it is off where the delegate draws
    // its own. A view does not take ownership of its delegate, hence the parent given to both.
    if (kind == ResultGridModel::Kind::browsedTable) {
        setShowGrid(false);
        setItemDelegate(new BrowseRuleDelegate(this));
    } else {
        setShowGrid(true);
        setGridStyle(Qt::SolidLine);
        setItemDelegate(new PaddedDelegate(this));
    }
}
