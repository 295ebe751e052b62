// SPDX-License-Identifier: GPL-3.0-or-later
#include "samplerequests.h"

#include <QDateTime>
#include <QUuid>

#include <tuple>

using namespace Qt::StringLiterals;

namespace SampleRequests {

QList<HttpRequest> wideRows()
{
    QList<HttpRequest> batch;
    // Host and path together come to 26 letters in the first row (9 + 17) and 25 in the second (9
    // + 16).
    for (const auto &[method, host, path] :
         {std::tuple {u"OPTIONS"_s, u"shop.test"_s, u"/api/users?page=2"_s},
          std::tuple {u"DELETE"_s, u"café.test"_s, u"/orders/42/items"_s}}) {
        HttpRequest request;
        // A fresh id per request keeps the two rows apart, as their status, size and duration are
        // the same.
        request.id = QUuid::createUuid();
        request.timestamp = QDateTime::currentDateTimeUtc();
        request.method = method;
        request.host = host;
        // The part before the first dot: "shop.test" gives "shop".
        request.siteName = host.section(u'.', 0, 0);
        request.path = path;
        request.statusCode = 404;
        request.responseSize = 999;
        request.durationMs = 1234;
        batch << request;
    }
    return batch;
}

} // namespace SampleRequests
