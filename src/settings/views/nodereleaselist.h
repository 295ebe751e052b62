// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/noderelease.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The official releases the Node tab offers, one row per release, for one catalogue and one set
// of managed versions (a new one is made when either changes). A search only shows, hides and
// orders rows: a release's row is built the first time it is shown and kept, so a keystroke over
// hundreds of releases builds nothing new and lays the list out once.
class NodeReleaseList final : public QWidget
{
    Q_OBJECT

public:
    // `managed`: the versions (as shown) already installed by Calvora.
    explicit NodeReleaseList(const QStringList &managed, QWidget *parent = nullptr);

    const QStringList &managed() const { return m_managed; }
    // Shows exactly `releases`, in their order, or the line `emptyText` when there are none.
    void showReleases(const QList<NodeRelease> &releases, const QString &emptyText);
    // While the manager runs an operation no installation can start.
    void setBusy(bool busy);

Q_SIGNALS:
    void installRequested(const QString &version);

private:
    struct Row
    {
        QFrame *divider = nullptr;
        QWidget *row = nullptr;
        // Absent on an installed release's row.
        QPushButton *install = nullptr;
    };

    Row buildRow(const NodeRelease &release);
    void arrange(const QStringList &order);

    QStringList m_managed;
    bool m_busy = false;
    QVBoxLayout *m_column = nullptr;
    // By the release's version as published.
    QHash<QString, Row> m_rows;
    QStringList m_shown;
    QLabel *m_emptyLine = nullptr;
};
