// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/statusdot.h"

#include "ui/systemcolors.h"

#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// Paints a filled dot and, while pulsing, a ring whose size and opacity come from one endlessly
// looping animation. The wish to pulse, which callers set, is kept apart from the running
// animation, which also needs the widget to be visible; show and hide events bring the second in
// line with the first. An animation step only asks for a repaint, and painting reads the current
// value.
constexpr qreal ringWidth = 3;
constexpr qreal ringGrowth = 0.35;
constexpr qreal ringRestingOpacity = 0.6;
// Room for the ring at its largest: (radius + half the stroke) × 1.35, both sides.
constexpr int extent = 14;

} // namespace

StatusDot::StatusDot(const QColor &color, bool pulsing, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_pulsing(pulsing)
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(u"statusDot"_s);
    setFixedSize(extent, extent);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(pulsePeriodMs);
    m_pulse->setLoopCount(-1);
    m_pulse->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void StatusDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void StatusDot::setPulsing(bool pulsing)
{
    if (pulsing == m_pulsing)
        return;
    m_pulsing = pulsing;
    // A hidden dot only records the wish; showEvent() reads it and starts the pulse then.
    if (isVisible())
        setAnimating(pulsing);
    update();
    Q_EMIT pulsingChanged(pulsing);
}

bool StatusDot::isAnimating() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

QSize StatusDot::sizeHint() const
{
    return {extent, extent};
}

void StatusDot::setAnimating(bool animating)
{
    // A pulse already under way keeps its phase instead of starting over.
    if (animating && !isAnimating())
        m_pulse->start();
    else if (!animating)
        m_pulse->stop();
}

void StatusDot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setAnimating(m_pulsing);
}

void StatusDot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing to animate off screen; showing the dot again restarts the pulse.
    setAnimating(false);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = dotDiameter / 2.0;

    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(centre, radius, radius);

    if (!m_pulsing)
        return;
    // A stopped animation can still hold a value from mid-pulse, so the resting ring is drawn from
    // 0: smallest and strongest.
    const qreal progress = isAnimating() ? m_pulse->currentValue().toReal() : 0.0;
    const qreal scale = 1 + ringGrowth * progress;
    const qreal opacity = ringRestingOpacity * (1 - progress);
    p.setBrush(Qt::NoBrush);
    // At progress 0.5 the scale is 1.175 and the opacity 0.3: a stroke 3.525 wide at 0.075 of the
    // colour's alpha. At 1 the ring is invisible, which hides its jump back.
    p.setPen(QPen(SystemColors::withOpacity(m_color, 0.25 * opacity), ringWidth * scale));
    p.drawEllipse(centre, radius * scale, radius * scale);
}
