// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Resolves the symbol names the views use ("globe", "envelope.fill", ...) to
// the bundled monochrome SVG glyphs and tints them at render time, so that one
// glyph serves every colour and every scale factor. A name missing from the
// table renders a neutral placeholder instead.
namespace Icons {

QIcon icon(const QString &symbol, const QColor &color);
// Tinted in the palette's `role` at the time it is drawn (the palette of the widget drawn on, or
// the application's), so that it follows a switch between the light and dark schemes.
QIcon icon(const QString &symbol, QPalette::ColorRole role);
// `extent` is in device-independent pixels; the pixmap carries `devicePixelRatio`.
QPixmap pixmap(const QString &symbol, const QColor &color, int extent,
               qreal devicePixelRatio = 1.0);

// Parses every glyph on a pool thread, so that the first window draws its symbols without parsing
// them on the main thread. Call from the main thread, as early as the start allows (the
// application object need not exist yet). Drawing never waits for it: a glyph still missing when
// it is drawn is parsed there.
void parseInBackground();

// The application's own mark, for the windows' title bars and the task switcher.
QIcon applicationIcon();

// Whether the symbol has a glyph of its own (rather than the placeholder).
bool contains(const QString &symbol);
QStringList symbols();

} // namespace Icons
