// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The categories of the snippet library; `all` is the console's choice for every category.
enum class SnippetCategory { all, eloquent, database, cache, config, custom };

namespace SnippetCategories {
// Every category, in their order.
QList<SnippetCategory> allCases();
// "All", "Eloquent", "Database", "Cache", "Config", "Custom".
QString rawValue(SnippetCategory category);
// Exact match on the raw value (case matters).
std::optional<SnippetCategory> fromRawValue(const QString &text);
} // namespace SnippetCategories

// One saved snippet of the Tinker console.
struct SnippetItem
{
    QUuid id;
    QString title;
    QString code;
    SnippetCategory category = SnippetCategory::custom;
    QDateTime createdAt;

    friend bool operator==(const SnippetItem &, const SnippetItem &) = default;

    static SnippetItem make(const QString &title, const QString &code, SnippetCategory category);

    // The library file: a compact JSON array of objects with the keys "id" (upper-case UUID),
    // "title", "code", "category" (raw value) and "createdAt" (seconds since 2001-01-01 UTC).
    static QByteArray encodeList(const QList<SnippetItem> &items);
    // None unless the bytes are one array whose every element has all five keys with values of
    // the right kind.
    static std::optional<QList<SnippetItem>> decodeList(const QByteArray &bytes);
    // The six examples the library starts with, each with a fresh id and the current time.
    static QList<SnippetItem> builtIns();
};
