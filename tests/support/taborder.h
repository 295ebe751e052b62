// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "layoutaudit.h"

#include <QList>

class QWidget;

// The keyboard's way through a shown window: Tab, from the first control, must reach every
// visible, enabled control that takes the focus by Tab, and in reading order. Reading order
// follows the layouts: the items of a layout (and the widgets no layout places) are read in rows
// of items that share some height, top to bottom, each row left to right, and an item is read
// whole before the next one, so that a column beside another is read down before the next.
namespace TabOrder {

// The controls Tab stops at, as the focus chain of the window holds them, from the first one in
// reading order.
QList<QWidget *> chain(const QWidget *window);
// The same controls in reading order.
QList<QWidget *> readingOrder(const QWidget *window);
// Kind "tab": a control that Tab never reaches, or one reached before a control that comes
// earlier in reading order.
QList<LayoutAudit::Problem> check(const QWidget *window);
// Kind "name": a control Tab stops at that an assistive tool reads without a name (a placeholder
// is no name: it is gone once the field holds text).
QList<LayoutAudit::Problem> unnamed(const QWidget *window);

} // namespace TabOrder
