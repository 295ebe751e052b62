// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/capsulelabel.h"

#include <QPainter>

// Paints a rounded fill behind a plain-text label. Setting a colour or radius only stores it and
// schedules a repaint.
CapsuleLabel::CapsuleLabel(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleLabel::setFill(const QColor &color)
{
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

void CapsuleLabel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QLabel opens its own, since a widget takes one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const QRectF r = QRectF(rect());
        const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
        painter.drawRoundedRect(r, radius, radius);
    }
    QLabel::paintEvent(event);
}
