// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>

// The in-memory live log that the log viewer shows: the service orchestrator
// publishes it as its `logMessages`, the debug log mirrors every line into it.
// Main thread only. It never holds more than 500 entries after an append:
// reaching 501 drops the oldest 100.
class LiveLog final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList messages READ messages NOTIFY messagesChanged)

public:
    explicit LiveLog(QObject *parent = nullptr);
    static LiveLog &shared();

    static constexpr int trimThreshold = 501;
    static constexpr int trimCount = 100;

    const QStringList &messages() const { return m_messages; }
    void append(const QString &entry);
    // Appends in order, applying the trim rule after each entry, and notifies once.
    void append(const QStringList &entries);
    void clear();

Q_SIGNALS:
    void messagesChanged();

private:
    void appendOne(const QString &entry);

    QStringList m_messages;
};
