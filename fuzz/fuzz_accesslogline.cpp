// SPDX-License-Identifier: GPL-3.0-or-later
// Access-log lines come from nginx, but their fields are whatever clients sent: every line must
// parse without a crash, and every record must survive its own JSON form and the filters.
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/requestfilters.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    AccessLogParser::TextPool pool;
    for (const QByteArray &line : bytes.split('\n')) {
        const std::optional<HttpRequest> request
            = AccessLogParser::parseLine(QString::fromUtf8(line));
        // The tail's quick test and its byte reading agree with the parser.
        if (line.isValidUtf8()) {
            const std::optional<HttpRequest> fromBytes = AccessLogParser::parseLine(line, &pool);
            if (AccessLogParser::isRecordLine(line) != request.has_value()
                || fromBytes.has_value() != request.has_value()
                || (request && fromBytes->path != request->path))
                std::abort();
        }
        if (!request)
            continue;
        (void)request->queryItems();
        (void)request->captureNotes();
        const std::optional<HttpRequest> decoded = HttpRequest::fromJson(request->toJson());
        if (!decoded || !(*decoded == *request))
            std::abort();
        RequestFilters::Criteria criteria;
        criteria.searchText = request->host.left(3);
        criteria.site = request->siteName;
        (void)RequestFilters::apply({*request}, criteria);
        if (RequestFilters::resourceType(*request) == RequestResourceType::all)
            std::abort();
    }
    return 0;
}
