// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QListView>
#include <QPalette>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// Small pieces the four capture windows share.
namespace CaptureViewParts {

QFrame *horizontalDivider(QWidget *parent = nullptr);
QFrame *verticalDivider(QWidget *parent = nullptr, int height = -1);
// A label showing only a symbol.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent,
                    QWidget *parent = nullptr);
// A label in the font and colour given; a null colour keeps the palette's text colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color = QColor(),
                  QWidget *parent = nullptr);
void setTextColor(QWidget *widget, const QColor &color);
// A small push button, optionally with a symbol and a tint for its text and symbol.
QPushButton *smallButton(const QString &title, const QString &objectName,
                         const QString &symbol = QString(), const QColor &tint = QColor(),
                         QWidget *parent = nullptr);
void setButtonTint(QPushButton *button, const QString &symbol, const QColor &tint);

// Row backgrounds and the divider under a row, drawn by the list delegates.
void paintRowBackground(QPainter &painter, const QRect &rect, const QColor &color);
void paintRowDivider(QPainter &painter, const QRect &rect, int leadingIndent,
                     const QPalette &palette);

} // namespace CaptureViewParts

// The list column of a capture window: rows of one height drawn by a delegate, no item
// selection of its own (the window keeps the chosen id and the model draws it), hover followed
// for the row backgrounds, and a click reported with the row it hit.
class CaptureRowList final : public QListView
{
    Q_OBJECT

public:
    explicit CaptureRowList(QWidget *parent = nullptr);

    // The rectangle of a row, for tests that click it.
    QRect rowRect(int row) const;

Q_SIGNALS:
    void rowClicked(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
