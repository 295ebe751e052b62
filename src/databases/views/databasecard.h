// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/databaseservicemodel.h"
#include "dbviewparts.h"

#include <functional>

class ColorDot;
class DatabaseManager;
class NavigationState;
class QLabel;
class QPushButton;
class WrappingLabel;

// One service in the services window: its symbol, name, state and port, the one action that
// fits the state, and below, the line of a server running outside the application or the error
// of a failed start with its two ways out.
class DatabaseCard final : public DbBox
{
    Q_OBJECT

public:
    enum class Action { progress, external, chooseProject, needsRoute, install, startStop };
    struct Dependencies
    {
        DatabaseManager &databases;
        NavigationState &navigation;
        // Opens (or brings forward) the main window.
        std::function<void()> openMainWindow;
    };

    DatabaseCard(Dependencies deps, DatabaseKind kind, QWidget *parent = nullptr);

    DatabaseKind kind() const { return m_kind; }
    void refresh();
    Action action() const { return m_action; }
    QString statusText() const;
    QPushButton *actionButton() const;
    QPushButton *fixButton() const { return m_fix; }
    QPushButton *retryButton() const { return m_retry; }
    bool showsErrorBlock() const;
    bool showsExternalLine() const;

private:
    void openInMainWindow(DatabaseKind kind);

    Dependencies m_deps;
    DatabaseKind m_kind;
    Action m_action = Action::startStop;
    QWidget *m_tile = nullptr;
    ColorDot *m_dot = nullptr;
    WrappingLabel *m_status = nullptr;
    QString m_statusText;
    // One action is shown at a time, at its own size.
    QList<QWidget *> m_actions;
    QLabel *m_progressText = nullptr;
    QPushButton *m_chooseProject = nullptr;
    QPushButton *m_needsRoute = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_startStop = nullptr;
    QLabel *m_externalLine = nullptr;
    QWidget *m_errorBlock = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_fix = nullptr;
    QPushButton *m_retry = nullptr;
};
