// SPDX-License-Identifier: GPL-3.0-or-later
#include "dbpresentation.h"

#include "databases/databasemanager.h"
#include "ui/systemcolors.h"

// Gathers the state through separate calls on the manager and copies the answers, so nothing
// updates the result afterwards; take a new one once the manager has changed.
DbServicePresentation DbServicePresentation::of(const DatabaseManager &manager, DatabaseKind kind)
{
    DbServicePresentation state;
    // This fallback holds until the loop finds a record of the kind. Its id is new on every call,
    // so it must not be used to recognise a service across two calls.
    state.service = {QUuid::createUuid(), kind, DatabaseKinds::defaultPort(kind), false};
    for (const DatabaseServiceModel &service : manager.services()) {
        if (service.kind == kind) {
            state.service = service;
            break;
        }
    }
    state.isInstalling = manager.isInstalling(kind);
    state.isInstalled = manager.installedKinds().contains(kind);
    state.isExternal = manager.externallyRunningKinds().contains(kind);
    state.isRunning = state.service.isRunning;
    state.isStarting = manager.isStarting(kind);
    state.routeAvailable = manager.isPackageRouteAvailable();
    state.routeName = manager.packageRouteName();
    // packageFor() is asked only once the route is known to be available.
    state.installsThroughRoute = state.routeAvailable
        && manager.packageFor(manager.effectiveDefaultFormula(kind)).has_value();
    state.errorMessage = manager.errorMessage(kind);
    state.installStatus = manager.installationStatusText(kind);
    return state;
}

bool DbServicePresentation::needsPackageRoute() const
{
    return service.kind == DatabaseKind::mysql || service.kind == DatabaseKind::postgresql
        || service.kind == DatabaseKind::mariadb;
}

// The order of the tests decides when several flags are set: running wins over starting, and an
// error text counts only for an installed kind. A kind that is not installed but has an error text
// reads "NOT INSTALLED".
QString DbServicePresentation::detailStatusText() const
{
    if (isRunning)
        return isExternal ? QStringLiteral("RUNNING EXTERNALLY") : QStringLiteral("RUNNING");
    if (isStarting)
        return QStringLiteral("STARTING");
    if (!isInstalled)
        return QStringLiteral("NOT INSTALLED");
    return errorMessage ? QStringLiteral("ERROR") : QStringLiteral("STOPPED");
}

QColor DbServicePresentation::statusColor(const QPalette &palette) const
{
    // isExternal matters only while the service runs. A starting service is neither running nor in
    // error, so it gets the secondary colour.
    if (isRunning)
        return SystemColors::color(isExternal ? SystemColor::orange : SystemColor::green, palette);
    if (hasError())
        return SystemColors::color(SystemColor::red, palette);
    return SystemColors::secondary(palette);
}

QString DbServicePresentation::rowStatusText() const
{
    // Testing the error first hides no other state, because hasError() is already false for a
    // running, starting or uninstalled service.
    if (hasError())
        return QStringLiteral("Start failed • Tap for info");
    if (isRunning)
        return (isExternal ? QStringLiteral("External • Port ") : QStringLiteral("Running • Port "))
            + QString::number(service.port);
    if (isStarting)
        return QStringLiteral("Starting…");
    return isInstalled ? QStringLiteral("Stopped") : QStringLiteral("Not installed");
}

// Keep the order of tests in step with detailStatusText(), so that both name the same state.
QString DbServicePresentation::cardStatusText() const
{
    if (isRunning)
        return isExternal ? QStringLiteral("Running externally") : QStringLiteral("Running");
    if (isStarting)
        return QStringLiteral("Starting…");
    if (!isInstalled)
        return QStringLiteral("Not installed");
    return errorMessage ? QStringLiteral("Error") : QStringLiteral("Stopped");
}
