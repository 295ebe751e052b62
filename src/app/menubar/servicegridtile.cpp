// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/servicegridtile.h"

#include "app/menubar/menubarstyle.h"
#include "app/menubar/symbolplate.h"
#include "ui/elidedlabel.h"
#include "ui/systemcolors.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Builds and paints one clickable tile. Plate, name and detail are child widgets, while the frame,
// the background and the state dot are drawn by the tile's own paintEvent. That split decides what
// a setter has to do: a new state needs just a repaint, whereas a new icon colour must go through
// applyColors to reach the plate.
constexpr int plateExtent = 22;
constexpr qreal plateRadius = 5;
constexpr qreal tileRadius = 7;
constexpr int dotDiameter = 6;

} // namespace

ServiceGridTile::ServiceGridTile(const QString &icon, const QColor &iconColor, const QString &name,
                                 QWidget *parent)
    : HoverButton(parent)
    , m_icon(icon)
    , m_iconColor(iconColor)
    , m_nameText(name)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);

    m_plate = new SymbolPlate(plateExtent, plateRadius, 0.12, this);
    m_plate->setObjectName(QStringLiteral("plate"));
    row->addWidget(m_plate, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    m_name = new ElidedLabel(this);
    m_name->setText(name);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(MenuBarStyle::font(11, QFont::DemiBold));
    m_detail = new ElidedLabel(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setFont(MenuBarStyle::font(9, QFont::Normal, true));
    for (QLabel *label : {m_name, m_detail}) {
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    // Room for the state dot, drawn in paintEvent at the right edge.
    row->addSpacing(dotDiameter);

    // The whole tile answers the click, whatever part is under the pointer.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    applyColors();
}

// Worked out from the current palette on each call and not cached, so the dot follows a palette
// change with the next repaint.
QColor ServiceGridTile::dotColor() const
{
    switch (m_state) {
    case ServiceState::running:
        return MenuBarStyle::tint(MenuBarStyle::Tint::green, palette());
    case ServiceState::error:
        return MenuBarStyle::tint(MenuBarStyle::Tint::red, palette());
    // Named instead of covered by a default label, so a compiler that checks switches over enums
    // can report a state without a case.
    case ServiceState::stopped:
    case ServiceState::unknown:
        break;
    }
    return SystemColors::withOpacity(SystemColors::secondary(palette()), 0.4);
}

void ServiceGridTile::setDetail(const QString &detail)
{
    if (detail == m_detailText)
        return;
    m_detailText = detail;
    m_detail->setText(detail);
    // The tooltip is set only here, so a tile has none until its first non-empty detail arrives.
    setToolTip(m_nameText + QStringLiteral(" — ") + detail);
}

void ServiceGridTile::setState(ServiceState state)
{
    // A new tile starts as stopped, so setting that state first changes nothing and requests no
    // repaint.
    if (state == m_state)
        return;
    m_state = state;
    update();
}

void ServiceGridTile::setIconColor(const QColor &color)
{
    if (color == m_iconColor)
        return;
    m_iconColor = color;
    applyColors();
}

QSize ServiceGridTile::sizeHint() const
{
    return {150, QAbstractButton::minimumSizeHint().height()};
}

void ServiceGridTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path. In a tile 150 wide the path runs from 0.5 to
    // 149.5, so the stroke covers 0 to 150 and is not cut off at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette pal = palette();
    // The fill goes from 0.55 at rest to 0.95 at full hover, so a level of 0.5 gives 0.75. A press
    // makes the base colour fully opaque.
    qreal fillOpacity = 0.55 + (0.95 - 0.55) * hoverLevel();
    if (isDown())
        fillOpacity = 1.0;
    p.setBrush(SystemColors::withOpacity(pal.color(QPalette::Base), fillOpacity));
    p.setPen(
        QPen(SystemColors::withOpacity(pal.color(QPalette::Mid), 0.2 + 0.2 * hoverLevel()), 1));
    p.drawRoundedRect(frame, tileRadius, tileRadius);

    // Without this the border's pen would also outline the dot and make it larger than
    // dotDiameter.
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    // The 8 matches the layout's right margin, and the diameter matches the spacing added at the
    // end of the row, so these must change together. In a tile 150 wide the dot spans 136 to 142,
    // clear of the texts.
    const QRectF dot(width() - 8 - dotDiameter, (height() - dotDiameter) / 2.0, dotDiameter,
                     dotDiameter);
    p.drawEllipse(dot);
}

void ServiceGridTile::applyColors()
{
    const QPalette pal = palette();
    m_plate->setSymbol(m_icon, m_iconColor, MenuBarStyle::font(10, QFont::DemiBold));
    MenuBarStyle::setTextColor(m_name, pal.color(QPalette::WindowText));
    MenuBarStyle::setTextColor(m_detail, SystemColors::secondary(pal));
    // The frame and the dot read the palette while painting, so a repaint is enough for them.
    update();
}
