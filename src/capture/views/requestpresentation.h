// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/site.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

#include <optional>

// How the request inspector window writes and colours what it shows of a request.
namespace RequestPresentation {

// 2xx green, 3xx blue, 4xx orange, 5xx red, anything else the secondary colour.
QColor statusColor(int statusCode, const QPalette &palette);
// "204 Success", "302 Redirect", "404 Client Error", "503 Server Error", "444 No Response", or
// the bare code.
QString statusLabel(int statusCode);
// Why no site answered a request (`site`, the one that answered, is none, or nginx closed it
// unanswered): no site claims the name it asked for, and nginx answered or closed it itself.
std::optional<QString> unansweredReason(const HttpRequest &request,
                                        const std::optional<Site> &site);
// The address the request asked for, as its host and path were logged, the host as a person reads
// it ("http://shop.example/x", "http://café.test/").
QString requestedAddress(const HttpRequest &request);
// An address with its host as a person reads it (see HttpRequest::shownHost).
QString shownAddress(const QString &url);
// "12/40 requests"
QString countText(qsizetype visible, qsizetype total);
QString emptyListTitle(bool hasRequests, bool isMonitoring);
// "Replay Incomplete POST?" (the method as written), "Replay Incomplete Request?" without one.
QString confirmationTitle(const std::optional<QString> &method);

// Whole milliseconds and "ms" ("101ms"); orange above 100.
QString rowDuration(double durationMs);
bool isSlow(double durationMs);
// One decimal and " ms" ("42.0 ms").
QString detailDuration(double durationMs);
// Decimal units, 1000 bytes to the kilobyte.
QString byteSize(qint64 bytes);
// The full name the request was served under: the matched site's domain, else the host it
// asked for as a person reads it.
QString siteDomain(const HttpRequest &request, const std::optional<Site> &site);
// "q=a b • flag=", empty without query items.
QString queryParameters(const HttpRequest &request);
// A logged value, or "(none)" for an empty value or a lone "-".
QString loggedValue(const QString &value);
// "GET /api/users, status 200, 42 milliseconds"
QString accessibleText(const HttpRequest &request);

} // namespace RequestPresentation
