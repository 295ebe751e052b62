// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A stand-in for the desktop's notification service. It owns the name
// org.freedesktop.Notifications on a second connection of this process to the
// session bus, so a test (run inside its own dbus-run-session) can post over the
// real bus and see exactly what arrived.
class FakeNotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received
    {
        uint id = 0; // the id this server answered with
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(QObject *parent = nullptr);
    ~FakeNotificationServer() override;

    // False when the bus or the name was not available.
    bool isRegistered() const { return m_registered; }
    const QList<Received> &received() const { return m_received; }
    const QList<uint> &closed() const { return m_closed; }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    void CloseNotification(uint id);

Q_SIGNALS:
    void notificationReceived();

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_lastId = 0;
    QList<Received> m_received;
    QList<uint> m_closed;
};
