// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/tablelistmodel.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QPainter>

using namespace Qt::StringLiterals;

// Holds the sidebar's table list and paints its rows. A new listing is compared with the current
// one by table id and order: the same tables are updated in place through dataChanged, anything
// else resets the model. Views lose their selection on a reset, so counts that arrive later must
// not cause one. The delegate reads the name and the finished count text from the model through
// its roles and draws the row by itself.
void TableListModel::setTables(const QList<DbTable> &tables)
{
    // The sizes are compared first because std::equal is given no end for the second list and
    // would read past it if the new list were longer.
    const bool sameRows = tables.size() == m_tables.size()
        && std::equal(tables.cbegin(), tables.cend(), m_tables.cbegin(),
                      [](const DbTable &a, const DbTable &b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_tables = tables;
        endResetModel();
        return;
    }
    m_tables = tables;
    // With no tables there is no last row to name, and nothing to repaint.
    if (!m_tables.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_tables.size()) - 1));
}

int TableListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tables.size());
}

QVariant TableListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tables.size())
        return {};
    const DbTable &table = m_tables.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return table.name;
    case rowCountRole:
        return table.rowCount;
    case rowCountTextRole:
        return countText(table);
    case Qt::ToolTipRole:
        // Only an estimate needs explaining, so an exact or pending count has no tooltip.
        if (!table.rowCountIsEstimate)
            return {};
        return table.rowCount < 0 ? u"The server has no estimate of its rows yet"_s
                                  : u"About %1 rows, the server's estimate"_s.arg(table.rowCount);
    default:
        return {};
    }
}

// A negative rowCount means that no number is known, and the estimate flag tells why. With -1 the
// text is "?" for an estimate and "…" otherwise; 0 is a real count and gives "~0" or "0".
QString TableListModel::countText(const DbTable &table)
{
    if (table.rowCountIsEstimate)
        return table.rowCount < 0 ? u"?"_s : u"~"_s + QString::number(table.rowCount);
    return table.rowCount < 0 ? u"…"_s : QString::number(table.rowCount);
}

std::optional<int> TableListModel::rowOf(const QString &name) const
{
    for (int row = 0; row < m_tables.size(); ++row) {
        if (m_tables.at(row).name == name)
            return row;
    }
    return std::nullopt;
}

void TableListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    painter->save();
    const QPalette &pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, pal.color(QPalette::Highlight));
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    // On a selected row the symbol and the count take the highlighted text colour, as the
    // secondary one is not meant for the highlight background.
    const QColor secondary = selected ? text : SystemColors::secondary(pal);
    const QRect row = option.rect.adjusted(10, 0, -10, 0);
    const int symbol = 12;
    // The pixmap is requested at the device's pixel ratio so that it stays sharp on scaled
    // screens.
    painter->drawPixmap(
        QPoint(row.left(), row.center().y() - symbol / 2),
        Icons::pixmap(u"tablecells"_s, secondary, symbol, painter->device()->devicePixelRatioF()));
    const QString count = index.data(TableListModel::rowCountTextRole).toString();
    painter->setFont(AppFont::regular10());
    painter->setPen(secondary);
    // The count is measured before the name is placed, because the name gets only the width that
    // is left and is elided to fit.
    const int countWidth = QFontMetrics(AppFont::regular10()).horizontalAdvance(count);
    painter->drawText(QRect(row.right() - countWidth, row.top(), countWidth, row.height()),
                      Qt::AlignVCenter | Qt::AlignRight, count);
    painter->setFont(AppFont::regular11());
    painter->setPen(text);
    // In an item 200 wide starting at 0, the row spans 180 from x = 10. With a count 30 wide the
    // name starts at 10 + 12 + 6 = 28 and gets 180 - 12 - 6 - 30 - 6 = 126.
    const QRect name(row.left() + symbol + 6, row.top(), row.width() - symbol - 6 - countWidth - 6,
                     row.height());
    painter->drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(AppFont::regular11())
                          .elidedText(index.data().toString(), Qt::ElideRight, name.width()));
    painter->restore();
}

QSize TableListDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // One line of the name's font with 4 pixels above and below. The width is a constant, so no
    // table name is measured.
    return {200, QFontMetrics(AppFont::regular11()).height() + 8};
}
