// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to the site detail pane: the widget makers the pane and its Laravel card share.

#include <QString>

class QFont;
class QLabel;
class QPushButton;
class QWidget;

namespace SiteDetailParts {

QLabel *label(const QString &text, const QFont &font, QWidget *parent = nullptr);
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent = nullptr);
// A button in the small control size; the prominent form is filled with the accent blue.
QPushButton *smallButton(const QString &text, bool prominent = false);

} // namespace SiteDetailParts
