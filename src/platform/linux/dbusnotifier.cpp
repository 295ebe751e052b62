// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbusnotifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

constexpr int notifyTimeoutMs = 10'000;

QString describe(const QDBusError &error)
{
    if (error.message().isEmpty())
        return error.name();
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

Notifier &Notifier::shared()
{
    // Never destroyed: the bus connection must not be torn down after the
    // application object is gone.
    static auto *instance = new DBusNotifier;
    return *instance;
}

DBusNotifier::DBusNotifier(std::optional<QDBusConnection> bus, QObject *parent)
    : Notifier(parent)
    , m_bus(std::move(bus))
{ }

QDBusConnection &DBusNotifier::bus()
{
    // Asked for when the first notification is posted: the notifier is made while the
    // application starts, when the connection to the bus may not be made yet.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void DBusNotifier::post(const QString &title, const QString &body)
{
    // A call on a connection that never came up yields no reply at all, so
    // that case is answered here, still asynchronously like every other.
    if (!bus().isConnected()) {
        QString reason = describe(bus().lastError());
        if (reason.isEmpty())
            reason = QStringLiteral("not connected to the session bus");
        QMetaObject::invokeMethod(
            this, [this, title, reason] { Q_EMIT failed(title, reason); }, Qt::QueuedConnection);
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints {
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
    };
    call << QStringLiteral("Calvora") // app_name
         << uint(0) // replaces_id: every call is a new notification
         << QString() // app_icon
         << title << body << QStringList() // actions
         << hints << int(-1); // expire_timeout: the server's default

    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, notifyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError())
                    Q_EMIT failed(title, describe(reply.error()));
                else
                    Q_EMIT delivered(title, reply.value());
                finished->deleteLater();
            });
}
