// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QString>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The small building blocks the database panes and cards are made of.
namespace DbViewParts {

enum class ButtonStyle { bordered, prominent };
enum class ControlSize { mini, small, regular };

// Plain text (never rich text) in a font and, when valid, a colour.
QLabel *text(const QString &text, const QFont &font, const QColor &color = QColor(),
             bool wrap = false);
QLabel *symbol(const QString &symbol, const QColor &color, int extent);
// A symbol before a text, as one row.
QWidget *symbolText(const QString &symbol, const QString &text, const QFont &font,
                    const QColor &color = QColor(), int spacing = 6, bool wrap = false);
// A push button; the prominent form is filled with the tint, the bordered one outlined.
QPushButton *button(const QString &title, ButtonStyle style, const QColor &tint = QColor(),
                    ControlSize size = ControlSize::small, const QString &symbol = QString(),
                    const QString &objectName = QString());
// Titles are shown as written: an ampersand is no mnemonic marker here.
void setButtonTitle(QPushButton *button, const QString &title);
// A small spinner beside a text, in one colour.
QWidget *progressRow(const QString &text, const QColor &color, const QFont &font);

// A thin horizontal line between parts of a pane.
QFrame *divider();

QHBoxLayout *row(QWidget *parent, int spacing, const QMargins &margins = QMargins());
QVBoxLayout *column(QWidget *parent, int spacing, const QMargins &margins = QMargins());

} // namespace DbViewParts

// A rounded rectangle filled and outlined in given colours, behind its children. A colour is
// worked out from the box's palette each time it is painted, so that a box follows a switch
// between the light and dark schemes.
class DbBox : public QFrame
{
    Q_OBJECT

public:
    using PaletteColor = std::function<QColor(const QPalette &)>;
    // The palette's colour in `role`, at `opacity`.
    static PaletteColor role(QPalette::ColorRole role, qreal opacity = 1);
    // The scheme's variant of a named colour, at `opacity`.
    static PaletteColor named(SystemColor name, qreal opacity = 1);
    // The scheme's secondary text colour, at `opacity`.
    static PaletteColor secondary(qreal opacity = 1);

    explicit DbBox(QWidget *parent = nullptr);
    // An empty border function draws none.
    void setLook(PaletteColor fill, PaletteColor border, qreal radius, qreal borderWidth = 1);
    QColor fill() const { return m_fill ? m_fill(palette()) : QColor(); }
    QColor border() const { return m_border ? m_border(palette()) : QColor(); }
    qreal borderWidth() const { return m_borderWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PaletteColor m_fill;
    PaletteColor m_border;
    qreal m_radius = 6;
    qreal m_borderWidth = 1;
};

// A switch that shows a state it does not own: a change of its checked state, by a click or an
// assistive tool's toggle, asks for the change (changeRequested()) and the switch goes back; it
// moves only when the owner sets the new state.
class DbSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit DbSwitch(QWidget *parent = nullptr);
    bool isOn() const { return isChecked(); }
    void setOn(bool on);
    QSize sizeHint() const override;

Q_SIGNALS:
    void changeRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_on = false;
};
