// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Resolves the symbol names the views use ("globe", "envelope.fill", ...) to
// the bundled monochrome SVG glyphs and tints them at render time, so that one
// glyph serves every colour and every scale factor. A name missing from the
// table renders a neutral placeholder instead.
namespace Icons {

QIcon icon(const QString &symbol, const QColor &color);
// `extent` is in device-independent pixels; the pixmap carries `devicePixelRatio`.
QPixmap pixmap(const QString &symbol, const QColor &color, int extent,
               qreal devicePixelRatio = 1.0);

// Whether the symbol has a glyph of its own (rather than the placeholder).
bool contains(const QString &symbol);
QStringList symbols();

} // namespace Icons
