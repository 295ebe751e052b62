// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

// Lower-cased copies of the searchable texts of the records a list shows, kept by record id, so
// that a search keystroke only scans bytes and never lower-cases a large text again. The copies
// are UTF-8: a lower-cased query in UTF-8 is found in them exactly where it occurs in the text.
// Records never change their texts once made, so an id's copy stays valid until it leaves.
class SearchTextCache final
{
public:
    using TextsOf = std::function<QStringList(qsizetype index)>;
    using IdOf = std::function<QUuid(qsizetype index)>;

    // Keeps the copies of the records now in the list, drops the others, and makes the missing
    // ones (on several threads when there are many).
    void sync(qsizetype count, const IdOf &idOf, const TextsOf &textsOf);

    // The query as it is compared: lower-cased UTF-8, not trimmed.
    static QByteArray needle(const QString &query);
    // Whether one of the record's texts contains the needle; false for an unknown id.
    bool matches(const QUuid &id, QByteArrayView needle) const;

    qsizetype size() const { return m_texts.size(); }

private:
    QHash<QUuid, QList<QByteArray>> m_texts;
};
