// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What one built-in suite found: its counts and one message per failed check, in the order the
// checks ran.
struct SuiteResult
{
    qint64 passed = 0;
    qint64 failed = 0;
    QStringList errors;

    friend bool operator==(const SuiteResult &, const SuiteResult &) = default;

    // "FAIL: name — Expected true, got false" when the condition does not hold.
    void expectTrue(bool condition, const QString &name);
    // "FAIL: name — Expected: 'expected', Got: 'actual'" with both values already rendered.
    void expectEqualRendered(bool equal, const QString &expected, const QString &actual,
                             const QString &name);
    // The shape of the shared helper and the smoke checks:
    // "FAIL: name — Expected 'expected', got 'actual'".
    void expectSameRendered(bool equal, const QString &expected, const QString &actual,
                            const QString &name);

    void pass() { ++passed; }
    void fail(const QString &message);
};

// How values read inside failure messages: an optional as Optional(…) or nil, a list between
// square brackets, texts inside either quoted with backslash escapes.
namespace TestValue {
QString quoted(const QString &text);
QString render(const std::optional<QString> &value);
QString render(const std::optional<bool> &value);
QString render(const QStringList &list);
inline QString render(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace TestValue
