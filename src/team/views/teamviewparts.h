// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/systemcolors.h"

#include <QFont>
#include <QString>

class QGroupBox;
class QLabel;
class QLayout;
class QWidget;

// Small pieces the worktree card and the Team Sync window share.
namespace TeamViewParts {

QGroupBox *groupBox(const QString &title);
// Wrapped secondary text.
QLabel *caption(const QString &text, const QFont &font);
// A symbol and a text, both in the colour.
QWidget *symbolLabel(const QString &symbol, const QString &text, SystemColor color,
                     const QFont &font);
// Deletes every widget and item in the layout.
void clear(QLayout *layout);

} // namespace TeamViewParts
