// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QAbstractTableModel>
#include <QTableView>

// The cells of a query result or of one table's first rows, as plain text. A NULL of a query
// result reads "NULL" in the secondary colour; a browsed table's values are all secondary.
class ResultGridModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Kind { queryResult, browsedTable };

    explicit ResultGridModel(Kind kind, QObject *parent = nullptr);

    void setQueryResult(const DbQueryResult &result);
    void setTable(const DbTable &table);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    Kind m_kind;
    QStringList m_columns;
    QList<QList<DbValue>> m_values;
    QList<QStringList> m_texts;
};

// A grid of fixed 140-point columns that nothing can select, edit or sort; rows of one line.
// The browse grid draws a faint rule after every other row instead of row lines.
class ResultGridView final : public QTableView
{
    Q_OBJECT

public:
    explicit ResultGridView(ResultGridModel::Kind kind, QWidget *parent = nullptr);

    static constexpr int columnWidth = 140;
};
