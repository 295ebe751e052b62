// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QObject;

// Keeps the wheel from changing a value the pointer merely passes over while a pane scrolls: a
// combo box or spin box takes wheel turns only while it has the keyboard focus (the user clicked
// or tabbed into it). Otherwise the turn scrolls the nearest scroll area around it, and the wheel
// no longer gives such a control the focus. Installed once for the whole application.
namespace WheelGuard {

void install();
// Whether a control of this kind takes a wheel turn now.
bool acceptsWheel(const QObject *control);

} // namespace WheelGuard
