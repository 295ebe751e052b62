// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/mail/mailstore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>

// Searches the large bodies of messages for a text on other threads, reading those the store
// leaves in the mail file from there, and reports each message as it is done, so that a list can
// show its hits as they come and stay usable meanwhile. Each message is searched once per text.
class MailBodySearch final : public QObject
{
    Q_OBJECT

public:
    explicit MailBodySearch(QObject *parent = nullptr);
    ~MailBodySearch() override;

    // Whether search leaves the message's bodies to this class.
    static bool searches(const Email &email);

    // Searches for `text`, ignoring case, in those of `emails` not yet searched for it; a new
    // text forgets what was found for the one before. Gives up a search under way.
    void search(const QString &text, const QList<Email> &emails, const MailStore::Bodies &bodies);
    // Gives up a search under way and forgets what was found.
    void clear();
    bool isHit(const QUuid &id) const { return m_results.value(id, false); }
    bool isSearching() const { return !m_pending.isEmpty(); }

Q_SIGNALS:
    // Messages were found; more may follow.
    void hitsFound();
    void finished();

private:
    void cancel();
    void take(quint64 run, const QUuid &id, bool hit);

    QString m_text;
    QHash<QUuid, bool> m_results; // for m_text
    quint64 m_run = 0;
    QSet<QUuid> m_pending; // of the search under way
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};
