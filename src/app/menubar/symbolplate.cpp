// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/symbolplate.h"

#include "app/menubar/menubarstyle.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

// Draws a fixed-size, tinted rounded square in paintEvent, with a child label centred over it for
// the symbol. setSymbol keeps the colour for the square and passes the same one to the label, so
// the two match.
SymbolPlate::SymbolPlate(int extent, qreal radius, qreal opacity, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_opacity(opacity)
{
    setFixedSize(extent, extent);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(m_symbol, 0, Qt::AlignCenter);
}

void SymbolPlate::setSymbol(const QString &symbol, const QColor &color, const QFont &symbolFont)
{
    m_color = color;
    MenuBarStyle::setSymbol(m_symbol, symbol, color, symbolFont);
    // The wash is painted by this widget, not by the label, so it needs its own repaint.
    update();
}

void SymbolPlate::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(SystemColors::withOpacity(m_color, m_opacity));
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}
