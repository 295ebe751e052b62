// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class WrappingLabel;

// The one visual language of the windows: what a heading, a group, a caption, a button and the
// room between them look like. A view takes these instead of choosing fonts and sizes of its own.
//
//   Ui::cardHeading(label)         the title of a card or of a pane's section (semibold 13)
//   Ui::groupTitle(label)          the title of a group inside a card (semibold 12)
//   Ui::caption(label)             explanatory text under a title (regular 11, secondary colour
//                                  that follows the light and dark schemes)
//   Ui::titledGroup(...)           a symbol and a group title over a framed content area
//   Ui::cardRow(...)               a row of a card: its text at the left, its controls at the
//                                  right, or under the text where the width is short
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

// A row of a card: its text (a title over a caption, or a widget of the caller's) at the left
// and its trailing controls (buttons, a switch, a picker) at the right, on one line while both
// fit. Where the width is short (a narrow pane, a larger font) the controls move to a line of
// their own under the text, still at the right, and the text wraps in what room it has: the row
// asks for no more width than its widest control, so nothing of it lies beyond the card's edge.
struct CardRow
{
    QWidget *widget = nullptr; // goes into the card's column
    WrappingLabel *title = nullptr; // the texts the row made, if it made them
    WrappingLabel *caption = nullptr;
    QHBoxLayout *controls = nullptr; // takes the trailing controls, left to right
};
// `caption` may be empty: the row has a title alone then. The title is a group title (semibold
// 12), the caption a small secondary text (regular 10).
CardRow cardRow(const QString &title, const QString &caption = QString());
// `text` should ask for the width of its text on one line and accept less (a WrappingLabel, or a
// column of them): a word-wrapped QLabel asks for a narrow column and would wrap beside free room.
CardRow cardRow(QWidget *text);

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

// Orders the Tab stops of `part` (itself and everything it holds) as its layouts place them,
// where the first of them stands in the window's Tab order now. Widgets made after the rest of a
// window join the end of its focus chain, where Tab would reach them last wherever they are
// shown: a view that adds controls later calls this after adding them.
void orderTabByLayout(QWidget *part);

} // namespace Ui
