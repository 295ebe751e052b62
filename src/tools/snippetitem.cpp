// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/snippetitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// The stored times count seconds from the start of 2001 (UTC), with a fraction.
const QDateTime &referenceDate()
{
    // Built once, on the first call, and shared by both conversions below, so encoding and
    // decoding measure from the same instant.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

double secondsSinceReference(const QDateTime &time)
{
    // Milliseconds become the fraction: half past the second minute of 2001, 90500 ms after the
    // start, gives 90.5. A time before 2001 gives a negative number, which the way back accepts
    // too.
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime fromSecondsSinceReference(double seconds)
{
    // Rounded, not cut off: seconds times 1000 can land just below the whole millisecond it stands
    // for, and cutting would then lose one on each load and save.
    return referenceDate().addMSecs(qRound64(seconds * 1000.0));
}

} // namespace

QList<SnippetCategory> SnippetCategories::allCases()
{
    // fromRawValue searches this list alone. A category left out here could still be written by
    // encodeList, but decodeList would then refuse the whole file.
    return {SnippetCategory::all,   SnippetCategory::eloquent, SnippetCategory::database,
            SnippetCategory::cache, SnippetCategory::config,   SnippetCategory::custom};
}

QString SnippetCategories::rawValue(SnippetCategory category)
{
    // These texts are stored in the library file, so changing one makes files written before
    // unreadable to decodeList.
    switch (category) {
    case SnippetCategory::all:
        return u"All"_s;
    case SnippetCategory::eloquent:
        return u"Eloquent"_s;
    case SnippetCategory::database:
        return u"Database"_s;
    case SnippetCategory::cache:
        return u"Cache"_s;
    case SnippetCategory::config:
        return u"Config"_s;
    case SnippetCategory::custom:
        return u"Custom"_s;
    }
    return {};
}

std::optional<SnippetCategory> SnippetCategories::fromRawValue(const QString &text)
{
    // Searching through rawValue keeps the names in one place. "Cache" is found, "cache" is not.
    for (SnippetCategory category : allCases()) {
        if (rawValue(category) == text)
            return category;
    }
    return std::nullopt;
}

SnippetItem SnippetItem::make(const QString &title, const QString &code, SnippetCategory category)
{
    // The values fill the members by position, so this must follow the order in which the struct
    // declares them.
    return {QUuid::createUuid(), title, code, category, QDateTime::currentDateTimeUtc()};
}

QByteArray SnippetItem::encodeList(const QList<SnippetItem> &items)
{
    QJsonArray array;
    for (const SnippetItem &item : items) {
        // Without braces the id has exactly the 36 characters that decodeList demands.
        array.append(QJsonObject {
            {u"id"_s, item.id.toString(QUuid::WithoutBraces).toUpper()},
            {u"title"_s, item.title},
            {u"code"_s, item.code},
            {u"category"_s, SnippetCategories::rawValue(item.category)},
            {u"createdAt"_s, secondsSinceReference(item.createdAt)},
        });
    }
    // An empty list becomes "[]", which decodeList reads as an empty list and not as a failure;
    // loadSnippets treats the two differently.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<SnippetItem>> SnippetItem::decodeList(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<SnippetItem> items;
    for (const QJsonValue &value : document.array()) {
        // One bad element refuses the whole list instead of being skipped: the caller then keeps
        // the file aside, where a shortened list would overwrite it at the next save.
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(u"id"_s);
        const QJsonValue title = object.value(u"title"_s);
        const QJsonValue code = object.value(u"code"_s);
        const QJsonValue category = object.value(u"category"_s);
        const QJsonValue createdAt = object.value(u"createdAt"_s);
        // A missing key yields an undefined value, which fails these tests like a value of the
        // wrong kind. Further keys are ignored.
        if (!id.isString() || !title.isString() || !code.isString() || !category.isString()
            || !createdAt.isDouble())
            return std::nullopt;
        // Text that is no UUID comes back as the null id, so the null test below catches it as
        // well.
        const QUuid uuid = QUuid::fromString(id.toString());
        const std::optional<SnippetCategory> kind
            = SnippetCategories::fromRawValue(category.toString());
        // QUuid also reads braced forms; the stored form never has braces.
        if (uuid.isNull() || id.toString().size() != 36 || !kind)
            return std::nullopt;
        items.append({uuid, title.toString(), code.toString(), *kind,
                      fromSecondsSinceReference(createdAt.toDouble())});
    }
    return items;
}

QList<SnippetItem> SnippetItem::builtIns()
{
    // Each PHP snippet carries its own `return`. The cache flush holds two statements, so
    // prepareCode would not add one.
    return {
        make(u"List Recent Users"_s, u"return \\App\\Models\\User::latest()->take(5)->get();"_s,
             SnippetCategory::eloquent),
        make(u"Check Active App Environment"_s, u"return config('app.env');"_s,
             SnippetCategory::config),
        make(u"Count Pending Jobs"_s, u"return \\DB::table('jobs')->count();"_s,
             SnippetCategory::database),
        make(u"Database PDO Connection Test"_s,
             u"return \\DB::connection()->getPdo() ? 'Connected!' : 'Failed';"_s,
             SnippetCategory::database),
        make(u"Check Laravel Version"_s, u"return app()->version();"_s, SnippetCategory::config),
        make(u"Flush Application Cache"_s,
             u"\\Illuminate\\Support\\Facades\\Cache::flush(); return 'Cache Flushed!';"_s,
             SnippetCategory::cache),
    };
}
