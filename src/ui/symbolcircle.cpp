// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/symbolcircle.h"

#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QPainter>

// Two fixed-size badges that paint themselves: a plain disc, and a glyph over a disc of its own
// colour at 12% opacity. Their setters store the values and request a repaint; the drawing happens
// in paintEvent().
ColorDot::ColorDot(int diameter, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void ColorDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ColorDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(rect());
}

SymbolCircle::SymbolCircle(int diameter, int glyphExtent, QWidget *parent)
    : QWidget(parent)
    , m_glyphExtent(glyphExtent)
{
    setFixedSize(diameter, diameter);
}

void SymbolCircle::set(const QString &symbol, const QColor &color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColors::withOpacity(m_color, 0.12));
    painter.drawEllipse(rect());
    const QPixmap glyph = Icons::pixmap(m_symbol, m_color, m_glyphExtent, devicePixelRatioF());
    // Integer division: a 28 px circle with a 15 px glyph gives an inset of 6, leaving the odd
    // pixel on the right and bottom.
    const int inset = (width() - m_glyphExtent) / 2;
    painter.drawPixmap(QRect(inset, inset, m_glyphExtent, m_glyphExtent), glyph);
}
