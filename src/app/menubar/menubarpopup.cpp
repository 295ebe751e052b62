// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/menubarpopup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

MenuBarPopup::MenuBarPopup(MenuBarDependencies deps, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("menuBarPopup"));
    setWindowTitle(QStringLiteral("Calvora"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The height follows the content: banners come and go while the popup is open.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_view = new MenuBarView(std::move(deps), this);
    layout->addWidget(m_view);
}

void MenuBarPopup::showNear(const QRect &trayIconGeometry)
{
    QRect anchor = trayIconGeometry;
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    adjustSize();
    if (screen)
        move(placement(anchor, size(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

QPoint MenuBarPopup::placement(const QRect &anchor, const QSize &size, const QRect &available)
{
    // Exact middles: QRect::center() leans one pixel to the top-left for even extents.
    const int anchorMiddleX = anchor.x() + anchor.width() / 2;
    const int anchorMiddleY = anchor.y() + anchor.height() / 2;
    const bool below = anchorMiddleY < available.y() + available.height() / 2;
    int x = anchorMiddleX - size.width() / 2;
    int y = below ? anchor.bottom() + 1 : anchor.top() - size.height();
    // Keep inside; a popup larger than the area keeps its top-left corner visible.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    return {x, y};
}
