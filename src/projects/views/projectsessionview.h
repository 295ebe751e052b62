// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "projects/projectlaunchplan.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ProjectSessionManager;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The "Project Workflow" card of a site's detail pane: the project's launch plan, the choice of
// its commands, Start and Stop, the session's status and each worker with its recent output.
// It only reads the managers' state and calls start, stop and plan.
class ProjectSessionView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shownLogLines = 100;

    ProjectSessionView(ProjectSessionManager &sessions, const Site &site,
                       QWidget *parent = nullptr);

    // Another site: the switches show what its last session ran with (none ticked when it had
    // none) and its plan is inspected.
    void setSite(const Site &site);
    const std::optional<ProjectLaunchPlan> &plan() const { return m_plan; }
    ProjectLaunchOptions options() const;

    void startProject();
    void stopProject();
    void refreshPlan();

Q_SIGNALS:
    // A plan arrived (for tests and for the layout).
    void planChanged();

private:
    void showLastOptions();
    void inspect();
    void rebuildPlan();
    void refreshState();
    void refreshWorkers();
    bool isBusy() const;

    ProjectSessionManager &m_sessions;
    Site m_site;
    std::optional<ProjectLaunchPlan> m_plan;
    quint64 m_inspection = 0;

    QWidget *m_planBlock = nullptr;
    QVBoxLayout *m_planLayout = nullptr;
    QLabel *m_inspecting = nullptr;
    QLabel *m_servicesLine = nullptr;
    QCheckBox *m_vite = nullptr;
    QCheckBox *m_queue = nullptr;
    QCheckBox *m_scheduler = nullptr;
    QCheckBox *m_reverb = nullptr;
    QWidget *m_problems = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_status = nullptr;
    QVBoxLayout *m_workerRows = nullptr;
    struct Row
    {
        QToolButton *title = nullptr;
        QPlainTextEdit *log = nullptr;
    };
    QHash<QUuid, Row> m_rows;
};
