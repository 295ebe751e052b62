// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitesfixture.h"

#include "app/sitefollowers.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

SitesFixture::SitesFixture()
    : binary(app.store())
    , defaults(app.path(QStringLiteral("defaults.ini")))
    , fpm(app.store(), binary)
    , xdebug(defaults, fpm)
    , spx(defaults, fpm)
    , certificates(app.store(), CertificateTrustEnvironment {})
    , nginx(app.store(), binary, defaults, fpm, certificates, presenter)
{
    // xdebug and spx refer to each other and to nginx, which is itself constructed after both, so
    // these links cannot be constructor arguments.
    xdebug.setNginxManager(&nginx);
    xdebug.setSpxManager(&spx);
    xdebug.setPresenter(&presenter);
    spx.setXdebugManager(&xdebug);
    spx.setNginxManager(&nginx);
    spx.setPresenter(&presenter);
    AppConfig config = app.store().config();
    config.webroot = sitesDir();
    config.tld = LocalDomain::parse(QStringLiteral("test")).value();
    config.linkedSitePaths.clear();
    config.importedSites.clear();
    app.store().setConfig(config);
    app.store().ensureDirectories();
    QDir().mkpath(sitesDir());
}

SitesFixture::~SitesFixture()
{
    if (manager) {
        // Let work in flight finish before its collaborators go.
        if (!QTest::qWaitFor([this] { return !manager->hasBackgroundWork(); }, 60000))
            qWarning("the registry's background work did not finish");
        manager.reset();
    }
    fpm.stopAll();
    standIn.reset();
    // nginx detaches: stop the one a test started and wait until it has gone.
    if (const std::optional<qint32> pid = nginx.ownMasterPid()) {
        // The pid was read before stopping, so the wait below can still ask about that very
        // process.
        nginx.stop();
        if (!QTest::qWaitFor([&] { return !nginx.isOwnProcess(*pid); }, 10000))
            qWarning("nginx %d did not stop", int(*pid));
    }
}

QString SitesFixture::makeFolder(const QString &path) const
{
    QDir().mkpath(path);
    return path;
}

bool SitesFixture::hasBlock(const QString &name) const
{
    return QFileInfo::exists(blockPath(name));
}

bool SitesFixture::startNginxWithBrokenBlock(const QString &name)
{
    QFile block(blockPath(name));
    if (!block.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // nginx rejects an unknown directive, so a configuration that includes this block fails to
    // parse. For the name `shop` the server name becomes `shop.test`, matching the TLD set in the
    // constructor.
    const QByteArray text = "server {\n    listen 127.0.0.1:"
        + QByteArray::number(nginx.httpListenPort()) + ";\n    server_name " + name.toUtf8()
        + ".test;\n    bogus_directive;\n}";
    if (block.write(text) != text.size())
        return false;
    // QFile buffers what it writes; closing puts the block on disk before nginx is started.
    block.close();
    nginx.writeMainConfig();
    return Waiting::succeeds(nginx.start());
}

SiteManager &SitesFixture::start(bool onboarded)
{
    manager = std::make_unique<SiteManager>(app.store(), defaults, binary, fpm, nginx, certificates,
                                            presenter);
    SiteFollowers::follow(*manager, xdebug, spx, sessions);
    // The first scan publishes from the event loop, so this still applies to it.
    if (onboarded)
        manager->setOnboardingCheck([] { return true; });
    if (!QTest::qWaitFor([this] { return !manager->isScanning(); }, 20000))
        qWarning("the first scan did not publish");
    waitForReconfiguration();
    return *manager;
}

void SitesFixture::scan()
{
    // On failure QVERIFY returns from scan() alone: the calling test function carries on.
    QVERIFY(Waiting::succeeds(manager->scanSites()));
    waitForReconfiguration();
}

bool SitesFixture::waitForReconfiguration()
{
    return QTest::qWaitFor([this] { return !manager->isReconfiguring(); }, 60000);
}

const Site *SitesFixture::site(const QString &name) const
{
    for (const Site &s : manager->sites()) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

bool SitesFixture::standInStack(QList<PhpVersion> versions)
{
    // An empty list stands for the configured default version.
    if (versions.isEmpty())
        versions << config().defaultPhpVersion;
    return stackStandIn().run(versions);
}

StackStandIn &SitesFixture::stackStandIn()
{
    if (!standIn)
        standIn = std::make_unique<StackStandIn>(nginx, fpm);
    return *standIn;
}

void SitesFixture::useDefaultPhpOnFreePorts()
{
    installPhp(PhpVersion(8, 2), true);
    // Read after installPhp(), which may add the version to the stored configuration: an older
    // copy written back would drop it again.
    AppConfig settings = config();
    settings.defaultPhpVersion = PhpVersion(8, 2);
    settings.nginxPort = TestPorts::freePort();
    settings.nginxSslPort = TestPorts::freePort();
    setConfig(settings);
}

void SitesFixture::installPhp(PhpVersion version, bool realPrograms)
{
    const QString dir = binary.binDir() + QStringLiteral("/php") + version.toString();
    QDir().mkpath(dir + QStringLiteral("/bin"));
    if (realPrograms) {
        QDir().mkpath(dir + QStringLiteral("/sbin"));
        // Both links lead to the 8.2 programs whatever `version` is.
        QFile::link(QStringLiteral("/usr/bin/php8.2"), dir + QStringLiteral("/bin/php"));
        QFile::link(QStringLiteral("/usr/sbin/php-fpm8.2"), dir + QStringLiteral("/sbin/php-fpm"));
        AppConfig config = app.store().config();
        if (!config.phpVersions.contains(version))
            config.phpVersions << version;
        app.store().setConfig(config);
        return;
    }
    const QString php = dir + QStringLiteral("/bin/php");
    // This php fails on every run, and this branch neither adds php-fpm nor registers the version
    // in the configuration.
    TestFiles::write(php, "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(php, TestFiles::mode0755);
}
