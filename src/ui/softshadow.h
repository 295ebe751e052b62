// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>

class QColor;
class QPainter;
class QRectF;

// A soft drop shadow drawn straight onto a painter: stacked, widening rounded rectangles whose
// alphas add up to the colour's alpha under the shape and fade out over the blur radius.
//
// It is meant to be drawn by the shape's parent, beneath the shape. A graphics effect would
// render the widget into a pixmap first, and before that deliver the pending move and resize
// events of every widget in its window, hidden ones and menus included.
namespace SoftShadow {

struct Look
{
    qreal cornerRadius = 0; // of the shape the shadow falls from
    int blur = 8;           // how far, in pixels, it fades out beyond the shape
    QPointF offset;         // where it falls, relative to the shape
};

// `color`'s alpha is the shadow's strength under the shape; `opacity` scales it as a whole (a
// shape fading in or out takes its shadow with it).
void paint(QPainter &painter, const QRectF &shape, const Look &look, const QColor &color,
           qreal opacity = 1);

} // namespace SoftShadow
