// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Notifier;

// The one place that posts desktop notifications (stack started or failed, a
// port conflict, a finished command, an update...). Other parts decide what to
// say; this only posts it. Posting never blocks, and a notification that cannot
// be shown (no session bus, no notification service, a refused call) is not an
// error for the user: it leaves one line in the debug log. Main thread only.
class NotificationManager final : public QObject
{
    Q_OBJECT

public:
    using LogSink = std::function<void(const QString &line)>;

    // `log` receives the line written for an undeliverable notification; the
    // debug log when left empty.
    explicit NotificationManager(Notifier &notifier, LogSink log = {}, QObject *parent = nullptr);

    static NotificationManager &shared();

    // Posts one notification at once; every call is a separate notification.
    void send(const QString &title, const QString &body);

    // The debug-log line for a notification that could not be shown, and whether a line (as
    // written, or with the logger's time stamp before it) is one: a notice, not a failure,
    // whatever words its title or the bus's reason hold.
    static QString undeliveredLine(const QString &title, const QString &reason);
    static bool isUndeliveredLine(const QString &line);

    // Kept for the service start, which asks before each start of the stack:
    // the desktop notification service needs no permission, so this does nothing.
    void requestAuthorization();

private:
    Notifier &m_notifier;
    LogSink m_log;
};
