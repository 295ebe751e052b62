// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate progress indicator of the small control size: an arc going round a faint
// ring. It turns only while visible, so a hidden one never wakes the event loop.
class Spinner final : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int extent, QWidget *parent = nullptr);

    void setColor(const QColor &color);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_turn = nullptr;
    QColor m_color = Qt::gray;
};
