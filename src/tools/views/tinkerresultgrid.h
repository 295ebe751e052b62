// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

#include <optional>

class TinkerManager;

// The rows of the last table result, in the manager's current order, one column per key. A row
// without a value for a column shows "-".
class TinkerResultModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    static inline const QString missingCell = QStringLiteral("-");

    explicit TinkerResultModel(TinkerManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The column the rows were last sorted by, shown with its direction in the header.
    std::optional<QString> sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    void setSortState(const std::optional<QString> &column, bool ascending);

private:
    TinkerManager &m_manager;
    std::optional<QString> m_sortColumn;
    bool m_sortAscending = true;
};

// Column titles with the sort chevron beside the sorted one; the whole cell is the sort button.
class TinkerHeaderView final : public QHeaderView
{
    Q_OBJECT

public:
    explicit TinkerHeaderView(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

// The grid: fixed columns (140 points of text with 8 points of margin on either side), one line
// per row, every row at once through the model.
class TinkerResultGrid final : public QTableView
{
    Q_OBJECT

public:
    static constexpr int fixedColumnWidth = 140 + 2 * 8;

    explicit TinkerResultGrid(TinkerResultModel *model, QWidget *parent = nullptr);
    TinkerResultModel *resultModel() const { return m_model; }

    // The selected cells as text: a tab between cells, a line feed between rows.
    QString selectedText() const;

Q_SIGNALS:
    // A header cell was clicked.
    void sortRequested(const QString &column);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TinkerResultModel *m_model;
};
