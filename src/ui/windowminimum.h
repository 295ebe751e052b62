// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

class QWidget;

namespace Ui {

// Gives `view` the smallest size `size` while it is a window of its own. Shown inside another
// window (a pane of the main window), it takes only what its layout needs, so that it fits the
// room that window gives it instead of reaching past its edge.
void setWindowMinimumSize(QWidget *view, const QSize &size);

// Keeps the top-level `window` within its screen's available area for as long as it lives: its
// minimum size (the one set on it before, or what its layout needs at least) and its size are
// never larger than the area, and it is moved back into the area when it grows past an edge.
void keepWithinScreen(QWidget *window);

} // namespace Ui
