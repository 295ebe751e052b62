// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/views/teamviewparts.h"

#include "ui/icons.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>

namespace TeamViewParts {

// Builds parentless boxes and tinted labels for callers to place in layouts they own, and empties
// such layouts again.
QGroupBox *groupBox(const QString &title)
{
    return new QGroupBox(title);
}

QLabel *caption(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    SystemColors::setTextColor(label, SystemColors::secondary(label->palette()));
    return label;
}

QWidget *symbolLabel(const QString &symbol, const QString &text, SystemColor color,
                     const QFont &font)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // One tint serves both the drawn symbol and the text, so the two match.
    const QColor tint = SystemColors::color(color, row->palette());
    auto *icon = new QLabel;
    // Drawn at the row's device pixel ratio so the symbol stays sharp on scaled screens.
    icon->setPixmap(Icons::pixmap(symbol, tint, 12, row->devicePixelRatioF()));
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("symbolText"));
    label->setFont(font);
    label->setWordWrap(true);
    SystemColors::setTextColor(label, tint);
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    return row;
}

void clear(QLayout *layout)
{
    // takeAt() passes ownership to this loop and returns null once the layout is empty.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deleting an item does not delete its widget; a spacer's widget() is null, which delete
        // ignores.
        delete item->widget();
        delete item;
    }
}

} // namespace TeamViewParts
