// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QFrame;

// Small building blocks of the database browser's panes.

// Exclusive segments side by side, like a segmented picker.
class SegmentedPicker final : public QWidget
{
    Q_OBJECT

public:
    SegmentedPicker(const QStringList &labels, int width, QWidget *parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QPushButton *segment(int index) const;

Q_SIGNALS:
    void currentIndexChanged(int index);

private:
    QButtonGroup *m_group = nullptr;
};

// A label showing a symbol of `extent` pixels in `color`.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent, QWidget *parent);
// A label in the secondary text colour.
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent);
// A bordered button of the small control size.
QPushButton *smallButton(const QString &text, QWidget *parent);
QFrame *horizontalDivider(QWidget *parent);
QFrame *verticalDivider(QWidget *parent);
