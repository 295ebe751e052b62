// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

class QWidget;

namespace Ui {

// Gives `view` the smallest size `size` while it is a window of its own. Shown inside another
// window (a pane of the main window), it takes only what its layout needs, so that it fits the
// room that window gives it instead of reaching past its edge.
void setWindowMinimumSize(QWidget *view, const QSize &size);

} // namespace Ui
