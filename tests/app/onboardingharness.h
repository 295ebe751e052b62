// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/onboarding/onboardingview.h"
#include "services/servicestack.h"

#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// A real orchestrator stack on a temporary folder plus what the first-run sheet needs besides:
// a certificate authority whose "system store" is a file of this fixture (the installer copies
// the root into it, or refuses), a folder for the command link and a folder picker that answers
// `chosenFolder`.
struct OnboardingHarness
{
    explicit OnboardingHarness(bool systemPrograms = true);

    OnboardingDependencies dependencies();
    std::unique_ptr<OnboardingView> makeView();

    QString trustStorePath() const { return scratch.filePath(QStringLiteral("trust-store.pem")); }
    QString linkPath() const { return scratch.filePath(QStringLiteral("bin/calvora")); }

    ServiceStack stack;
    QTemporaryDir scratch;
    std::unique_ptr<CertificateAuthorityManager> certificates;
    // The installer into the trust store refuses with this text when set.
    QString refuseTrustWith;
    int trustInstallCount = 0;
    // When set, the installer waits for this timer's time-out before it answers.
    QTimer *installGate = nullptr;
    QString chosenFolder;
    bool folderAccessible = true;
};
