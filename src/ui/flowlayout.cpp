// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/flowlayout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace {

// Arranges layout items in lines that wrap at the available width. arrange() does the work for
// both questions a parent asks: heightForWidth() runs it without moving anything, setGeometry()
// runs it again and places the items, so the promised height and the real one come from the same
// line breaks. Items that report themselves empty, such as hidden widgets, take neither room nor
// spacing. The layout owns its items, and adding or taking one invalidates the cached sizes.
QSize itemSize(const QLayoutItem *item, int available)
{
    // The preferred width, cut to the line but not below the minimum: with a hint of 120 and a
    // minimum of 80, a line of 100 gives 100 and a line of 60 gives 80, which sticks out.
    const int width
        = std::max(item->minimumSize().width(), std::min(item->sizeHint().width(), available));
    const int height
        = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return {width, height};
}

} // namespace

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout leaves the items to its subclass; takeAt() returns null once the list is empty,
    // which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

void FlowLayout::addWidget(QWidget *widget, Qt::Alignment alignment)
{
    addChildWidget(widget);
    auto *item = new QWidgetItemV2(widget);
    item->setAlignment(alignment);
    addItem(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how Qt's loops over a layout find the
    // end.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Room for the widest and the tallest single item; the height of all lines comes from
    // heightForWidth().
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width = std::max(width, item->minimumSize().width());
        height = std::max(height, item->minimumSize().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        if (width > 0)
            width += m_horizontalSpacing;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int available = std::max(1, area.width());

    struct Placed
    {
        QLayoutItem *item;
        QSize size;
    };
    QList<QList<Placed>> lines(1);
    int x = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item, available);
        // With 100 available and a spacing of 6, widths 40 and 50 share a line (96), and a
        // following 30 would need 132, so it wraps. The first item of a line is taken however wide
        // it is, so no empty line arises.
        if (!lines.last().isEmpty() && x + m_horizontalSpacing + size.width() > available) {
            lines.append(QList<Placed>());
            x = 0;
        }
        if (!lines.last().isEmpty())
            x += m_horizontalSpacing;
        x += size.width();
        lines.last().append({item, size});
    }

    int y = area.top();
    bool first = true;
    for (const QList<Placed> &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        if (!first)
            y += m_verticalSpacing;
        first = false;
        int used = 0;
        int height = 0;
        for (const Placed &placed : line) {
            used += placed.size.width() + (used > 0 ? m_horizontalSpacing : 0);
            height = std::max(height, placed.size.height());
        }
        if (apply) {
            // What the line leaves free goes before its first right-aligned item.
            const int free = std::max(0, available - used);
            int left = area.left();
            bool pushed = false;
            for (const Placed &placed : line) {
                if (!pushed && placed.item->alignment().testFlag(Qt::AlignRight)) {
                    // Happens once per line: with 100 available, items of 40 and 30 use 76, so the
                    // second moves from 46 to 70 and ends at 100.
                    left += free;
                    pushed = true;
                }
                const int top = y + (height - placed.size.height()) / 2;
                placed.item->setGeometry(QRect(QPoint(left, top), placed.size));
                left += placed.size.width() + m_horizontalSpacing;
            }
        }
        y += height;
    }
    // Taking off the top makes the height independent of where `rect` lies; without visible items
    // only the margins remain.
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}
