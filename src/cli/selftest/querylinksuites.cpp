// SPDX-License-Identifier: GPL-3.0-or-later
// The destructive-statement classifier and the editors' deep links, on fixed inputs.
#include "cli/selftest/calvoratestsuite.h"

#include "databases/browser/destructiveguard.h"

namespace CalvoraTestSuite {

// Checks a classifier of SQL statements and a builder of editor links against fixed tables, with
// both calls taken from component structs so that a test can replace them. The default classifier
// call keeps only the flag from the guard's answer. Each suite walks its table and records every
// comparison under the row's name, and the link suite ends with a call that must give no link.
QueryGuardComponents::QueryGuardComponents()
    : isDestructive([](const QString &query) { return DestructiveGuard::check(query).isDestructive; })
{
}

SuiteResult runDestructiveGuardSuite(const QueryGuardComponents &components)
{
    struct Case
    {
        const char *statement;
        bool destructive;
        const char *name;
    };
    // DELETE and UPDATE each appear with and without a WHERE clause, since that clause flips the
    // expected flag: DELETE FROM orders is true, DELETE FROM orders WHERE id = 42 is false.
    static constexpr Case cases[] = {
        {"SELECT * FROM users LIMIT 10", false, "SELECT is non-destructive"},
        {"SELECT id, name FROM accounts WHERE active = 1", false,
         "Filtered SELECT is non-destructive"},
        {"DROP TABLE users", true, "DROP TABLE is flagged as destructive"},
        {"DROP DATABASE production_db", true, "DROP DATABASE is flagged as destructive"},
        {"TRUNCATE TABLE sessions", true, "TRUNCATE TABLE is flagged as destructive"},
        {"DELETE FROM orders", true, "DELETE without WHERE is flagged as destructive"},
        {"DELETE FROM orders WHERE id = 42", false, "DELETE with WHERE is allowed"},
        {"UPDATE users SET is_admin = 1", true, "UPDATE without WHERE is flagged as destructive"},
        {"UPDATE users SET is_admin = 1 WHERE id = 5", false, "UPDATE with WHERE is allowed"},
    };
    SuiteResult result;
    for (const Case &c : cases) {
        result.expectTrue(components.isDestructive(QString::fromUtf8(c.statement)) == c.destructive,
                          QString::fromUtf8(c.name));
    }
    return result;
}

SuiteResult runIdeDeepLinkSuite(const DeepLinkComponents &components)
{
    const QString file =
        QStringLiteral("/Users/developer/Sites/my-app/app/Http/Controllers/HomeController.php");
    struct Case
    {
        SupportedIDE ide;
        const char *expected;
        const char *name;
    };
    static constexpr Case cases[] = {
        {SupportedIDE::phpstorm,
         "phpstorm://open?file=/Users/developer/Sites/my-app/app/Http/Controllers/"
         "HomeController.php&line=42",
         "PhpStorm deep link format"},
        {SupportedIDE::vscode,
         "vscode://file/Users/developer/Sites/my-app/app/Http/Controllers/HomeController.php:42",
         "VS Code deep link format"},
        {SupportedIDE::cursor,
         "cursor://file/Users/developer/Sites/my-app/app/Http/Controllers/HomeController.php:42",
         "Cursor deep link format"},
        {SupportedIDE::sublime,
         "subl://open?url=file:///Users/developer/Sites/my-app/app/Http/Controllers/"
         "HomeController.php&line=42",
         "Sublime Text deep link format"},
    };
    SuiteResult result;
    for (const Case &c : cases) {
        const std::optional<QUrl> link = components.deepLink(c.ide, file, 42);
        // Optional text keeps a missing link apart from an empty one. The expected side always
        // holds text, so a missing link fails the comparison.
        const std::optional<QString> actual =
            link ? std::optional<QString>(link->toString()) : std::nullopt;
        const std::optional<QString> expected = QString::fromUtf8(c.expected);
        result.expectEqualRendered(actual == expected, TestValue::render(expected),
                                   TestValue::render(actual), QString::fromUtf8(c.name));
    }
    result.expectTrue(!components.deepLink(SupportedIDE::phpstorm, QStringLiteral("unknown"), 0),
                      QStringLiteral("Safely rejected unknown file path"));
    return result;
}

} // namespace CalvoraTestSuite
