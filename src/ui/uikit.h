// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The one visual language of the windows: what a heading, a group, a caption, a button and the
// room between them look like. A view takes these instead of choosing fonts and sizes of its own.
//
//   Ui::cardHeading(label)         the title of a card or of a pane's section (semibold 13)
//   Ui::groupTitle(label)          the title of a group inside a card (semibold 12)
//   Ui::caption(label)             explanatory text under a title (regular 11, secondary colour
//                                  that follows the light and dark schemes)
//   Ui::titledGroup(...)           a symbol and a group title over a framed content area
//   Ui::button / Ui::smallButton / Ui::prominentButton
//                                  push buttons that keep the width of their text in any layout
//   Ui::Spacing::...               the margins and gaps between all of the above
//   Ui::literalText(text)          a text that a button, tab or group title shows as it is ("&"
//                                  is otherwise taken for a keyboard mnemonic and drawn as "_")
//   Ui::setElidesByDesign(widget)  a widget whose text is meant to be cut off (it ends in an
//                                  ellipsis or scrolls): the layout checks of the tests skip it
namespace Ui {

// In pixels.
namespace Spacing {
// A heading to what it names; a symbol to its text.
inline constexpr int tight = 4;
// Controls in one row; lines of one group.
inline constexpr int related = 8;
// Inside a group's frame, on every edge.
inline constexpr int groupPadding = 10;
// Between the cards or groups of one pane.
inline constexpr int section = 20;
// Around the content of a pane or window.
inline constexpr int pane = 20;
} // namespace Spacing

// Each sets the font (and, for the caption, the colour) and gives an unnamed label the object name
// of its role ("cardHeading", "groupTitle", "caption"). They return the label.
QLabel *cardHeading(QLabel *label);
QLabel *groupTitle(QLabel *label);
QLabel *caption(QLabel *label);
// New plain-text labels in those roles.
QLabel *cardHeading(const QString &text);
QLabel *groupTitle(const QString &text);
QLabel *caption(const QString &text);

struct TitledGroup
{
    QWidget *widget = nullptr; // goes into the pane's column
    QVBoxLayout *content = nullptr; // takes the group's rows
};
// `symbol` may be empty. The symbol follows the text colour of the scheme.
TitledGroup titledGroup(const QString &symbol, const QString &title);

// The font of every framed push button, whatever its kind (plain, small, prominent, a copy
// button, the segments of a picker): the application's, so that buttons side by side never
// differ and all follow a larger desktop font. Every property counts as set, so that the font of
// the card or pane around a button never reaches it. The application's style gives it to each
// framed push button it polishes.
QFont buttonFont();
void useButtonFont(QAbstractButton *button);

// Both sizes take the one button font; a small button differs in its padding only, where its
// style sheet sets one.
enum class ButtonSize { regular, small };
// A push button whose width never drops below its text's: fixed horizontally, so that a layout
// short of room squeezes the stretchable parts around it instead. Never a dialog's default.
void sizeButton(QAbstractButton *button, ButtonSize size = ButtonSize::regular);
QPushButton *button(const QString &text, ButtonSize size = ButtonSize::regular);
QPushButton *smallButton(const QString &text);
// A filled button in `tint` (the blue accent when invalid) with white text, for the one action a
// group suggests.
QPushButton *prominentButton(const QString &text, const QColor &tint = QColor(),
                             ButtonSize size = ButtonSize::small);
// Colours a button made by prominentButton() again, in a new tint.
void setProminentTint(QPushButton *button, const QColor &tint);

QString literalText(QString text);

// The property the layout checks read.
inline constexpr char elidesByDesignProperty[] = "calvoraElidesByDesign";
void setElidesByDesign(QWidget *widget);

} // namespace Ui
