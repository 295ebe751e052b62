// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QStringList>

#include <functional>

class QPainter;
class QAbstractItemView;
class QModelIndex;
class QWidget;

// The texts a piece of painting code draws, in the order it draws them, as a reader would see
// them: after any eliding, on a device as large as `size` with the screen's resolution. For
// checking what an item delegate shows of a row without reading pixels.
namespace DrawnText {

QStringList record(const QSize &size, const std::function<void(QPainter &)> &paint);
// The texts the view's delegate draws for the row of `index`, at `width` pixels wide (the row's
// own width when not given) and the row's own height.
QStringList ofRow(QAbstractItemView *view, const QModelIndex &index, int width = -1);

// The texts the widget draws of itself as it is now (its children left out).
QStringList ofWidget(QWidget *widget);

// Of the texts the painting code draws, those that reach past the clip they are drawn in: text
// a reader sees cut mid-letter rather than shortened with an ellipsis.
QStringList cut(const QSize &size, const std::function<void(QPainter &)> &paint);
QStringList cutOfRow(QAbstractItemView *view, const QModelIndex &index, int width = -1);

} // namespace DrawnText
