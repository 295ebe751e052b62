// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/requestpresentation.h"

#include "ui/systemcolors.h"

#include <QLocale>

#include <cmath>

namespace RequestPresentation {

// The four ranges do not overlap, so the order of the tests is free. Codes outside them, such as
// 0, 101 or 600, fall through to the last line. 444 is coloured orange like any other 4xx,
// although statusLabel() words it apart.
QColor statusColor(int statusCode, const QPalette &palette)
{
    if (statusCode >= 200 && statusCode <= 299)
        return SystemColors::color(SystemColor::green, palette);
    if (statusCode >= 300 && statusCode <= 399)
        return SystemColors::color(SystemColor::blue, palette);
    if (statusCode >= 400 && statusCode <= 499)
        return SystemColors::color(SystemColor::orange, palette);
    if (statusCode >= 500 && statusCode <= 599)
        return SystemColors::color(SystemColor::red, palette);
    return SystemColors::secondary(palette);
}

// The closedStatus test has to stay ahead of the ranges: 444 also lies within 400 to 499 and would
// otherwise read "444 Client Error". A code in no range, such as 101, comes back as "101".
QString statusLabel(int statusCode)
{
    const QString code = QString::number(statusCode);
    // nginx's own code for a connection it closed without an answer; no client sent it an error.
    if (statusCode == HttpRequest::closedStatus)
        return code + QStringLiteral(" No Response");
    if (statusCode >= 200 && statusCode <= 299)
        return code + QStringLiteral(" Success");
    if (statusCode >= 300 && statusCode <= 399)
        return code + QStringLiteral(" Redirect");
    if (statusCode >= 400 && statusCode <= 499)
        return code + QStringLiteral(" Client Error");
    if (statusCode >= 500 && statusCode <= 599)
        return code + QStringLiteral(" Server Error");
    return code;
}

std::optional<QString> unansweredReason(const HttpRequest &request,
                                        const std::optional<Site> &site)
{
    // No reason is given only when both hold: a site matched and nginx did not close the
    // connection. A closed request gets the sentence even when a site is passed in.
    if (site && !request.wasClosedUnanswered())
        return std::nullopt;
    const QString host = request.shownHost();
    // Two halves are joined, who was asked for and what nginx did, as in "No site answers the name
    // shop.example: nginx answered it itself with 404 Client Error."
    return (host.isEmpty() ? QStringLiteral("No site answers a request without a host name")
                           : QStringLiteral("No site answers the name ") + host)
        + (request.wasClosedUnanswered()
               ? QStringLiteral(": nginx closed the connection without a response.")
               : QStringLiteral(": nginx answered it itself with ")
                   + statusLabel(request.statusCode) + u'.');
}

QString requestedAddress(const HttpRequest &request)
{
    const QString host = request.shownHost();
    // A path logged without its leading slash gets one, so that host and path cannot run together:
    // "x" becomes "/x" and an empty path "/". Without a host, this path alone is returned.
    const QString path = request.path.startsWith(u'/') ? request.path : u'/' + request.path;
    return host.isEmpty() ? path : QStringLiteral("http://") + host + path;
}

QString shownAddress(const QString &url)
{
    const qsizetype separator = url.indexOf(QStringLiteral("://"));
    if (separator < 0)
        return url;
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u':' && url[end] != u'?'
           && url[end] != u'#')
        ++end;
    return url.left(start) + HttpRequest::shownHostName(url.mid(start, end - start)) + url.mid(end);
}

QString countText(qsizetype visible, qsizetype total)
{
    return QString::number(visible) + u'/' + QString::number(total) + QStringLiteral(" requests");
}

QString emptyListTitle(bool hasRequests, bool isMonitoring)
{
    // Asked first, so that a list emptied by its filters says so whether or not monitoring is on.
    if (hasRequests)
        return QStringLiteral("No requests match the current filters");
    if (isMonitoring)
        return QStringLiteral("Monitoring is active \u2014 waiting for requests");
    return QStringLiteral("Start monitoring to see requests");
}

QString confirmationTitle(const std::optional<QString> &method)
{
    return QStringLiteral("Replay Incomplete ") + method.value_or(QStringLiteral("Request")) + u'?';
}

QString rowDuration(double durationMs)
{
    return QString::asprintf("%.0fms", durationMs);
}

// Compares the unrounded duration, while rowDuration() rounds: 100.4 is shown as "100ms" and still
// counts as slow.
bool isSlow(double durationMs)
{
    return durationMs > 100.0;
}

QString detailDuration(double durationMs)
{
    return QString::asprintf("%.1f ms", durationMs);
}

QString byteSize(qint64 bytes)
{
    // The default locale decides the decimal separator and unit names; 1500 bytes read "1.5 kB" in
    // English.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString siteDomain(const HttpRequest &request, const std::optional<Site> &site)
{
    if (site)
        return site->domain();
    // The logged site name is the last resort, used when no site matched and the request named no
    // host.
    return request.host.isEmpty() ? request.siteName : request.shownHost();
}

QString queryParameters(const HttpRequest &request)
{
    QStringList items;
    for (const auto &[name, value] : request.queryItems())
        items.append(name + u'=' + value);
    return items.join(QStringLiteral(" \u2022 "));
}

QString loggedValue(const QString &value)
{
    return value.isEmpty() || value == u"-" ? QStringLiteral("(none)") : value;
}

QString accessibleText(const HttpRequest &request)
{
    // A duration that is not a finite whole number is left out rather than invented.
    const double duration = std::trunc(request.durationMs);
    // Truncation leaves NaN and infinity as they are, so the finite test catches them here, and
    // the 1e15 bound keeps the cast within qint64. 42.9 is read out as 42, whereas rowDuration()
    // would round it to 43.
    const QString milliseconds = std::isfinite(duration) && std::abs(duration) < 1e15
        ? QString::number(qint64(duration))
        : QStringLiteral("unknown");
    return request.method + u' ' + request.path + QStringLiteral(", status ")
        + QString::number(request.statusCode) + QStringLiteral(", ") + milliseconds
        + QStringLiteral(" milliseconds");
}

} // namespace RequestPresentation
