// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/nodedetection.h"
#include "provisioning/nodemanager.h"
#include "settings/views/settingsdependencies.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

class NodeReleaseList;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The Node.js runtimes new terminal sessions use: what the manager found, by source, which one
// is active, the official releases to install, and the state of the manager's current
// operation. Activation and removal wait for a confirmation; everything shown comes back
// through the manager's published state.
class NodeSettingsTab final : public QWidget
{
    Q_OBJECT

public:
    NodeSettingsTab(SettingsDependencies deps, NodeManager &node, QWidget *parent = nullptr);

    QString searchText() const;
    // Confirms and performs activation or removal of one runtime.
    void askToUse(const NodeVersion &runtime);
    void askToRemove(const NodeVersion &runtime);
    void dismissStatus();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> initialLoad(QPointer<NodeSettingsTab> tab, NodeManager *node);
    static QCoro::Task<void> refreshAll(NodeManager *node);
    static QCoro::Task<void> run(QCoro::Task<void> task);
    void showState();
    void showInstalled();
    void showReleases();
    void showCatalogue();

    SettingsDependencies m_deps;
    NodeManager &m_node;
    // A result the user dismissed; the banner stays hidden while the state is still this one.
    QPushButton *m_refresh = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QLabel *m_bannerSymbol = nullptr;
    QWidget *m_bannerSpinner = nullptr;
    QPushButton *m_dismiss = nullptr;
    QLabel *m_currentVersion = nullptr;
    QLabel *m_currentPath = nullptr;
    QLabel *m_currentSymbol = nullptr;
    QLabel *m_detectedCount = nullptr;
    QVBoxLayout *m_installedRows = nullptr;
    QLineEdit *m_search = nullptr;
    QVBoxLayout *m_releaseRows = nullptr;
    QPointer<NodeReleaseList> m_releaseList;
    QList<NodeRelease> m_latestPerMajor;
};
