// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What a project session tells the user, written out here rather than taken from the manager,
// so that a changed text fails the tests.
namespace SessionTexts {
inline const QString started
    = QStringLiteral("Project processes started. Open the site to verify application health.");
inline const QString stopped
    = QStringLiteral("Project workers stopped. Shared web and database services remain available.");
inline const QString workerStopped = QStringLiteral(
    "A project worker stopped. Review its output, stop the remaining workers, then retry.");
inline const QString cancelled
    = QStringLiteral("Project start cancelled. Shared services remain available.");
} // namespace SessionTexts
