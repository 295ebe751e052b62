// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// A rounded square washed with a tint, with the tint's symbol centred on it.
class SymbolPlate final : public QWidget
{
    Q_OBJECT

public:
    SymbolPlate(int extent, qreal radius, qreal opacity, QWidget *parent = nullptr);

    // Redraws the plate and the symbol (in `symbolFont`'s size) in `color`.
    void setSymbol(const QString &symbol, const QColor &color, const QFont &symbolFont);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_symbol = nullptr;
    QColor m_color;
    qreal m_radius;
    qreal m_opacity;
};
