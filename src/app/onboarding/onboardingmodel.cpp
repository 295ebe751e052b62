// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/onboarding/onboardingmodel.h"

#include "cli/calvoracli.h"
#include "core/configstore.h"
#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "webstack/certificateauthoritymanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace {

// Drives the first-run flow, whose steps are counted from 0 to 3. Actions change the members here
// and then emit changed(), after which a view can read the getters again. Step 0 is left only once
// the folder has been checked and saved, while the trust and link steps can be passed without
// success. The trust checks run as coroutines that may still be suspended when the model is
// destroyed, so they hold a QPointer to it. The last step's state lives in m_startup, whose
// changes are passed on through this model's signal.
QString verifiedLinkText(const QString &linkPath)
{
    return QStringLiteral("Verified executable symlink at ") + linkPath + u'.';
}

// A DomainError carries its text as a QString; for other exceptions what() is read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// m_startup must be built from m_deps, because the deps parameter has already been moved from.
// This relies on m_deps being declared before m_startup in the class, as members are initialised
// in that order.
OnboardingModel::OnboardingModel(OnboardingDependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_startup(m_deps.services, m_deps.config, m_deps.downloads, m_deps.binaries)
{
    connect(&m_startup, &OnboardingStartup::changed, this, &OnboardingModel::changed);
    // Whatever step is shown: a start begun elsewhere (the tray, the main window) shows here too.
    connect(&m_deps.services, &ServiceManager::globalStateChanged, this,
            [this] { m_startup.syncStartupFeedback(); });
    connect(&m_deps.services, &ServiceManager::isProvisioningChanged, this,
            [this] { m_startup.syncStartupFeedback(); });
}

OnboardingModel::~OnboardingModel() = default;

void OnboardingModel::setSelectedWebroot(const QString &text)
{
    // The same text still counts as a change while an error is showing, because the view has to
    // learn that the error is gone.
    const bool same = text == m_selectedWebroot && !m_webrootError;
    m_selectedWebroot = text;
    m_webrootError.reset();
    if (!same)
        Q_EMIT changed();
}

QString OnboardingModel::standardizedPath(const QString &typed, const QString &home)
{
    QString path = typed.trimmed();
    if (path == u'~')
        path = home;
    else if (path.startsWith(QStringLiteral("~/")))
        path = home + path.mid(1);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString OnboardingModel::selectedWebrootURL() const
{
    return standardizedPath(m_selectedWebroot, QDir::homePath());
}

QString OnboardingModel::primaryButtonTitle() const
{
    switch (m_currentStep) {
    case 1:
        return m_isCaTrusted ? QStringLiteral("Continue")
                             : QStringLiteral("Skip HTTPS Trust for Now");
    case 2:
        return m_isCliInstalled ? QStringLiteral("Continue") : QStringLiteral("Skip CLI for Now");
    default:
        return QStringLiteral("Continue");
    }
}

bool OnboardingModel::isPrimaryButtonEnabled() const
{
    // Only the folder step can block the button, and only blank text does so; whether the folder
    // is usable is decided after the click.
    return m_currentStep != 0 || !m_selectedWebroot.trimmed().isEmpty();
}

bool OnboardingModel::isPreviousButtonVisible() const
{
    // The flag stays set for a whole start, even when nothing has to be downloaded, so there is no
    // way back until the start has succeeded or failed.
    return m_currentStep >= 1 && !m_startup.isDownloadingComponents();
}

QString OnboardingModel::linkPath() const
{
    return m_deps.linkPath.isEmpty() ? CalvoraCLI::symlinkURL() : m_deps.linkPath;
}

QString OnboardingModel::executablePath() const
{
    // argv[0] may be a bare or relative name; the link must reach the file actually running.
    return m_deps.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                           : m_deps.executablePath;
}

QString OnboardingModel::wildcardSiteURL() const
{
    const QString tld = m_deps.config.config().tld;
    return QStringLiteral("https://*.") + (tld.isEmpty() ? QStringLiteral("test") : tld);
}

void OnboardingModel::appear()
{
    // Prefills only an empty field, so text that is already there survives the sheet appearing
    // again.
    if (m_selectedWebroot.isEmpty()) {
        m_selectedWebroot = m_deps.config.config().webroot;
        Q_EMIT changed();
    }
    m_startup.refreshComponentStatus();
    m_startup.syncStartupFeedback();
    // Not kept: it ends on its own and never throws.
    runInitialChecks();
}

void OnboardingModel::continueFromCurrentStep()
{
    if (m_currentStep == 0)
        validateWebrootAndContinue();
    else
        advanceStep();
}

void OnboardingModel::chooseWebrootFolder()
{
    if (!m_deps.chooseFolder)
        return;
    const QString chosen = m_deps.chooseFolder();
    // An empty answer means the user cancelled, and the folder entered so far stays.
    if (!chosen.isEmpty())
        setSelectedWebroot(chosen);
}

void OnboardingModel::validateWebrootAndContinue()
{
    if (m_selectedWebroot.trimmed().isEmpty())
        return;
    const QString path = selectedWebrootURL();
    const QFileInfo info(path);
    if (!info.exists()) {
        // A missing folder is a question, not an error. The step stays where it is until
        // createWebrootFolder carries on or cancelCreateWebrootFolder closes the question.
        m_showingCreateConfirmation = true;
        Q_EMIT changed();
        return;
    }
    if (!info.isDir()) {
        setWebrootError(QStringLiteral("The selected path is a file. Choose a directory."));
        return;
    }
    // Checked only for an existing directory, so a missing path or a file gets its own answer
    // above.
    const bool accessible = m_deps.canReadAndWrite ? m_deps.canReadAndWrite(path)
                                                   : (info.isReadable() && info.isWritable());
    if (!accessible) {
        setWebrootError(
            QStringLiteral("Calvora needs read and write access to the selected folder."));
        return;
    }
    saveWebroot(path);
}

void OnboardingModel::createWebrootFolder()
{
    m_showingCreateConfirmation = false;
    const QString path = selectedWebrootURL();
    std::error_code error;
    // Creates missing parent folders too. The overload with an error code reports file system
    // failures through it instead of throwing, and a directory that already exists is no error.
    // encodeName turns the path into the bytes the system uses for file names.
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error) {
        setWebrootError(QStringLiteral("Could not create the folder: ")
                        + QString::fromStdString(error.message()));
        return;
    }
    Q_EMIT changed();
    saveWebroot(path);
}

void OnboardingModel::cancelCreateWebrootFolder()
{
    if (!m_showingCreateConfirmation)
        return;
    m_showingCreateConfirmation = false;
    Q_EMIT changed();
}

void OnboardingModel::saveWebroot(const QString &path)
{
    // The config is replaced in memory first, because save() takes no argument and writes what the
    // store holds. The old webroot is kept for the case that writing fails.
    AppConfig next = m_deps.config.config();
    const QString previous = next.webroot;
    next.webroot = path;
    m_deps.config.setConfig(next);
    if (!m_deps.config.save()) {
        // Starts from a fresh copy and puts back just the webroot, so other settings changed in
        // the meantime are not overwritten.
        AppConfig restored = m_deps.config.config();
        restored.webroot = previous;
        m_deps.config.setConfig(restored);
        const QString storeError = m_deps.config.lastSaveErrorText();
        setWebrootError(storeError.isEmpty()
                            ? QStringLiteral("The selected webroot could not be saved.")
                            : storeError);
        return;
    }
    // The field now shows the path as saved, so a typed "~/Sites" turns into the full path.
    m_selectedWebroot = path;
    m_webrootError.reset();
    // The rescan is not awaited: the user moves on while the site list is rebuilt.
    QTimer::singleShot(0, &m_deps.sites, [sites = &m_deps.sites] { sites->refreshSites(); });
    // Its changed() signal also tells the view about the new path and the cleared error.
    advanceStep();
}

void OnboardingModel::advanceStep()
{
    if (m_currentStep >= stepCount - 1)
        return;
    ++m_currentStep;
    // Moving from step 2 to 3 opens the startup step, so its component list and feedback are
    // refreshed before the view is told.
    if (m_currentStep == stepCount - 1) {
        m_startup.refreshComponentStatus();
        m_startup.syncStartupFeedback();
    }
    Q_EMIT changed();
}

void OnboardingModel::goBack()
{
    if (m_currentStep <= 0)
        return;
    --m_currentStep;
    Q_EMIT changed();
}

bool OnboardingModel::checkLink() const
{
    return CalvoraCLI::verifySymlink(linkPath(), executablePath());
}

QCoro::Task<void> OnboardingModel::runInitialChecks()
{
    // The model may be destroyed while the trust check is suspended, so no member may be touched
    // after the await until this pointer has been tested.
    QPointer<OnboardingModel> self(this);
    m_isCheckingCa = true;
    m_isCheckingCli = true;
    Q_EMIT changed();

    bool trusted = false;
    try {
        auto task = m_deps.certificates.isRootCATrusted();
        trusted = co_await std::move(task);
    } catch (...) {
        // A check that fails counts as not trusted, which also keeps exceptions from leaving the
        // coroutine.
        trusted = false;
    }
    if (!self)
        co_return;
    m_isCaTrusted = trusted;
    // The link check runs synchronously after the trust answer, so both results appear together
    // and both checking flags drop in the same update.
    m_isCliInstalled = checkLink();
    if (m_isCaTrusted)
        m_caFeedback = QStringLiteral("Verified in the system trust store.");
    else
        m_caFeedback.reset();
    if (m_isCliInstalled)
        m_cliFeedback = verifiedLinkText(linkPath());
    else
        m_cliFeedback.reset();
    m_isCheckingCa = false;
    m_isCheckingCli = false;
    Q_EMIT changed();
    Q_EMIT initialChecksFinished();
}

void OnboardingModel::trustRootCertificate()
{
    // The flag stays set until runTrust has finished, so a second click cannot start another
    // installation.
    if (m_isTrustingCa)
        return;
    m_isTrustingCa = true;
    m_caFeedback.reset();
    Q_EMIT changed();
    // Not kept: it ends on its own and never throws.
    runTrust(this, m_deps);
}

// The sheet may be closed while the trust store is changed: the outcome is told all the same,
// and only a model still there shows it.
QCoro::Task<void> OnboardingModel::runTrust(QPointer<OnboardingModel> self,
                                            OnboardingDependencies deps)
{
    // deps is a copy held by the coroutine, so it stays usable after the model is gone. It
    // contains references, however, so the managers and the presenter must outlive this task.
    std::optional<QString> failure;
    try {
        auto trust = deps.certificates.trustRootCA();
        co_await std::move(trust);
        auto check = deps.certificates.isRootCATrusted();
        const bool trusted = co_await std::move(check);
        // An installation that returns without an exception is not taken as proof. The trust is
        // read back, and a negative answer is thrown so that it takes the same path as other
        // failures.
        if (!trusted)
            throw DomainError(QStringLiteral("CalvoraOnboarding"), 1,
                              QStringLiteral("System trust store installation finished, but the "
                                             "Root CA fingerprint could not be verified."));
    } catch (const std::exception &error) {
        failure = describe(error);
    } catch (...) {
        failure = QStringLiteral("The Root CA could not be trusted.");
    }
    if (!failure)
        deps.presenter.showSuccess(QStringLiteral("Root CA Trusted"),
                                   QStringLiteral("HTTPS trust was verified in your system "
                                                  "trust store."));
    else
        deps.presenter.showErrorInFull(QStringLiteral("Root CA Installation Failed"), *failure);
    // Nothing suspends after this point, so one test covers the member writes below.
    if (!self)
        co_return;
    self->m_isCaTrusted = !failure;
    self->m_caFeedback = failure
        ? *failure
        : QStringLiteral("Verified: this computer trusts the generated certificate.");
    self->m_isTrustingCa = false;
    Q_EMIT self->changed();
    Q_EMIT self->trustFinished();
}

void OnboardingModel::installCommandLineLink()
{
    if (m_isInstallingCli)
        return;
    m_isInstallingCli = true;
    m_cliFeedback.reset();
    Q_EMIT changed();

    const QString link = linkPath();
    std::optional<QString> failure;
    try {
        (void)CalvoraCLI::installSymlink(link, executablePath());
        // The link is read back, and this result decides, not installSymlink's return value. A
        // mismatch is thrown so that both kinds of failure end in the one handler.
        if (!checkLink())
            throw CalvoraCLIInstallError(CalvoraCLIInstallError::Kind::verificationFailed, link);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!failure) {
        m_isCliInstalled = true;
        m_cliFeedback = verifiedLinkText(link);
        m_deps.presenter.showSuccess(QStringLiteral("Calvora CLI Installed"), link);
    } else {
        m_isCliInstalled = false;
        m_cliFeedback = *failure;
        m_deps.presenter.showErrorInFull(QStringLiteral("CLI Installation Failed"), *failure);
    }
    m_isInstallingCli = false;
    Q_EMIT changed();
}

void OnboardingModel::finishOnboarding()
{
    // Stored before the signal, so a receiver of finished() already finds the flag set.
    m_deps.defaults.setValue(completedKey, true);
    Q_EMIT finished();
}

void OnboardingModel::setWebrootError(const std::optional<QString> &error)
{
    if (m_webrootError == error)
        return;
    m_webrootError = error;
    Q_EMIT changed();
}
