// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/appconfig.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A project folder that could become a linked site: what it would be called and served with,
// what the user should know first, and why it cannot be imported when it cannot.
struct MigrationCandidate
{
    QString path; // cleaned, absolute, links resolved
    ImportedSiteSettings settings;
    QStringList warnings;
    std::optional<QString> blockingReason;

    // The selection of the import window holds these.
    QString id() const { return path; }

    friend bool operator==(const MigrationCandidate &, const MigrationCandidate &) = default;
};

// Sorts paths by their last component in plain code-point order after canonical composition,
// so that upper-case names come first ("Zeta" before "alpha"). Folder listings of several
// features share this order.
void sortByLastPathComponent(QStringList &paths);
