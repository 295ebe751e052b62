// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include <optional>
#include <utility>

class QAbstractItemModel;
class QAbstractItemView;

// Keeps the row a reader is on at its place in a list's viewport while rows come, go or change
// height above it: the row under the pointer or, with the pointer elsewhere, the top row of a
// list scrolled down. A list at its very top stays there, so that a row added first shows.
// Where the list cannot scroll far enough (all rows fit, say), it scrolls past its rows for as
// long as the pointer stays on them, so that the row under the pointer still keeps its place;
// once the pointer leaves, the list takes its own extent again. Rows another window covers are
// not under the pointer.
//
// Make it before the view is given `rows`, so that it sees each change while the view still
// shows the rows as they were. It makes the view scroll by pixels: a row keeps its place only
// to the pixel.
class RowAnchor final : public QObject
{
    Q_OBJECT

public:
    RowAnchor(QAbstractItemView *view, QAbstractItemModel *rows);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The row to keep and where it is now, once for the changes of one turn of the event loop.
    void take();
    // Scrolls by as much as the changes moved that row.
    void keep();
    // Widens the scroll bar's range again to the one held, when the view sets its own.
    void keepHeldRange();
    void release();

    QPointer<QAbstractItemView> m_view;
    QPersistentModelIndex m_row;
    int m_top = 0;
    bool m_taken = false;
    bool m_byPointer = false;
    // The least range the scroll bar keeps while the pointer stays on the rows.
    std::optional<std::pair<int, int>> m_held;
    bool m_widening = false;
};
