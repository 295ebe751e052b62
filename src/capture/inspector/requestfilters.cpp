// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/requestfilters.h"

#include "capture/inspector/requestsite.h"
#include "core/enumnames.h"

namespace {

// Decides which request records pass the chosen filters and supplies the labels of those choices.
// Each table pairs the values of one filter with their labels and serves naming, lookup by name
// and listing alike. apply normalizes the search text once, then asks matchesFilters about each
// record; site, resource type, status, method and search must all agree. Nothing is remembered
// between calls.
constexpr auto resourceTypeNames = std::to_array<EnumName<RequestResourceType>>({
    {RequestResourceType::all, u"All"},
    {RequestResourceType::document, u"Doc"},
    {RequestResourceType::xhr, u"Fetch/XHR"},
    {RequestResourceType::js, u"JS"},
    {RequestResourceType::css, u"CSS"},
    {RequestResourceType::image, u"Img"},
    {RequestResourceType::media, u"Media"},
    {RequestResourceType::font, u"Font"},
});

// The label of slow states the limit that matches tests, so the two must change together.
constexpr auto statusFilterNames = std::to_array<EnumName<RequestStatusFilter>>({
    {RequestStatusFilter::all, u"All Statuses"},
    {RequestStatusFilter::success, u"2xx Success"},
    {RequestStatusFilter::redirect, u"3xx Redirects"},
    {RequestStatusFilter::clientError, u"4xx Client Errors"},
    {RequestStatusFilter::serverError, u"5xx Server Errors"},
    {RequestStatusFilter::slow, u"Slow (>100ms)"},
});

// Apart from the first, these labels are also what matches compares with the logged method.
// Rewording one for display would stop its filter from finding anything.
constexpr auto methodFilterNames = std::to_array<EnumName<RequestMethodFilter>>({
    {RequestMethodFilter::all, u"All Methods"},
    {RequestMethodFilter::get, u"GET"},
    {RequestMethodFilter::post, u"POST"},
    {RequestMethodFilter::put, u"PUT"},
    {RequestMethodFilter::patch, u"PATCH"},
    {RequestMethodFilter::del, u"DELETE"},
    {RequestMethodFilter::options, u"OPTIONS"},
    {RequestMethodFilter::head, u"HEAD"},
});

// The comparison is case-sensitive; resourceType lowers the path before calling, and the suffixes
// must be in lower case.
bool endsWithAny(QStringView path, std::initializer_list<const char16_t *> suffixes)
{
    for (const char16_t *suffix : suffixes) {
        if (path.endsWith(QStringView(suffix)))
            return true;
    }
    return false;
}

} // namespace

QString requestResourceTypeName(RequestResourceType type)
{
    return enumName(resourceTypeNames, type);
}

QString requestStatusFilterName(RequestStatusFilter filter)
{
    return enumName(statusFilterNames, filter);
}

QString requestMethodFilterName(RequestMethodFilter filter)
{
    return enumName(methodFilterNames, filter);
}

// Searches the table that also supplies the labels, so relabelling an entry changes which names
// are recognized here.
std::optional<RequestResourceType> requestResourceTypeFromName(const QString &name)
{
    return enumFromName(resourceTypeNames, name);
}

std::optional<RequestStatusFilter> requestStatusFilterFromName(const QString &name)
{
    return enumFromName(statusFilterNames, name);
}

std::optional<RequestMethodFilter> requestMethodFilterFromName(const QString &name)
{
    return enumFromName(methodFilterNames, name);
}

QList<RequestResourceType> allRequestResourceTypes()
{
    return enumValues(resourceTypeNames);
}

QList<RequestStatusFilter> allRequestStatusFilters()
{
    return enumValues(statusFilterNames);
}

QList<RequestMethodFilter> allRequestMethodFilters()
{
    return enumValues(methodFilterNames);
}

namespace RequestFilters {

// The first rule that fits wins, so the order matters. Suffixes come before the method and the
// "/api/" test: a POST to "/app.js" is js, and "/api/logo.png" is an image.
RequestResourceType resourceType(const HttpRequest &request)
{
    QStringView target(request.path);
    // The query is cut off first, so "/app.js?v=3" still ends in ".js" and "/page?file=a.css" does
    // not count as a style sheet.
    if (const qsizetype query = target.indexOf(u'?'); query >= 0)
        target = target.left(query);
    const QString p = target.toString().toLower();
    if (endsWithAny(p, {u".js", u".mjs"}))
        return RequestResourceType::js;
    if (p.endsWith(u".css"))
        return RequestResourceType::css;
    if (endsWithAny(p, {u".png", u".jpg", u".jpeg", u".gif", u".svg", u".webp", u".ico", u".avif"}))
        return RequestResourceType::image;
    if (endsWithAny(p, {u".mp4", u".webm", u".mp3", u".wav", u".ogg"}))
        return RequestResourceType::media;
    if (endsWithAny(p, {u".woff", u".woff2", u".ttf", u".otf", u".eot"}))
        return RequestResourceType::font;
    if (request.method != u"GET")
        return RequestResourceType::xhr;
    // The slashes on both sides are needed: "/v1/api/users" matches, while "/api" and "/apidocs"
    // fall through to document.
    if (p.contains(u"/api/") || p.endsWith(u".json"))
        return RequestResourceType::xhr;
    // What remains is a GET with no known suffix, such as "/" or "/index.php".
    return RequestResourceType::document;
}

bool matches(RequestStatusFilter filter, const HttpRequest &request)
{
    // The status ranges include both ends and do not overlap. A status outside them, such as 101,
    // can pass only under all or slow.
    const int status = request.statusCode;
    switch (filter) {
    case RequestStatusFilter::all:
        return true;
    case RequestStatusFilter::success:
        return status >= 200 && status <= 299;
    case RequestStatusFilter::redirect:
        return status >= 300 && status <= 399;
    case RequestStatusFilter::clientError:
        return status >= 400 && status <= 499;
    case RequestStatusFilter::serverError:
        return status >= 500 && status <= 599;
    case RequestStatusFilter::slow:
        // Looks at the duration alone, whatever the status, and exactly 100 ms is not yet slow.
        return request.durationMs > 100.0;
    }
    return false;
}

bool matches(RequestMethodFilter filter, const HttpRequest &request)
{
    // Must come before the comparison, since no request has the method "All Methods".
    if (filter == RequestMethodFilter::all)
        return true;
    return request.method.compare(requestMethodFilterName(filter), Qt::CaseInsensitive) == 0;
}

QString normalizedSearchText(const QString &searchText)
{
    // Text of blanks alone becomes empty, which matchesFilters takes as no search.
    return searchText.trimmed().toLower();
}

// Takes the search text already normalized and does not read criteria.searchText, so a caller
// other than apply has to normalize it first.
bool matchesFilters(const HttpRequest &request, const Criteria &criteria, const QString &search)
{
    if (criteria.site) {
        const std::optional<Site> answered
            = RequestSite::answering(request, criteria.sites, criteria.tld);
        // With a site chosen, a request that no site answers is hidden as well. Without the first
        // test, the name would be read from an empty optional.
        if (!answered || answered->name != *criteria.site)
            return false;
    }
    if (criteria.resourceType != RequestResourceType::all
        && resourceType(request) != criteria.resourceType)
        return false;
    if (!matches(criteria.status, request) || !matches(criteria.method, request))
        return false;
    if (search.isEmpty())
        return true;
    // One field containing the whole search text is enough; text is not matched across two fields.
    // Pointers spare a copy of each string.
    for (const QString *field : {&request.path, &request.siteName, &request.remoteAddr,
                                 &request.userAgent, &request.referer, &request.method}) {
        if (field->contains(search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QList<HttpRequest> apply(const QList<HttpRequest> &requests, const Criteria &criteria)
{
    const QString search = normalizedSearchText(criteria.searchText);
    QList<HttpRequest> visible;
    // Room for the case that every record passes, so the list does not grow while it is filled.
    // Records keep their order.
    visible.reserve(requests.size());
    for (const HttpRequest &request : requests) {
        if (matchesFilters(request, criteria, search))
            visible.append(request);
    }
    return visible;
}

} // namespace RequestFilters
