// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "debugging/spxmanager.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "projects/projectsessionmanager.h"
#include "sites/sitemanager.h"
#include "stackstandin.h"
#include "testenvironment.h"
#include "waiting.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

#include <QString>

#include <memory>

// Every collaborator of a site registry on a temporary application folder,
// with a sites folder "Sites" beside it. The registry itself is made by
// start(), once the test has prepared folders and settings.
struct SitesFixture
{
    SitesFixture();
    ~SitesFixture();

    QString sitesDir() const { return app.path(QStringLiteral("Sites")); }
    QString sitePath(const QString &name) const { return sitesDir() + u'/' + name; }
    // Makes a folder (with parents) and returns its path.
    QString makeFolder(const QString &path) const;
    QString blockPath(const QString &name) const { return nginx.siteConfigPath(name); }
    bool hasBlock(const QString &name) const;
    // Breaks a site's block behind the registry's back and starts nginx, which sets it aside.
    // False when the block could not be written.
    bool startNginxWithBrokenBlock(const QString &name);

    AppConfig config() { return app.store().config(); }
    void setConfig(const AppConfig &config) { app.store().setConfig(config); }

    // Makes the registry (its constructor starts the first scan) and waits
    // until that scan has published and the stack has caught up.
    // With `onboarded`, pools are started and nginx reloaded as after onboarding.
    SiteManager &start(bool onboarded = false);
    // One awaited scan, then the reconfiguration it started.
    void scan();
    bool waitForReconfiguration();
    const Site *site(const QString &name) const;

    // nginx and the pools of `versions` (the default version when none is given) seen running,
    // nginx answering with the blocks on disk, through stand-ins that serve no request. For a
    // test that shows served sites; false when they could not be started.
    bool standInStack(QList<PhpVersion> versions = {});
    // The stand-ins, for a test that needs only some of them.
    StackStandIn &stackStandIn();

    // A PHP version whose command-line program exists in the application's bin
    // folder (the distribution's 8.2 programs linked, or an empty script).
    void installPhp(PhpVersion version, bool realPrograms);
    // PHP 8.2 (this machine's) installed and the default, and nginx on free ports of its own.
    void useDefaultPhpOnFreePorts();

    TempAppSupport app;
    BinaryManager binary;
    UserDefaults defaults;
    PhpFpmManager fpm;
    XdebugManager xdebug;
    SpxManager spx;
    CertificateAuthorityManager certificates;
    ErrorPresenter presenter;
    NginxManager nginx;
    ProjectSessionManager sessions;
    std::unique_ptr<SiteManager> manager;
    std::unique_ptr<StackStandIn> standIn;
};

// Runs a coroutine returning a value to its end.
template<typename T>
T awaitResult(QCoro::Task<T> task, std::chrono::milliseconds deadline = Waiting::taskDeadline,
              std::source_location where = std::source_location::current())
{
    T result {};
    auto wrapper = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
    };
    Waiting::awaited(wrapper(), deadline, where);
    return result;
}
