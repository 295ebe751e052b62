// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toastcard.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/plainbutton.h"
#include "ui/systemcolors.h"
#include "ui/toastoverlayview.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Builds and paints one notification card: an icon, a title, an optional message, an optional
// action button and a close button. The constructor copies what it needs from the toast and lays
// the parts out; the toast's type then decides symbol and accent. Both buttons end in the
// presenter's dismiss() with the toast's id, so the card never removes itself. Colours are worked
// out from the palette in one place, at the end of construction and again after a palette change,
// while the background and border are painted by hand.
constexpr int cardPadding = 12;
constexpr int iconExtent = 18;
constexpr int closeExtent = 10;

// The colour is kept by name, not by value, so that it is resolved against the card's palette at
// each use.
struct KindStyle
{
    QString symbol;
    SystemColor color;
};

// The info case leaves the switch for the final return, which also serves a value outside the
// listed ones.
KindStyle kindStyle(ToastType type)
{
    switch (type) {
    case ToastType::info:
        break;
    case ToastType::success:
        return {u"checkmark.circle.fill"_s, SystemColor::green};
    case ToastType::warning:
        return {u"exclamationmark.triangle.fill"_s, SystemColor::orange};
    case ToastType::error:
        return {u"xmark.octagon.fill"_s, SystemColor::red};
    }
    return {u"info.circle.fill"_s, SystemColor::blue};
}

} // namespace

ToastCard::ToastCard(const AppToast &toast, ErrorPresenter &presenter, QWidget *parent)
    : QWidget(parent)
    , m_type(toast.type)
{
    setObjectName(u"toastCard"_s);
    setProperty("toastId", toast.id);
    setFixedWidth(ToastOverlayView::cardWidth);

    m_icon = new QLabel(this);
    m_icon->setObjectName(u"icon"_s);
    m_icon->setFixedSize(iconExtent, iconExtent);

    auto *title = new WrappingLabel(toast.title, this);
    title->setObjectName(u"title"_s);
    title->setFont(AppFont::semibold12());

    auto *message = new WrappingLabel(toast.message, this);
    message->setObjectName(u"message"_s);
    message->setFont(AppFont::regular11());
    message->setTextRole(QPalette::PlaceholderText);
    message->setMaximumLineCount(toast.wholeMessage ? 0 : 3);
    // A hidden widget takes no room in a layout, so a toast without a message gets no blank line
    // under its title.
    message->setVisible(!toast.message.isEmpty());

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(title);
    column->addWidget(message);

    // Becomes null when the presenter is destroyed, so a click on a card that outlives it
    // dismisses nothing. The id is copied because the handlers run long after the toast reference
    // was passed in.
    QPointer<ErrorPresenter> presenterRef(&presenter);
    const QUuid id = toast.id;
    if (toast.hasActionButton()) {
        m_action = new QPushButton(*toast.actionTitle, this);
        m_action->setObjectName(u"actionButton"_s);
        Ui::useButtonFont(m_action);
        // Otherwise Enter in a surrounding dialog could press this button.
        m_action->setAutoDefault(false);
        m_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The card may be gone by the time the action returns (the action can
        // show toasts of its own), so the handler owns what it needs.
        connect(m_action, &QPushButton::clicked, this, [presenterRef, id, action = toast.action] {
            // The presenter is checked only after the action has run, since the action might have
            // destroyed it.
            action();
            if (presenterRef)
                presenterRef->dismiss(id);
        });
        auto *actionRow = new QHBoxLayout;
        actionRow->setContentsMargins(0, 4, 0, 0);
        actionRow->addWidget(m_action);
        actionRow->addStretch(1);
        column->addLayout(actionRow);
    }

    m_close = new PlainButton(QIcon(), closeExtent, 2, this);
    m_close->setObjectName(u"closeButton"_s);
    m_close->setAccessibleName(u"Close"_s);
    connect(m_close, &PlainButton::clicked, this, [presenterRef, id] {
        if (presenterRef)
            presenterRef->dismiss(id);
    });

    auto *iconBox = new QVBoxLayout;
    iconBox->setContentsMargins(0, 1, 0, 0);
    iconBox->addWidget(m_icon);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    row->setSpacing(10);
    // Top alignment comes from trailing stretches: an aligned item would be
    // sized from its size hint rather than its height for the given width.
    iconBox->addStretch(1);
    column->addStretch(1);
    row->addLayout(iconBox);
    // The only stretch factor in the row: the text takes the width that the icon, the gaps and the
    // close button leave.
    row->addLayout(column, 1);
    row->addSpacing(8);
    row->addWidget(m_close, 0, Qt::AlignTop);

    // Comes last because it fills in the icon, the close button and, if there is one, the action
    // button, which must exist by then.
    refreshColors();
}

int ToastCard::preferredHeight() const
{
    // The height depends on how the text wraps at the card's fixed width. A layout without
    // height-for-width answers -1, and the size hint is used instead.
    const int h = heightForWidth(ToastOverlayView::cardWidth);
    return h > 0 ? h : sizeHint().height();
}

void ToastCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColors();
}

void ToastCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(SystemColors::withOpacity(palette().color(QPalette::Window), 0.96));
    p.drawRoundedRect(bounds, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(SystemColors::withOpacity(kindColor(), 0.3), 1));
    // A 1 px pen is centred on its path, so the path lies half a pixel inside the edge to keep the
    // whole stroke within the widget. The corner radius shrinks by the same half to stay
    // concentric with the fill.
    p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

QColor ToastCard::kindColor() const
{
    return SystemColors::color(kindStyle(m_type).color, palette());
}

void ToastCard::refreshColors()
{
    const QColor kind = kindColor();
    m_icon->setPixmap(
        Icons::pixmap(kindStyle(m_type).symbol, kind, iconExtent, devicePixelRatioF()));
    m_close->setIcon(Icons::icon(
        u"xmark"_s, SystemColors::withOpacity(SystemColors::secondary(palette()), 0.8)));
    if (m_action) {
        QPalette pal = m_action->palette();
        // Only the text role is replaced; the rest of the button's palette is kept. This changes
        // the button's palette, not the card's, so changeEvent() is not set off again.
        pal.setColor(QPalette::ButtonText, kind);
        m_action->setPalette(pal);
    }
    update();
}
