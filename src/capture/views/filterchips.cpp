// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/filterchips.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Paints two small controls by hand, a chip with a chosen state and a menu button shaped as a
// capsule; the Qt base classes still handle clicks, keys and the popup. Colours are looked up from
// the palette at each paint, so none is kept from an earlier scheme. Each size hint allows for the
// margins its painting uses, so the two must change together. A click leaves the chip's chosen
// state alone: the owner sets it through setChosen.
constexpr int iconExtent = 11;

} // namespace

ChoiceChip::ChoiceChip(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the chip, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChoiceChip::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    updateGeometry();
    update();
}

QFont ChoiceChip::chipFont() const
{
    QFont font = AppFont::regular10();
    font.setWeight(m_chosen ? QFont::DemiBold : QFont::Normal);
    return font;
}

QSize ChoiceChip::sizeHint() const
{
    // Measured in semibold even while not chosen, so that choosing a chip never widens it and
    // shifts its neighbours. A text 40 wide and 13 high gives 56 by 21.
    QFont bold = chipFont();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    return QSize(metrics.horizontalAdvance(text()) + 16, metrics.height() + 8);
}

void ChoiceChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    const QColor fill = m_chosen ? SystemColors::withOpacity(blue, 0.18)
                                 : SystemColors::withOpacity(SystemColors::secondary(pal), 0.06);
    painter.fillPath(shape, fill);
    painter.setFont(chipFont());
    // The accent as text on its own tint: darkened or lightened as far as it needs to stand out.
    painter.setPen(m_chosen ? SystemColors::readableOn(
                       blue, SystemColors::composited(fill, pal.color(QPalette::Window)))
                            : pal.color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

CapsuleMenuButton::CapsuleMenuButton(const QString &symbol, QWidget *parent)
    : QToolButton(parent)
    , m_symbol(symbol)
{
    setPopupMode(QToolButton::InstantPopup);
    setFont(AppFont::regular10());
    setCursor(Qt::PointingHandCursor);
}

QSize CapsuleMenuButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Left margin, icon, gap, text, right margin: a text 40 wide takes 66.
    return QSize(6 + iconExtent + 3 + metrics.horizontalAdvance(text()) + 6,
                 qMax(iconExtent, metrics.height()) + 6);
}

void CapsuleMenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, SystemColors::withOpacity(SystemColors::secondary(pal), 0.08));
    const QColor ink = pal.color(QPalette::WindowText);
    const int top = (height() - iconExtent) / 2;
    painter.drawPixmap(QPoint(6, top),
                       Icons::pixmap(m_symbol, ink, iconExtent, devicePixelRatioF()));
    painter.setPen(ink);
    // The text starts at 20, just past the icon and its gap, and ends 6 before the right edge, as
    // sizeHint reckons.
    painter.drawText(rect().adjusted(6 + iconExtent + 3, 0, -6, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}
