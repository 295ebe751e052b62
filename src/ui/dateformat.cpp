// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dateformat.h"

namespace DateFormat {

// Turns timestamps into short display texts, either a distance in a single unit or a local date
// and time. The relative form uses fixed English words, while the other two follow the locale and
// share one way of adding seconds.
QString relative(const QDateTime &when, const QDateTime &now)
{
    const qint64 seconds = when.secsTo(now);
    const qint64 distance = seconds < 0 ? -seconds : seconds;
    struct Unit
    {
        qint64 seconds;
        const char *one;
        const char *many;
    };
    // Largest first, because the loop stops at the first unit that fits. A month counts as 30
    // days, so 364 days reads "12 mo ago".
    static constexpr Unit units[] = {
        {365 * 86400, "yr", "yr"}, {30 * 86400, "mo", "mo"}, {7 * 86400, "wk", "wk"},
        {86400, "day", "days"},    {3600, "hr", "hr"},       {60, "min", "min"},
        {1, "sec", "sec"},
    };
    for (const Unit &unit : units) {
        // Integer division drops the remainder: 7199 seconds give 1 hr.
        const qint64 count = distance / unit.seconds;
        if (count < 1)
            continue;
        const QString amount
            = QString::number(count) + u' ' + QLatin1StringView(count == 1 ? unit.one : unit.many);
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

QString timeWithSeconds(const QDateTime &when, const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(u's')) {
        // The short form ends its minutes with "mm"; the seconds follow them.
        const qsizetype minutes = format.lastIndexOf(QStringLiteral("mm"));
        // Inserting here keeps a day marker last: "h:mm AP" becomes "h:mm:ss AP".
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
        else
            format = locale.timeFormat(QLocale::LongFormat);
    }
    return locale.toString(when.toLocalTime().time(), format);
}

QString dateAndTime(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.toLocalTime().date(), QLocale::ShortFormat) + u' '
        + timeWithSeconds(when, locale);
}

} // namespace DateFormat
