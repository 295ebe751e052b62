// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicestack.h"

#include "app/sitefollowers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <variant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Builds the service managers on temporary folders for tests, gives them free loopback ports and
// runs settings changes to their end. A stack is constructed first, start() then makes the site
// registry and the orchestrator, and startStack() brings the services up. Teardown goes through
// quit(), which leaves nginx, the pools and dnsmasq running for another stack on the same folders,
// or through the destructor, which stops them. The folders are held by a shared pointer and last
// as long as some stack uses them. Applies run as coroutines that report into a caller's
// ApplyOutcome, so waiting for one has to keep the event loop turning.
QStringList RecordingNotifier::titles() const
{
    QStringList result;
    for (const auto &[title, body] : posted)
        result.append(title);
    return result;
}

namespace {

// The probe socket is closed again at once, so a true answer holds for this moment only and
// reserves nothing.
bool bindable(quint16 port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Draws up to 500 random candidates and returns 0 when none passes. bounded() excludes its upper
// end, so ports run from 20000 to 31999 and the second of a pair is at most 32000. With `pair`,
// 24000 passes only if TCP is free on 24001 too; `udp` concerns the first port alone.
quint16 freeLoopbackPort(bool pair, bool udp)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Below the kernel's ephemeral range, so that outgoing connections never take it.
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        bool free = bindable(port, SOCK_STREAM) && (!udp || bindable(port, SOCK_DGRAM));
        if (free && pair)
            free = bindable(port + 1, SOCK_STREAM);
        // Only ports that passed the bind tests are claimed, and a pair needs both numbers claimed
        // before it is returned.
        if (free && TestPorts::claim(port) && (!pair || TestPorts::claim(port + 1)))
            return port;
    }
    return 0;
}

void useFreePortsForSharedStack()
{
    ConfigStore &store = ConfigStore::shared();
    AppConfig config = store.config();
    config.nginxPort = freeLoopbackPort();
    config.nginxSslPort = freeLoopbackPort();
    // A pair, because the dump server listens on the port after the mail catcher's: 24000 for mail
    // means 24001 for dumps.
    config.mailSmtpPort = freeLoopbackPort(true);
    store.setConfig(config);
    DnsmasqManager::shared().setPort(freeLoopbackPort(false, true));
    WebhookReceiver::shared().setPort(freeLoopbackPort());
}

namespace {

// A coroutine of its own (not a lambda): its arguments live in its frame until it ends.
QCoro::Task<void> runApply(ServiceManager *manager, std::variant<AppConfig, SettingsChange> what,
                           ApplyOutcome *outcome)
{
    // startApply() and runChange() drop the task without awaiting it, so a DomainError or
    // std::exception has to be turned into fields of `outcome` here.
    try {
        // The record sits in this coroutine's frame, so the reference given to applySettings()
        // stays valid while the coroutine is suspended.
        if (const auto *config = std::get_if<AppConfig>(&what)) {
            auto task = manager->applySettings(*config);
            co_await std::move(task);
        } else {
            auto task = manager->applySettingsChange(std::get<SettingsChange>(what));
            co_await std::move(task);
        }
        outcome->succeeded = true;
    } catch (const DomainError &error) {
        outcome->domain = error.domain();
        outcome->code = error.code();
        outcome->message = error.message();
    } catch (const std::exception &error) {
        // No domain or code is known here: `domain` stays empty and `code` 0, which tells this
        // case from a DomainError.
        outcome->message = QString::fromUtf8(error.what());
    }
    // Set after the other fields, because waiters poll this flag and then read the rest.
    outcome->finished = true;
}

} // namespace

// A QCoro task starts at once and runs on after its handle is dropped, so the apply is already
// under way when this returns. The record is copied, but `manager` and `outcome` are kept as
// pointers and must outlive the run.
void startApply(ServiceManager &manager, const AppConfig &config, ApplyOutcome *outcome)
{
    runApply(&manager, config, outcome);
}

// Shares runApply() with startApply(), and so its lifetime rules; the variant's type picks
// applySettingsChange().
void runChange(ServiceManager &manager, const SettingsChange &change, ApplyOutcome *outcome)
{
    runApply(&manager, change, outcome);
}

// qWaitFor() turns the event loop, which lets the coroutine resume. An apply still open after 60
// seconds comes back with `finished` and `succeeded` both false.
ApplyOutcome applyAndWait(ServiceManager &manager, const AppConfig &config)
{
    ApplyOutcome outcome;
    startApply(manager, config, &outcome);
    (void)QTest::qWaitFor([&outcome] { return outcome.finished; }, 60000);
    return outcome;
}

// Without system programs the lookup root is the fresh temporary folder, which holds none of them.
std::shared_ptr<ServiceStack::Folders> ServiceStack::newFolders(bool systemPrograms)
{
    auto folders = std::make_shared<Folders>();
    folders->systemRoot = systemPrograms ? QStringLiteral("/") : folders->root.path();
    return folders;
}

// The delegated constructor has built and wired the managers before this body runs; the body then
// fills in the settings they share through the store.
ServiceStack::ServiceStack(bool systemPrograms)
    : ServiceStack(newFolders(systemPrograms))
{
    AppConfig config = app.store().config();
    config.webroot = sitesDir();
    config.tld = LocalDomain();
    config.nginxPort = freeLoopbackPort();
    config.nginxSslPort = freeLoopbackPort();
    config.mailSmtpPort = freeLoopbackPort(true);
    config.defaultPhpVersion = PhpVersion(8, 2);
    config.phpVersions = {PhpVersion(8, 2)};
    config.autoStart = false;
    config.linkedSitePaths.clear();
    config.importedSites.clear();
    app.store().setConfig(config);
    app.store().ensureDirectories();
    QDir().mkpath(sitesDir());
    // A Composer in place, so that no start-up tries to download one.
    const QString composer = binary.binDir() + QStringLiteral("/composer");
    QDir().mkpath(binary.binDir());
    TestFiles::write(composer, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(composer, TestFiles::mode0755);
    // These two ports live in the managers, not in the settings record, so the relaunching
    // constructor has to copy them itself.
    dnsmasq.setPort(freeLoopbackPort(false, true));
    webhooks.setPort(freeLoopbackPort());
}

// Sharing the folders also shares the settings store, so only the state kept outside it is copied.
ServiceStack::ServiceStack(ServiceStack &earlier)
    : ServiceStack(earlier.m_folders)
{
    onboardingComplete = earlier.onboardingComplete;
    dnsmasq.setPort(earlier.dnsmasq.port());
    webhooks.setPort(earlier.webhooks.port());
}

// Members are initialised in the order the struct declares them, not in the order of this list.
// `app` and `root` refer into `m_folders`, and later managers take earlier ones by reference, so a
// new member must be declared after what it uses.
ServiceStack::ServiceStack(std::shared_ptr<Folders> folders)
    : m_folders(std::move(folders))
    , app(m_folders->app)
    , root(m_folders->root)
    , binary(app.store(), m_folders->systemRoot)
    , defaults(app.path(QStringLiteral("defaults.ini")))
    , fpm(app.store(), binary)
    , xdebug(defaults, fpm)
    , spx(defaults, fpm)
    , certificates(app.store(), CertificateTrustEnvironment {})
    , nginx(app.store(), binary, defaults, fpm, certificates, presenter)
    , downloads(app.store(), binary)
    , phpDownloads(app.store(), binary, fpm, presenter)
    , helper(app.store(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/calvora-root-helper"),
             root.path())
    , dnsmasq(app.store(), binary)
    , mailStore(app.store())
    , mailCatcher(app.store(), mailStore, binary)
    , dumpServer(app.store())
    , webhooks(app.store())
    , databases(app.store(), root.path())
    , tunnels(app.store(), binary)
    , notifications(notifier, [](const QString &) {})
    , loginItem(app.path(QStringLiteral("autostart")), QCoreApplication::applicationFilePath())
{
    // xdebug is built before spx and nginx, so these links can only be made once the three exist.
    xdebug.setNginxManager(&nginx);
    xdebug.setSpxManager(&spx);
    xdebug.setPresenter(&presenter);
    spx.setXdebugManager(&xdebug);
    spx.setNginxManager(&nginx);
    spx.setPresenter(&presenter);
    // Nothing here may reach the internet.
    downloads.setFormulaApiBase(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    downloads.setRegistryBase(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    helper.setElevationCommand({});
}

void ServiceStack::quit()
{
    // An unfinished start must end first, because endApplication() destroys the orchestrator that
    // runs it.
    if (manager)
        (void)QTest::qWaitFor([this] { return !manager->isProvisioning(); }, 30000);
    endApplication();
    m_quit = true;
}

ServiceStack::~ServiceStack()
{
    if (m_quit)
        return;
    if (manager) {
        // Nothing of a run may outlive the folders it uses.
        (void)QTest::qWaitFor([this] { return !manager->isProvisioning(); }, 30000);
        manager->stopAll();
    }
    endApplication();
    // Stopped directly as well, because a stack on which start() was not called has no
    // orchestrator to do it.
    nginx.stop();
    fpm.stopAll();
    dnsmasq.stop();
}

void ServiceStack::endApplication()
{
    if (sites)
        (void)QTest::qWaitFor([this] { return !sites->hasBackgroundWork(); }, 30000);
    // The orchestrator holds a reference to `*sites`, so it has to go before the registry.
    manager.reset();
    sites.reset();
    mailCatcher.stop();
    dumpServer.stop();
    webhooks.stop();
}

ServiceManager &ServiceStack::start(const std::function<void(ServiceManager &)> &atLaunch)
{
    sites = std::make_unique<SiteManager>(app.store(), defaults, binary, fpm, nginx, certificates,
                                          presenter);
    SiteFollowers::follow(*sites, xdebug, spx, sessions);
    // Copied by value: changing the flag after this has no effect on the registry until the next
    // start().
    const bool complete = onboardingComplete;
    sites->setOnboardingCheck([complete] { return complete; });
    manager = std::make_unique<ServiceManager>(ServiceCollaborators {
        app.store(),
        binary,
        downloads,
        phpDownloads,
        helper,
        dnsmasq,
        fpm,
        nginx,
        *sites,
        mailCatcher,
        dumpServer,
        webhooks,
        xdebug,
        databases,
        sessions,
        tunnels,
        notifications,
        loginItem,
        [this](const AppConfig &config, int webhookPort,
               const std::function<QSet<qint64>()> &ownPids) {
            // Read through `this` at the time of a check, so a test may change these members after
            // start(). `portCheck` wins over `realPortCheck`, and `conflicts` answers when neither
            // is set.
            if (portCheck)
                return portCheck(config, webhookPort, ownPids);
            return realPortCheck
                ? PortConflictDetector::checkAllFindingOwn(config, webhookPort, ownPids)
                : conflicts;
        },
    });
    if (atLaunch)
        atLaunch(*manager);
    (void)QTest::qWaitFor([this] { return !sites->isScanning() && !sites->isReconfiguring(); },
                          20000);
    return *manager;
}

// Needs start() first. True means that provisioning ended, not that the services run;
// globalState() tells that.
bool ServiceStack::startStack()
{
    manager->startAll();
    return QTest::qWaitFor([this] { return !manager->isProvisioning(); }, 60000);
}

// `said` is put between single quotes in the script, so it must not contain one. With "No" and 127
// the script prints No on its error output and exits with 127.
void ServiceStack::refuseAdministratorPrompt(const QByteArray &said, int status)
{
    const QString prompt = root.filePath(QStringLiteral("refusing-pkexec"));
    QByteArray script = "#!/bin/sh\n";
    if (!said.isEmpty())
        script += "printf '%s\\n' '" + said + "' >&2\n";
    TestFiles::write(prompt, script + "exit " + QByteArray::number(status) + '\n');
    QFile::setPermissions(prompt, TestFiles::mode0755);
    helper.setElevationCommand(prompt);
}

void ServiceStack::installBrokenPhp(PhpVersion version)
{
    const QString dir = binary.binDir() + QStringLiteral("/php") + version.toString();
    QDir().mkpath(dir + QStringLiteral("/bin"));
    const QString php = dir + QStringLiteral("/bin/php");
    TestFiles::write(php, "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(php, TestFiles::mode0755);
    AppConfig updated = config();
    // A version already in the settings is not listed twice.
    if (!updated.phpVersions.contains(version))
        updated.phpVersions.append(version);
    setConfig(updated);
}
