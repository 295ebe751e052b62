// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/diagnosticsexportmanager.h"

#include "core/configstore.h"
#include "diagnostics/diagnosticsbundle.h"
#include "platform/desktop.h"

#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>


namespace {


// Runs a diagnostics export without blocking the interface and publishes its progress through
// properties and signals. exportBundle takes the snapshot on the calling thread, a pool thread
// writes the bundle, and the coroutine resumes with a success flag plus either the archive path or
// the error text. The exporting flag is raised before any work starts and lowered once the result
// is stored, which keeps exports from overlapping.
QCoro::Task<void> runExport(QPointer<DiagnosticsExportManager> manager,
                            DiagnosticsBundleContext context,
                            std::function<void(bool, QString)> finish)
{
    // The worker captures its own copy of the context and never touches the manager. Exceptions
    // become a result pair here, so awaiting the future yields an outcome to report whichever way
    // the write ended.
    QFuture<std::pair<bool, QString>> work = QtConcurrent::run([context] {
        try {
            return std::pair<bool, QString>(true, DiagnosticsBundle::write(context));
        } catch (const std::exception &error) {
            // Matches the UTF-8 encoding used when the bundle code throws its messages.
            return std::pair<bool, QString>(false, QString::fromUtf8(error.what()));
        } catch (...) {
            return std::pair<bool, QString>(false, QStringLiteral("The export failed."));
        }
    });
    const std::pair<bool, QString> outcome = co_await work;
    // The manager may be gone by the time the write ends. The callback dereferences it without a
    // test of its own, so this check has to come first; the result is then dropped.
    if (manager)
        finish(outcome.first, outcome.second);
}

} // namespace

DiagnosticsExportManager::DiagnosticsExportManager(ConfigStore &configStore, Desktop &desktop,
                                                   QObject *parent)
    : QObject(parent)
    , m_configStore(configStore)
    , m_desktop(desktop)
    , m_homePath(QDir::homePath())
{
}

DiagnosticsExportManager &DiagnosticsExportManager::shared()
{
    // Created on first use and never deleted, so the references it holds are not used from a
    // destructor at exit.
    static auto *instance = new DiagnosticsExportManager(ConfigStore::shared(), Desktop::shared());
    return *instance;
}

void DiagnosticsExportManager::exportBundle(const QList<ServiceInfo> &services,
                                            const QList<Site> &sites,
                                            const QList<HttpRequest> &requests)
{
    if (m_isExporting)
        return;
    setExporting(true);
    setStatusMessage(QStringLiteral("Collecting diagnostics…"));
    // Clears the previous error, but the last archive path stays, so an earlier bundle can still
    // be revealed during this export or after it fails.
    setLastError(std::nullopt);

    DiagnosticsBundleContext context = DiagnosticsBundle::makeContext(
        m_configStore.config(), m_configStore.configDir(), m_configStore.logDir(),
        m_configStore.appSupportDir(), services, sites, requests, m_homePath);
    QPointer<DiagnosticsExportManager> self(this);
    // The returned task is not kept: the coroutine starts at once and carries on by itself. Its
    // parameters are taken by value so that they outlive this call.
    runExport(self, std::move(context), [self](bool succeeded, const QString &value) {
        if (succeeded) {
            self->m_lastExportPath = value;
            Q_EMIT self->lastExportPathChanged();
            self->setStatusMessage(QStringLiteral("Diagnostics bundle ready"));
        } else {
            self->setLastError(value);
            self->setStatusMessage(QStringLiteral("Diagnostics export failed"));
        }
        // The flag drops before exportFinished is sent, so a listener may start the next export
        // straight from that signal.
        self->setExporting(false);
        Q_EMIT self->exportFinished();
    });
}

void DiagnosticsExportManager::revealLastExport()
{
    if (m_lastExportPath)
        m_desktop.revealInFileManager(*m_lastExportPath);
}

void DiagnosticsExportManager::setExporting(bool exporting)
{
    if (m_isExporting == exporting)
        return;
    m_isExporting = exporting;
    Q_EMIT isExportingChanged(exporting);
}

void DiagnosticsExportManager::setStatusMessage(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged(message);
}

void DiagnosticsExportManager::setLastError(const std::optional<QString> &error)
{
    // An absent error and an empty message compare as different, so going from one to the other
    // still notifies.
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}
