// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QWidget>

#include <optional>

class EmptyStateView;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class ResultGridModel;
class ResultGridView;
class Spinner;
class WrappingLabel;

// The SQL mode: the query editor, the run bar (Run Query, the spinner with its Cancel button,
// the status text) and the result grid. It shows what the browser view tells it and reports the
// user's presses; the running and confirming is the browser view's.
class SqlPane final : public QWidget
{
    Q_OBJECT

public:
    explicit SqlPane(QWidget *parent = nullptr);

    QString query() const;
    void setQuery(const QString &query);
    void setResult(const std::optional<DbQueryResult> &result);
    void setRunning(bool running);
    void setConnected(bool connected);

    QString statusText() const;
    ResultGridModel *model() const { return m_model; }

    // "1 row", "2 rows".
    static QString rowCountText(qsizetype rows);

Q_SIGNALS:
    void queryEdited(const QString &query);
    void runRequested();
    void cancelRequested();

private:
    void refreshRunButton();

    bool m_running = false;
    bool m_connected = false;
    QPlainTextEdit *m_editor = nullptr;
    QPushButton *m_run = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_cancel = nullptr;
    WrappingLabel *m_status = nullptr;
    QStackedWidget *m_lower = nullptr;
    EmptyStateView *m_placeholder = nullptr;
    ResultGridModel *m_model = nullptr;
    ResultGridView *m_grid = nullptr;
    QWidget *m_blank = nullptr;
};
