// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

// The browser's tables for the sidebar: one row per table with its listed row count. A new
// listing of the same tables (counts arriving, columns loaded) changes rows in place.
class TableListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { rowCountRole = Qt::UserRole + 1, rowCountTextRole };

    using QAbstractListModel::QAbstractListModel;

    void setTables(const QList<DbTable> &tables);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The row of the first table of this name.
    std::optional<int> rowOf(const QString &name) const;
    // The count as the sidebar shows it: "12" counted, "…" while counting, "~12" for a server's
    // estimate, "?" when the server has none.
    static QString countText(const DbTable &table);

private:
    QList<DbTable> m_tables;
};

// A sidebar row: the table symbol, the name, and the count at the right edge.
class TableListDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
