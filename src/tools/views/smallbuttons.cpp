// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/smallbuttons.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QPushButton>

QPushButton *SmallButtons::bordered(const QString &text, const QString &symbol)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setFont(AppFont::regular11());
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol, button->palette().color(QPalette::ButtonText)));
        button->setIconSize(QSize(12, 12));
    }
    return button;
}

QPushButton *SmallButtons::prominent(const QString &text, const QColor &tint, const QString &symbol)
{
    QPushButton *button = bordered(text);
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol, Qt::white));
        button->setIconSize(QSize(12, 12));
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 5px; padding: 3px 10px; }"
                                         " QPushButton:disabled { background: %2; }")
                              .arg(tint.name(QColor::HexArgb),
                                   SystemColors::withOpacity(tint, 0.45).name(QColor::HexArgb)));
    return button;
}
