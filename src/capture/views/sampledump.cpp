// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/sampledump.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

namespace SampleDump {

QString file()
{
    return QStringLiteral("app/Http/Controllers/UserController.php");
}

QString siteName()
{
    return QStringLiteral("demo-app.test");
}

QString content(const QDateTime &now, int requestNumber)
{
    // Converted to UTC first, which is what makes the literal +0000 true: 14:30 at two hours ahead
    // of UTC prints as 12:30:00 +0000.
    const QString stamp
        = now.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000");
    const QStringList lines = {
        QStringLiteral("["),
        QStringLiteral("    \"request_id\" => \"req_%1\",").arg(requestNumber),
        QStringLiteral("    \"method\" => \"POST\","),
        QStringLiteral("    \"path\" => \"/api/v1/users\","),
        QStringLiteral("    \"status\" => 200,"),
        QStringLiteral("    \"user\" => ["),
        QStringLiteral("        \"name\" => \"Jane Cooper\","),
        QStringLiteral("        \"email\" => \"jane.cooper@example.com\","),
        QStringLiteral("        \"role\" => \"administrator\""),
        QStringLiteral("    ],"),
        QStringLiteral("    \"timestamp\" => \"%1\"").arg(stamp),
        QStringLiteral("]"),
    };
    // Joined with line breaks between the lines only, so the text does not end in one.
    return lines.join(u'\n');
}

DumpEntry make(const QDateTime &now)
{
    // The upper bound is exclusive, so the number runs from 1000 to 9999 and has four digits.
    const int number = int(QRandomGenerator::global()->bounded(1000, 10000));
    // The same moment goes into the entry and into its printed timestamp, so the two cannot
    // disagree.
    return DumpEntry(QUuid::createUuid(), now, DumpCategory::dump, file(), line,
                     content(now, number), siteName());
}

} // namespace SampleDump
