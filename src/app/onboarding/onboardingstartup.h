// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"
#include "core/serviceinfo.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class BinaryDownloadManager;
class BinaryManager;
class ConfigStore;
class ServiceManager;

// What the last onboarding step shows about the first start of the services.
struct OnboardingStartupFeedback
{
    enum class Kind { succeeded, failed, idle, starting };

    Kind kind = Kind::idle;
    // The card's detail for succeeded and failed; empty otherwise.
    QString message;

    static OnboardingStartupFeedback succeeded(const QString &message)
    {
        return {Kind::succeeded, message};
    }
    static OnboardingStartupFeedback failed(const QString &message)
    {
        return {Kind::failed, message};
    }
    static OnboardingStartupFeedback idle() { return {}; }
    static OnboardingStartupFeedback starting() { return {Kind::starting, {}}; }

    bool operator==(const OnboardingStartupFeedback &) const = default;
};

// The published facts of the orchestrator the feedback is derived from.
struct OrchestratorSnapshot
{
    ServiceState globalState = ServiceState::stopped;
    bool isProvisioning = false;
    std::optional<QString> provisioningError;
};

// The component check and the first start of the last onboarding step. It never waits for the
// start: the feedback is recomputed from the orchestrator's published state whenever that state
// changes (the owner forwards the changes) and right after its own start. Nor does it wait for
// the check of the PHP versions, which may run a PHP program: that runs on a worker thread, and
// the status says it is checking until the answer comes. Main thread only.
class OnboardingStartup final : public QObject
{
    Q_OBJECT

public:
    struct Component
    {
        QString displayName;
        QString formula;
    };
    static const QList<Component> &requiredCoreComponents();

    OnboardingStartup(ServiceManager &services, ConfigStore &config,
                      BinaryDownloadManager &downloads, BinaryManager &binaries,
                      QObject *parent = nullptr);
    // Waits for a check under way, which reads through `binaries`.
    ~OnboardingStartup() override;

    bool isDownloadingComponents() const { return m_isDownloadingComponents; }
    const OnboardingStartupFeedback &startupFeedback() const { return m_feedback; }
    QString componentStatus() const { return m_componentStatus; }
    // A check runs: the status is checkingText() and the other answers are not known yet.
    bool isCheckingComponents() const { return m_checking; }
    bool allRequiredComponentsInstalled() const { return m_allInstalled; }
    bool startupRequiredDownloads() const { return m_startupRequiredDownloads; }
    // What the system lacks to resolve names under the local domain, and how to mend it; empty
    // when it resolves them. Services that run do not make the sites reachable without it.
    QString resolverProblem() const { return m_resolverProblem; }
    QString resolverProblemTitle() const;

    // Also checks the system's resolver. The PHP versions are checked on a worker thread; the
    // answer arrives through changed().
    void refreshComponentStatus();
    // The start button and "Retry Startup".
    void startProvisioning();
    void syncStartupFeedback();
    // The same rules against a given state of the orchestrator.
    void syncStartupFeedback(const OrchestratorSnapshot &state);

    // The sentence listing installed or missing components. `phpVersions` are the installed ones
    // (sorted here); `defaultPhpVersion` names the version to download when there is none.
    static QString componentSentence(const QStringList &missingComponents,
                                     QList<PhpVersion> phpVersions, PhpVersion defaultPhpVersion);
    // The progress card's percentage (truncated) and its bar value (never below 0.05).
    static int progressPercent(double progress);
    static double progressBarValue(double progress);

    static QString checkingText();

Q_SIGNALS:
    // Any of the published fields changed.
    void changed();

private:
    void answerComponentCheck(const QStringList &missing, const QList<PhpVersion> &versions,
                              PhpVersion defaultPhpVersion);
    OrchestratorSnapshot snapshot() const;
    void setFeedback(const OnboardingStartupFeedback &feedback, bool downloading);

    ServiceManager &m_services;
    ConfigStore &m_config;
    BinaryDownloadManager &m_downloads;
    BinaryManager &m_binaries;

    bool m_isDownloadingComponents = false;
    OnboardingStartupFeedback m_feedback;
    QString m_componentStatus = checkingText();
    bool m_checking = false;
    // Asked again while a check ran: its answer is dropped and another check runs.
    bool m_checkAgain = false;
    // A start waits for the check's answer to know whether it needed downloads.
    bool m_startAwaitsCheck = false;
    QFuture<QList<PhpVersion>> m_phpCheck;
    bool m_allInstalled = false;
    bool m_startupRequiredDownloads = false;
    QString m_resolverProblem;
};
