// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitedetailparts.h"

#include "ui/appfont.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QLabel>
#include <QPushButton>

namespace SiteDetailParts {

// Makes the labels and small push buttons with font, colour and style already set; the secondary
// label is the plain one recoloured, and a button comes without a parent for the caller to place.
QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    return l;
}

QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    QLabel *l = label(text, font, parent);
    SystemColors::setSecondaryText(l);
    return l;
}

QPushButton *smallButton(const QString &text, bool prominent)
{
    auto *button = new QPushButton(text);
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then press
    // it.
    button->setAutoDefault(false);
    Ui::useButtonFont(button);
    if (prominent) {
        // White text stands out from the fill: the accent is darkened as far as it needs.
        const QColor blue = SystemColors::fillBehindWhiteText(
            SystemColors::color(SystemColor::blue, button->palette()));
        // HexArgb keeps the alpha of both fills: the disabled one is the same blue at 0.45
        // opacity, which a plain name() would write as opaque.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                           " border-radius: 5px; padding: 3px 10px; }"
                           " QPushButton:disabled { background: %2; }")
                .arg(blue.name(QColor::HexArgb),
                     SystemColors::withOpacity(blue, 0.45).name(QColor::HexArgb)));
    }
    return button;
}

} // namespace SiteDetailParts
