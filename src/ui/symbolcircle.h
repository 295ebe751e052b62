// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A filled circle of one colour: the small state dots beside service and site captions.
class ColorDot final : public QWidget
{
    Q_OBJECT

public:
    explicit ColorDot(int diameter, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A symbol centred on a faint circle of its own colour, as service and site badges show it.
class SymbolCircle final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)

public:
    SymbolCircle(int diameter, int glyphExtent, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    void set(const QString &symbol, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_glyphExtent;
    QString m_symbol;
    QColor m_color;
};
