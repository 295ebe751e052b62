// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/softshadow.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <cmath>

namespace SoftShadow {

void paint(QPainter &painter, const QRectF &shape, const Look &look, const QColor &color,
           qreal opacity)
{
    if (opacity <= 0 || look.blur <= 0 || color.alpha() == 0)
        return;
    // Each layer's alpha, such that all of them over one another come to the full strength.
    const qreal layerAlpha = 1 - std::pow(1 - color.alphaF(), 1.0 / look.blur);
    QColor layer = color;
    layer.setAlphaF(float(layerAlpha * opacity));
    painter.save();
    // Each layer is too faint for the steps of an aliased edge to show. Without antialiasing a
    // layer is one span per row, which the raster engine fills at once; an antialiased one is
    // several per row, and past a few dozen rows it hands them to the thread pool and waits.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    const QRectF base = shape.translated(look.offset);
    for (int k = look.blur; k >= 1; --k)
        painter.drawRoundedRect(base.adjusted(-k, -k, k, k), look.cornerRadius + k,
                                look.cornerRadius + k);
    painter.restore();
}

} // namespace SoftShadow
