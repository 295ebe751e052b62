// SPDX-License-Identifier: GPL-3.0-or-later
#include "taborder.h"

#include <QAccessible>
#include <QHash>
#include <QLayout>
#include <QSet>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace TabOrder {

namespace {

// As the focus chain's own walk decides where Tab stops.
bool isStop(const QWidget *widget, const QWidget *window)
{
    // TabFocus is compared as a whole mask, so StrongFocus passes and ClickFocus does not. A
    // widget with a focus proxy hands the focus on, so the proxy counts as the stop instead.
    return widget->window() == window && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
        && widget->isVisible() && widget->isEnabled() && !widget->focusProxy()
        && !widget->size().isEmpty();
}

// A part of the window in reading: a widget, or a layout of one.
struct Part
{
    QRect area; // in the window's coordinates
    QList<QWidget *> stops; // in reading order
};

QRect areaOf(const QWidget *widget, const QWidget *window)
{
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

// Reorders the parts in place. The scan for rows needs them sorted by top first; both sorts are
// stable, so parts with equal edges keep their earlier order.
void sortIntoRows(QList<Part> &parts)
{
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.area.top() < b.area.top(); });
    // Rows: runs of parts that share some height with the row so far. A part that only touches
    // the next one by a pixel or two (rounding, a negative spacing) does not join it.
    QList<Part> sorted;
    qsizetype start = 0;
    while (start < parts.size()) {
        qsizetype end = start + 1;
        int bottom = parts.at(start).area.bottom();
        // QRect::bottom() is top + height - 1: a row from 0 with height 30 has bottom 29, so a
        // part at top 26 joins it and one at 27 starts the next row.
        while (end < parts.size() && parts.at(end).area.top() < bottom - 2) {
            // The row grows with its tallest part, so a later part can join without sharing any
            // height with the first one.
            bottom = std::max(bottom, parts.at(end).area.bottom());
            ++end;
        }
        QList<Part> row = parts.mid(start, end - start);
        std::stable_sort(row.begin(), row.end(), [](const Part &a, const Part &b) {
            return a.area.left() < b.area.left();
        });
        sorted += row;
        start = end;
    }
    parts = sorted;
}

Part read(QWidget *widget, const QWidget *window);

Part readLayout(QLayout *layout, const QWidget *owner, const QWidget *window,
                QSet<const QWidget *> &placed)
{
    Part part;
    // A layout's geometry, even a nested one's, is in the coordinates of the widget it lays out,
    // hence the owner passed unchanged through the recursion.
    part.area
        = QRect(owner->mapTo(window, layout->geometry().topLeft()), layout->geometry().size());
    QList<Part> items;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *child = item->widget()) {
            // Noted even when hidden, and by nested layouts too, so that read() does not take the
            // child for one no layout places.
            placed.insert(child);
            if (child->isVisible())
                items.append(read(child, window));
        } else if (QLayout *inner = item->layout()) {
            items.append(readLayout(inner, owner, window, placed));
        }
    }
    // Items without stops still count here: a tall label can hold the fields beside it in one row.
    sortIntoRows(items);
    for (const Part &item : std::as_const(items))
        part.stops += item.stops;
    return part;
}

Part read(QWidget *widget, const QWidget *window)
{
    Part part;
    part.area = areaOf(widget, window);
    if (!widget->isVisible())
        return part;
    // A widget that is a stop itself comes before the stops inside it.
    if (isStop(widget, window))
        part.stops.append(widget);
    QSet<const QWidget *> placed;
    QList<Part> items;
    if (QLayout *layout = widget->layout())
        items.append(readLayout(layout, widget, window, placed));
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!placed.contains(child) && !child->isWindow() && child->isVisible())
            items.append(read(child, window));
    }
    // Without stops a part has nothing to read, and left in it could join separate rows into one.
    items.removeIf([](const Part &item) { return item.stops.isEmpty(); });
    sortIntoRows(items);
    for (const Part &item : std::as_const(items))
        part.stops += item.stops;
    return part;
}

QString name(const QWidget *widget)
{
    return LayoutAudit::path(widget);
}

} // namespace

QList<QWidget *> readingOrder(const QWidget *window)
{
    return read(const_cast<QWidget *>(window), window).stops;
}

QList<QWidget *> chain(const QWidget *window)
{
    const QList<QWidget *> reading = readingOrder(window);
    // A window not shown has no stops, so the chain is empty and check() finds no problems.
    if (reading.isEmpty())
        return {};
    QList<QWidget *> stops;
    QWidget *first = reading.constFirst();
    QWidget *next = first;
    // The focus chain is a ring: the walk ends on coming back to its start, which must be tested
    // after the first step.
    do {
        if (isStop(next, window))
            stops.append(next);
        next = next->nextInFocusChain();
    } while (next && next != first);
    return stops;
}

QList<LayoutAudit::Problem> check(const QWidget *window)
{
    const QList<QWidget *> reading = readingOrder(window);
    const QList<QWidget *> tabbed = chain(window);
    QHash<const QWidget *, qsizetype> place;
    for (qsizetype i = 0; i < reading.size(); ++i)
        place.insert(reading.at(i), i);

    QList<LayoutAudit::Problem> problems;
    QSet<const QWidget *> reached;
    for (const QWidget *widget : tabbed)
        reached.insert(widget);
    for (const QWidget *widget : reading) {
        if (!reached.contains(widget))
            problems.append({u"tab"_s, name(widget), QString(), u"never reached by Tab"_s});
    }
    // Each step of Tab that goes back in reading, named with the control it comes from.
    for (qsizetype i = 1; i < tabbed.size(); ++i) {
        // With reading order A, B, C and Tab order A, C, B, the step from A to C goes forward and
        // passes; C to B goes from 2 to 1, and B is reported. A stop that reading order lacks
        // gives -1 and is skipped.
        const qsizetype from = place.value(tabbed.at(i - 1), -1);
        const qsizetype to = place.value(tabbed.at(i), -1);
        if (from >= 0 && to >= 0 && to < from)
            problems.append(
                {u"tab"_s, name(tabbed.at(i)), QString(),
                 u"reached from %1, which reading puts after it"_s.arg(name(tabbed.at(i - 1)))});
    }
    return problems;
}

QList<LayoutAudit::Problem> unnamed(const QWidget *window)
{
    QList<LayoutAudit::Problem> problems;
    // Goes by the chain, so a control Tab never reaches is left to check().
    for (QWidget *widget : chain(window)) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            problems.append({u"name"_s, name(widget), QString(), u"no accessible name"_s});
    }
    return problems;
}

} // namespace TabOrder
