// SPDX-License-Identifier: GPL-3.0-or-later
#include "teamfixture.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Puts a team sync manager over a test stack, with a Node.js made of closures that record what is
// asked of them instead of switching anything. The constructor writes the site and the settings,
// starts the stack and then builds the manager from its parts. A test writes a team file, usually
// varied from teamJson(), and runs it through apply(), which turns the event loop until the
// coroutine ends and turns exceptions into a code and a text. The closures point at the
// RecordingNode, so it must outlive the manager and stay where it is.
TeamNodeRuntime RecordingNode::runtime()
{
    TeamNodeRuntime runtime;
    runtime.activeVersion = [this] {
        return active;
    };
    runtime.installedVersions = [this] {
        return installed;
    };
    // The new version is also stored, so that a later activeVersion() reports it; `installed` is
    // not consulted.
    runtime.activate = [this](const QString &version) {
        calls << QStringLiteral("activate ") + version;
        active = version;
    };
    runtime.useSystem = [this] {
        calls << QStringLiteral("system");
        active.reset();
    };
    return runtime;
}

TeamFixture::TeamFixture(bool running, bool withShop)
{
    if (withShop)
        TestFiles::write(shopPath() + QStringLiteral("/index.php"),
                         "<?php echo 'shop ', $_SERVER['HTTP_HOST'];");
    QDir().mkpath(stack.sitesDir());
    AppConfig config = stack.config();
    config.phpVersions = {PhpVersion(8, 2)};
    config.defaultPhpVersion = PhpVersion(8, 2);
    stack.setConfig(config);
    stack.start();
    // Without `running` the stack's services are not started and `started` is true at once;
    // otherwise it tells whether startStack() succeeded.
    started = !running || stack.startStack();
    team = std::make_unique<TeamSyncManager>(stack.app.store(), *stack.sites, *stack.manager,
                                             stack.binary, stack.notifications, node.runtime());
}

Site TeamFixture::shop() const
{
    for (const Site &site : stack.sites->sites()) {
        if (site.name == QStringLiteral("shop"))
            return site;
    }
    return {};
}

TeamStackConfig TeamFixture::writeTeamFile(const QByteArray &json)
{
    TestFiles::write(teamFilePath(), json);
    return TeamSyncManager::loadConfig(teamFilePath());
}

std::pair<int, QString> TeamFixture::apply(const Site &site, bool preserve,
                                           const QByteArray &digest)
{
    bool finished = false;
    std::pair<int, QString> outcome {0, QString()};
    // The coroutine has no captures: path, site and digest are parameters by value, so its frame
    // keeps its own copies while it is suspended.
    auto run = [](TeamSyncManager *team, QString path, Site site, bool preserve, QByteArray digest,
                  std::pair<int, QString> *outcome, bool *finished) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> task = team->apply(path, site, preserve, digest);
            co_await std::move(task);
        } catch (const TeamSyncError &error) {
            *outcome = {error.code(), error.message()};
        } catch (const std::exception &error) {
            *outcome = {-1, QString::fromUtf8(error.what())};
        }
        *finished = true;
    };
    // A QCoro task starts running when it is called, so `finished` may be set before the wait
    // begins; the wait then returns at once.
    run(team.get(), teamFilePath(), site, preserve, digest, &outcome, &finished);
    (void)QTest::qWaitFor([&finished] { return finished; }, 90000);
    if (!finished)
        return {-2, QStringLiteral("apply did not end")};
    return outcome;
}

void TeamFixture::installLinkedPhp(PhpVersion version)
{
    ::installLinkedPhp(stack, version);
}

void installLinkedPhp(ServiceStack &stack, PhpVersion version)
{
    const QString dir = stack.binary.binDir() + QStringLiteral("/php") + version.toString();
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QDir().mkpath(dir + QStringLiteral("/sbin"));
    QFile::link(QStringLiteral("/usr/bin/php8.2"), dir + QStringLiteral("/bin/php"));
    QFile::link(QStringLiteral("/usr/sbin/php-fpm8.2"), dir + QStringLiteral("/sbin/php-fpm"));
    AppConfig config = stack.config();
    // A second call for the same version adds no duplicate to the settings.
    if (!config.phpVersions.contains(version))
        config.phpVersions.append(version);
    stack.setConfig(config);
}

// `overrides` holds members without the outer braces, such as "isSecured":true, and each replaces
// or adds a key. Text that does not parse gives an empty object, so the defaults come back
// unchanged.
QByteArray teamJson(const QByteArray &overrides)
{
    QJsonObject object = QJsonDocument::fromJson(
                             R"({"schemaVersion":2,"name":"shop","sourceAppName":"Shop Source",
                                "sourceAppURL":"https://shop.source.test","phpVersion":"8.2",
                                "nodeVersion":"system","tld":"test","isSecured":false,
                                "requiredExtensions":[],"envTemplate":"APP_ENV=local\nAPP_KEY=\n"})")
                             .object();
    const QJsonObject changes = QJsonDocument::fromJson("{" + overrides + "}").object();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}
