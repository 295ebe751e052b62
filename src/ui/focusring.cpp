// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/focusring.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPalette>

namespace {

// Draws keyboard focus rings for buttons and item view rows. Both paths end in the
// paintFocusRing() overload that takes a colour, which restores the painter's state afterwards.
// Buttons get there through an event filter, rows through the delegate or a direct call to
// paintItemFocus().
constexpr qreal ringWidth = 2;

// Paints the button as it would, then the ring over it. The button's own paint runs through
// event(), which does not pass this filter again.
class ButtonRing final : public QObject
{
public:
    // Being a child of the button, the filter is deleted with it, and parent() is the button.
    explicit ButtonRing(QAbstractButton *button)
        : QObject(button)
    {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *button = static_cast<QAbstractButton *>(parent());
        if (watched != button || event->type() != QEvent::Paint || !button->hasFocus())
            return false;
        // Called through QObject, where event() is public; the virtual call still reaches the
        // button's own. It must finish before the painter below opens on the same widget.
        static_cast<QObject *>(button)->event(event);
        QPainter painter(button);
        Ui::paintFocusRing(painter, QRectF(button->rect()), button->palette(), 5);
        // The button has already painted itself, so the event stops here instead of painting over
        // the ring.
        return true;
    }
};

} // namespace

namespace Ui {

void paintFocusRing(QPainter &painter, const QRectF &rect, const QPalette &palette, qreal radius)
{
    paintFocusRing(painter, rect, palette.color(QPalette::Highlight), radius);
}

void paintFocusRing(QPainter &painter, const QRectF &rect, const QColor &color, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, ringWidth));
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so half its width goes inward: a radius of 5 becomes 4.
    const qreal inset = ringWidth / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset),
                            std::max<qreal>(0, radius - inset), std::max<qreal>(0, radius - inset));
    painter.restore();
}

void showFocusRing(QAbstractButton *button)
{
    new ButtonRing(button);
}

void paintItemFocus(QPainter &painter, const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    if (option.state & QStyle::State_Selected)
        paintFocusRing(painter, QRectF(option.rect).adjusted(1, 1, -1, -1),
                       option.palette.color(QPalette::HighlightedText), 3);
    else
        paintFocusRing(painter, QRectF(option.rect), option.palette, 4);
}

void FocusRingDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    paintItemFocus(*painter, option);
}

} // namespace Ui
