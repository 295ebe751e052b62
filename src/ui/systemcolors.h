// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <functional>

// The named accent colours of the interface. Each has a light and a dark
// variant, picked from the palette so that they stay readable in both schemes.
enum class SystemColor { blue, green, orange, red, indigo, teal, purple, cyan };

namespace SystemColors {

bool isDark(const QPalette &palette);
QColor color(SystemColor name, const QPalette &palette);
// `color` as the scheme of `palette` shows it: a named colour of either scheme becomes the same
// name's variant in this one; any other colour stays as it is. For colours a view was handed by
// value and works out again after a switch between light and dark.
QColor inScheme(const QColor &color, const QPalette &palette);
// Text of lesser importance: captions, counts, inactive controls.
QColor secondary(const QPalette &palette);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);
// Draws the widget's text (its WindowText, Text and ButtonText roles) in `color`. The secondary
// colour of the scheme in use is taken as setSecondaryText(); a named colour of the scheme in use
// follows the scheme likewise, made readable on the window, and so does its text colour; any
// other colour ends that.
void setTextColor(QWidget *widget, const QColor &color);
// Draws the widget's text in the secondary colour of the scheme around it, now and after every
// change of palette: a colour fixed once stays the old scheme's after a switch between light and
// dark (dark grey on a dark window).
void setSecondaryText(QWidget *widget);
// The contrast ratio of two opaque colours, from 1 (alike) to 21 (black on white).
double contrast(const QColor &a, const QColor &b);
// `text` as drawn on `background`, darkened (on a light background) or lightened (on a dark one)
// as far as it takes to stand out from it by `ratio` at least.
QColor readableOn(const QColor &text, const QColor &background, qreal ratio = 4.5);
// `top` (with its alpha) laid over the opaque `bottom`: what a translucent fill shows as.
QColor composited(const QColor &top, const QColor &bottom);
// `fill` darkened as far as white text on it needs to stand out by 4.5:1.
QColor fillBehindWhiteText(const QColor &fill);
// The palette around the widget: its parent's, or the application's for a window. A widget's own
// palette may hold what its style sheet made of the colours it was given before.
QPalette surroundingPalette(const QWidget *widget);
// Runs `apply` now and again after every change of the widget's palette (a switch between light
// and dark among them), for the colours a view works out from the palette by value: a style
// sheet, a palette of its own, a tint. `apply` runs once the change has reached every widget.
void followPalette(QWidget *widget, std::function<void()> apply);

} // namespace SystemColors
