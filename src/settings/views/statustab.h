// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/views/settingsdependencies.h"

#include <QWidget>

#include <QCoroTask>

#include <optional>

class NetworkingResetSection;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// The page of the core services' health, nginx's worker count, the debug log, the updater's
// controls, the newest log lines and the networking reset. Apart from the stepper and the
// pending confirmation it only pictures the shared objects' state.
class StatusTab final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int liveLogLines = 40;

    explicit StatusTab(SettingsDependencies deps, QWidget *parent = nullptr);

    // Puts the stepper back to the stored worker count.
    void loadWorkerCount();
    // The action of "Save & Reload".
    void applyWorkerCount();
    std::optional<QString> workerApplyError() const { return m_workerApplyError; }
    NetworkingResetSection *networkingSection() const { return m_networking; }

Q_SIGNALS:
    void workerApplyFinished(bool succeeded);

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> applyWorkerTask(QPointer<StatusTab> tab, SettingsDependencies deps,
                                             qint64 workers);
    static QCoro::Task<void> runUpdateOperation(UpdateManager *updates, bool install);
    void showWorkerState();
    void showServices();
    void showLiveLog();
    void showUpdates();
    void askToInstall();
    void askToRollback();

    SettingsDependencies m_deps;
    std::optional<QString> m_workerApplyError;
    QSpinBox *m_workers = nullptr;
    QPushButton *m_saveWorkers = nullptr;
    QLabel *m_workerError = nullptr;
    QVBoxLayout *m_serviceRows = nullptr;
    QWidget *m_serviceBox = nullptr;
    QPushButton *m_check = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_rollback = nullptr;
    QLabel *m_updateStatus = nullptr;
    QLabel *m_releaseNotes = nullptr;
    QLabel *m_updateError = nullptr;
    QListWidget *m_liveLog = nullptr;
    NetworkingResetSection *m_networking = nullptr;
};
