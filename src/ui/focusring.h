// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

class QAbstractButton;
class QPainter;
class QPalette;
class QColor;
class QRectF;

namespace Ui {

// The ring that shows which control the keyboard works on: the palette's highlight, 2 px wide,
// drawn inside `rect` so that no widget edge clips it.
void paintFocusRing(QPainter &painter, const QRectF &rect, const QPalette &palette, qreal radius);
// The ring in another colour: on a face already filled with the highlight.
void paintFocusRing(QPainter &painter, const QRectF &rect, const QColor &color, qreal radius);

// Rings a button that the style draws without any sign of the focus (a flat one) while it has it.
void showFocusRing(QAbstractButton *button);

// The ring around an item view's current row while the view has the focus (State_HasFocus): in
// the highlight, or inside a selected row in the highlighted text's colour. For delegates that
// draw their rows themselves.
void paintItemFocus(QPainter &painter, const QStyleOptionViewItem &option);

// Draws an item view's rows as the style does, and the ring around the current row while the view
// has the focus: in the highlight, or inside a selected row in the highlighted text's colour.
class FocusRingDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

} // namespace Ui
