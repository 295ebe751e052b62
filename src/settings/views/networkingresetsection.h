// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/views/settingsdependencies.h"

#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QPushButton;
class Spinner;
class WrappingLabel;

// The "Networking" group of the Status tab: explains the root-level routing (resolver drop-in,
// nftables rules with their apply script, the boot unit), lists the files a reset removes, and
// removes them all after a confirmation, through the root helper with one prompt.
class NetworkingResetSection final : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkingResetSection(SettingsDependencies deps, QWidget *parent = nullptr);

    std::optional<QString> statusMessage() const { return m_statusMessage; }
    bool isWorking() const { return m_isWorking; }
    // The confirmed action: removes the routing and shows the outcome.
    void resetNetworking();
    // Rebuilds the texts from the configured domain.
    void refreshTexts();

    // The three texts that name the domain, as shown.
    QString explanationText() const;
    QString fileListText() const;
    QString confirmationMessage() const;

Q_SIGNALS:
    void resetFinished();

private:
    static QCoro::Task<void> resetTask(QPointer<NetworkingResetSection> section,
                                       PrivilegedHelperManager *helper);
    void askToReset();
    void setWorking(bool working);
    void setStatusMessage(const std::optional<QString> &message);

    SettingsDependencies m_deps;
    std::optional<QString> m_statusMessage;
    bool m_isWorking = false;
    QLabel *m_explanation = nullptr;
    WrappingLabel *m_files = nullptr;
    QPushButton *m_remove = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_status = nullptr;
};
