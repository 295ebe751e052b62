// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

// The tray's symbol as the panel shows it. Panels are dark or light, and few of them tell an
// application which: the glyph is drawn in white on a rounded plate of a middle tone, which
// stands out from a dark panel and from a light one alike. The plate is the application's
// blue while the stack runs or starts, grey otherwise.
namespace TrayIcon {

QColor plateColor(bool active);
// One square image of `extent` device pixels.
QImage image(const QString &symbol, bool active, int extent);
// The image at the sizes panels ask for.
QIcon icon(const QString &symbol, bool active);

} // namespace TrayIcon
