// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>

// A button without chrome: just its icon, dimmed while pressed. For the small
// clear and close controls that sit inside other components.
class PlainButton final : public QAbstractButton
{
    Q_OBJECT

public:
    // `padding` is the space around the icon on every edge.
    explicit PlainButton(const QIcon &icon, int iconExtent, int padding = 2,
                         QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_padding;
};
