// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// The verdict on one statement the user is about to confirm.
struct DestructiveQueryCheck
{
    bool isDestructive = false;
    // Absent when the statement is not destructive.
    std::optional<QString> reason;
    // The statement exactly as it was passed in.
    QString query;
};

// Recognises the statements that destroy structure or data wholesale, to word the warning of the
// confirmation. A plain substring test on the upper-cased text (literals and comments included):
// it decides how loud the warning is, never whether a statement runs unconfirmed.
class DestructiveGuard final
{
public:
    DestructiveGuard() = delete;

    static DestructiveQueryCheck check(const QString &query);
};
