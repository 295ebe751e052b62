// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>

// Notifications through org.freedesktop.Notifications on a D-Bus connection
// (normally the session bus).
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    explicit DBusNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                          QObject *parent = nullptr);

    void post(const QString &title, const QString &body) override;

private:
    QDBusConnection m_bus;
};
