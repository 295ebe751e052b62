// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

// The frame every settings tab shares: a scrolling page whose column starts with the tab's
// title and subtitle, then its groups, each under a symbol and a title.
namespace SettingsPage {

// Fills `tab` with the scrolling page and returns the column that takes the tab's blocks.
QVBoxLayout *build(QWidget *tab, const QString &title, const QString &subtitle, int spacing = 20);
// Adds a titled group to `column` and returns the layout of its content.
QVBoxLayout *addGroup(QVBoxLayout *column, const QString &symbol, const QString &title,
                      int spacing = 8);
QLabel *text(const QString &text, const QFont &font, bool secondary = false);
// A label for a text whose words between backticks are code (a command, a domain): they show in
// code style, without the backticks; everything else shows as it is.
QLabel *textWithCode(const QString &text, const QFont &font, bool secondary = false);
void setTextWithCode(QLabel *label, const QString &text);
// A label that shows `symbol` in `color` at a small size.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent = 12);
void setColor(QWidget *widget, const QColor &color);
QColor secondary();
// Takes a redrawn row off the screen; it goes once control is back in the event loop, since the
// redraw may run inside a signal of one of its own controls.
void discard(QWidget *widget);
// A column for a list's rows, with `spacing` between them and no margins, in a widget of its own
// (its parentWidget()) that is not on the screen yet: a row added to a list on the screen is
// shown on its own, and each such show lays the whole list out again.
QVBoxLayout *rowColumn(int spacing = 0);
// Shows `rows` in `host` in place of the rows shown before, which leave the window in one step
// rather than one by one (each widget taken out of a window walks the window's focus chain).
void replaceRows(QVBoxLayout *host, QWidget *rows);
// A line between two rows, indented by `inset`.
QFrame *divider(int inset);

} // namespace SettingsPage
