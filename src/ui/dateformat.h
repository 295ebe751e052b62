// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and times as the lists and detail panes show them.
namespace DateFormat {

// How long ago (or how far ahead) `when` is, counted from `now` in the largest whole unit with
// an abbreviated name: "now", "12 sec ago", "5 min ago", "2 hr ago", "1 day ago", "3 wk ago",
// "4 mo ago", "2 yr ago", "in 5 min".
QString relative(const QDateTime &when, const QDateTime &now);

// The time of day in the locale's short form with the seconds added (hours, minutes, seconds and,
// where the locale uses one, the AM/PM marker), in local time.
QString timeWithSeconds(const QDateTime &when, const QLocale &locale = QLocale());

// The date in the locale's short form and the time with seconds, in local time.
QString dateAndTime(const QDateTime &when, const QLocale &locale = QLocale());

} // namespace DateFormat
