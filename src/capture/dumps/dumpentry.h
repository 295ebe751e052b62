// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The kind of a dump. Its name is at the same time the value of a "CATEGORY:"
// line on the wire, the title shown to the user and the stored form.
enum class DumpCategory { dump, query, log, job, view, request };

namespace DumpCategories {
QString rawValue(DumpCategory category);
// Exact, case-sensitive; no trimming.
std::optional<DumpCategory> fromRawValue(const QString &text);
// In display order.
const QList<DumpCategory> &allCases();
} // namespace DumpCategories

size_t qHash(DumpCategory category, size_t seed = 0);

// One received dump. Only the identity is fixed once made.
class DumpEntry
{
public:
    // A blank entry (null id), for containers and property values.
    DumpEntry()
        : DumpEntry({}, {}, DumpCategory::dump, QStringLiteral("unknown"), 0, {},
                    QStringLiteral("unknown"))
    { }
    DumpEntry(const QUuid &id, const QDateTime &timestamp, DumpCategory category,
              const QString &file, qint64 line, const QString &content, const QString &siteName);

    // The largest line number the stored form keeps exactly (its numbers are doubles).
    static constexpr qint64 maximumLine = 9'000'000'000'000'000;

    QUuid id() const { return m_id; }

    QDateTime timestamp;
    DumpCategory category;
    QString file;
    qint64 line;
    QString content;
    QString siteName;

    friend bool operator==(const DumpEntry &a, const DumpEntry &b);

    // The keys id, timestamp, category, file, line, content and siteName. The
    // id is written upper-case, the time as seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Every key is required and must have the right type; the category must
    // be one of the six names. On failure `error` says which key was wrong.
    static std::optional<DumpEntry> fromJson(const QJsonObject &object, QString *error = nullptr);

private:
    QUuid m_id;
};

size_t qHash(const DumpEntry &entry, size_t seed = 0);
