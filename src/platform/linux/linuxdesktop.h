// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop.h"

#include <QDBusConnection>

#include <optional>

// The freedesktop.org desktop: xdg-open for links, the FileManager1 D-Bus
// service for revealing files, desktop entries found by the XDG base
// directory rules.
class LinuxDesktop final : public Desktop
{
public:
    // Without a connection it takes the session bus, once it first needs it.
    explicit LinuxDesktop(std::optional<QDBusConnection> bus = std::nullopt);

    bool openUrl(const QUrl &url) override;
    bool revealInFileManager(const QString &path) override;
    std::optional<QString> findApplication(const QString &desktopId) const override;
    std::optional<QString> findExecutable(const QString &name) const override;
    bool launchDetached(const QString &program, const QStringList &arguments) override;
    // Asks xdg-mime for the handler of x-scheme-handler/<scheme>.
    std::optional<QString> defaultHandler(const QString &scheme) const override;
    bool setClipboardText(const QString &text) override;

    // The folders searched for desktop entries, most important first:
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications,
    // with the standard defaults when a variable is unset or empty and
    // relative entries ignored.
    static QStringList applicationDirectories();

private:
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
};
