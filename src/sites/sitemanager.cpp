// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/sitemanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "platform/userdefaults.h"
#include "sites/phpversionpin.h"
#include "sites/servingrecord.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace {

// Keeps a reason for each listed site that says why it is not served, empty while it is, and
// carries out HTTPS and PHP version changes. judgeAgain() is where the signals of nginx and the
// PHP-FPM pools meet: it renews the reasons in m_sites and emits sitesChanged, on which
// recordServing() writes the verdicts to disk. The site operations are coroutines, and m_sites may
// be replaced while one is suspended. They therefore work on copies, test a QPointer before
// touching members again and look the site up anew by its id.
const QString changePhpVersionTitle = QStringLiteral("Change PHP Version");
const QString changeHttpsTitle = QStringLiteral("Change HTTPS Setting");

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SiteManager::SiteManager(ConfigStore &config, UserDefaults &defaults, BinaryManager &binary,
                         PhpFpmManager &phpFpm, NginxManager &nginx,
                         CertificateAuthorityManager &certificates, ErrorPresenter &presenter,
                         QObject *parent)
    : QObject(parent)
    , m_configStore(config)
    , m_defaults(defaults)
    , m_binary(binary)
    , m_phpFpm(phpFpm)
    , m_nginx(nginx)
    , m_certificates(certificates)
    , m_presenter(presenter)
{
    // Starting a running QTimer begins its interval anew, so starts less than 500 ms apart end in
    // a single scan after the last one.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        // Emptied before the scan starts, so the set then gathers only entries that appear from
        // here on.
        m_createdEntries.clear();
        refreshSites();
    });
    // What nginx and the pools do decides as much as what the scan found.
    connect(&m_nginx, &NginxManager::refusedSiteBlocksChanged, this, &SiteManager::judgeAgain);
    connect(&m_nginx, &NginxManager::observedRunningChanged, this, &SiteManager::judgeAgain);
    connect(&m_nginx, &NginxManager::loadedBlocksChanged, this, &SiteManager::judgeAgain);
    connect(&m_phpFpm, &PhpFpmManager::observedPoolsChanged, this, &SiteManager::judgeAgain);
    // Every change of a verdict comes with one of these; a scan that finds no site at all (and so
    // changes no list) still clears what an earlier run recorded.
    connect(this, &SiteManager::sitesChanged, this, &SiteManager::recordServing);
    // One scan may raise both signals; after a successful write the second call finds equal
    // verdicts and returns without touching the file.
    connect(this, &SiteManager::scanPublished, this, &SiteManager::recordServing);

    // Comes last, so that the connections above are in place before the first scan can publish
    // anything.
    refreshSites();
}

SiteManager::~SiteManager()
{
    // Runs while the members still exist: the notifier and the watch maps are destroyed only after
    // this body.
    stopWatching();
}

SiteManager &SiteManager::shared()
{
    static SiteManager instance(ConfigStore::shared(), UserDefaults::shared(),
                                BinaryManager::shared(), PhpFpmManager::shared(),
                                NginxManager::shared(), CertificateAuthorityManager::shared(),
                                ErrorPresenter::shared());
    return instance;
}

QString SiteManager::parkedDir() const
{
    return m_configStore.appSupportDir() + QStringLiteral("/parked");
}

void SiteManager::setOnboardingCheck(std::function<bool()> check)
{
    // An empty function brings back the default rule in onboardingComplete().
    m_onboardingCheck = std::move(check);
}

bool SiteManager::onboardingComplete() const
{
    // A check that was set decides alone, even in a test run. Without one, a test run answers
    // false before the defaults are read, and a missing key counts as not completed.
    if (m_onboardingCheck)
        return m_onboardingCheck();
    return !ConfigStore::isRunningTests()
        && m_defaults.value(QStringLiteral("hasCompletedOnboarding"), false).toBool();
}

void SiteManager::setHasUnseenChanges(bool value)
{
    if (m_hasUnseenChanges == value)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value; an unchanged
    // value returned above, which keeps a two-way binding from going round in circles.
    m_hasUnseenChanges = value;
    Q_EMIT hasUnseenChangesChanged();
}

void SiteManager::setPendingChangeCount(int value)
{
    if (m_pendingChangeCount == value)
        return;
    m_pendingChangeCount = value;
    Q_EMIT pendingChangeCountChanged();
}

void SiteManager::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void SiteManager::setLastError(const std::optional<QString> &error)
{
    // Two unset errors are equal, but an unset one differs from an empty string, although
    // lastErrorText() returns empty text for both.
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

// The same failure twice in a row emits lastErrorChanged once, yet is logged and shown both times.
void SiteManager::reportFailure(const QString &message, const QString &title)
{
    setLastError(message);
    logDebug(title + QStringLiteral(" failed: ") + message);
    m_presenter.showError(title, message, QStringLiteral("View Logs"));
}

void SiteManager::showSuccess(const QString &title, const QString &message)
{
    m_presenter.showSuccess(title, message);
}

std::optional<PhpVersion> SiteManager::readPhpPin(const QString &folder)
{
    return PhpVersionPin::read(folder);
}

QList<Site> SiteManager::servedSites() const
{
    QList<Site> served;
    std::copy_if(
        m_sites.cbegin(), m_sites.cend(), std::back_inserter(served),
        [](const Site &site) { return site.isServed() || ServingRecord::waitsForStack(site); });
    return served;
}

void SiteManager::keepServingRecord()
{
    // Nothing is recorded before the first scan is published.
    if (!m_recordedVerdicts)
        return;
    // The file itself is compared: write() leaves one that holds the verdicts as it is.
    m_recordedVerdicts.reset();
    // With the optional unset, the comparison in recordServing() cannot match, so the call goes on
    // to write().
    recordServing();
}

void SiteManager::recordServing()
{
    ServingRecord::Verdicts verdicts = ServingRecord::verdictsOf(m_sites);
    // An unset optional equals no verdicts, not even an empty set, so the first call writes in any
    // case.
    if (verdicts == m_recordedVerdicts)
        return;
    if (!ServingRecord::write(ServingRecord::path(m_configStore), verdicts)) {
        logDebug(QStringLiteral("The record of the served sites could not be written to ")
                 + ServingRecord::path(m_configStore));
        return;
    }
    // Set only after a successful write: a failed one leaves the earlier value, and the next
    // signal tries again while the verdicts differ from it.
    m_recordedVerdicts = std::move(verdicts);
}

// The first obstacle found is the answer, so the order matters: a refused block, the route, nginx
// itself, the loaded block, then the pool. Later questions make sense only once the earlier ones
// are settled. Though const, it fills the mutable cache m_answersWithoutPhp.
QString SiteManager::stackReason(const Site &site) const
{
    if (const QString refused = m_nginx.refusedSiteBlocks().value(site.name); !refused.isEmpty())
        return QStringLiteral("not served: ") + refused;
    // Starting the stack would not mend this one.
    if (!m_routeProblem.isEmpty())
        return m_routeProblem;
    // Only what was seen running serves: a state not looked at yet may as well be a stopped one.
    const std::optional<bool> nginxRuns = m_nginx.observedRunning();
    if (!nginxRuns)
        return ServingRecord::nginxUnknownReason();
    if (!*nginxRuns) {
        // Refused at its start: nginx's own words say what to mend, which a start alone does not.
        const QString refusal = m_nginx.refusal();
        return refusal.isEmpty() ? ServingRecord::nginxDownReason()
                                 : ServingRecord::nginxRefusedReason(refusal);
    }
    if (!m_nginx.servesWrittenBlock(site.name)) {
        if (const QString conflict = m_nginx.nameConflict(site.domain(m_configStore.config()));
            !conflict.isEmpty())
            return ServingRecord::nameTakenReason(conflict);
        const QString refusal = m_nginx.refusal();
        // nginx names the file it refused: the site's own block, or an include's.
        const bool ownBlock
            = refusal.contains(m_nginx.siteConfigPath(site.name) + QStringLiteral(":"));
        // The colon must follow the path directly. If the path were /b/shop.conf, a refusal
        // holding "/b/shop.conf:12" would count as the site's own block, and one holding
        // "/b/shop.conf.inc:3" would not.
        return ServingRecord::notLoadedReason(refusal, ownBlock);
    }
    const bool debugger = m_nginx.blockUsesDebuggerPool(site.name);
    // Asks after the pool that the block uses: when that is the debugger pool, a running plain
    // pool of the same version does not help.
    const std::optional<bool> poolRuns = m_phpFpm.observedRunning(site.phpVersion, debugger);
    // Only a pool seen running ends the search here; a stopped one (false) and one not looked at
    // yet (unset) both go on.
    if (poolRuns == true)
        return {};
    auto answers = m_answersWithoutPhp.constFind(site.name);
    if (answers == m_answersWithoutPhp.cend())
        answers = m_answersWithoutPhp.insert(site.name, ServingRecord::answersWithoutPhp(site));
    // A site whose front page needs no PHP is not held back by a pool that is down or unknown.
    if (*answers)
        return {};
    // The optional is tested for holding a value, not for the value: it can only be false here,
    // which means down, while unset means unknown.
    return poolRuns ? ServingRecord::poolDownReason(site.phpVersion, debugger)
                    : ServingRecord::poolUnknownReason(site.phpVersion, debugger);
}

void SiteManager::setRouteProblem(const QString &reason)
{
    if (m_routeProblem == reason)
        return;
    m_routeProblem = reason;
    // stackReason() reads the problem, so the published reasons are stale until every site is
    // judged again.
    judgeAgain();
}

QString SiteManager::unservedReason(const QString &name) const
{
    if (const QString reason = m_unservedReasons.value(name); !reason.isEmpty())
        return reason;
    if (const QString refused = m_nginx.refusedSiteBlocks().value(name); !refused.isEmpty())
        return QStringLiteral("not served: ") + refused;
    return {};
}

// A reason from the scan outranks the stack, which is asked only about sites without one. The
// signal waits until the loop is over, because a slot may change the list; if nginx stops and
// three sites get a new reason, sitesChanged is emitted once.
void SiteManager::judgeAgain()
{
    bool changed = false;
    for (Site &site : m_sites) {
        const QString scanned = m_unservedReasons.value(site.name);
        const QString reason = scanned.isEmpty() ? stackReason(site) : scanned;
        if (site.unservedReason != reason) {
            site.unservedReason = reason;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT sitesChanged();
}

bool SiteManager::isSecuredOnDisk(const QString &name, const QString &folder)
{
    // Imported names are outside input: one that is no plain file name has no block.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return false;
    QFile file(folder + u'/' + name + QStringLiteral(".conf"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Stateless makes a character cut off at the end of the file an error, instead of keeping it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result, and the conversion to QString does the work; hasError()
    // means something only after that.
    const QString text = decoder.decode(file.readAll());
    // The semicolon keeps directives such as "ssl_certificate" from matching, while "listen 443
    // ssl;" does. A file that is not valid UTF-8 counts as not secured.
    return !decoder.hasError() && text.contains(QLatin1String("ssl;"));
}

void SiteManager::loadParkedSites()
{
    const QDir dir(parkedDir());
    // QDir::System also lists symbolic links whose target is gone, so such an entry stays visible.
    // A missing folder gives an empty list.
    QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    names.removeIf([](const QString &name) { return name.startsWith(u'.'); });
    // A fixed order lets the comparison below see only real changes. It goes by character code, so
    // "Zoo" comes before "app".
    std::sort(names.begin(), names.end());
    if (names == m_parkedSites)
        return;
    m_parkedSites = names;
    Q_EMIT parkedSitesChanged();
}

QString SiteManager::resolvedPath(const QString &path)
{
    QString expanded = path;
    if (expanded == u"~")
        expanded = QDir::homePath();
    else if (expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    const QString absolute = QDir::cleanPath(QDir(expanded).absolutePath());
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a deleted folder is still
    // comparable by its cleaned absolute path, with its links unresolved.
    return canonical.isEmpty() ? absolute : canonical;
}

// Of the site passed in only the id counts; name, setting and the rest come from the published
// entry, as the caller's copy may be old. Returns true when the setting already holds, without
// asking nginx.
QCoro::Task<bool> SiteManager::setSecure(bool secure, Site site)
{
    const auto entry = std::find_if(m_sites.cbegin(), m_sites.cend(),
                                    [&](const Site &s) { return s.id == site.id; });
    if (entry == m_sites.cend())
        co_return false;
    if (entry->isSecured == secure) {
        setLastError(std::nullopt);
        co_return true;
    }
    // No block is written for a site the registry keeps unserved: it would pass requests to a
    // pool that never runs, or answer for a name that is none.
    if (m_unservedReasons.contains(entry->name)) {
        Site unserved = *entry;
        unserved.unservedReason = m_unservedReasons.value(entry->name);
        reportFailure(unserved.unservedMessage(), changeHttpsTitle);
        co_return false;
    }
    // A copy, because the iterator may be invalid once the coroutine has been suspended.
    const Site current = *entry;
    const QPointer<SiteManager> self(this);
    std::optional<QString> failure;
    Site updated;
    try {
        auto task = m_nginx.setSecured(secure, current);
        updated = co_await std::move(task);
    } catch (const std::exception &e) {
        // Only kept here: reportFailure() uses members, so it has to wait for the check that the
        // registry still exists.
        failure = describe(e);
    }
    if (!self)
        co_return false;
    if (failure) {
        reportFailure(*failure, changeHttpsTitle);
        co_return false;
    }
    // The list may have been republished while nginx worked: find the entry again.
    for (Site &s : m_sites) {
        if (s.id == site.id) {
            // Takes over this one field, so whatever a scan published meanwhile stays. The loop
            // ends right after the signal, since a slot may have altered the list it runs over.
            s.isSecured = updated.isSecured;
            Q_EMIT sitesChanged();
            break;
        }
    }
    setLastError(std::nullopt);
    // The site doctor audits the site again from here.
    for (const Site &s : std::as_const(m_sites)) {
        if (s.id == site.id) {
            Q_EMIT secureSettingChanged(s);
            break;
        }
    }
    co_return true;
}

QCoro::Task<bool> SiteManager::toggleSecure(QUuid id)
{
    const auto entry
        = std::find_if(m_sites.cbegin(), m_sites.cend(), [&](const Site &s) { return s.id == id; });
    if (entry == m_sites.cend())
        co_return false;
    const Site copy = *entry;
    // The new value is the opposite of the published setting, not of what a caller last saw.
    auto task = setSecure(!copy.isSecured, copy);
    co_return co_await std::move(task);
}

// The pin file is written first, then the pool is started, the list updated, the block written and
// nginx reloaded. A failure after the pin is committed leaves the new pin on disk.
QCoro::Task<bool> SiteManager::setPhpVersion(Site site, PhpVersion version)
{
    if (!QFileInfo::exists(m_binary.phpBinaryPath(version))) {
        reportFailure(QStringLiteral("PHP ") + version.toString()
                          + QStringLiteral(" is not installed. Install it from Settings before "
                                           "assigning it to a site."),
                      changePhpVersionTitle);
        co_return false;
    }
    const PhpVersion target = version;

    const QString pinDir = site.path + QStringLiteral("/.calvora");
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(pinDir)) {
        reportFailure(QStringLiteral("The folder ") + pinDir
                          + QStringLiteral(" could not be created."),
                      changePhpVersionTitle);
        co_return false;
    }
    QSaveFile pin(site.path + u'/' + PhpVersionPin::ownFileName());
    const QByteArray pinText = target.toString().toUtf8();
    // QSaveFile writes to a temporary file that replaces the pin only on commit(), so a scan reads
    // the old pin or the new one, never half of it. A short write skips commit() and leaves the
    // old pin.
    if (!pin.open(QIODevice::WriteOnly) || pin.write(pinText) != pinText.size() || !pin.commit()) {
        reportFailure(pin.errorString(), changePhpVersionTitle);
        co_return false;
    }

    const QPointer<SiteManager> self(this);
    try {
        auto ensure = m_phpFpm.ensureRunning(target);
        co_await std::move(ensure);
    } catch (const std::exception &e) {
        // A pool that does not start is no failure of the change: it is logged, and the pin, the
        // list and the block still move to the new version.
        logDebug(QStringLiteral("PHP-FPM ") + target.toString() + QStringLiteral(" not started: ")
                 + describe(e));
    }
    if (!self)
        co_return false;
    // The pin just written is watched: a scan that read the folder before it may still publish,
    // and its blocks would land after this one's.
    co_await caughtUp();
    if (!self)
        co_return false;

    auto entry = std::find_if(m_sites.begin(), m_sites.end(),
                              [&](const Site &s) { return s.id == site.id; });
    if (entry == m_sites.end()) {
        // The site left the list during the waits. Its pin is written, so the change counts as
        // done, with no block to write.
        setLastError(std::nullopt);
        co_return true;
    }
    // A scan may have read the new pin already, in which case the entry is right and no signal is
    // due.
    if (entry->phpVersion != target) {
        entry->phpVersion = target;
        Q_EMIT sitesChanged();
    }
    const Site updated = *entry;

    // A site the registry keeps unserved (its old pin among the reasons) gets its block, if at
    // all, from the verdict on its new pin.
    if (m_unservedReasons.contains(updated.name)) {
        co_await scanAndServe();
        if (!self)
            co_return false;
        // The scan has judged the folder with its new pin; a reason that is still there makes the
        // operation fail with that reason.
        if (const QString reason = m_unservedReasons.value(updated.name); !reason.isEmpty()) {
            Site unserved = updated;
            unserved.unservedReason = reason;
            reportFailure(unserved.unservedMessage(), changePhpVersionTitle);
            co_return false;
        }
        if (target != site.phpVersion)
            Q_EMIT phpVersionChanged(site, updated);
        setLastError(std::nullopt);
        co_return true;
    }

    std::optional<QString> failure;
    try {
        // The block has to be on disk before the reload, because nginx reads its configuration
        // then.
        auto write = m_nginx.writeSiteConfig(updated);
        co_await std::move(write);
        if (!self)
            co_return false;
        auto reload = m_nginx.reload();
        co_await std::move(reload);
    } catch (const std::exception &e) {
        failure = describe(e);
    }
    if (!self)
        co_return false;
    if (failure) {
        reportFailure(*failure, changePhpVersionTitle);
        co_return false;
    }

    // Compared with the caller's record, since the entry already holds the target by now. Going
    // from 8.2 to 8.3 emits the signal; choosing 8.3 again rewrites the pin and the block but
    // emits nothing.
    if (target != site.phpVersion)
        Q_EMIT phpVersionChanged(site, updated);
    setLastError(std::nullopt);
    co_return true;
}

QCoro::Task<void> SiteManager::reloadNginxInBackground()
{
    // References outlive a registry destroyed meanwhile; the counter only while it lives.
    const QPointer<SiteManager> self(this);
    NginxManager &nginx = m_nginx;
    // QCoro starts a task at once, so the work is counted before the call returns. The exception
    // is swallowed below so that the decrement is reached after a failed reload too.
    ++m_backgroundTasks;
    try {
        auto reload = nginx.reload();
        co_await std::move(reload);
    } catch (const std::exception &) {
        // A failed reload shows its own toast.
    }
    if (self)
        --m_backgroundTasks;
}

void SiteManager::runInBackground(QCoro::Task<void> work)
{
    // Not awaited: the work goes on after the caller has returned.
    countAsBackgroundWork(std::move(work));
}

void SiteManager::runInBackground(QCoro::Task<bool> operation)
{
    // The task is passed as a parameter, which is moved into the coroutine's own frame. A capture
    // would live in the lambda object, a temporary that is gone while the coroutine is still
    // suspended.
    runInBackground([](QCoro::Task<bool> running) -> QCoro::Task<void> {
        co_await std::move(running);
    }(std::move(operation)));
}

QCoro::Task<void> SiteManager::countAsBackgroundWork(QCoro::Task<void> work)
{
    const QPointer<SiteManager> self(this);
    // A counter rather than a flag, because tasks overlap: with two running, the end of the first
    // leaves 1 and hasBackgroundWork() stays true.
    ++m_backgroundTasks;
    co_await std::move(work);
    if (self)
        --m_backgroundTasks;
}
