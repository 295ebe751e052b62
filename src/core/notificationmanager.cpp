// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/notificationmanager.h"

#include "core/filelogger.h"
#include "platform/notifier.h"

// Passes notifications to the notifier and writes a log line for each one it reports as failed.
NotificationManager::NotificationManager(Notifier &notifier, LogSink log, QObject *parent)
    : QObject(parent)
    , m_notifier(notifier)
    , m_log(log ? std::move(log) : LogSink(&logDebug))
{
    connect(&m_notifier, &Notifier::failed, this,
            [this](const QString &title, const QString &reason) {
                m_log(undeliveredLine(title, reason));
            });
}

QString NotificationManager::undeliveredLine(const QString &title, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" in the title stays as typed.
    return QStringLiteral("Notification \"%1\" not shown: %2").arg(title, reason);
}

bool NotificationManager::isUndeliveredLine(const QString &line)
{
    QStringView message(line);
    if (message.startsWith(u'[')) {
        // A stamp is cut up to its first "] ", so "[12:00] Notification" is judged from
        // "Notification" on; without that ending the line is no match.
        const qsizetype stamp = message.indexOf(u"] ");
        if (stamp < 0)
            return false;
        message = message.mid(stamp + 2);
    }
    // Both pieces repeat the wording of undeliveredLine(), so the two have to change together.
    return message.startsWith(u"Notification \"") && message.contains(u"\" not shown: ");
}

NotificationManager &NotificationManager::shared()
{
    static NotificationManager instance(Notifier::shared());
    return instance;
}

void NotificationManager::send(const QString &title, const QString &body)
{
    m_notifier.post(title, body);
}

void NotificationManager::requestAuthorization() { }
