// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/views/settingsdependencies.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QPushButton;

// The "Trusted Local Root CA (HTTPS)" group of the PHP tab: whether the local root certificate
// exists and the system trust store trusts it, and the button that installs (or reinstalls) that
// trust and verifies it.
class RootCaTrustSection final : public QWidget
{
    Q_OBJECT

public:
    explicit RootCaTrustSection(SettingsDependencies deps, QWidget *parent = nullptr);

    // Asks the trust store anew; the status says it is checking until the answer is in.
    void checkTrust();

Q_SIGNALS:
    void trustChecked();

private:
    static QCoro::Task<void> checkCaTrust(QPointer<RootCaTrustSection> section,
                                          CertificateAuthorityManager *certificates);
    static QCoro::Task<void> installRootCATrust(QPointer<RootCaTrustSection> section,
                                                SettingsDependencies deps);
    void showTrust();

    SettingsDependencies m_deps;
    bool m_isCaGenerated = false;
    bool m_isCaTrusted = false;
    bool m_isCheckingCaTrust = true;
    bool m_isUpdatingCaTrust = false;
    std::optional<QString> m_caTrustError;
    QLabel *m_trustStatus = nullptr;
    QPushButton *m_trust = nullptr;
    QLabel *m_trustError = nullptr;
};
