// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QStringList>

// A list of log lines, one row per line and identified by its position, so that two equal
// lines are two rows. The level role carries the line's ServiceStyle::LineLevel.
class LogLinesModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { LevelRole = Qt::UserRole + 1 };

    explicit LogLinesModel(QObject *parent = nullptr);

    const QStringList &lines() const { return m_lines; }
    // Appends in place when the new list only extends the old one (the common case of a growing
    // log), so that the view keeps its selection; otherwise resets.
    void setLines(const QStringList &lines);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_lines;
};
