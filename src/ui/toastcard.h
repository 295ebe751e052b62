// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/errorpresenter.h"

#include <QWidget>

class PlainButton;
class QLabel;
class QPushButton;

// One toast as the overlay shows it: the kind's symbol, the title, up to three lines of message
// (all of it when the toast asks), an action button when it has one, and a close button; drawn
// on the window's colour with a border in the kind's colour.
class ToastCard final : public QWidget
{
public:
    static constexpr qreal radius = 10;

    ToastCard(const AppToast &toast, ErrorPresenter &presenter, QWidget *parent);

    int preferredHeight() const;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    QColor kindColor() const;
    void refreshColors();

    ToastType m_type;
    QLabel *m_icon = nullptr;
    PlainButton *m_close = nullptr;
    QPushButton *m_action = nullptr;
};
