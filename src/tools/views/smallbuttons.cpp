// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/smallbuttons.h"

#include "ui/icons.h"
#include "ui/uikit.h"

#include <QPushButton>

namespace {

// Builds the console's small bordered and prominent buttons on the Ui factories and adds a
// 12-pixel symbol, or no icon when the symbol name is empty.
void addSymbol(QPushButton *button, const QString &symbol, const QColor &color)
{
    if (symbol.isEmpty())
        return;
    button->setIcon(Icons::icon(symbol, color));
    button->setIconSize(QSize(12, 12));
}

} // namespace

QPushButton *SmallButtons::bordered(const QString &text, const QString &symbol)
{
    QPushButton *button = Ui::smallButton(text);
    // The symbol takes the button's own text colour, read once at creation.
    addSymbol(button, symbol, button->palette().color(QPalette::ButtonText));
    return button;
}

QPushButton *SmallButtons::prominent(const QString &text, const QColor &tint, const QString &symbol)
{
    QPushButton *button = Ui::prominentButton(text, tint);
    addSymbol(button, symbol, Qt::white);
    return button;
}
