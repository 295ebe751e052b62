// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;
class ShellExtensions;

// One function per subsystem with windows, sections or site cards of its own.
namespace Extensions {

void addSites(ShellExtensions &shell);
void addServices(ShellExtensions &shell);
void addCapture(ShellExtensions &shell);
void addDatabases(ShellExtensions &shell);
void addDatabaseBrowser(ShellExtensions &shell);
void addSiteCare(ShellExtensions &shell);
// The import sheet the Sites pane opens.
void openSiteImport(QWidget *parent);
void addProjects(ShellExtensions &shell);
void addTeam(ShellExtensions &shell);
void addTools(ShellExtensions &shell);
void addSettings(ShellExtensions &shell);
void addDebugging(ShellExtensions &shell);
void addDiagnostics(ShellExtensions &shell);

// The content of a window of its own, which shows the toasts itself; inside the main window,
// the main window does.
std::function<QWidget *()> withToasts(std::function<QWidget *()> build);

// Every subsystem's additions, in the order the shell lists them.
inline void addAll(ShellExtensions &shell)
{
    addSites(shell);
    addServices(shell);
    addCapture(shell);
    addDatabases(shell);
    addDatabaseBrowser(shell);
    addSiteCare(shell);
    addProjects(shell);
    addTeam(shell);
    addTools(shell);
    addSettings(shell);
    addDebugging(shell);
    addDiagnostics(shell);
}

} // namespace Extensions
