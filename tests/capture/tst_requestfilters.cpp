// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/requestfilters.h"
#include "capture/inspector/requestinspector.h"

#include "testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

// Lets the enum travel through QVariant, which QTest needs to store it in a data column and fetch
// it back.
Q_DECLARE_METATYPE(RequestResourceType)
Q_DECLARE_METATYPE(RequestStatusFilter)
Q_DECLARE_METATYPE(RequestMethodFilter)

namespace {

// Tests override only what they are about. The defaults matter to some of them: search looks for
// "chrome" and "127.0.0", and the host is the site name plus ".test", so the two can be told
// apart.
HttpRequest request(const QString &method, const QString &path, int status = 200,
                    double durationMs = 10, const QString &site = u"blog"_s)
{
    HttpRequest r;
    r.id = QUuid::createUuid();
    r.method = method;
    r.path = path;
    r.statusCode = status;
    r.durationMs = durationMs;
    r.siteName = site;
    r.host = site + u".test"_s;
    r.remoteAddr = u"127.0.0.1"_s;
    r.userAgent = u"Mozilla/5.0 Chrome/120"_s;
    r.referer = u"-"_s;
    return r;
}

// Keeps the order of the list, so comparing the result checks both which requests are visible and
// how they are sorted.
QStringList paths(const QList<HttpRequest> &requests)
{
    QStringList result;
    for (const HttpRequest &r : requests)
        result << r.path;
    return result;
}

} // namespace

// The tables first test the filter functions on single requests. The last test then puts a
// RequestInspector on top and checks that its visible list follows each filter and each delivery.
class TestRequestFilters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names()
    {
        QStringList labels;
        for (RequestResourceType t : allRequestResourceTypes())
            labels << requestResourceTypeName(t);
        // Compared as a list, so the order of the entries is fixed as well as their wording.
        QCOMPARE(labels,
                 (QStringList {u"All"_s, u"Doc"_s, u"Fetch/XHR"_s, u"JS"_s, u"CSS"_s, u"Img"_s,
                               u"Media"_s, u"Font"_s}));
        labels.clear();
        for (RequestStatusFilter f : allRequestStatusFilters())
            labels << requestStatusFilterName(f);
        QCOMPARE(
            labels,
            (QStringList {u"All Statuses"_s, u"2xx Success"_s, u"3xx Redirects"_s,
                          u"4xx Client Errors"_s, u"5xx Server Errors"_s, u"Slow (>100ms)"_s}));
        labels.clear();
        for (RequestMethodFilter f : allRequestMethodFilters())
            labels << requestMethodFilterName(f);
        QCOMPARE(labels,
                 (QStringList {u"All Methods"_s, u"GET"_s, u"POST"_s, u"PUT"_s, u"PATCH"_s,
                               u"DELETE"_s, u"OPTIONS"_s, u"HEAD"_s}));
        QCOMPARE(requestMethodFilterFromName(u"DELETE"_s), RequestMethodFilter::del);
        // The lookup is by exact name: the label is "Doc", so "doc" finds nothing.
        QVERIFY(!requestResourceTypeFromName(u"doc"_s));
    }

    void resourceType_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<RequestResourceType>("expected");
        using T = RequestResourceType;
        QTest::newRow("js") << u"GET"_s << u"/build/app.js?v=3"_s << T::js;
        QTest::newRow("mjs upper case") << u"GET"_s << u"/A.MJS"_s << T::js;
        // A POST is otherwise taken for xhr, as the "post" row shows, so the extension has to be
        // looked at before the method.
        QTest::newRow("css before method") << u"POST"_s << u"/assets/app.css"_s << T::css;
        QTest::newRow("image") << u"GET"_s << u"/logo.avif"_s << T::image;
        QTest::newRow("jpeg") << u"GET"_s << u"/a.jpeg"_s << T::image;
        QTest::newRow("media") << u"GET"_s << u"/clip.webm"_s << T::media;
        QTest::newRow("font") << u"GET"_s << u"/f.woff2"_s << T::font;
        QTest::newRow("api path") << u"GET"_s << u"/api/users"_s << T::xhr;
        QTest::newRow("json") << u"GET"_s << u"/users.json"_s << T::xhr;
        // "/app.json" contains ".js", so the whole extension must be compared, not a fragment of
        // the path.
        QTest::newRow("json is not js") << u"GET"_s << u"/app.json"_s << T::xhr;
        QTest::newRow("query ignored") << u"GET"_s << u"/app.json?x=.css"_s << T::xhr;
        QTest::newRow("query never decides") << u"GET"_s << u"/page?f=a.js"_s << T::document;
        QTest::newRow("document") << u"GET"_s << u"/users"_s << T::document;
        QTest::newRow("post") << u"POST"_s << u"/login"_s << T::xhr;
        // Case counts here, unlike in the method filter: only "GET" can be a document, and "get"
        // falls to xhr like any other method.
        QTest::newRow("lower-case get is not GET") << u"get"_s << u"/users"_s << T::xhr;
    }

    void resourceType()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QTEST(RequestFilters::resourceType(request(method, path)), "expected");
    }

    void statusFilter_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("durationMs");
        // Words joined by blanks, in the order of the filters array in statusFilter(): "4xx slow"
        // passes, "slow 4xx" would not compare equal.
        QTest::addColumn<QString>("passing"); // the filters it passes besides all
        QTest::newRow("200") << 200 << 1.0 << u"2xx"_s;
        QTest::newRow("299") << 299 << 1.0 << u"2xx"_s;
        QTest::newRow("300") << 300 << 1.0 << u"3xx"_s;
        QTest::newRow("404 slow") << 404 << 100.5 << u"4xx slow"_s;
        // Slow means strictly more than 100 ms: 100.5 passes in the row above, 100.0 does not.
        QTest::newRow("exactly 100 ms is not slow") << 599 << 100.0 << u"5xx"_s;
        // 600 and 199 lie just outside the four classes, so they pass none of the filters in the
        // table, only `all`.
        QTest::newRow("600") << 600 << 1.0 << QString();
        QTest::newRow("199") << 199 << 1.0 << QString();
    }

    void statusFilter()
    {
        QFETCH(int, status);
        QFETCH(double, durationMs);
        QFETCH(QString, passing);
        const HttpRequest r = request(u"GET"_s, u"/"_s, status, durationMs);
        const std::pair<RequestStatusFilter, QString> filters[] = {
            {RequestStatusFilter::success, u"2xx"_s},
            {RequestStatusFilter::redirect, u"3xx"_s},
            {RequestStatusFilter::clientError, u"4xx"_s},
            {RequestStatusFilter::serverError, u"5xx"_s},
            {RequestStatusFilter::slow, u"slow"_s},
        };
        QVERIFY(RequestFilters::matches(RequestStatusFilter::all, r));
        QStringList passed;
        for (const auto &[filter, word] : filters) {
            if (RequestFilters::matches(filter, r))
                passed << word;
        }
        QCOMPARE(passed.join(u' '), passing);
    }

    void methodFilterIgnoresCase()
    {
        const HttpRequest lower = request(u"get"_s, u"/"_s);
        QVERIFY(RequestFilters::matches(RequestMethodFilter::get, lower));
        QVERIFY(!RequestFilters::matches(RequestMethodFilter::post, lower));
        QVERIFY(RequestFilters::matches(RequestMethodFilter::del, request(u"Delete"_s, u"/"_s)));
        // PROPFIND has no filter of its own, yet `all` must still let it through.
        QVERIFY(RequestFilters::matches(RequestMethodFilter::all, request(u"PROPFIND"_s, u"/"_s)));
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        // The text is trimmed and compared without case, so it finds the "Chrome/120" inside the
        // agent string.
        QTest::newRow("user agent, blanks and case") << u"  chrome \n"_s << true;
        QTest::newRow("path") << u"/API/"_s << true;
        QTest::newRow("site name") << u"BLOG"_s << true;
        QTest::newRow("address") << u"127.0.0"_s << true;
        QTest::newRow("method") << u"pos"_s << true;
        // The request's host is exactly this text while its site name is only "blog", so a hit
        // could come from the host alone.
        QTest::newRow("host is not searched") << u"blog.test"_s << false;
        QTest::newRow("status is not searched") << u"201"_s << false;
        QTest::newRow("nothing else") << u"firefox"_s << false;
    }

    void search()
    {
        QFETCH(QString, text);
        HttpRequest r = request(u"POST"_s, u"/api/items"_s, 201);
        RequestFilters::Criteria criteria;
        criteria.searchText = text;
        // The list holds one request, so a size of 1 means found and 0 means filtered out.
        QTEST(RequestFilters::apply({r}, criteria).size() == 1, "found");
    }

    // The inspector recomputes the visible list on every filter assignment and every delivery.
    void inspectorReappliesOnEveryChange()
    {
        TempAppSupport app;
        RequestInspector inspector(app.store());
        Site blog;
        blog.name = u"blog"_s;
        Site shop;
        shop.name = u"shop"_s;
        inspector.setSites({blog, shop});
        // The four differ on purpose: /a.css is a stylesheet, /api/save belongs to shop, /home is
        // a 302 and /x has a lower-case method. Each filter below removes some of them.
        inspector.appendRequests({request(u"GET"_s, u"/a.css"_s),
                                  request(u"POST"_s, u"/api/save"_s, 500, 250, u"shop"_s),
                                  request(u"GET"_s, u"/home"_s, 302), request(u"get"_s, u"/x"_s)});
        QCOMPARE(inspector.visibleRequests().size(), 4);

        // Set up after the first delivery, so it counts only the changes made by the filters.
        QSignalSpy visible(&inspector, &RequestInspector::visibleRequestsChanged);
        inspector.setSelectedSite(u"blog"_s);
        // Newest first: the batch came in log order.
        QCOMPARE(paths(inspector.visibleRequests()),
                 (QStringList {u"/x"_s, u"/home"_s, u"/a.css"_s}));
        // /x stays, because the method filter ignores case.
        inspector.setSelectedMethodFilter(RequestMethodFilter::get);
        QCOMPARE(inspector.visibleRequests().size(), 3);
        // /x drops out here: with a lower-case "get" it counts as xhr. /a.css goes as a
        // stylesheet, so only /home is left.
        inspector.setSelectedResourceType(RequestResourceType::document);
        QCOMPARE(paths(inspector.visibleRequests()), QStringList {u"/home"_s});
        inspector.setSelectedStatusFilter(RequestStatusFilter::success);
        QVERIFY(inspector.visibleRequests().isEmpty());
        // Site took the list from 4 to 3, type from 3 to 1 and status from 1 to 0. The signal
        // stands for a changed list, not for a changed filter.
        QCOMPARE(visible.size(), 3); // the method filter changed nothing visible

        // Reset keeps the site and the search.
        inspector.setSearchText(u"HOME"_s);
        inspector.resetFilters();
        QCOMPARE(inspector.selectedResourceType(), RequestResourceType::all);
        QCOMPARE(inspector.selectedStatusFilter(), RequestStatusFilter::all);
        QCOMPARE(inspector.selectedMethodFilter(), RequestMethodFilter::all);
        QCOMPARE(paths(inspector.visibleRequests()), QStringList {u"/home"_s});

        inspector.setSearchText(QString());
        // Three and not four: the site filter still holds shop's request back.
        QCOMPARE(inspector.visibleRequests().size(), 3);

        // A delivery is filtered as it arrives.
        inspector.appendRequests(
            {request(u"GET"_s, u"/other-site"_s, 200, 1, u"shop"_s), request(u"GET"_s, u"/new"_s)});
        QCOMPARE(inspector.visibleRequests().first().path, u"/new"_s);
        QCOMPARE(inspector.visibleRequests().size(), 4);

        // A site whose name holds a dot can never match the first label of a host.
        inspector.setSelectedSite(u"blog.test"_s);
        QVERIFY(inspector.visibleRequests().isEmpty());
        inspector.setSelectedSite(std::nullopt);
        // Four from the first batch and two from the second, now that no site is selected.
        QCOMPARE(inspector.visibleRequests().size(), 6);

        // A request nginx closed is no site's, though its first label names one.
        HttpRequest closed = request(u"GET"_s, u"/closed"_s, HttpRequest::closedStatus);
        // Only the host is changed; siteName is still "blog" from the helper, so a filter that
        // went by that field would wrongly show the request.
        closed.host = u"blog.example"_s;
        inspector.appendRequests({closed});
        QCOMPARE(inspector.visibleRequests().first().path, u"/closed"_s);
        inspector.setSelectedSite(u"blog"_s);
        QVERIFY(!paths(inspector.visibleRequests()).contains(u"/closed"_s));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestRequestFilters)
#include "tst_requestfilters.moc"
