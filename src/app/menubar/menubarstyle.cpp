// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/menubarstyle.h"

#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>

namespace MenuBarStyle {

QColor tint(Tint tint, const QPalette &palette)
{
    const bool dark = SystemColors::isDark(palette);
    switch (tint) {
    case Tint::blue:
        return SystemColors::color(SystemColor::blue, palette);
    case Tint::green:
        return SystemColors::color(SystemColor::green, palette);
    case Tint::red:
        return SystemColors::color(SystemColor::red, palette);
    case Tint::orange:
        return SystemColors::color(SystemColor::orange, palette);
    case Tint::indigo:
        return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
    case Tint::teal:
        return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case Tint::purple:
        return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case Tint::cyan:
        return dark ? QColor(100, 210, 255) : QColor(50, 173, 230);
    }
    return {};
}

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
    const int extent
        = qMax(8, font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize());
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
