// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menubar/menubarview.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

// The frameless window that drops from the tray icon and holds the tray panel. It closes when
// the user clicks elsewhere or presses Escape, and the panel hides it after every navigation.
class MenuBarPopup final : public QWidget
{
    Q_OBJECT

public:
    explicit MenuBarPopup(MenuBarDependencies deps, QWidget *parent = nullptr);

    MenuBarView &view() const { return *m_view; }

    // Shows the popup beside the tray icon, inside the available area of the icon's screen.
    // An empty geometry (some trays do not report one) places it at the pointer.
    void showNear(const QRect &trayIconGeometry);

    // Where a popup of `size` goes for an icon at `anchor`: centred under the icon, or above it
    // when the icon sits in the lower half of `available`, then moved wholly inside `available`.
    static QPoint placement(const QRect &anchor, const QSize &size, const QRect &available);

private:
    MenuBarView *m_view = nullptr;
};
