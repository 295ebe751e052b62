// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/navigation.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPalette>
#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class WrappingLabel;

// Accent of a tool card; resolved against the palette when drawn, so it follows the scheme.
enum class ToolTint { blue, purple, cyan, orange, green, secondary, indigo, red };

QColor toolTintColor(ToolTint tint, const QPalette &palette);

struct ToolCardInfo
{
    AppSection section;
    QString symbol;
    ToolTint tint;
    QString title;
    QString subtitle;
};

// One tool of the grid: the whole card is the button.
class ToolCard final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToolCard(const ToolCardInfo &info, QWidget *parent = nullptr);

    const ToolCardInfo &info() const { return m_info; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The parts, for tests and for whoever lays out the grid.
    QWidget *tile() const { return m_tile; }
    QLabel *chevron() const { return m_chevron; }
    WrappingLabel *titleLabel() const { return m_title; }
    WrappingLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    ToolCardInfo m_info;
    QWidget *m_tile = nullptr;
    QLabel *m_symbol = nullptr;
    WrappingLabel *m_title = nullptr;
    WrappingLabel *m_subtitle = nullptr;
    QLabel *m_chevron = nullptr;
};

// The Tools section: a grid of the developer tools that have no sidebar entry of their own.
// Only the tools the window can actually show get a card; each later tool is made available by
// whoever builds the window passing its section in `availableTools`.
class ToolsPaneView final : public QWidget
{
    Q_OBJECT

public:
    ToolsPaneView(NavigationState &navigationState, const QSet<AppSection> &availableTools,
                  QWidget *parent = nullptr);

    // Every tool that may appear, in grid order.
    static const QList<ToolCardInfo> &cardTable();
    // The tools of the grid as built today.
    static QSet<AppSection> defaultAvailableTools();

    const QList<ToolCard *> &cards() const { return m_cards; }
    void selectSection(AppSection section);

protected:
    void changeEvent(QEvent *event) override;

private:
    NavigationState &m_navigationState;
    WrappingLabel *m_lead = nullptr;
    QList<ToolCard *> m_cards;
};
