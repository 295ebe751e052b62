// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/selftest/suiteresult.h"

namespace {
// Counts the outcome of checks and, when one fails, builds the message that names it. The
// comparison happens in the caller: the expect functions take a bool and, for two values, texts
// already rendered, then end in either pass() or fail(). The TestValue functions produce such
// texts, with quoted() as the shared step for strings inside optionals and lists.
const QString failPrefix = QStringLiteral("FAIL: ");
const QString dash = QStringLiteral(" \u2014 ");
} // namespace

void SuiteResult::fail(const QString &message)
{
    // The message is stored as given, so callers put failPrefix in front themselves.
    ++failed;
    errors << message;
}

void SuiteResult::expectTrue(bool condition, const QString &name)
{
    if (condition)
        pass();
    else
        fail(failPrefix + name + dash + QStringLiteral("Expected true, got false"));
}

void SuiteResult::expectEqualRendered(bool equal, const QString &expected, const QString &actual,
                                      const QString &name)
{
    if (equal)
        pass();
    else
        fail(failPrefix + name + dash + QStringLiteral("Expected: '") + expected
             + QStringLiteral("', Got: '") + actual + u'\'');
}

// Differs from expectEqualRendered only in wording: no colons, and a lower-case "got".
void SuiteResult::expectSameRendered(bool equal, const QString &expected, const QString &actual,
                                     const QString &name)
{
    if (equal)
        pass();
    else
        fail(failPrefix + name + dash + QStringLiteral("Expected '") + expected
             + QStringLiteral("', got '") + actual + u'\'');
}

namespace TestValue {

QString quoted(const QString &text)
{
    QString out;
    // Two extra places for the surrounding quotes; each escape adds one more character and may
    // grow the buffer.
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\'':
            out += QStringLiteral("\\'");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case 0:
            out += QStringLiteral("\\0");
            break;
        default:
            out += c;
        }
    }
    out += u'"';
    return out;
}

QString render(const std::optional<QString> &value)
{
    if (!value)
        return QStringLiteral("nil");
    return QStringLiteral("Optional(") + quoted(*value) + u')';
}

QString render(const std::optional<bool> &value)
{
    if (!value)
        return QStringLiteral("nil");
    // *value is a plain bool, so this picks the bool overload and does not recurse.
    return QStringLiteral("Optional(") + render(*value) + u')';
}

QString render(const QStringList &list)
{
    QStringList items;
    items.reserve(list.size());
    for (const QString &item : list)
        items << quoted(item);
    // An empty list gives "[]".
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

} // namespace TestValue
