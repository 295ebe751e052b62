// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>

#include <optional>

// Notifications through org.freedesktop.Notifications on a D-Bus connection
// (normally the session bus).
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    // Without a connection it takes the session bus, once it first posts.
    explicit DBusNotifier(std::optional<QDBusConnection> bus = std::nullopt,
                          QObject *parent = nullptr);

    void post(const QString &title, const QString &body) override;

private:
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
};
