// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailbodysearch.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>
#include <vector>

MailBodySearch::MailBodySearch(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(threads);
    m_heldPool.setMaxThreadCount(1);
}

MailBodySearch::~MailBodySearch()
{
    cancel();
    // The message each thread is reading.
    m_pool.waitForDone();
    m_heldPool.waitForDone();
}

bool MailBodySearch::searches(const Email &email)
{
    return email.bodiesInFile || email.bodyBytes() > MailStore::bodiesKeptInMemory;
}

void MailBodySearch::cancel()
{
    if (m_cancelled)
        *m_cancelled = true;
    m_cancelled.reset();
    ++m_run;
    m_pending.clear();
}

void MailBodySearch::clear()
{
    cancel();
    m_text.clear();
    m_results.clear();
}

void MailBodySearch::search(const QString &text, const QList<Email> &emails,
                            const MailStore::Bodies &bodies)
{
    if (text != m_text) {
        clear();
        m_text = text;
    }
    QList<Email> left;
    for (const Email &email : emails) {
        if (searches(email) && !m_results.contains(email.id))
            left.append(email);
    }
    if (left.isEmpty()) {
        cancel();
        return;
    }
    // A search under way goes on, and messages that came since join it: mail arriving while a
    // text is searched would otherwise start the search of every large body again each time.
    left.removeIf([this](const Email &email) { return m_pending.contains(email.id); });
    if (left.isEmpty())
        return;
    if (!m_cancelled)
        m_cancelled = std::make_shared<std::atomic<bool>>(false);
    for (const Email &email : std::as_const(left))
        m_pending.insert(email.id);
    const quint64 run = m_run;
    const QPointer<MailBodySearch> self(this);
    const auto post = [self, run](Results results) {
        QMetaObject::invokeMethod(
            qApp,
            [self, run, results = std::move(results)] {
                if (self)
                    self->take(run, results);
            },
            Qt::QueuedConnection);
    };
    // Bodies the store has not saved yet are held in memory, and let go by the store once saved:
    // they are searched on a thread of their own, never behind the reading of the file, and each
    // is let go once searched. Those in the file are read in interleaved slices, so that the
    // newest messages come first on every thread.
    QList<Email> held;
    QList<Email> inFile;
    for (const Email &email : std::as_const(left))
        (email.bodiesInFile ? inFile : held).append(email);
    left.clear();
    std::vector<QList<Email>> slices;
    if (!held.isEmpty())
        slices.push_back(std::move(held));
    const qsizetype readers = qMin<qsizetype>(threads, inFile.size());
    for (qsizetype slice = 0; slice < readers; ++slice) {
        QList<Email> mine;
        for (qsizetype i = slice; i < inFile.size(); i += readers)
            mine.append(inFile.at(i));
        slices.push_back(std::move(mine));
    }
    for (QList<Email> &mine : slices) {
        QThreadPool &pool = mine.first().bodiesInFile ? m_pool : m_heldPool;
        pool.start([post, text, mine = std::move(mine), bodies, cancelled = m_cancelled]() mutable {
            using Clock = std::chrono::steady_clock;
            QByteArray buffer;
            Results results;
            Clock::time_point posted = Clock::now();
            for (qsizetype i = 0; i < mine.size() && !*cancelled; ++i) {
                results.append({mine.at(i).id, bodies.contain(mine.at(i), text, buffer)});
                mine[i] = Email();
                // One slice of results makes one change of the list, however many it holds.
                if (results.size() >= sliceMessages || Clock::now() - posted >= sliceTime) {
                    post(std::exchange(results, Results()));
                    posted = Clock::now();
                }
            }
            mine.clear();
            if (!results.isEmpty() && !*cancelled)
                post(std::move(results));
        });
    }
}

void MailBodySearch::take(quint64 run, const Results &results)
{
    if (run != m_run)
        return;
    bool found = false;
    for (const auto &[id, hit] : results) {
        m_results.insert(id, hit);
        m_pending.remove(id);
        found = found || hit;
    }
    if (found)
        Q_EMIT hitsFound();
    if (m_pending.isEmpty()) {
        m_cancelled.reset();
        Q_EMIT finished();
    }
}
