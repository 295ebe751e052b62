// SPDX-License-Identifier: GPL-3.0-or-later
// The support bundle's window and its section in the main window.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "capture/inspector/requestinspector.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "diagnostics/views/diagnosticsexportview.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"

namespace {

// Builds the support bundle's view over the shared managers and registers it both as a window and
// as a section of the main window, with a new view for each call.
QWidget *diagnostics()
{
    return new DiagnosticsExportView(DiagnosticsExportManager::shared(), ServiceManager::shared(),
                                     SiteManager::shared(), RequestInspector::shared());
}

} // namespace

void Extensions::addDiagnostics(ShellExtensions &shell)
{
    // The builder is passed as it is, without withToasts(), so the window and the section get
    // exactly the same content.
    shell.addWindow({QStringLiteral("diagnostics"), QStringLiteral("Support Diagnostics"),
                     QSize(620, 430), diagnostics});
    shell.addPane(AppSection::diagnostics, [](MainUnifiedView &) { return diagnostics(); });
}
