// SPDX-License-Identifier: GPL-3.0-or-later
// The .env editor with its Redis detection, and the calvora.yml reader, on fixed texts.
#include "cli/selftest/calvoratestsuite.h"

namespace CalvoraTestSuite {

namespace {

// Puts a newline between the parts and none after the last: "A=1" and "B=2" become "A=1\nB=2". The
// last entry of each fixture therefore has no line end, so an appended key meets an unterminated
// line.
QString lines(std::initializer_list<const char *> parts)
{
    QStringList text;
    for (const char *part : parts)
        text << QString::fromUtf8(part);
    return text.join(u'\n');
}

// The typed values are compared here and only their rendered texts are passed on, so a missing
// value and an empty string stay different. The argument order turns round on the way: this helper
// takes actual first, while expectEqualRendered gets the expected text first.
void expectEqual(SuiteResult &result, const std::optional<QString> &actual,
                 const std::optional<QString> &expected, const QString &name)
{
    result.expectEqualRendered(actual == expected, TestValue::render(expected),
                               TestValue::render(actual), name);
}

// A flag that was not read differs from one read as false, because an empty optional never equals
// one that holds a value.
void expectEqual(SuiteResult &result, const std::optional<bool> &actual,
                 const std::optional<bool> &expected, const QString &name)
{
    result.expectEqualRendered(actual == expected, TestValue::render(expected),
                               TestValue::render(actual), name);
}

// Order counts: redis before mysql does not equal mysql before redis.
void expectEqual(SuiteResult &result, const QStringList &actual, const QStringList &expected,
                 const QString &name)
{
    result.expectEqualRendered(actual == expected, TestValue::render(expected),
                               TestValue::render(actual), name);
}

// Asks contains before value, because looking up an absent key would give a default value, and the
// check would then report an empty entry instead of none.
std::optional<QString> environmentEntry(const CalvoraYamlConfig &config, const QString &key)
{
    if (!config.environment || !config.environment->contains(key))
        return std::nullopt;
    return config.environment->value(key);
}

} // namespace

SuiteResult runSiteEnvironmentSuite(const EnvironmentComponents &components)
{
    const QString fixtureA = lines({"APP_NAME=Laravel", "APP_ENV=local",
                                    "APP_KEY=base64:priorvalue0=", "DB_CONNECTION=sqlite"});
    // Spaces around the equals sign test key matching. The edited line is expected back as
    // DB_HOST=localhost, and the untouched line must keep its spaces.
    const QString fixtureB = lines({"DB_HOST = 127.0.0.1", "DB_PORT = 3306"});
    // Queue and cache both name redis and the port is given, so one text serves the detection
    // check and the port check. fixtureD has the same two keys with other values and no REDIS_
    // lines.
    const QString fixtureC = lines({"APP_NAME=Laravel", "QUEUE_CONNECTION=redis",
                                    "CACHE_STORE=redis", "REDIS_HOST=127.0.0.1",
                                    "REDIS_PORT=6379"});
    const QString fixtureD = lines({"APP_NAME=Laravel", "QUEUE_CONNECTION=sync",
                                    "CACHE_STORE=file"});
    // When the editor gives no text, the result becomes an empty string. The contains checks that
    // follow then fail normally, with no empty optional to open.
    const auto edit = [&](const char *key, const char *value, const QString &content) {
        return components.settingEnvValue(QString::fromUtf8(key), QString::fromUtf8(value), content)
            .value_or(QString());
    };

    SuiteResult result;
    const QString replaced = edit("DB_CONNECTION", "mysql", fixtureA);
    result.expectTrue(replaced.contains(u"DB_CONNECTION=mysql"),
                      QStringLiteral("Replaced DB_CONNECTION with mysql"));
    result.expectTrue(replaced.contains(u"APP_NAME=Laravel"), QStringLiteral("Retained APP_NAME"));
    result.expectTrue(replaced.contains(u"APP_KEY=base64:priorvalue0="),
                      QStringLiteral("Retained APP_KEY"));

    // fixtureA has no REDIS_PORT line, so this edit takes the adding path, whereas the
    // DB_CONNECTION edit above replaces an existing line.
    const QString appended = edit("REDIS_PORT", "6379", fixtureA);
    result.expectTrue(appended.contains(u"REDIS_PORT=6379"), QStringLiteral("Appended REDIS_PORT"));
    result.expectTrue(appended.contains(u"APP_NAME=Laravel"),
                      QStringLiteral("Preserved original keys"));

    const QString spaced = edit("DB_HOST", "localhost", fixtureB);
    result.expectTrue(spaced.contains(u"DB_HOST=localhost"),
                      QStringLiteral("Replaced spaced key DB_HOST"));
    result.expectTrue(spaced.contains(u"DB_PORT = 3306"), QStringLiteral("Retained DB_PORT"));

    const RedisDetection redis = components.detectRedis(fixtureC);
    result.expectTrue(redis.isConfigured, QStringLiteral("Detected Redis configuration"));
    // The port is compared as text, so "6379" must come back exactly as written, without spaces or
    // quotes.
    expectEqual(result, redis.port, std::optional<QString>(QStringLiteral("6379")),
                QStringLiteral("Detected Redis port 6379"));
    // The negative case is needed because a detector that answered yes to everything would pass
    // the check on fixtureC.
    result.expectTrue(!components.detectRedis(fixtureD).isConfigured,
                      QStringLiteral("Correctly reported non-Redis environment"));
    return result;
}

// Parses two texts once each and then checks field by field, so one wrongly read key fails its own
// check and leaves the others readable.
SuiteResult runYamlParserSuite(const YamlComponents &components)
{
    // Covers quoted scalars, both boolean words, two lists and a nested map. The list ends where
    // the next unindented key starts, so aliases must not run on into services.
    const CalvoraYamlConfig first = components.parse(lines(
        {"php: \"8.3\"", "node: \"20.11.0\"", "secured: true", "xdebug: false", "services:",
         "  - mysql", "  - redis", "aliases:", "  - api.mysite.test", "  - admin.mysite.test",
         "environment:", "  APP_ENV: local", "  QUEUE_CONNECTION: redis"}));
    // Unquoted values with trailing comments: the reader has to drop everything from the hash and
    // the space before it, leaving 8.4 as text and yes as a true flag.
    const CalvoraYamlConfig second = components.parse(
        lines({"php: 8.4 # Primary PHP runtime", "secured: yes # Force SSL"}));

    SuiteResult result;
    expectEqual(result, first.php, std::optional<QString>(QStringLiteral("8.3")),
                QStringLiteral("Parsed PHP version"));
    expectEqual(result, first.node, std::optional<QString>(QStringLiteral("20.11.0")),
                QStringLiteral("Parsed Node version"));
    expectEqual(result, first.secured, std::optional<bool>(true),
                QStringLiteral("Parsed secured flag"));
    // Expects a present false. If the key were skipped the value would be none and the check would
    // fail.
    expectEqual(result, first.xdebug, std::optional<bool>(false),
                QStringLiteral("Parsed xdebug flag"));
    // A list that was not read becomes an empty one here, which still differs from the two
    // expected names.
    expectEqual(result, first.services.value_or(QStringList()),
                {QStringLiteral("mysql"), QStringLiteral("redis")},
                QStringLiteral("Parsed services list"));
    expectEqual(result, first.aliases.value_or(QStringList()),
                {QStringLiteral("api.mysite.test"), QStringLiteral("admin.mysite.test")},
                QStringLiteral("Parsed aliases list"));
    expectEqual(result, environmentEntry(first, QStringLiteral("APP_ENV")),
                std::optional<QString>(QStringLiteral("local")),
                QStringLiteral("Parsed nested environment APP_ENV"));
    expectEqual(result, environmentEntry(first, QStringLiteral("QUEUE_CONNECTION")),
                std::optional<QString>(QStringLiteral("redis")),
                QStringLiteral("Parsed nested environment QUEUE_CONNECTION"));
    expectEqual(result, second.php, std::optional<QString>(QStringLiteral("8.4")),
                QStringLiteral("Parsed unquoted PHP with comment"));
    expectEqual(result, second.secured, std::optional<bool>(true),
                QStringLiteral("Parsed boolean yes as true"));
    return result;
}

} // namespace CalvoraTestSuite
