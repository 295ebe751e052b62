// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A 7 px status light. While pulsing, a ring grows from its edge and fades out,
// once every 1.2 s. The widget is larger than the dot so the grown ring fits.
class StatusDot final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool pulsing READ isPulsing WRITE setPulsing NOTIFY pulsingChanged)

public:
    static constexpr int dotDiameter = 7;
    static constexpr int pulsePeriodMs = 1200;

    explicit StatusDot(const QColor &color, bool pulsing = false, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    bool isPulsing() const { return m_pulsing; }
    void setPulsing(bool pulsing);

    // Whether the ring is drawn (only while pulsing) and whether it is moving.
    bool isRingVisible() const { return m_pulsing; }
    bool isAnimating() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void colorChanged();
    void pulsingChanged(bool pulsing);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setAnimating(bool animating);

    QColor m_color;
    bool m_pulsing = false;
    QVariantAnimation *m_pulse = nullptr;
};
