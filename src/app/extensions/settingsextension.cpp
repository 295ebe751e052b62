// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window and the main window's General section.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "core/errorpresenter.h"
#include "settings/views/settingsview.h"
#include "ui/toastoverlayview.h"

namespace {

// A window of its own shows its toasts itself: what Apply or an install did is said where it was
// asked for.
QWidget *settingsWindow()
{
    auto *view = new SettingsView(SettingsDependencies::shared());
    new ToastOverlayView(ErrorPresenter::shared(), view);
    return view;
}

} // namespace

void Extensions::addSettings(ShellExtensions &shell)
{
    // No size of its own: the window takes the content's fixed size.
    shell.addWindow(
        {QStringLiteral("settings"), QStringLiteral("Settings"), QSize(), settingsWindow});
    shell.addPane(AppSection::general, [](MainUnifiedView &) -> QWidget * {
        return new GeneralSettingsPaneView(SettingsDependencies::shared());
    });
}
