// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <optional>

// A snapshot of one project, for the health dashboard.
struct ProjectHealth
{
    QUuid id;
    QString siteName;
    QString phpVersion;
    QString diskUsage;
    std::optional<QString> gitBranch;
    QString gitStatus;
    std::optional<QString> nodeVersion;
    bool composerLock = false;
    bool envExists = false;
    bool databaseConfigured = false;
    QDateTime lastModified;
    std::optional<QString> framework;
    QStringList phpErrors;
};

// Looks at a project folder: its framework, size, git state, Node.js pin, configuration files
// and the last PHP errors of its version. Keeps no state; a scan never fails.
namespace ProjectHealthScanner {

inline constexpr double commandTimeoutSeconds = 30;
// Only the end of an error log is read, however large it has grown.
inline constexpr qint64 errorLogTailBytes = 64 * 1024;

// On a worker thread; `logDir` is the folder the PHP-FPM pools write their logs to.
QCoro::Task<ProjectHealth> scan(Site site, QString logDir);
ProjectHealth scanNow(const Site &site, const QString &logDir);
QString detectFramework(const QString &folder);
QString diskUsage(const QString &folder);

} // namespace ProjectHealthScanner
