// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumpentry.h"

#include "core/enumnames.h"

#include <QHashFunctions>
#include <QJsonValue>

#include <cmath>

namespace {

// Turns dump entries and their categories into the stored JSON form and back, and gives both what
// they need to be compared and hashed. One table of names serves each direction of the category
// conversion as well as the list of cases, so renaming a category here also changes which stored
// entries can be read. toJson() and fromJson() share seven keys and one time offset and must be
// changed together. Reading checks one key after another, stops at the first bad one, and builds
// an entry only when all have passed.
constexpr auto categoryNames = std::to_array<EnumName<DumpCategory>>({
    {DumpCategory::dump, u"Dumps"},
    {DumpCategory::query, u"Queries"},
    {DumpCategory::log, u"Logs"},
    {DumpCategory::job, u"Jobs"},
    {DumpCategory::view, u"Views"},
    {DumpCategory::request, u"Requests"},
});

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference
// date of the stored time stamps.
constexpr qint64 referenceDateOffsetMs = 978307200LL * 1000;

} // namespace

QString DumpCategories::rawValue(DumpCategory category)
{
    return enumName(categoryNames, category);
}

std::optional<DumpCategory> DumpCategories::fromRawValue(const QString &text)
{
    return enumFromName(categoryNames, text);
}

// The list is built from the table on the first call and kept, so the returned reference stays
// valid for later use.
const QList<DumpCategory> &DumpCategories::allCases()
{
    static const QList<DumpCategory> cases = enumValues(categoryNames);
    return cases;
}

size_t qHash(DumpCategory category, size_t seed)
{
    // The cast picks Qt's overload for int; with the category itself the call would come back to
    // this function without end.
    return ::qHash(int(category), seed);
}

DumpEntry::DumpEntry(const QUuid &id, const QDateTime &timestamp, DumpCategory category,
                     const QString &file, qint64 line, const QString &content,
                     const QString &siteName)
    : timestamp(timestamp)
    , category(category)
    , file(file)
    , line(line)
    , content(content)
    , siteName(siteName)
    , m_id(id)
{ }

bool operator==(const DumpEntry &a, const DumpEntry &b)
{
    return a.m_id == b.m_id && a.timestamp == b.timestamp && a.category == b.category
        && a.file == b.file && a.line == b.line && a.content == b.content
        && a.siteName == b.siteName;
}

// Covers the same fields as operator==, so equal entries hash alike. A field hashed here but not
// compared there would break that.
size_t qHash(const DumpEntry &entry, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, entry.id());
    seed = combine(seed, entry.timestamp);
    seed = combine(seed, entry.category);
    seed = combine(seed, entry.file);
    seed = combine(seed, entry.line);
    seed = combine(seed, entry.content);
    seed = combine(seed, entry.siteName);
    return seed;
}

QJsonObject DumpEntry::toJson() const
{
    // Half a second past one second after the reference date is 978307201500 ms since the epoch,
    // which leaves 1500 and is stored as 1.5. Earlier times come out negative.
    const double seconds = double(timestamp.toMSecsSinceEpoch() - referenceDateOffsetMs) / 1000.0;
    return {
        {QStringLiteral("id"), m_id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("timestamp"), seconds},
        {QStringLiteral("category"), DumpCategories::rawValue(category)},
        {QStringLiteral("file"), file},
        {QStringLiteral("line"), line},
        {QStringLiteral("content"), content},
        {QStringLiteral("siteName"), siteName},
    };
}

std::optional<DumpEntry> DumpEntry::fromJson(const QJsonObject &object, QString *error)
{
    // Returns the empty result itself, so that a check can report and leave in one statement; the
    // message reads like "line: missing or not an integer".
    auto fail = [error](const QString &key, const QString &why) -> std::optional<DumpEntry> {
        if (error)
            *error = key + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    // A missing key gives an undefined value, which is not a string either, so both cases fail
    // alike. An empty string passes.
    auto text = [&object](const QString &key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };

    const QString idKey = QStringLiteral("id");
    const std::optional<QString> idText = text(idKey);
    if (!idText)
        return fail(idKey, QStringLiteral("missing or not a string"));
    const QUuid id = QUuid::fromString(*idText);
    // fromString() answers text it cannot read with a null id, so a null id is accepted only if
    // the text really spells one, as a stored blank entry does.
    if (id.isNull() && *idText != QUuid().toString(QUuid::WithoutBraces))
        return fail(idKey, QStringLiteral("not a UUID"));

    const QString timestampKey = QStringLiteral("timestamp");
    const QJsonValue timestampValue = object.value(timestampKey);
    if (!timestampValue.isDouble() || !std::isfinite(timestampValue.toDouble()))
        return fail(timestampKey, QStringLiteral("missing or not a number"));
    const double milliseconds = timestampValue.toDouble() * 1000.0;
    // Checked before the rounding below: within this bound the value fits a qint64, and adding the
    // offset cannot overflow.
    if (std::fabs(milliseconds) > 8.64e15)
        return fail(timestampKey, QStringLiteral("out of range"));
    // Rounded rather than cut off, as a product just below a whole millisecond would otherwise
    // lose one.
    const QDateTime timestamp = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround(milliseconds)) + referenceDateOffsetMs, Qt::UTC);

    const QString categoryKey = QStringLiteral("category");
    const std::optional<QString> categoryText = text(categoryKey);
    if (!categoryText)
        return fail(categoryKey, QStringLiteral("missing or not a string"));
    const std::optional<DumpCategory> category = DumpCategories::fromRawValue(*categoryText);
    if (!category)
        return fail(categoryKey, QStringLiteral("not a dump category: ") + *categoryText);

    const QString fileKey = QStringLiteral("file");
    const std::optional<QString> file = text(fileKey);
    if (!file)
        return fail(fileKey, QStringLiteral("missing or not a string"));

    const QString lineKey = QStringLiteral("line");
    const QJsonValue lineValue = object.value(lineKey);
    const double lineNumber = lineValue.toDouble();
    if (!lineValue.isDouble() || lineNumber != std::trunc(lineNumber)
        || std::fabs(lineNumber) > double(maximumLine))
        return fail(lineKey, QStringLiteral("missing or not an integer"));

    const QString contentKey = QStringLiteral("content");
    const std::optional<QString> content = text(contentKey);
    if (!content)
        return fail(contentKey, QStringLiteral("missing or not a string"));

    const QString siteKey = QStringLiteral("siteName");
    const std::optional<QString> siteName = text(siteKey);
    if (!siteName)
        return fail(siteKey, QStringLiteral("missing or not a string"));

    return DumpEntry(id, timestamp, *category, *file, lineValue.toInteger(), *content, *siteName);
}
