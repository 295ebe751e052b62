// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// The fourteen fonts most small text of the windows is drawn in. Each is the
// system font (or the system's fixed-pitch font) at a point size; every read
// returns the same font object. A font set larger or smaller for the whole
// application (QApplication::setFont) moves every token by the same points.
namespace AppFont {

const QFont &bold16();
const QFont &semibold13();
const QFont &regular12();
const QFont &semibold12();
const QFont &regular11();
const QFont &semibold11();
const QFont &regular10();
const QFont &semibold10();
const QFont &bold9();
const QFont &monoRegular11();
const QFont &monoSemibold11();
const QFont &monoRegular10();
const QFont &monoSemibold10();
const QFont &monoBold9();

// The size in pixels that text in `font` is drawn at: the size of a symbol set beside such text.
// Worked out as Qt works out the size it asks the font for, so that no font is loaded for it;
// QFontInfo would match and open the font, only to report that same size for any scalable face.
int pixelSize(const QFont &font);

} // namespace AppFont

// Colour of an HTTP request method in the request lists, case-insensitive but
// not trimmed; unknown methods take the secondary text colour of `palette`.
QColor httpMethodColor(const QString &method, const QPalette &palette);
// The same against the application palette.
QColor httpMethodColor(const QString &method);
