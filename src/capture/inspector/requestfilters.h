// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/site.h"

#include <QList>
#include <QString>

#include <optional>

// The request inspector's filters. Each case's name is also the label the window shows; the
// cases are listed in display order. Qt Core only.
enum class RequestResourceType { all, document, xhr, js, css, image, media, font };
enum class RequestStatusFilter { all, success, redirect, clientError, serverError, slow };
enum class RequestMethodFilter { all, get, post, put, patch, del, options, head };

QString requestResourceTypeName(RequestResourceType type);
QString requestStatusFilterName(RequestStatusFilter filter);
QString requestMethodFilterName(RequestMethodFilter filter);
std::optional<RequestResourceType> requestResourceTypeFromName(const QString &name);
std::optional<RequestStatusFilter> requestStatusFilterFromName(const QString &name);
std::optional<RequestMethodFilter> requestMethodFilterFromName(const QString &name);
QList<RequestResourceType> allRequestResourceTypes();
QList<RequestStatusFilter> allRequestStatusFilters();
QList<RequestMethodFilter> allRequestMethodFilters();

namespace RequestFilters {

// Asset extensions of the path (query ignored) first, then anything not fetched with exactly
// "GET", an /api/ path or a .json path is xhr, the rest a document. Never `all`.
RequestResourceType resourceType(const HttpRequest &request);

bool matches(RequestStatusFilter filter, const HttpRequest &request);
bool matches(RequestMethodFilter filter, const HttpRequest &request);

// The complete filter state as the window sets it.
struct Criteria
{
    // The name of the site that answered (RequestSite::answering among `sites` under `tld`),
    // case-sensitive: a request no site answered passes no site.
    std::optional<QString> site;
    QList<Site> sites;
    QString tld;
    RequestResourceType resourceType = RequestResourceType::all;
    RequestStatusFilter status = RequestStatusFilter::all;
    RequestMethodFilter method = RequestMethodFilter::all;
    QString searchText; // as typed
};

// The search text trimmed and lower-cased, once per recomputation.
QString normalizedSearchText(const QString &searchText);

// `search` is the normalised search text; it is looked for, ignoring case, in the path, site
// name, client address, user agent, referer and method (not the host).
bool matchesFilters(const HttpRequest &request, const Criteria &criteria, const QString &search);

// The records that pass, in their order.
QList<HttpRequest> apply(const QList<HttpRequest> &requests, const Criteria &criteria);

} // namespace RequestFilters
