// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// One table of the schema diagram: names only, no row data.
struct TableNode
{
    QString id;
    QString name;
    // The position in this list is the column's row on the card.
    QStringList columns;
    QSet<QString> primaryKeys;
    // Referencing column to "table.column".
    QMap<QString, QString> foreignKeys;

    static TableNode fromTable(const DbTable &table);
    static QList<TableNode> fromTables(const QList<DbTable> &tables);
};

// How many cards are placed side by side.
enum class ERDiagramColumnLayout { automatic, two, three, four, single };

namespace ERDiagramColumnLayouts {

// "Auto", "2 Cols", "3 Cols", "4 Cols", "Single Row".
QString label(ERDiagramColumnLayout layout);
std::optional<ERDiagramColumnLayout> fromLabel(const QString &label);
const QList<ERDiagramColumnLayout> &all();

} // namespace ERDiagramColumnLayouts

// One relation line: a cubic curve from the referencing column row to the referenced one.
struct ERRelationPath
{
    QPointF start;
    QPointF firstControl;
    QPointF secondControl;
    QPointF end;
};

// The grid of the diagram for one filter and layout: which tables show, where each card sits,
// how large the canvas is and where the relation lines run. All lengths in points.
class ERDiagramLayout final
{
public:
    static constexpr qreal nodeWidth = 230;
    static constexpr qreal colSpacing = 40;
    static constexpr qreal rowSpacing = 36;
    static constexpr qreal diagramPadding = 24;
    static constexpr qreal headerHeight = 38;
    static constexpr qreal rowHeight = 26;
    static constexpr qreal minimumWidth = 700;
    static constexpr qreal minimumHeight = 300;

    ERDiagramLayout(QList<TableNode> tables, ERDiagramColumnLayout layout,
                    const QString &searchText);

    // Tables whose name (or, failing that, a column) holds the trimmed, lower-cased filter.
    static QList<TableNode> filteredTables(const QList<TableNode> &tables,
                                           const QString &searchText);
    static qreal nodeHeight(const TableNode &node);

    const QList<TableNode> &filtered() const { return m_filtered; }
    int columnCount() const;
    int rowCount() const;
    qreal gridRowHeight(int row) const;
    const QList<qreal> &rowOffsets() const { return m_rowOffsets; }
    QRectF nodeFrame(int index) const;
    QSizeF canvasSize() const;
    // The lines between filtered tables, in drawing order; entries whose ends cannot be found
    // draw nothing.
    QList<ERRelationPath> relations() const;
    // The filtered index of the card at a point of the canvas.
    std::optional<int> nodeAt(const QPointF &point) const;

private:
    QList<TableNode> m_filtered;
    ERDiagramColumnLayout m_layout;
    QList<qreal> m_rowOffsets;
};
