// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

// The records a capture window lists, one row each, and the id of the record its detail pane
// shows, which the row delegates draw highlighted. The window hands over each new list; a list
// with the same records in the same order only redraws its rows, so scrolling and hover stay.
template<typename Record>
class RecordListModel final : public QAbstractListModel
{
public:
    enum Role { SelectedRole = Qt::UserRole + 1 };
    using IdOf = QUuid (*)(const Record &);
    using TextOf = QString (*)(const Record &);

    // `accessibleText` is also the row's display text.
    RecordListModel(IdOf idOf, TextOf accessibleText, QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , m_idOf(idOf)
        , m_text(accessibleText)
    { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_records.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Record &record = m_records.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_text(record);
        case SelectedRole:
            return !m_selectedId.isNull() && m_idOf(record) == m_selectedId;
        default:
            return {};
        }
    }

    const QList<Record> &records() const { return m_records; }
    const Record &record(int row) const { return m_records.at(row); }

    void setRecords(const QList<Record> &records)
    {
        bool sameRows = records.size() == m_records.size();
        for (qsizetype i = 0; sameRows && i < records.size(); ++i)
            sameRows = m_idOf(records.at(i)) == m_idOf(m_records.at(i));
        if (!sameRows) {
            beginResetModel();
            m_records = records;
            endResetModel();
            return;
        }
        m_records = records;
        if (!m_records.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_records.size()) - 1));
    }

    QUuid selectedId() const { return m_selectedId; }
    void setSelectedId(const QUuid &id)
    {
        if (id == m_selectedId)
            return;
        m_selectedId = id;
        if (!m_records.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_records.size()) - 1), {SelectedRole});
    }

    // The model a delegate draws from, or null for another model.
    static const RecordListModel *of(const QModelIndex &index)
    {
        return dynamic_cast<const RecordListModel *>(index.model());
    }

private:
    IdOf m_idOf;
    TextOf m_text;
    QList<Record> m_records;
    QUuid m_selectedId;
};
