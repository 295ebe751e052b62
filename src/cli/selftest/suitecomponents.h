// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "core/supportedide.h"
#include "sites/calvorayamlconfig.h"
#include "sites/siteenvironmentmanager.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The components each built-in suite checks, as calls a test can replace.
namespace CalvoraTestSuite {

// Bundles the calls that the suites make into small structs of std::function members. A
// default-built struct holds the application's own functions, set by a member initializer or by
// its constructor, and a test can assign others before handing the struct to a suite.
struct NginxComponents
{
    std::function<bool(const QString &)> isValidHostname;
    std::function<QString(const QString &)> quotedConfigValue;
    NginxComponents();
};

struct EnvironmentComponents
{
    // A replacement must not be empty, as calling an empty std::function throws
    // std::bad_function_call.
    std::function<std::optional<QString>(const QString &key, const QString &value,
                                         const QString &content)>
        settingEnvValue = &SiteEnvironmentManager::settingEnvValue;
    std::function<RedisDetection(const QString &)> detectRedis = &SiteEnvironmentManager::detectRedis;
};

struct QueryGuardComponents
{
    // Answers with the flag alone; the reason that the guard gives is not passed on.
    std::function<bool(const QString &)> isDestructive;
    QueryGuardComponents();
};

struct YamlComponents
{
    std::function<CalvoraYamlConfig(const QString &)> parse = &CalvoraYamlConfig::parse;
};

struct IntegrityComponents
{
    // An empty optional means there is no digest, which the integrity suite records as a failure.
    std::function<std::optional<QString>(const QString &path)> sha256OfFile;
    IntegrityComponents();
};

struct DeepLinkComponents
{
    // An empty optional means no link, the answer the suite expects for an unknown file.
    std::function<std::optional<QUrl>(SupportedIDE, const QString &file, int line)> deepLink =
        &SupportedIDEs::deepLink;
};

struct IntegrationComponents
{
    QString sqlite3 = QStringLiteral("/usr/bin/sqlite3");
    std::function<std::optional<Email>(const QByteArray &raw)> parseMail;
    std::function<bool(const QString &candidate, const QString &current)> compareVersions;
    std::function<bool(const QString &entry)> isSafeArchivePath;
    IntegrationComponents();
};

} // namespace CalvoraTestSuite
