// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/onboarding/onboardingstartup.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryDownloadManager;
class BinaryManager;
class CertificateAuthorityManager;
class ConfigStore;
class ErrorPresenter;
class ServiceManager;
class SiteManager;
class UserDefaults;

// Everything the first-run sheet works with. The lead passes the shared managers; tests pass
// their own instances and replace the seams.
struct OnboardingDependencies
{
    ConfigStore &config;
    ServiceManager &services;
    SiteManager &sites;
    CertificateAuthorityManager &certificates;
    BinaryDownloadManager &downloads;
    BinaryManager &binaries;
    UserDefaults &defaults;
    ErrorPresenter &presenter;
    // Asks the user for a folder; an empty answer means the user cancelled. The system's folder
    // dialog when not given.
    std::function<QString()> chooseFolder = {};
    // The executable the command link must point at; the running executable when empty.
    QString executablePath = {};
    // Where the command link goes; ~/bin/calvora when empty.
    QString linkPath = {};
    // Whether this user may read and write the folder; the file's permissions when not given.
    std::function<bool(const QString &)> canReadAndWrite = {};
};

// The state and the actions of the first-run sheet: the sites folder, the root certificate's
// trust, the command link, moving between the four steps and finishing. The last step's state
// lives in startup(). Main thread only; the widget only draws this and forwards clicks.
class OnboardingModel final : public QObject
{
    Q_OBJECT

public:
    static constexpr int stepCount = 4;
    static inline const QString completedKey = QStringLiteral("hasCompletedOnboarding");

    explicit OnboardingModel(OnboardingDependencies deps, QObject *parent = nullptr);
    ~OnboardingModel() override;

    OnboardingStartup &startup() { return m_startup; }
    const OnboardingStartup &startup() const { return m_startup; }

    int currentStep() const { return m_currentStep; }
    QString selectedWebroot() const { return m_selectedWebroot; }
    // Every change, typed or chosen, clears the step's error line.
    void setSelectedWebroot(const QString &text);
    bool isCaTrusted() const { return m_isCaTrusted; }
    bool isCliInstalled() const { return m_isCliInstalled; }
    bool isCheckingCa() const { return m_isCheckingCa; }
    bool isTrustingCa() const { return m_isTrustingCa; }
    bool isCheckingCli() const { return m_isCheckingCli; }
    bool isInstallingCli() const { return m_isInstallingCli; }
    std::optional<QString> caFeedback() const { return m_caFeedback; }
    std::optional<QString> cliFeedback() const { return m_cliFeedback; }
    std::optional<QString> webrootError() const { return m_webrootError; }
    bool showingCreateWebrootConfirmation() const { return m_showingCreateConfirmation; }

    // The typed path trimmed, with a leading tilde expanded, absolute and without . and ..
    QString selectedWebrootURL() const;
    static QString standardizedPath(const QString &typed, const QString &home);

    QString primaryButtonTitle() const;
    bool isPrimaryButtonEnabled() const;
    bool isPreviousButtonVisible() const;
    QString linkPath() const;
    QString executablePath() const;
    // The local domain the certificate covers, as shown in the trust step.
    QString wildcardSiteURL() const;

    // The sheet appeared: prefill the folder, check the components, follow the orchestrator,
    // and check the trust and the link in the background.
    void appear();

    void continueFromCurrentStep();
    void chooseWebrootFolder();
    void validateWebrootAndContinue();
    // The alert's buttons; either one closes it.
    void createWebrootFolder();
    void cancelCreateWebrootFolder();
    void saveWebroot(const QString &path);
    void advanceStep();
    void goBack();

    QCoro::Task<void> runInitialChecks();
    void trustRootCertificate();
    void installCommandLineLink();
    void finishOnboarding();

Q_SIGNALS:
    void changed();
    void initialChecksFinished();
    void trustFinished();
    // "hasCompletedOnboarding" has just been stored as true.
    void finished();

private:
    static QCoro::Task<void> runTrust(QPointer<OnboardingModel> self, OnboardingDependencies deps);
    bool checkLink() const;
    void setWebrootError(const std::optional<QString> &error);

    OnboardingDependencies m_deps;
    OnboardingStartup m_startup;

    int m_currentStep = 0;
    QString m_selectedWebroot;
    bool m_isCaTrusted = false;
    bool m_isCliInstalled = false;
    bool m_isCheckingCa = true;
    bool m_isTrustingCa = false;
    bool m_isCheckingCli = true;
    bool m_isInstallingCli = false;
    std::optional<QString> m_caFeedback;
    std::optional<QString> m_cliFeedback;
    std::optional<QString> m_webrootError;
    bool m_showingCreateConfirmation = false;
};
