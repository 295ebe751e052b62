// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/searchtextcache.h"

#include "capture/views/parallelfilter.h"

#include <QtConcurrent>

#include <algorithm>
#include <cstring>

namespace {

using Made = QList<std::pair<QUuid, QList<QByteArray>>>;

// ASCII is lowered byte by byte, as QString::toLower would; anything else goes through it.
QByteArray loweredUtf8(const QByteArray &text)
{
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass for ASCII.
    const bool ascii = std::all_of(text.cbegin(), text.cend(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        return QString::fromUtf8(text).toLower().toUtf8();
    // The bytes may start uninitialized because the transform writes every one of them.
    QByteArray result(text.size(), Qt::Uninitialized);
    std::transform(text.cbegin(), text.cend(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; });
    return result;
}

// Each text stays a separate entry, so a query cannot match across the end of one and the start of
// the next.
QList<QByteArray> lowered(const SearchTextCache::Texts &texts)
{
    QList<QByteArray> result;
    result.reserve(texts.strings.size() + texts.utf8.size());
    for (const QString &text : texts.strings)
        result.append(text.toLower().toUtf8());
    for (const QByteArray &text : texts.utf8)
        result.append(loweredUtf8(text));
    return result;
}

bool contains(const QByteArray &haystack, QByteArrayView needle)
{
    if (needle.isEmpty())
        return true;
    return ::memmem(haystack.constData(), size_t(haystack.size()), needle.data(),
                    size_t(needle.size()))
        != nullptr;
}

} // namespace

SearchTextCache::~SearchTextCache()
{
    // Unfinished tasks are waited for, so none outlives the cache; their results are dropped.
    for (QFuture<Made> &pending : m_pending)
        pending.waitForFinished();
}

void SearchTextCache::sync(qsizetype count, const IdOf &idOf, const TextsOf &textsOf)
{
    // Copies already made are taken now, without waiting for the others: a list that changes
    // with every arrival and is never searched would otherwise hold them all in waiting.
    takeFinished();
    m_present.clear();
    m_present.reserve(count);
    QList<std::pair<QUuid, Texts>> missing;
    for (qsizetype i = 0; i < count; ++i) {
        const QUuid id = idOf(i);
        // An id that occurs twice may be queued twice, since ids are marked as under way only
        // after this loop; take() then keeps the first copy.
        m_present.insert(id);
        // A copy under way is not made again.
        if (!m_texts.contains(id) && !m_underway.contains(id))
            missing.append({id, textsOf(i)});
    }
    // Forgetting an id here does not stop its task; take() discards the result because the mark is
    // gone.
    for (auto it = m_underway.begin(); it != m_underway.end();) {
        if (m_present.contains(*it))
            ++it;
        else
            it = m_underway.erase(it);
    }
    for (const auto &[id, texts] : std::as_const(missing))
        m_underway.insert(id);
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (m_present.contains(it.key()))
            ++it;
        else
            it = m_texts.erase(it);
    }
    // Comes after the clean-up above, which has to run even when no copy is missing.
    if (missing.isEmpty())
        return;
    // One task per slice, so that many records are lowered on all threads at once.
    const qsizetype slices = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    // Rounded up, so it is at least 1 and the loop advances: 10 records on 4 threads give slices
    // of 3, 3, 3 and 1.
    const qsizetype per = (missing.size() + slices - 1) / slices;
    for (qsizetype from = 0; from < missing.size(); from += per) {
        const QList<std::pair<QUuid, Texts>> slice = missing.mid(from, per);
        // The task owns its slice and touches no member, so it needs no lock; results enter the
        // cache only through take().
        m_pending.append(QtConcurrent::run([slice] {
            Made made;
            made.reserve(slice.size());
            for (const auto &[id, texts] : slice)
                made.append({id, lowered(texts)});
            return made;
        }));
    }
}

// Asking for the result blocks until the task is done, which is how ready() waits.
void SearchTextCache::take(const QFuture<Made> &made)
{
    // Records that left while their copy was made are not kept.
    for (auto &[id, texts] : made.result()) {
        // Removing the mark is both the test and the clean-up, and it succeeds once per mark.
        if (m_underway.remove(id) && m_present.contains(id))
            m_texts.insert(id, std::move(texts));
    }
}

void SearchTextCache::takeFinished()
{
    m_pending.removeIf([this](const QFuture<Made> &pending) {
        if (!pending.isFinished())
            return false;
        take(pending);
        return true;
    });
}

void SearchTextCache::ready()
{
    for (QFuture<Made> &pending : m_pending)
        take(pending);
    m_pending.clear();
    m_underway.clear();
}

QList<qsizetype> SearchTextCache::matching(qsizetype count, const IdOf &idOf, const QString &query)
{
    // Has to come before the parallel scan, during which matches() only reads the finished copies.
    ready();
    const QByteArray lowered = needle(query);
    return ParallelFilter::indices(count, [&](qsizetype i) { return matches(idOf(i), lowered); });
}

QByteArray SearchTextCache::needle(const QString &query)
{
    return query.toLower().toUtf8();
}

bool SearchTextCache::matches(const QUuid &id, QByteArrayView needle) const
{
    // A const lookup does not detach the shared hash, which lets several threads search it
    // together.
    const auto it = m_texts.constFind(id);
    if (it == m_texts.cend())
        return false;
    for (const QByteArray &text : *it) {
        if (contains(text, needle))
            return true;
    }
    return false;
}
