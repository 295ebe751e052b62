// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/mail/mailstore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>

// Searches the large bodies of messages for a text on threads of its own, reading those the
// store leaves in the mail file from there, and reports the messages done in slices, so that a
// list can show its hits as they come while its window answers every key at once. The threads
// are few and the search never waits on the threads others share: a search over hundreds of
// large bodies leaves the cores to the catcher and the window. Each message is searched once
// per text.
class MailBodySearch final : public QObject
{
    Q_OBJECT

public:
    // Threads that read bodies from the file at once; one more searches those not saved yet.
    static constexpr int threads = 2;
    // A slice of results goes to the list after this many messages, or this long after the
    // last slice, whichever comes first.
    static constexpr qsizetype sliceMessages = 64;
    static constexpr std::chrono::milliseconds sliceTime {50};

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
    using Results = QList<std::pair<QUuid, bool>>;
    void cancel();
    void take(quint64 run, const Results &results);

    QThreadPool m_pool; // reads the bodies in the file
    QThreadPool m_heldPool; // searches those not saved yet
    QString m_text;
    QHash<QUuid, bool> m_results; // for m_text
    quint64 m_run = 0;
    QSet<QUuid> m_pending; // of the search under way
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};
