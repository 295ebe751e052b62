// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QList>
#include <QString>

class QWidget;

// Looks over a shown window, or a part of one, for what a reader would see as broken: text cut off
// (a label, button, tab, group or segment title wider or taller than the room it is shown in,
// after the clipping of every widget around it, or a wrapping label cut to its line limit),
// a control that lies partly where the reader can neither see nor scroll to it (beyond the edge
// of its window, or of a widget around it), widgets that the layouts lay over each other,
// controls lying over each other, and "&" taken for a keyboard mnemonic. Text that ends in an
// ellipsis by design (an ElidedLabel, a widget marked with Ui::setElidesByDesign, or a one-line
// label or button that declares a smaller minimum width than its text needs) is not cut; neither
// is what a scroll bar reaches, except a page in a scroll area that is wider than the area: a
// page is read by scrolling down, not sideways.
namespace LayoutAudit {

struct Problem
{
    QString kind; // "cut", "overlap" or "mnemonic"
    QString widget; // the widget's path from the window, "Class#objectName" per step
    QString text;
    QString detail; // the sizes involved
};

// The problems of `root` and of every widget below it that shows with it.
QList<Problem> check(const QWidget *root);
// One line per problem.
QString describe(const QList<Problem> &problems);
// describe(check(root)): empty when `root` shows everything in full.
QString report(const QWidget *root);
// Text that stands out from what is drawn behind it by less than a reader needs: 4.5:1, or 3:1
// for large text (18 points, or 14 points bold), measured on the pixels of the window as it is
// shown, so that a colour painted by value counts as much as one from the palette. Disabled
// controls are left out, and so is text that a scroll area shows only in part. Kind "contrast".
QList<Problem> checkContrast(const QWidget *window);
// A window that reaches past its screen's available area, or whose minimum size is larger than
// that area. Kind "screen".
QList<Problem> checkScreen(const QWidget *window);
// Push buttons of one window drawn in different fonts: every framed push button takes the same
// one (a flat button is a link, not a button). Kind "font".
QList<Problem> checkButtonFonts(const QWidget *window);
// The contrast ratio of two opaque colours, from 1 (alike) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// The widget's path from its window, for messages.
QString path(const QWidget *widget);
// Whether the text shows an underlined mnemonic letter ("&" not doubled).
bool hasMnemonic(const QString &text);

// The rows of a data table that runs a test at the default font and at one 2 points larger: an
// int column "larger" for LargerFont.
void addFontRows();

// The application font `points` larger than the system's for as long as it lives, as a user
// with a larger desktop font sees the windows.
class LargerFont
{
public:
    explicit LargerFont(int points);
    ~LargerFont();
    LargerFont(const LargerFont &) = delete;
    LargerFont &operator=(const LargerFont &) = delete;

private:
    QFont m_previous;
};

} // namespace LayoutAudit
