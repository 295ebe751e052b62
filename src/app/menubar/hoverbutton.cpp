// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/hoverbutton.h"

#include <QEvent>
#include <QVariantAnimation>

namespace {
constexpr int hoverFadeMs = 80;
}

// Only prepares the fade; applyColors() is pure virtual at this point, so a subclass has to colour
// itself once in its own constructor.
HoverButton::HoverButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_hoverAnimation(new QVariantAnimation(this))
{
    m_hoverAnimation->setDuration(hoverFadeMs);
    m_hoverAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                // Stored before the repaint is requested, so that paint code reading hoverLevel()
                // gets the new step.
                m_hoverLevel = value.toReal();
                update();
            });
}

void HoverButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void HoverButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void HoverButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

// Starts the fade from the level reached so far: a pointer that leaves at 0.4 fades from 0.4 to 0
// instead of jumping to 1 first.
void HoverButton::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverLevel);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
}
