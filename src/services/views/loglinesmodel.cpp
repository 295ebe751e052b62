// SPDX-License-Identifier: GPL-3.0-or-later
#include "loglinesmodel.h"

#include "servicestyle.h"

// Backs a log view with a plain list of strings. setLines chooses between inserting rows and a
// full reset, and data derives the level from the text on each request, so no level is stored.
LogLinesModel::LogLinesModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void LogLinesModel::setLines(const QStringList &lines)
{
    // Three lines growing to five insert rows 3 and 4; an empty model takes this path too.
    const qsizetype old = m_lines.size();
    if (lines.size() > old && std::equal(m_lines.cbegin(), m_lines.cend(), lines.cbegin())) {
        beginInsertRows(QModelIndex(), int(old), int(lines.size() - 1));
        m_lines = lines;
        endInsertRows();
        return;
    }
    // An equal list emits nothing, so the selection stays.
    if (lines == m_lines)
        return;
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

int LogLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant LogLinesModel::data(const QModelIndex &index, int role) const
{
    // Invalid or foreign indexes yield an empty QVariant before at() is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &line = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return line;
    case LevelRole:
        return int(ServiceStyle::lineLevel(line));
    default:
        return {};
    }
}

QHash<int, QByteArray> LogLinesModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(LevelRole, "level");
    return names;
}
