// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QStringList>

class QWidget;

namespace TextFit {

// One line per visible label, button or tab text under `root` that is wider (or, wrapped,
// taller) than the room it has, or that its ancestors cut off, and per wrapping label cut to its
// line limit; controls that declare a smaller minimum than their text needs elide by design and
// are skipped. Empty when everything shows in full.
QStringList cutTexts(const QWidget *root);

// One line per pair of visible sibling controls that overlap each other.
QStringList overlaps(const QWidget *root);

// Both of the above, one finding a line; empty when `root` shows everything in full.
QString problems(const QWidget *root);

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

} // namespace TextFit
