// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <utility>

// Lower-cased copies of the searchable texts of the records a list shows, kept by record id, so
// that a search keystroke only scans bytes and never lower-cases a large text again. The copies
// are UTF-8: a lower-cased query in UTF-8 is found in them exactly where it occurs in the text.
// Records never change their texts once made, so an id's copy stays valid until it leaves.
//
// New copies are made on the global thread pool; a search that comes before they are done waits
// for them, so opening a window over many large records does not.
class SearchTextCache final
{
public:
    // The searchable texts of one record; large ones may come in UTF-8, as records keep them.
    struct Texts
    {
        Texts(QStringList texts = {}, QList<QByteArray> utf8 = {})
            : strings(std::move(texts))
            , utf8(std::move(utf8))
        { }
        QStringList strings;
        QList<QByteArray> utf8;
    };
    using TextsOf = std::function<Texts(qsizetype index)>;
    using IdOf = std::function<QUuid(qsizetype index)>;

    SearchTextCache() = default;
    SearchTextCache(const SearchTextCache &) = delete;
    SearchTextCache &operator=(const SearchTextCache &) = delete;
    ~SearchTextCache();

    // Keeps the copies of the records now in the list, drops the others, and starts making the
    // missing ones. The texts are read here, on the calling thread.
    void sync(qsizetype count, const IdOf &idOf, const TextsOf &textsOf);

    // The query as it is compared: lower-cased UTF-8, not trimmed.
    static QByteArray needle(const QString &query);
    // Whether one of the record's texts contains the needle; false for an unknown id. Safe to
    // call from several threads at once between two syncs, once ready() has been called.
    bool matches(const QUuid &id, QByteArrayView needle) const;
    // Waits for the copies under way.
    void ready();
    // The positions 0..count-1 whose record contains the query, ignoring case, in order; the
    // records are looked at on several threads.
    QList<qsizetype> matching(qsizetype count, const IdOf &idOf, const QString &query);

    qsizetype size() const { return m_texts.size(); }
    // Copies being made, not yet taken.
    qsizetype underway() const { return m_underway.size(); }

private:
    using Made = QList<std::pair<QUuid, QList<QByteArray>>>;

    void take(const QFuture<Made> &made);
    void takeFinished();

    QHash<QUuid, QList<QByteArray>> m_texts;
    QSet<QUuid> m_present;
    // The ids whose copy is being made.
    QSet<QUuid> m_underway;
    QList<QFuture<Made>> m_pending;
};
