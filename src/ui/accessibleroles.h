// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAbstractButton;
class QWidget;

// What assistive tools are told a control is, where the widget Qt picks tells them wrong. Call
// before the widget is first shown: an assistive tool keeps what it was told first.
namespace AccessibleRoles {

// A checkable button that chooses one page of several reads out as a tab, selected while it is
// checked, that a press chooses (as a check box, it would read out as an option to tick).
void exposeAsTab(QAbstractButton *button);

// A top-level widget reads out as a window with its title (a plain widget reads out as a filler).
// A main window or a dialog keeps what it reads out as.
void exposeAsWindow(QWidget *window);

} // namespace AccessibleRoles
