// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

// A refusal of the site import or of the SQLite restore point, carrying the sentence the user
// reads. Other features throw it for their own refusals too; its description is the message as
// given.
class MigrationError final : public DomainError
{
public:
    static inline const QString domainName = QStringLiteral("Calvora.Migration");
    static constexpr int invalidCode = 1;

    static MigrationError invalid(const QString &message) { return MigrationError(message); }

private:
    explicit MigrationError(const QString &message)
        : DomainError(domainName, invalidCode, message)
    { }
};
