// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include "ui/systemcolors.h"

class QLabel;

// Colours, fonts and small drawing helpers shared by the tray panel's parts.
namespace MenuBarStyle {

using Tint = SystemColor;

// The tint in the variant that reads well on the palette's scheme.
inline QColor tint(Tint tint, const QPalette &palette)
{
    return SystemColors::color(tint, palette);
}

// The system font at a size in device-independent pixels and a weight; `monospaced` takes the
// fixed-pitch font.
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// Shows `symbol` in `label`, sized to the font's pixel height and tinted.
void setSymbol(QLabel *label, const QString &symbol, const QColor &color, const QFont &font);
void setTextColor(QLabel *label, const QColor &color);

} // namespace MenuBarStyle
