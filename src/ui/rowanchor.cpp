// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/rowanchor.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>

RowAnchor::RowAnchor(QAbstractItemView *view, QAbstractItemModel *rows)
    : QObject(view)
    , m_view(view)
{
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this, &RowAnchor::take);
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, &RowAnchor::take);
    connect(rows, &QAbstractItemModel::rowsAboutToBeMoved, this, &RowAnchor::take);
    connect(rows, &QAbstractItemModel::layoutAboutToBeChanged, this, &RowAnchor::take);
    // Changed data may change a row's height; the view lays out for it only later.
    connect(rows, &QAbstractItemModel::dataChanged, this, &RowAnchor::take);
    // The view sets the bar's range to its rows' extent whenever it lays them out.
    connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, &RowAnchor::keepHeldRange);
    view->viewport()->installEventFilter(this);
}

bool RowAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->viewport() && m_held
        && (event->type() == QEvent::Leave || event->type() == QEvent::Hide))
        release();
    return QObject::eventFilter(watched, event);
}

void RowAnchor::take()
{
    if (m_taken || !m_view || !m_view->isVisible() || !m_view->model())
        return;
    QWidget *viewport = m_view->viewport();
    QModelIndex row;
    // The pointer is on the rows only where nothing covers them: over another window (one on
    // top of the list, say) it stays, and no Leave ever comes, so held room would stay too.
    const QPoint global = QCursor::pos();
    const QWidget *under = QApplication::widgetAt(global);
    if (under && (under == viewport || viewport->isAncestorOf(under)))
        row = m_view->indexAt(viewport->mapFromGlobal(global));
    else if (m_held)
        release();
    m_byPointer = row.isValid();
    // Reading from the top, the reader is on the first row that shows.
    if (!row.isValid() && m_view->verticalScrollBar()->value() > 0)
        row = m_view->indexAt(QPoint(viewport->width() / 2, 0));
    if (!row.isValid())
        return;
    m_row = row;
    m_top = m_view->visualRect(row).top();
    m_taken = true;
    // The rows may change several times in a row (rows removed, then others added); the view
    // lays them out once they have all changed.
    QMetaObject::invokeMethod(this, &RowAnchor::keep, Qt::QueuedConnection);
}

void RowAnchor::keep()
{
    m_taken = false;
    const QPersistentModelIndex row = std::exchange(m_row, QPersistentModelIndex());
    if (!m_view || !row.isValid())
        return;
    m_view->doItemsLayout();
    const int moved = m_view->visualRect(row).top() - m_top;
    if (moved == 0)
        return;
    QScrollBar *bar = m_view->verticalScrollBar();
    const int target = bar->value() + moved;
    // Too short to scroll that far: room beyond the rows while the pointer stays on them.
    if (m_byPointer && (target < bar->minimum() || target > bar->maximum())) {
        const auto [low, high] = m_held.value_or(std::pair {bar->minimum(), bar->maximum()});
        m_held = std::pair {std::min(low, target), std::max(high, target)};
        keepHeldRange();
    }
    bar->setValue(target);
}

void RowAnchor::keepHeldRange()
{
    if (!m_held || m_widening || !m_view)
        return;
    QScrollBar *bar = m_view->verticalScrollBar();
    const int low = std::min(bar->minimum(), m_held->first);
    const int high = std::max(bar->maximum(), m_held->second);
    if (low == bar->minimum() && high == bar->maximum())
        return;
    // Called from within the view's own change of the range, before the bar bounds its value:
    // widened here, the value stays where it is.
    m_widening = true;
    bar->setRange(low, high);
    m_widening = false;
}

void RowAnchor::release()
{
    m_held.reset();
    if (m_view)
        m_view->doItemsLayout();
}
