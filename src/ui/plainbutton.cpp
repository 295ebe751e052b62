// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plainbutton.h"

#include <QPainter>

// Paints an icon as a button: the size hint is the icon plus its padding, the fixed policy holds
// layouts to that, and painting centres the icon in the widget.
PlainButton::PlainButton(const QIcon &icon, int iconExtent, int padding, QWidget *parent)
    : QAbstractButton(parent)
    , m_padding(padding)
{
    setIcon(icon);
    setIconSize(QSize(iconExtent, iconExtent));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainButton::sizeHint() const
{
    return iconSize() + QSize(2 * m_padding, 2 * m_padding);
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        p.setOpacity(0.5);
    const QRect target(
        QPoint((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2),
        iconSize());
    icon().paint(&p, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (hasFocus()) {
        // Undoes the dimming of a pressed button, so that the ring keeps its full strength.
        p.setOpacity(1);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, so the stroke is not clipped at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}
