// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

// The moment a window's first frame is drawn: what that window does not show waits for it, so
// that the window appears as soon as it can.
namespace FirstFrame {

// Runs `then` once, after the window's next paint has been handled (its first, when asked before
// it is shown); what waits for the same paint runs in the order it was asked for. Nothing runs
// when the window goes before it is drawn.
void whenDrawn(QWidget *window, std::function<void()> then);

// Makes the memory a shown window's first frame is drawn into before that frame is drawn: its
// backing store gets the window's size now, as its first paint would give it, and a pool thread
// makes the store's pages present while the display maps the window. Drawn into page by page,
// each first touch would be a page fault on the main thread (some 630 for the main window).
void prepareMemory(QWidget *window);

} // namespace FirstFrame
