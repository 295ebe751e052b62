// SPDX-License-Identifier: GPL-3.0-or-later
// The Services Monitor and the live log, as sections and the "logs" window.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/configstore.h"
#include "services/servicemanager.h"
#include "services/views/logviewer.h"
#include "services/views/servicespaneview.h"
#include "webstack/nginxmanager.h"
#include "webstack/phpfpmmanager.h"

// Registers the log viewer as a window and as a section, and the services monitor as a section.
// Each factory call makes a new widget over the shared managers, so a log window and the log
// section are separate views of the same ServiceManager and can be open side by side.
void Extensions::addServices(ShellExtensions &shell)
{
    shell.addWindow({QStringLiteral("logs"), QStringLiteral("Logs"), QSize(700, 400),
                     [] { return new LogViewer(ServiceManager::shared()); }});
    shell.addPane(AppSection::services, [](MainUnifiedView &) -> QWidget * {
        return new ServicesPaneView(ServiceManager::shared(), NginxManager::shared(),
                                    PhpFpmManager::shared(), ConfigStore::shared());
    });
    shell.addPane(AppSection::logs, [](MainUnifiedView &) -> QWidget * {
        return new LogViewer(ServiceManager::shared());
    });
}
