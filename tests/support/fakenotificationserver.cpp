// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakenotificationserver.h"

namespace {
// Answers notification calls on the session bus and keeps what came in for a test to read. The
// constructor puts the object and then the name on a connection of its own; from then on bus calls
// arrive as slots, which needs a running event loop. Notify and CloseNotification add to two lists
// that are not emptied.
const QString connectionName = QStringLiteral("fake-notifications");
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    // The object goes up before the name, so a client that sees the name finds the object ready.
    m_registered = m_bus.isConnected()
        && m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(serviceName);
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(serviceName);
        m_bus.unregisterObject(objectPath);
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body,
                                    const QStringList &actions, const QVariantMap &hints,
                                    int expireTimeout)
{
    Received notification;
    // A new post gets id 1, one replacing 1 gets 1 again, and the next new one gets 2.
    notification.id = replacesId != 0 ? replacesId : ++m_lastId;
    notification.appName = appName;
    notification.replacesId = replacesId;
    notification.appIcon = appIcon;
    notification.summary = summary;
    notification.body = body;
    notification.actions = actions;
    notification.hints = hints;
    notification.expireTimeout = expireTimeout;
    m_received.append(notification);
    // Comes after the append, so a directly connected slot already finds the notification in
    // received().
    Q_EMIT notificationReceived();
    return notification.id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("sound")};
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                     QString &specVersion)
{
    // QtDBus sends the return value first and then the reference parameters in order, so the reply
    // reads name, vendor, version, spec version.
    vendor = QStringLiteral("Calvora tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // Only noted: received() keeps its entry and no closing signal is sent.
    m_closed.append(id);
}
