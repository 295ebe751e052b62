// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window and the main window's General section.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "settings/views/settingsview.h"

void Extensions::addSettings(ShellExtensions &shell)
{
    // No size of its own: the window takes the size its content asks for. It shows its toasts
    // itself: what Apply or an install did is said where it was asked for.
    shell.addWindow({QStringLiteral("settings"), QStringLiteral("Settings"), QSize(),
                     withToasts([] { return new SettingsView(SettingsDependencies::shared()); })});
    shell.addPane(AppSection::general, [](MainUnifiedView &) -> QWidget * {
        return new GeneralSettingsPaneView(SettingsDependencies::shared());
    });
}
