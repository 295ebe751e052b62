// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/searchtextcache.h"

#include <QSet>
#include <QtConcurrent>

#include <cstring>

namespace {

QList<QByteArray> lowered(const QStringList &texts)
{
    QList<QByteArray> result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(text.toLower().toUtf8());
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

void SearchTextCache::sync(qsizetype count, const IdOf &idOf, const TextsOf &textsOf)
{
    QSet<QUuid> present;
    present.reserve(count);
    QList<qsizetype> missing;
    for (qsizetype i = 0; i < count; ++i) {
        const QUuid id = idOf(i);
        present.insert(id);
        if (!m_texts.contains(id))
            missing.append(i);
    }
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_texts.erase(it);
    }
    if (missing.isEmpty())
        return;

    // The texts are read here, on the calling thread; only the lower-casing runs elsewhere.
    QList<QStringList> texts;
    texts.reserve(missing.size());
    for (qsizetype index : std::as_const(missing))
        texts.append(textsOf(index));
    const QList<QList<QByteArray>> made
        = missing.size() > 4 ? QtConcurrent::blockingMapped(texts, lowered) : [&texts] {
              QList<QList<QByteArray>> one;
              for (const QStringList &t : std::as_const(texts))
                  one.append(lowered(t));
              return one;
          }();
    for (qsizetype i = 0; i < missing.size(); ++i)
        m_texts.insert(idOf(missing.at(i)), made.at(i));
}

QByteArray SearchTextCache::needle(const QString &query)
{
    return query.toLower().toUtf8();
}

bool SearchTextCache::matches(const QUuid &id, QByteArrayView needle) const
{
    const auto it = m_texts.constFind(id);
    if (it == m_texts.cend())
        return false;
    for (const QByteArray &text : *it) {
        if (contains(text, needle))
            return true;
    }
    return false;
}
