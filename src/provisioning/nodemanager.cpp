// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/nodemanager.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/mainthread.h"
#include "platform/userdefaults.h"
#include "provisioning/downloader.h"
#include "provisioning/nodeshellblock.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Tracks the Node.js runtimes on the machine and which one new terminals use, and carries out
// changes to that choice. A refresh probes on a worker thread, reconciles the result with two keys
// in the user defaults, then publishes it through setters that signal only on a real change.
// Activation rewrites the shell start-up files and the stored keys, then schedules a refresh, so
// the active version and path change only once that detection ends. Shell write errors are caught
// and become a failed state.
constexpr int requestTimeoutMs = 30'000;
// 900'000 ms is 15 minutes; the constructor hands both limits to the downloader.
constexpr int resourceTimeoutMs = 900'000;

} // namespace

NodeManager::NodeManager(ConfigStore &config, UserDefaults &defaults, ErrorPresenter &presenter,
                         QObject *parent)
    : NodeManager(config, defaults, presenter, Detection::atOnce, parent)
{ }

NodeManager::NodeManager(ConfigStore &config, UserDefaults &defaults, ErrorPresenter &presenter,
                         Detection detection, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_defaults(defaults)
    , m_presenter(presenter)
    , m_downloader(new Downloader(this))
    , m_managedRoot(config.binaryDir() + u"/node"_s)
    , m_distributionServer(u"https://nodejs.org"_s)
    , m_processor(QSysInfo::currentCpuArchitecture())
{
    m_downloader->setRequestTimeout(requestTimeoutMs);
    m_downloader->setResourceTimeout(resourceTimeoutMs);
    // mkpath also creates missing parent folders and succeeds when the folder is already there.
    QDir().mkpath(m_managedRoot);
    // With a delayed start the field is set directly, as nobody can be connected to the signal
    // yet. The end of the first refresh clears it.
    if (detection == Detection::atOnce)
        startRefresh();
    else
        m_isScanning = true;
}

NodeManager::~NodeManager() = default;

NodeManager &NodeManager::shared()
{
    // A function-local static is initialised exactly once, so later calls return the same object.
    // Detection waits here until startDetection() or a refresh is asked for.
    static NodeManager *instance = adoptedByMainThread(
        new NodeManager(ConfigStore::shared(), UserDefaults::shared(), ErrorPresenter::shared(),
                        Detection::whenStarted));
    return *instance;
}

QString NodeManager::activeVersionStorageKey()
{
    // The user's choice is saved under this text, so changing it would orphan choices already
    // stored.
    return u"calvora.activeManagedNodeVersion"_s;
}

QString NodeManager::activeExternalPathStorageKey()
{
    return u"calvora.activeExternalNodePath"_s;
}

std::optional<QString> NodeManager::failure() const
{
    if (m_state.is(NodeManagerState::Kind::failed))
        return m_state.message();
    return std::nullopt;
}

QList<NodeVersion> NodeManager::managedVersions() const
{
    // Together with externalVersions() this splits the list in two: an entry is in exactly one of
    // them. The result is a copy and stays as it is when a later refresh replaces the list.
    QList<NodeVersion> managed;
    std::copy_if(
        m_installedVersions.cbegin(), m_installedVersions.cend(), std::back_inserter(managed),
        [](const NodeVersion &entry) { return entry.source == NodeVersionSource::calvora; });
    return managed;
}

QList<NodeVersion> NodeManager::externalVersions() const
{
    QList<NodeVersion> external;
    std::copy_if(
        m_installedVersions.cbegin(), m_installedVersions.cend(), std::back_inserter(external),
        [](const NodeVersion &entry) { return entry.source != NodeVersionSource::calvora; });
    return external;
}

void NodeManager::setInstalledVersions(const QList<NodeVersion> &versions)
{
    // A refresh passes its list here even when nothing changed; the comparison keeps such a
    // refresh silent.
    if (versions == m_installedVersions)
        return;
    m_installedVersions = versions;
    Q_EMIT installedVersionsChanged();
}

void NodeManager::setScanning(bool scanning)
{
    if (scanning == m_isScanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void NodeManager::setState(const NodeManagerState &state)
{
    if (state == m_state)
        return;
    // Read before m_state is overwritten, because failure() is derived from it. Going from one
    // failure text to another emits both signals, while going from removing to succeeded emits
    // only stateChanged.
    const std::optional<QString> failedBefore = failure();
    m_state = state;
    Q_EMIT stateChanged();
    if (failure() != failedBefore)
        Q_EMIT failureChanged();
}

void NodeManager::setActive(const std::optional<QString> &version,
                            const std::optional<QString> &path)
{
    if (version == m_activeVersion && path == m_activeExecutablePath)
        return;
    // Both fields are assigned before the single signal, so a listener cannot see a new version
    // beside the old path.
    m_activeVersion = version;
    m_activeExecutablePath = path;
    Q_EMIT activeVersionChanged();
}

void NodeManager::startDetection()
{
    // startRefresh() sets the flag before its timer fires, so a second call in the same event loop
    // turn schedules nothing more.
    if (!m_detectionStarted)
        startRefresh();
}

void NodeManager::startRefresh()
{
    m_detectionStarted = true;
    // The zero timer runs the refresh from the event loop, so callers finish storing keys and
    // setting their state first. Passing this as context cancels the call if the manager is
    // destroyed before then. The returned task can be dropped, as a QCoro coroutine runs on
    // without it.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

QCoro::Task<void> NodeManager::refresh()
{
    m_detectionStarted = true;
    // The coroutine can outlive the manager while it waits for the scan, so members may be touched
    // after co_await only if this pointer is still set.
    QPointer<NodeManager> self(this);
    setScanning(true);
    const QString storedVersion = m_defaults.string(activeVersionStorageKey());
    const QString storedPath = m_defaults.string(activeExternalPathStorageKey());
    // The worker thread gets copies of everything it needs and never reads the manager's members.
    const QString root = m_managedRoot;
    const double timeout = m_probeTimeout;
    QFuture<QList<NodeVersion>> scan = QtConcurrent::run([root, storedVersion, timeout] {
        const NodeSearchPlaces places = NodeSearchPlaces::fromEnvironment();
        return NodeDetection::withoutDuplicates(
            NodeDetection::detectManaged(root, storedVersion, timeout)
            + NodeDetection::detectInstalled(places, timeout));
    });
    QList<NodeVersion> versions = co_await scan;
    if (!self)
        co_return;

    // An active managed runtime takes precedence: when there is one, the stored external path is
    // not consulted.
    const bool managedActive
        = std::any_of(versions.cbegin(), versions.cend(), [](const NodeVersion &entry) {
              return entry.source == NodeVersionSource::calvora && entry.isActive;
          });
    if (!managedActive) {
        if (!storedVersion.isEmpty())
            m_defaults.remove(activeVersionStorageKey());
        // An index rather than an iterator, because writing through the non-const operator[] below
        // may detach the list and invalidate iterators taken earlier.
        std::optional<qsizetype> chosen;
        if (!storedPath.isEmpty())
            chosen = NodeDetection::indexOfExternalPath(storedPath, versions);
        // No stored path, or none that was found again, leads to the first external runtime in
        // detection order. With two managed entries ahead of one external entry, chosen becomes 2.
        // With no external runtime at all, nothing is marked active.
        if (!chosen) {
            const auto external
                = std::find_if(versions.cbegin(), versions.cend(), [](const NodeVersion &entry) {
                      return entry.source != NodeVersionSource::calvora;
                  });
            if (external != versions.cend()) {
                chosen = external - versions.cbegin();
                if (!storedPath.isEmpty())
                    m_defaults.remove(activeExternalPathStorageKey());
            }
        }
        if (chosen)
            versions[*chosen].isActive = true;
    }
    // Sorting must follow the marking above, since chosen counts positions in the unsorted list.
    // Afterwards the active entry is found by its flag instead.
    std::stable_sort(versions.begin(), versions.end(), NodeDetection::installedOrder);

    setInstalledVersions(versions);
    const auto active = std::find_if(versions.cbegin(), versions.cend(),
                                     [](const NodeVersion &entry) { return entry.isActive; });
    if (active != versions.cend())
        setActive(active->version, active->executablePath);
    else
        setActive(std::nullopt, std::nullopt);
    // Cleared last, so whoever reacts to the end of the scan finds the list and the active runtime
    // already published.
    setScanning(false);
}

void NodeManager::activate(const QString &version)
{
    // Managed entries are tried first and so win over an external runtime of the same version. The
    // text is compared as given: a leading "v" is not stripped here.
    for (const NodeVersion &entry : managedVersions()) {
        if (entry.version == version) {
            activateManaged(version);
            return;
        }
    }
    for (const NodeVersion &entry : externalVersions()) {
        if (entry.version == version) {
            useExternal(entry);
            return;
        }
    }
    setState(NodeManagerState::failed(u"Node.js v"_s + version + u" is not installed."_s));
}

void NodeManager::activateManaged(const QString &version)
{
    // Only a bare version may name a folder of the managed root.
    if (NodeDetection::normalizedVersion(version) != version) {
        setState(NodeManagerState::failed(u"Node.js v"_s + version
                                          + u" is incomplete or missing its executable."_s));
        return;
    }
    // For version 22.11.0 this is 22.11.0/bin below the managed root; the folder itself goes on
    // the search path, and the node file in it is checked first.
    const QString folder = m_managedRoot + u'/' + version + u"/bin"_s;
    const QFileInfo node(folder + u"/node"_s);
    if (!node.isFile() || !node.isExecutable()) {
        setState(NodeManagerState::failed(u"Node.js v"_s + version
                                          + u" is incomplete or missing its executable."_s));
        return;
    }
    try {
        // The shell files are written before the stored keys change, so a failure here leaves the
        // earlier stored choice in place.
        NodeShellBlock::write(QDir::homePath(), NodeShellBlock::forFolder(folder));
    } catch (const NodeShellError &error) {
        setState(NodeManagerState::failed(u"Could not activate Node.js v"_s + version + u": "_s
                                          + error.message()));
        return;
    }
    // Storing one key and removing the other leaves a single recorded choice, managed or external,
    // for the refresh to read.
    m_defaults.setValue(activeVersionStorageKey(), version);
    m_defaults.remove(activeExternalPathStorageKey());
    startRefresh();
    // The refresh does not touch the state, so this message stays up while the scan runs.
    setState(NodeManagerState::succeeded(u"Node.js v"_s + version
                                         + u" is active for new terminal sessions."_s));
}

void NodeManager::useExternal(const std::optional<NodeVersion> &entry)
{
    m_defaults.remove(activeVersionStorageKey());
    try {
        if (!entry) {
            // No entry means no block. With the path key gone too, the next refresh marks the
            // first external runtime it finds, unless a managed one comes back active.
            NodeShellBlock::write(QDir::homePath(), std::nullopt);
            m_defaults.remove(activeExternalPathStorageKey());
        } else {
            // The block needs the folder, not the file: /usr/bin/node gives /usr/bin.
            const QString folder = QFileInfo(entry->executablePath).path();
            NodeShellBlock::write(QDir::homePath(), NodeShellBlock::forFolder(folder));
            // Reached only when the write did not throw, so a path is recorded only once the
            // start-up files carry it.
            m_defaults.setValue(activeExternalPathStorageKey(), entry->executablePath);
        }
    } catch (const NodeShellError &error) {
        setState(NodeManagerState::failed(u"Could not restore the system Node.js path: "_s
                                          + error.message()));
        return;
    }
    startRefresh();
    if (!entry) {
        setState(NodeManagerState::succeeded(
            u"New terminal sessions will use their normal system Node.js path."_s));
    } else {
        setState(NodeManagerState::succeeded(u"Node.js v"_s + entry->version + u" from "_s
                                             + NodeVersionSources::displayName(entry->source)
                                             + u" is active for new terminal sessions."_s));
    }
}

QCoro::Task<void> NodeManager::remove(NodeVersion entry)
{
    const QString version = entry.version;
    if (entry.source != NodeVersionSource::calvora) {
        setState(NodeManagerState::failed(
            u"Only Node.js versions installed by Calvora can be removed here."_s));
        co_return;
    }
    if (entry.isActive) {
        setState(NodeManagerState::failed(u"Switch to another Node.js version before removing v"_s
                                          + version + u"."_s));
        co_return;
    }
    // Returns without a message, because a new state would replace the one describing the
    // operation in progress.
    if (m_state.isBusy())
        co_return;
    // Text that normalising would change must not be joined to the managed root, since the whole
    // folder it names is moved away below.
    if (NodeDetection::normalizedVersion(version) != version) {
        setState(NodeManagerState::failed(u"Could not remove Node.js v"_s + version
                                          + u": it does not name an installed version."_s));
        co_return;
    }
    setState(NodeManagerState::removing(version));
    QFile folder(m_managedRoot + u'/' + version);
    if (!folder.moveToTrash()) {
        // A folder that is already gone gets a fixed text; otherwise the reason comes from the
        // failed move.
        const QString reason = folder.exists() ? folder.errorString() : u"No such folder"_s;
        setState(
            NodeManagerState::failed(u"Could not remove Node.js v"_s + version + u": "_s + reason));
        co_return;
    }
    startRefresh();
    setState(NodeManagerState::succeeded(u"Node.js v"_s + version + u" was moved to the Trash."_s));
}
