// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "layoutaudit.h"

#include <QList>

class QWidget;

// A shown window as an assistive tool reads it: the tree of accessible objects under it.
namespace AccessibleTree {

// The controls of the window an assistive tool reads without a name: every object that shows
// and that a user acts on or types in (buttons, switches, boxes, fields, lists, tables, tabs,
// sliders), kind "name". A list's or a table's items are its rows, named by what they hold; the
// tree is not read below them. The window itself read out as a filler (a plain widget with a
// title) is kind "role".
QList<LayoutAudit::Problem> unnamedControls(const QWidget *window);

// Acts on a control as an assistive tool does, through its accessible action: "toggle" for a
// switch or check box, "press" for a button or tab. False when the control offers neither.
bool activate(QWidget *control);

} // namespace AccessibleTree
