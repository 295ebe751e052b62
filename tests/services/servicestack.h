// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/notificationmanager.h"
#include "databases/databasemanager.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugmanager.h"
#include "platform/notifier.h"
#include "platform/userdefaults.h"
#include "projects/projectsessionmanager.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/phpdownloadmanager.h"
#include "services/loginitemmanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "testenvironment.h"
#include "tools/tunnelmanager.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/dnsmasqmanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <memory>

// Keeps every notification instead of posting it.
class RecordingNotifier final : public Notifier
{
    Q_OBJECT

public:
    void post(const QString &title, const QString &body) override { posted.append({title, body}); }
    QStringList titles() const;

    QList<QPair<QString, QString>> posted;
};

// How an applySettings() call ended.
struct ApplyOutcome
{
    bool finished = false;
    bool succeeded = false;
    QString domain;
    int code = 0;
    QString message;
};
// Runs applySettings() to its end (at most a minute).
ApplyOutcome applyAndWait(ServiceManager &manager, const AppConfig &config);
// Starts applySettings() and returns at once; `outcome` is filled when it ends.
void startApply(ServiceManager &manager, const AppConfig &config, ApplyOutcome *outcome);

// Starts applySettingsChange() and returns at once; `outcome` is filled when it ends.
void runChange(ServiceManager &manager, const SettingsChange &change, ApplyOutcome *outcome);

// A free loopback TCP port (and, with `pair`, the port after it free as well), found by
// binding. With `udp` the port is free for UDP too (dnsmasq answers on both).
quint16 freeLoopbackPort(bool pair = false, bool udp = false);

// Free ports of this test for the stack of the shared managers: nginx and the mail catcher in the
// shared settings, dnsmasq and the webhook receiver on their shared instances.
void useFreePortsForSharedStack();

// Every collaborator of the orchestrator, real, on a temporary application folder with a sites
// folder, free high ports for nginx, dnsmasq, the mail catcher, the dump server and the webhook
// receiver, PHP 8.2 as the only version and the root-level files under a temporary root.
struct ServiceStack
{
    // Without `systemPrograms` the locator finds none of the distribution's programs, so that
    // the core components count as missing.
    explicit ServiceStack(bool systemPrograms = true);
    // The application launched again on the folders, settings and ports of `earlier`, which has
    // quit (quit()): what that run left running is this one's to find.
    explicit ServiceStack(ServiceStack &earlier);
    ~ServiceStack();
    ServiceStack(const ServiceStack &) = delete;
    ServiceStack &operator=(const ServiceStack &) = delete;

    // What quitting the application does: the registry and the orchestrator go, and so do the
    // catchers, which live in its process; nginx, the pools and dnsmasq keep running. Nothing of
    // this stack is stopped afterwards: a later launch on its folders owns what runs.
    void quit();

    QString sitesDir() const { return app.path(QStringLiteral("Sites")); }
    AppConfig config() { return app.store().config(); }
    void setConfig(const AppConfig &config) { app.store().setConfig(config); }
    // Makes the site registry and the orchestrator once the test has prepared its settings,
    // and waits for the registry's first scan and what it brings the web stack to. `atLaunch`
    // runs on the orchestrator before the scan is published, as the application's own launch
    // does (lookAtLaunch()).
    ServiceManager &start(const std::function<void(ServiceManager &)> &atLaunch = {});
    // startAll() and the wait for its end; false when it did not end in time.
    bool startStack();
    // An elevation program that refuses, like a dismissed password prompt, with `said` on its
    // error output and `status` (pkexec: 126 dismissed, 127 not authorised or no agent).
    void refuseAdministratorPrompt(const QByteArray &said = {}, int status = 126);
    // A PHP version whose command-line program exists but whose PHP-FPM does not.
    void installBrokenPhp(PhpVersion version);
    // The log under one key joined with line feeds, for readable failures.
    QStringList systemLog() const { return manager->serviceLog(ServiceManager::systemLogName); }

private:
    struct Folders
    {
        TempAppSupport app;
        QTemporaryDir root;
        QString systemRoot;
    };
    static std::shared_ptr<Folders> newFolders(bool systemPrograms);
    // What ends with the application's process: the registry, the orchestrator, the catchers.
    void endApplication();
    // The managers on `folders`, wired to each other; the settings are the caller's.
    explicit ServiceStack(std::shared_ptr<Folders> folders);
    std::shared_ptr<Folders> m_folders;
    bool m_quit = false;

public:
    TempAppSupport &app;
    QTemporaryDir &root;
    BinaryManager binary;
    UserDefaults defaults;
    PhpFpmManager fpm;
    XdebugManager xdebug;
    SpxManager spx;
    CertificateAuthorityManager certificates;
    ErrorPresenter presenter;
    NginxManager nginx;
    ProjectSessionManager sessions;
    BinaryDownloadManager downloads;
    PhpDownloadManager phpDownloads;
    PrivilegedHelperManager helper;
    DnsmasqManager dnsmasq;
    MailStore mailStore;
    MailCatcher mailCatcher;
    DumpServer dumpServer;
    WebhookReceiver webhooks;
    DatabaseManager databases;
    TunnelManager tunnels;
    RecordingNotifier notifier;
    NotificationManager notifications;
    LoginItemManager loginItem;
    std::unique_ptr<SiteManager> sites;
    std::unique_ptr<ServiceManager> manager;
    // What the start-up's port check answers; none found by default.
    QList<PortConflict> conflicts;
    // The real port check instead of `conflicts`.
    bool realPortCheck = false;
    // A port check of the test's own instead of either.
    std::function<QList<PortConflict>(const AppConfig &, int,
                                      const std::function<QSet<qint64>()> &)>
        portCheck;
    // Whether a site scan also starts the pools and reloads nginx, as after onboarding.
    bool onboardingComplete = false;
};
