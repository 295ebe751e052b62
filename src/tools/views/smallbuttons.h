// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QString>

class QPushButton;

// Buttons of the small control size for the Tinker console and the sharing card, in the shapes of
// Ui::smallButton and Ui::prominentButton (the text is shown as written, "&" included).
namespace SmallButtons {
// A bordered button, with a symbol when one is named.
QPushButton *bordered(const QString &text, const QString &symbol = {});
// The prominent form: filled with the tint, white text.
QPushButton *prominent(const QString &text, const QColor &tint, const QString &symbol = {});
} // namespace SmallButtons
