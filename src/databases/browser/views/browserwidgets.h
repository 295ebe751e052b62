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

// A push button filled with a tint colour (the prominent bordered style).
class ProminentTintButton final : public QPushButton
{
    Q_OBJECT

public:
    ProminentTintButton(const QString &text, const QColor &tint, QWidget *parent = nullptr);

    void setTint(const QColor &tint);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
};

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

// A label in the secondary text colour.
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent);
// A bordered button of the small control size.
QPushButton *smallButton(const QString &text, QWidget *parent);
QFrame *horizontalDivider(QWidget *parent);
QFrame *verticalDivider(QWidget *parent);
