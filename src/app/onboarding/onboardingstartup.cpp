// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/onboarding/onboardingstartup.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "provisioning/binarydownloadmanager.h"
#include "services/servicemanager.h"
#include "webstack/resolversupport.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

// Finds out which components are installed and turns the service manager's state into feedback
// about a start. refreshComponentStatus looks up the core components directly, has PHP checked on
// a worker thread and gets the result back in answerComponentCheck. startProvisioning begins a
// start, and syncStartupFeedback then maps each state it is given to starting, succeeded or
// failed. setFeedback writes the feedback and the busy flag together, so a view never sees one
// without the other.
const QList<OnboardingStartup::Component> &OnboardingStartup::requiredCoreComponents()
{
    static const QList<Component> components {
        {QStringLiteral("Nginx"), QStringLiteral("nginx")},
        {QStringLiteral("Dnsmasq"), QStringLiteral("dnsmasq")},
        {QStringLiteral("OpenSSL"), QStringLiteral("openssl@3")},
        {QStringLiteral("PCRE2"), QStringLiteral("pcre2")},
    };
    return components;
}

QString OnboardingStartup::checkingText()
{
    return QStringLiteral("Checking installed components...");
}

OnboardingStartup::OnboardingStartup(ServiceManager &services, ConfigStore &config,
                                     BinaryDownloadManager &downloads, BinaryManager &binaries,
                                     QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_config(config)
    , m_downloads(downloads)
    , m_binaries(binaries)
{ }

OnboardingStartup::~OnboardingStartup()
{
    // The worker uses a plain pointer to the BinaryManager, so destruction waits until it is done;
    // the manager may go only after this object. If no check was ever started, this returns at
    // once.
    m_phpCheck.waitForFinished();
}

QString OnboardingStartup::componentSentence(const QStringList &missingComponents,
                                             QList<PhpVersion> phpVersions,
                                             PhpVersion defaultPhpVersion)
{
    // Plain text order on purpose: it is the order the user sees elsewhere for the same list.
    std::sort(phpVersions.begin(), phpVersions.end(), PhpVersion::textOrderLess);
    // Counts as complete only with all core components and at least one PHP version. If Nginx and
    // PHP are both missing, the other sentence lists "Nginx, PHP" with the default version; if
    // some PHP version exists, PHP is left out of that list.
    if (missingComponents.isEmpty() && !phpVersions.isEmpty())
        return QStringLiteral("Nginx, Dnsmasq, dependencies, and PHP ")
            + PhpVersion::toStringList(phpVersions).join(QStringLiteral(", "))
            + QStringLiteral(" are already installed. No download is needed; Calvora will verify "
                             "and start them.");
    QStringList names = missingComponents;
    if (phpVersions.isEmpty())
        names << QStringLiteral("PHP ") + defaultPhpVersion.toString();
    return QStringLiteral("Calvora needs to download: ") + names.join(QStringLiteral(", "))
        + QStringLiteral(". Progress will be shown here.");
}

int OnboardingStartup::progressPercent(double progress)
{
    // Converting NaN or infinity to int is undefined, so they become 0. Truncation keeps 0.999 at
    // 99, and 100 is not shown early.
    if (!std::isfinite(progress))
        return 0;
    return int(std::trunc(progress * 100.0));
}

double OnboardingStartup::progressBarValue(double progress)
{
    if (!std::isfinite(progress))
        return 0.05;
    // Keeps a sliver of the bar visible: 0.02 is raised to 0.05, while 0.4 stays as it is.
    return std::max(progress, 0.05);
}

void OnboardingStartup::refreshComponentStatus()
{
    const AppConfig config = m_config.config();
    const QString resolverProblem
        = ResolverSupport::problemText(m_services.resolverSupport(), config);
    // Only one check runs at a time. A request during a check is remembered for a further run, and
    // just the resolver text, which needs no worker, is updated right away.
    if (m_checking) {
        m_checkAgain = true;
        if (resolverProblem != std::exchange(m_resolverProblem, resolverProblem))
            Q_EMIT changed();
        return;
    }
    QStringList missing;
    for (const Component &component : requiredCoreComponents()) {
        if (!m_downloads.isInstalled(component.formula))
            missing << component.displayName;
    }
    // A configured version without a program of its own may be the system's unversioned PHP,
    // which is asked for its version: a program run that must not hold the window still.
    m_phpCheck = QtConcurrent::run([binaries = &m_binaries, versions = config.phpVersions] {
        // Works on its own copy of the version list, so the worker thread never reads the config
        // store.
        return binaries->installedPhpVersions(versions);
    });
    auto *watcher = new QFutureWatcher<QList<PhpVersion>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, missing, defaultPhpVersion = config.defaultPhpVersion] {
                // Deletion is deferred because the watcher is still emitting its signal, and its
                // result is read on the next line.
                watcher->deleteLater();
                answerComponentCheck(missing, watcher->result(), defaultPhpVersion);
            });
    // Set after connecting, so that a check which ends quickly cannot finish unnoticed.
    watcher->setFuture(m_phpCheck);
    // The watcher reports through the event loop, so these fields are in place before
    // answerComponentCheck runs, even if the worker is already done.
    m_checking = true;
    m_allInstalled = false;
    m_componentStatus = checkingText();
    m_resolverProblem = resolverProblem;
    Q_EMIT changed();
}

void OnboardingStartup::answerComponentCheck(const QStringList &missing,
                                             const QList<PhpVersion> &versions,
                                             PhpVersion defaultPhpVersion)
{
    // Must be cleared first, otherwise the refresh below would only queue itself again.
    m_checking = false;
    // The answer is dropped as outdated when another check was asked for meanwhile. Several
    // requests during one check lead to a single further run.
    if (std::exchange(m_checkAgain, false)) {
        refreshComponentStatus();
        return;
    }
    m_allInstalled = missing.isEmpty() && !versions.isEmpty();
    m_componentStatus = componentSentence(missing, versions, defaultPhpVersion);
    // Used up by the first accepted answer after startProvisioning. Later checks find the freshly
    // installed components and must not change whether this start needed downloads.
    if (std::exchange(m_startAwaitsCheck, false))
        m_startupRequiredDownloads = !m_allInstalled;
    Q_EMIT changed();
}

QString OnboardingStartup::resolverProblemTitle() const
{
    return QStringLiteral("*.") + m_config.config().tld
        + QStringLiteral(" names do not resolve on this computer");
}

void OnboardingStartup::startProvisioning()
{
    if (m_isDownloadingComponents)
        return;
    refreshComponentStatus();
    // Setting this after the refresh is early enough, since the answer arrives through the event
    // loop.
    m_startAwaitsCheck = true;
    if (m_services.globalState() != ServiceState::running) {
        // The busy flag has to be set before startAll, because syncStartupFeedback reports a start
        // that stopped early only while the flag is set.
        setFeedback(OnboardingStartupFeedback::starting(), true);
        // Marks the start as under way before it returns; the rest reaches us as changes of
        // the published state.
        m_services.startAll();
    }
    // Also covers services that were running already, where startAll is skipped and no state
    // change would follow.
    syncStartupFeedback();
}

OrchestratorSnapshot OnboardingStartup::snapshot() const
{
    return {m_services.globalState(), m_services.isProvisioning(), m_services.provisioningError()};
}

void OnboardingStartup::syncStartupFeedback()
{
    syncStartupFeedback(snapshot());
}

void OnboardingStartup::syncStartupFeedback(const OrchestratorSnapshot &state)
{
    // The order of the cases matters: running wins over provisioning, and provisioning wins over
    // an error, so an error state is not reported as a failure while provisioning goes on.
    if (state.globalState == ServiceState::running) {
        refreshComponentStatus();
        setFeedback(OnboardingStartupFeedback::succeeded(
                        m_startupRequiredDownloads
                            ? QStringLiteral("Missing components were installed successfully and "
                                             "the local services are now running.")
                            : QStringLiteral("All core components were already installed, so no "
                                             "download was needed. Calvora verified them and "
                                             "started the local services.")),
                    false);
        return;
    }
    if (state.isProvisioning) {
        setFeedback(OnboardingStartupFeedback::starting(), true);
        return;
    }
    if (state.globalState == ServiceState::error) {
        // An empty text would leave the red card without a word of what to do.
        const QString error = state.provisioningError.value_or(QString());
        setFeedback(OnboardingStartupFeedback::failed(
                        error.isEmpty() ? QStringLiteral("Review the startup logs for the service "
                                                         "that failed, then retry.")
                                        : error),
                    false);
        return;
    }
    // Neither running, provisioning nor failed: this is a failure only if a start was under way.
    // Otherwise the services are simply idle and the earlier feedback stays.
    if (m_isDownloadingComponents)
        setFeedback(OnboardingStartupFeedback::failed(QStringLiteral(
                        "Startup stopped before the services became ready. Review the logs and "
                        "retry.")),
                    false);
}

void OnboardingStartup::setFeedback(const OnboardingStartupFeedback &feedback, bool downloading)
{
    // Several signals lead here with the same state, so an unchanged pair is not announced again.
    if (feedback == m_feedback && downloading == m_isDownloadingComponents)
        return;
    m_feedback = feedback;
    m_isDownloadingComponents = downloading;
    Q_EMIT changed();
}
