// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QLabel>

// A short text on a filled capsule: counts and category badges.
class CapsuleLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit CapsuleLabel(QWidget *parent = nullptr);

    QColor fill() const { return m_fill; }
    void setFill(const QColor &color);
    // Corner radius; negative: half the height, a full capsule.
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    qreal m_radius = -1;
};
