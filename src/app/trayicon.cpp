// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trayicon.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace TrayIcon {

QColor plateColor(bool active)
{
    // Both lie in the middle of the luminance scale: over 3:1 against panels from black to dark
    // grey and from white to light grey, and about 4:1 under the white glyph.
    return active ? QColor(0x2A, 0x7C, 0xF5) : QColor(0x7F, 0x7F, 0x85);
}

QImage image(const QString &symbol, bool active, int extent)
{
    QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (extent <= 0)
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    const qreal radius = extent * 0.22;
    plate.addRoundedRect(QRectF(0, 0, extent, extent), radius, radius);
    painter.fillPath(plate, plateColor(active));
    // The glyphs are drawn for text sizes, their strokes a pixel wide at panel sizes: drawn
    // again a pixel (two at large sizes) to the right and down, they hold on a small plate.
    const int thicken = std::max(1, qRound(extent / 22.0));
    const int inset = qRound(extent * 0.13);
    const int glyph = extent - 2 * inset - thicken;
    const QPixmap drawn = Icons::pixmap(symbol, Qt::white, glyph);
    for (int dx = 0; dx <= thicken; ++dx) {
        for (int dy = 0; dy <= thicken; ++dy)
            painter.drawPixmap(inset + dx, inset + dy, drawn);
    }
    return image;
}

QIcon icon(const QString &symbol, bool active)
{
    QIcon icon;
    for (const int extent : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(image(symbol, active, extent)));
    return icon;
}

} // namespace TrayIcon
