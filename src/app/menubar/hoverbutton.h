// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// A bezel-less button of the tray panel whose look deepens while the pointer is over it. The
// change eases over 80 ms; subclasses read hoverLevel() when they paint, and recolour in
// applyColors() whenever the palette or style changes.
class HoverButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HoverButton(QWidget *parent = nullptr);

    bool isHovering() const { return m_hovering; }

protected:
    // 0 = resting, 1 = fully hovered.
    qreal hoverLevel() const { return m_hoverLevel; }
    virtual void applyColors() = 0;

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);

    bool m_hovering = false;
    qreal m_hoverLevel = 0;
    QVariantAnimation *m_hoverAnimation = nullptr;
};
