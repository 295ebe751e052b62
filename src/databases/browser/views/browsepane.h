// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class ResultGridModel;
class ResultGridView;
class Spinner;

// The Browse mode for one table: its name and listed row count, Load Data, and the grid of its
// loaded rows (or the hint to load them while no columns are known).
class BrowsePane final : public QWidget
{
    Q_OBJECT

public:
    explicit BrowsePane(QWidget *parent = nullptr);

    void setTable(const DbTable &table);
    void setLoading(bool loading);
    ResultGridModel *model() const { return m_model; }

    // The listed count with " rows", also for one.
    static QString rowCountText(qint64 rows);
    // The same for a table's count, marked as the server's estimate where it is one.
    static QString rowCountText(const DbTable &table);

Q_SIGNALS:
    void loadRequested();

private:
    QLabel *m_name = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_load = nullptr;
    Spinner *m_spinner = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_hint = nullptr;
    ResultGridModel *m_model = nullptr;
    ResultGridView *m_grid = nullptr;
};
