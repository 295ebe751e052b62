// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/menubarstyle.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QLabel>

namespace MenuBarStyle {

QFont font(qreal pointSize, QFont::Weight weight, bool monospaced)
{
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // The panel is laid out in device-independent pixels (360 wide); its type follows the
    // same unit so that the texts keep their proportion to the frames around them.
    result.setPixelSize(qMax(1, qRound(pointSize)));
    result.setWeight(weight);
    return result;
}

void setSymbol(QLabel *label, const QString &symbol, const QColor &color, const QFont &font)
{
    const int extent = qMax(8, AppFont::pixelSize(font));
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace MenuBarStyle
