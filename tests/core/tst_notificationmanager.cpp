// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/notificationmanager.h"
#include "platform/linux/dbusnotifier.h"

#include "fakenotificationserver.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QtTest>

// Sends notifications over D-Bus and checks both what reaches the server and what is logged when
// nothing can be reached. A title and body go from the manager's send() to a DBusNotifier, whose
// delivered or failed signal later tells the outcome. Failures end as one line in a log function
// given by the test, or in the debug log when none is given. The tests share the session bus, so
// the notification service name must be free again once the fake server's test is over.
class TstNotificationmanager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void eachSendPostsItsOwnNotification();
    void missingServerIsLoggedOnce();
    void missingBusIsLoggedOnce();
};

void TstNotificationmanager::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the tests after it, so without a bus there is
    // one clear message.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "needs a session bus (run under dbus-run-session)");
}

void TstNotificationmanager::eachSendPostsItsOwnNotification()
{
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());

    DBusNotifier notifier;
    QStringList log;
    // The manager is declared after the notifier and the log it refers to, so it is destroyed
    // before them.
    NotificationManager manager(notifier, [&log](const QString &line) { log.append(line); });
    QSignalSpy delivered(&notifier, &Notifier::delivered);

    manager.send(QStringLiteral("Stack started"), QStringLiteral("All services are running"));
    manager.send(QStringLiteral("Stack started"), QStringLiteral("All services are running"));

    // The replies come through the event loop, which this line runs while it waits; a plain
    // compare would still see 0.
    QTRY_COMPARE(delivered.size(), 2);
    QCOMPARE(server.received().size(), 2);
    QVERIFY(log.isEmpty());

    const uint first = delivered.at(0).at(1).toUInt();
    const uint second = delivered.at(1).at(1).toUInt();
    QVERIFY(first != 0);
    QVERIFY(second != 0);
    QVERIFY(first != second);

    for (const FakeNotificationServer::Received &notification : server.received()) {
        QCOMPARE(notification.appName, QStringLiteral("Calvora"));
        // A replaced id of 0 asks for a new notification. Were the first id passed with the second
        // send, the server would overwrite the first message.
        QCOMPARE(notification.replacesId, 0u);
        QCOMPARE(notification.appIcon, QString());
        QCOMPARE(notification.summary, QStringLiteral("Stack started"));
        QCOMPARE(notification.body, QStringLiteral("All services are running"));
        QVERIFY(notification.actions.isEmpty());
        QCOMPARE(notification.expireTimeout, -1);
        // The type is checked apart from the value, since toInt() would also accept an int, while
        // the notification standard wants a byte here.
        QCOMPARE(notification.hints.value(QStringLiteral("urgency")).metaType(),
                 QMetaType::fromType<uchar>());
        QCOMPARE(notification.hints.value(QStringLiteral("urgency")).toInt(), 1);
        QCOMPARE(notification.hints.value(QStringLiteral("sound-name")).toString(),
                 QStringLiteral("message-new-instant"));
    }
}

void TstNotificationmanager::missingServerIsLoggedOnce()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));

    DBusNotifier notifier;
    QStringList log;
    NotificationManager manager(notifier, [&log](const QString &line) { log.append(line); });
    QSignalSpy failed(&notifier, &Notifier::failed);

    manager.send(QStringLiteral("Port conflict"), QStringLiteral("Port 80 is in use"));

    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().contains(QStringLiteral("Port conflict")), qPrintable(log.first()));
    // This is the bus's own error name for a service name that nobody owns.
    QVERIFY2(log.first().contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")),
             qPrintable(log.first()));
}

void TstNotificationmanager::missingBusIsLoggedOnce()
{
    // This one goes through the real debug log, which must be the test's own.
    QVERIFY(ConfigStore::isRunningTests());
    const QDBusConnection noBus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/calvora-bus"), QStringLiteral("no-bus"));
    QVERIFY(!noBus.isConnected());

    DBusNotifier notifier(noBus);
    NotificationManager manager(notifier);
    QSignalSpy failed(&notifier, &Notifier::failed);

    // The log file can hold lines of other tests, so a random id in the title makes this one
    // findable.
    const QString title = QStringLiteral("Update available %1").arg(QUuid::createUuid().toString());
    manager.send(title, QStringLiteral("Version 2 is out"));
    // Answered later, never from inside send(), like a real bus reply.
    QCOMPARE(failed.size(), 0);

    QTRY_COMPARE(failed.size(), 1);
    // The file is read directly below, so lines still buffered must be written first.
    FileLogger::shared().flush();
    const QStringList lines = QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()))
                                  .split(QLatin1Char('\n'))
                                  .filter(title);
    QCOMPARE(lines.size(), 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

QTEST_GUILESS_MAIN(TstNotificationmanager)
#include "tst_notificationmanager.moc"
