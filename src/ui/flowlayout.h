// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right at their preferred widths and starts a new line where the
// next one no longer fits, so that a row of chips or a header with its actions takes two lines
// in a narrow window instead of cutting what it holds. Its height follows its width.
//
// An item added with Qt::AlignRight goes to the end of its line, together with the items after
// it on that line: a header keeps its title on the left and its actions on the right while both
// fit on one line, and puts the actions on a line of their own below when they do not.
class FlowLayout final : public QLayout
{
    Q_OBJECT

public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 6,
                        int verticalSpacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    // Adds `widget` with the alignment given (only Qt::AlignRight has a meaning here).
    void addWidget(QWidget *widget, Qt::Alignment alignment = {});

    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (only when `apply`) and returns the height they take.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};
