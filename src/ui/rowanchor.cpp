// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/rowanchor.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCursor>
#include <QScrollBar>

#include <utility>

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
}

void RowAnchor::take()
{
    if (m_taken || !m_view || !m_view->isVisible() || !m_view->model())
        return;
    QWidget *viewport = m_view->viewport();
    QModelIndex row;
    const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
    if (viewport->rect().contains(pointer))
        row = m_view->indexAt(pointer);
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
    if (moved != 0) {
        QScrollBar *bar = m_view->verticalScrollBar();
        bar->setValue(bar->value() + moved);
    }
}
