// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/erdiagramlayout.h"

#include "core/textlines.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Turns database tables into diagram cards and works out the geometry between them: which cards
// pass the filter, where each sits in a grid, and which curves join them. The layout constructor
// filters first and then stores the top of each grid row; card frames, canvas size, relation lines
// and hit tests build on those stored offsets, while column count and row heights are worked out
// again on each call. Card indexes are positions in the filtered list, filled row by row. No
// method changes a layout after construction, so a new filter or column choice needs a new object.
TableNode TableNode::fromTable(const DbTable &table)
{
    TableNode node;
    node.id = table.name;
    node.name = table.name;
    for (const DbColumn &column : table.columns) {
        node.columns << column.name;
        if (column.isPrimaryKey)
            node.primaryKeys.insert(column.name);
    }
    // The target is joined into one string, such as "users.id", which targetPieces later splits
    // again at its first dot.
    for (auto it = table.foreignKeys.cbegin(); it != table.foreignKeys.cend(); ++it)
        node.foreignKeys.insert(it.key(), it->targetTable + u'.' + it->targetColumn);
    return node;
}

QList<TableNode> TableNode::fromTables(const QList<DbTable> &tables)
{
    QList<TableNode> nodes;
    nodes.reserve(tables.size());
    for (const DbTable &table : tables)
        nodes << fromTable(table);
    return nodes;
}

namespace ERDiagramColumnLayouts {

QString label(ERDiagramColumnLayout layout)
{
    switch (layout) {
    case ERDiagramColumnLayout::automatic:
        return u"Auto"_s;
    case ERDiagramColumnLayout::two:
        return u"2 Cols"_s;
    case ERDiagramColumnLayout::three:
        return u"3 Cols"_s;
    case ERDiagramColumnLayout::four:
        return u"4 Cols"_s;
    case ERDiagramColumnLayout::single:
        return u"Single Row"_s;
    }
    return {};
}

std::optional<ERDiagramColumnLayout> fromLabel(const QString &text)
{
    // Searching all() with label() keeps both directions in step: a layout left out of all() could
    // not be found by its label. The match is exact, including case.
    for (ERDiagramColumnLayout layout : all()) {
        if (label(layout) == text)
            return layout;
    }
    return std::nullopt;
}

const QList<ERDiagramColumnLayout> &all()
{
    // Built once on the first call, so the returned reference stays valid. The order here is the
    // order of the entries in the layout picker.
    static const QList<ERDiagramColumnLayout> layouts {
        ERDiagramColumnLayout::automatic, ERDiagramColumnLayout::two, ERDiagramColumnLayout::three,
        ERDiagramColumnLayout::four, ERDiagramColumnLayout::single};
    return layouts;
}

} // namespace ERDiagramColumnLayouts

namespace {

// "a.b" gives a and b; "a.b.c" a and b.c; "a", "a." a alone; ".b" b alone.
QStringList targetPieces(const QString &target)
{
    const qsizetype dot = target.indexOf(u'.');
    QStringList pieces
        = dot < 0 ? QStringList {target} : QStringList {target.left(dot), target.mid(dot + 1)};
    // Dropping empty pieces moves the rest to the front, so the b of ".b" becomes the piece that
    // relations() looks up as a table name. An empty target or a lone "." gives an empty list.
    pieces.removeAll(QString());
    return pieces;
}

} // namespace

ERDiagramLayout::ERDiagramLayout(QList<TableNode> tables, ERDiagramColumnLayout layout,
                                 const QString &searchText)
    : m_filtered(filteredTables(tables, searchText))
    , m_layout(layout)
{
    // Needs m_filtered and m_layout already set, as rowCount() and gridRowHeight() read both. With
    // a tallest card of two columns in the first row (38 + 52 + 12 = 102), the second row starts
    // at 24 + 102 + 36 = 162.
    qreal top = diagramPadding;
    for (int row = 0; row < rowCount(); ++row) {
        m_rowOffsets << top;
        top += gridRowHeight(row) + rowSpacing;
    }
}

QList<TableNode> ERDiagramLayout::filteredTables(const QList<TableNode> &tables,
                                                 const QString &searchText)
{
    // Blanks go, line breaks stay.
    const QString query = TextLines::trimmedBlanks(searchText).toLower();
    if (query.isEmpty())
        return tables;
    QList<TableNode> matching;
    for (const TableNode &node : tables) {
        const bool columnMatches
            = std::any_of(node.columns.cbegin(), node.columns.cend(),
                          [&](const QString &c) { return c.toLower().contains(query); });
        if (node.name.toLower().contains(query) || columnMatches)
            matching << node;
    }
    return matching;
}

qreal ERDiagramLayout::nodeHeight(const TableNode &node)
{
    // A table without columns still gets the height of one row: 38 + 26 + 12 = 76. Three columns
    // give 38 + 78 + 12 = 128, the 12 being space below the last row.
    return headerHeight + rowHeight * qMax<qsizetype>(node.columns.size(), 1) + 12;
}

int ERDiagramLayout::columnCount() const
{
    const int n = int(m_filtered.size());
    int count = 1;
    switch (m_layout) {
    case ERDiagramColumnLayout::automatic:
        // One table gives 1 column, two to four give 2, five or more give 3.
        count = n < 3 ? n : (n <= 4 ? 2 : 3);
        break;
    case ERDiagramColumnLayout::two:
        count = 2;
        break;
    case ERDiagramColumnLayout::three:
        count = 3;
        break;
    case ERDiagramColumnLayout::four:
        count = 4;
        break;
    case ERDiagramColumnLayout::single:
        count = n;
        break;
    }
    // An empty list gives 0 in the automatic and single cases; at least 1 is returned because
    // rowCount() and nodeFrame() divide by this value.
    return qMax(count, 1);
}

int ERDiagramLayout::rowCount() const
{
    const int n = int(m_filtered.size());
    // Rounds up so that a partly filled last row counts: 7 tables in 3 columns give (7 + 2) / 3 =
    // 3 rows.
    return n == 0 ? 0 : (n + columnCount() - 1) / columnCount();
}

qreal ERDiagramLayout::gridRowHeight(int row) const
{
    const int columns = columnCount();
    // The last row may be short: with 7 cards in 3 columns, row 2 covers only index 6.
    const int end = qMin(row * columns + columns, int(m_filtered.size()));
    qreal height = 0;
    for (int i = row * columns; i < end; ++i)
        height = qMax(height, nodeHeight(m_filtered.at(i)));
    return height;
}

QRectF ERDiagramLayout::nodeFrame(int index) const
{
    // The index must lie within the filtered list. Index 4 in 3 columns is column 1 of row 1, so
    // its left edge is 24 + 270 = 294. Cards share the top of their row but keep their own
    // heights.
    const int columns = columnCount();
    const qreal left = diagramPadding + (nodeWidth + colSpacing) * (index % columns);
    return {left, m_rowOffsets.at(index / columns), nodeWidth, nodeHeight(m_filtered.at(index))};
}

QSizeF ERDiagramLayout::canvasSize() const
{
    const int columns = columnCount();
    // The fixed layouts reserve their full width even with fewer tables: four columns take 48 +
    // 920 + 120 = 1088, while two come to 548 and are raised to 700.
    const qreal width = qMax(
        2 * diagramPadding + nodeWidth * columns + colSpacing * qMax(columns - 1, 0), minimumWidth);
    // Without rows there is no last offset to read below.
    if (m_rowOffsets.isEmpty())
        return {width, minimumHeight};
    const int last = int(m_rowOffsets.size()) - 1;
    return {width,
            qMax(m_rowOffsets.at(last) + gridRowHeight(last) + diagramPadding, minimumHeight)};
}

QList<ERRelationPath> ERDiagramLayout::relations() const
{
    // Two tables of one name: the first is the one lines find.
    QHash<QString, int> indexByName;
    for (int i = 0; i < m_filtered.size(); ++i) {
        if (!indexByName.contains(m_filtered.at(i).name))
            indexByName.insert(m_filtered.at(i).name, i);
    }
    QList<ERRelationPath> paths;
    for (int s = 0; s < m_filtered.size(); ++s) {
        const TableNode &source = m_filtered.at(s);
        const QRectF from = nodeFrame(s);
        for (auto it = source.foreignKeys.cbegin(); it != source.foreignKeys.cend(); ++it) {
            const QStringList pieces = targetPieces(it.value());
            if (pieces.isEmpty())
                continue;
            const auto target = indexByName.constFind(pieces.constFirst());
            // The referenced table may be filtered out or absent; the line is then left out.
            if (target == indexByName.cend())
                continue;
            const qsizetype sourceRow = source.columns.indexOf(it.key());
            if (sourceRow < 0)
                continue;
            const TableNode &referenced = m_filtered.at(*target);
            const QRectF to = nodeFrame(*target);
            const qsizetype found
                = pieces.size() > 1 ? referenced.columns.indexOf(pieces.at(1)) : -1;
            // An unnamed or unknown target column falls back to the first row, so the line still
            // reaches the right card.
            const qsizetype targetRow = found < 0 ? 0 : found;
            // Both ends meet the middle of their column row: row 0 lies 38 + 13 = 51 below the
            // card's top, row 2 lies 103 below it.
            const qreal y1 = from.top() + headerHeight + rowHeight * sourceRow + rowHeight / 2;
            const qreal y2 = to.top() + headerHeight + rowHeight * targetRow + rowHeight / 2;
            // By default both ends sit on the right edges and the line bows out to the right.
            qreal startX = from.right();
            qreal endX = to.right();
            qreal firstX = from.right() + 44;
            qreal secondX = firstX;
            // The target lies in a grid column to the left, so the line runs from left edge to
            // right edge. The control offset is 0.4 of the gap but at least 24: neighbours 40
            // apart get 24 instead of 16, cards 310 apart get 124. Cards in the same column, or a
            // table referencing itself, match neither this case nor the next and keep the bow.
            if (to.right() < from.left() + 20) {
                const qreal off = qMax(std::abs(from.left() - to.right()) * 0.4, 24.0);
                startX = from.left();
                firstX = from.left() - off;
                secondX = to.right() + off;
                endX = to.right();
            }
            if (to.left() > from.right() - 20) {
                const qreal off = qMax(std::abs(to.left() - from.right()) * 0.4, 24.0);
                startX = from.right();
                firstX = from.right() + off;
                secondX = to.left() - off;
                endX = to.left();
            }
            paths << ERRelationPath {{startX, y1}, {firstX, y1}, {secondX, y2}, {endX, y2}};
        }
    }
    return paths;
}

std::optional<int> ERDiagramLayout::nodeAt(const QPointF &point) const
{
    // Cards do not overlap, so the first hit is the only one; a point in the gaps or the padding
    // gives no index.
    for (int i = 0; i < m_filtered.size(); ++i) {
        if (nodeFrame(i).contains(point))
            return i;
    }
    return std::nullopt;
}
