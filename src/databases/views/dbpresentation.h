// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/databaseservicemodel.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

class DatabaseManager;

// What the panes and cards read of the manager for one kind, taken at one moment, with the
// status texts and colours they derive from it.
struct DbServicePresentation
{
    DatabaseServiceModel service;
    bool isInstalling = false;
    bool isInstalled = false;
    bool isExternal = false;
    bool isRunning = false;
    // Launched, or running and not answering yet.
    bool isStarting = false;
    // The package route can install (the other platform's "Homebrew is present").
    bool routeAvailable = false;
    QString routeName;
    // The route has a package for the kind's default; otherwise an install downloads it.
    bool installsThroughRoute = false;
    std::optional<QString> errorMessage;
    std::optional<QString> installStatus;

    // The record of the kind, or a stopped one on the default port when the manager has none.
    static DbServicePresentation of(const DatabaseManager &manager, DatabaseKind kind);

    DatabaseKind kind() const { return service.kind; }
    QString name() const { return DatabaseKinds::displayName(service.kind); }
    // Stopped, installed, and with an error text to show; a new start hides the last one's.
    bool hasError() const
    {
        return !isRunning && !isStarting && isInstalled && errorMessage.has_value();
    }
    // MySQL, PostgreSQL and MariaDB cannot come from a download.
    bool needsPackageRoute() const;

    // "RUNNING EXTERNALLY", "RUNNING", "STARTING", "NOT INSTALLED", "ERROR", "STOPPED".
    QString detailStatusText() const;
    // Orange outside the application, green running, red failed, else secondary.
    QColor statusColor(const QPalette &palette) const;
    // The engine row's line ("Running • Port 3306").
    QString rowStatusText() const;
    // The services window's card line ("Running externally", "Error", ...).
    QString cardStatusText() const;
};
