// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailbodysearch.h"

#include <QPointer>
#include <QThread>
#include <QtConcurrent>

MailBodySearch::MailBodySearch(QObject *parent)
    : QObject(parent)
{ }

MailBodySearch::~MailBodySearch()
{
    cancel();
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
    // Interleaved slices, so that the newest messages come first on every thread.
    const qsizetype slices = qMax(1, QThread::idealThreadCount());
    for (qsizetype slice = 0; slice < qMin(slices, left.size()); ++slice) {
        QThreadPool::globalInstance()->start(
            [self, run, text, left, bodies, slice, slices, cancelled = m_cancelled] {
                QByteArray buffer;
                for (qsizetype i = slice; i < left.size() && !*cancelled; i += slices) {
                    const Email &email = left.at(i);
                    const bool hit = bodies.contain(email, text, buffer);
                    QMetaObject::invokeMethod(
                        qApp,
                        [self, run, id = email.id, hit] {
                            if (self)
                                self->take(run, id, hit);
                        },
                        Qt::QueuedConnection);
                }
            });
    }
}

void MailBodySearch::take(quint64 run, const QUuid &id, bool hit)
{
    if (run != m_run)
        return;
    m_results.insert(id, hit);
    m_pending.remove(id);
    if (hit)
        Q_EMIT hitsFound();
    if (m_pending.isEmpty()) {
        m_cancelled.reset();
        Q_EMIT finished();
    }
}
