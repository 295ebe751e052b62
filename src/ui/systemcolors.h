// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The named accent colours of the interface. Each has a light and a dark
// variant, picked from the palette so that they stay readable in both schemes.
enum class SystemColor { blue, green, orange, red, indigo, teal, purple, cyan };

namespace SystemColors {

bool isDark(const QPalette &palette);
QColor color(SystemColor name, const QPalette &palette);
// Text of lesser importance: captions, counts, inactive controls.
QColor secondary(const QPalette &palette);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);
// Draws the widget's text (its WindowText and Text roles) in `color`. The secondary colour of
// the scheme in use is taken as setSecondaryText(); any other colour ends that.
void setTextColor(QWidget *widget, const QColor &color);
// Draws the widget's text in the secondary colour of the scheme around it, now and after every
// change of palette: a colour fixed once stays the old scheme's after a switch between light and
// dark (dark grey on a dark window).
void setSecondaryText(QWidget *widget);

} // namespace SystemColors
