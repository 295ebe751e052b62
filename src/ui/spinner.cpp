// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/spinner.h"

#include "ui/systemcolors.h"

#include <QPainter>
#include <QVariantAnimation>

// Shows progress as an arc whose angle comes from an endless animation, one turn every 900 ms.
// Each new value only asks for a repaint, and painting reads the current angle back from the
// animation. Showing the widget starts it and hiding stops it.
Spinner::Spinner(int extent, QWidget *parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(extent, extent);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent *)
{
    m_turn->start();
}

void Spinner::hideEvent(QHideEvent *)
{
    m_turn->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = width() >= 14 ? 2 : 1.6;
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(SystemColors::withOpacity(m_color, 0.2), pen));
    p.drawEllipse(ring);
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt takes arc angles in sixteenths of a degree, counterclockwise from three o'clock; the
    // minus makes it turn clockwise, so 90 becomes -1440, at six o'clock.
    const int start = int(-m_turn->currentValue().toDouble() * 16);
    p.drawArc(ring, start, 100 * 16);
}
