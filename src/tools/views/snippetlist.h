// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tools/snippetitem.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

class TinkerManager;

// The library's snippets that pass the category chip and the search text, in stored order.
class SnippetListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { CodeRole = Qt::UserRole + 1, CategoryRole, IdRole };

    explicit SnippetListModel(TinkerManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    SnippetCategory categoryFilter() const { return m_category; }
    void setCategoryFilter(SnippetCategory category);
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);

    const QList<SnippetItem> &snippets() const { return m_filtered; }
    // Category all or equal, and an empty search or one contained (any letter case) in the
    // title or the code. The search text is not trimmed.
    static QList<SnippetItem> filtered(const QList<SnippetItem> &snippets, SnippetCategory category,
                                       const QString &search);

private:
    void refresh();

    TinkerManager &m_manager;
    SnippetCategory m_category = SnippetCategory::all;
    QString m_search;
    QList<SnippetItem> m_filtered;
};

// A row: the title with its category badge, and up to two lines of the code.
class SnippetRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int sidePadding = 6;

    using QStyledItemDelegate::QStyledItemDelegate;
    // Where a row draws its title (cut with an ellipsis past it) and its category's badge.
    static QRect titleRect(const QRect &row, const QString &category);
    static QRect badgeRect(const QRect &row, const QString &category);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
