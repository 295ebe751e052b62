// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/livelog.h"

#include "core/mainthread.h"

// Keeps log lines in a bounded list and signals once per change, so a batch costs its viewers one
// update.
LiveLog::LiveLog(QObject *parent)
    : QObject(parent)
{ }

LiveLog &LiveLog::shared()
{
    // The object is never deleted, so it can still be reached during static destruction.
    static LiveLog *const instance = adoptedByMainThread(new LiveLog);
    return *instance;
}

void LiveLog::appendOne(const QString &entry)
{
    m_messages.append(entry);
    // The 501st entry leaves 401, so the next trim comes 100 entries later.
    if (m_messages.size() >= trimThreshold)
        m_messages.remove(0, trimCount);
}

void LiveLog::append(const QString &entry)
{
    appendOne(entry);
    Q_EMIT messagesChanged();
}

void LiveLog::append(const QStringList &entries)
{
    if (entries.isEmpty())
        return;
    for (const QString &entry : entries)
        appendOne(entry);
    Q_EMIT messagesChanged();
}

void LiveLog::clear()
{
    if (m_messages.isEmpty())
        return;
    m_messages.clear();
    Q_EMIT messagesChanged();
}
