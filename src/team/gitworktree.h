// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// One worktree of a site's git repository, as git lists it.
struct GitWorktree
{
    // The folder as git reports it (absolute, not resolved further).
    QString path;
    // The short branch name, or "Detached HEAD".
    QString branch;
    // Bare or prunable: nothing can be served from it.
    bool unavailable = false;

    static inline const QString detachedHead = QStringLiteral("Detached HEAD");

    QString id() const { return path; }
    friend bool operator==(const GitWorktree &, const GitWorktree &) = default;
};
