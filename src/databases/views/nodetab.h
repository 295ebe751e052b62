// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/nodemanager.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class EmptyStateView;
class QListView;
class QStackedWidget;

// The detected Node.js runtimes, one row each, in the manager's order.
class NodeVersionsModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { VersionRole = Qt::UserRole + 1, ActiveRole, SourceRole, BadgeRole, IdRole };

    explicit NodeVersionsModel(NodeManager &node, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "v" and the first four characters of the version.
    static QString badgeText(const QString &version);
    // "Active • Homebrew" for the active runtime, the source alone for the others.
    static QString sourceLine(const NodeVersion &version);

private:
    void reload();

    NodeManager &m_node;
    QList<NodeVersion> m_versions;
};

// Draws a runtime row: the version badge, title and source, and "Use" for the inactive ones.
class NodeRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect useButtonRect(const QRect &itemRect);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

Q_SIGNALS:
    void useRequested(const QString &version);
};

// The Node.js tab of the services window: the runtime list, a spinner while a detection runs
// with nothing to show yet, or the empty state that offers a new detection. It starts nothing
// when shown and shows whatever the manager holds.
class NodeTab final : public QWidget
{
    Q_OBJECT

public:
    enum class Content { list, scanning, empty };

    explicit NodeTab(NodeManager &node, QWidget *parent = nullptr);

    Content content() const;
    QListView *list() const { return m_list; }
    EmptyStateView *emptyState() const { return m_empty; }
    // Runs a detection, then loads the release index.
    void refreshDetection();

private:
    void refresh();

    NodeManager &m_node;
    QStackedWidget *m_pages = nullptr;
    QListView *m_list = nullptr;
    EmptyStateView *m_empty = nullptr;
};
