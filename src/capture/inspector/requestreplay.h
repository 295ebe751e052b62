// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/site.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct AppConfig;

// The outcome of one successful replay.
struct RequestReplayResult
{
    QString requestURL;
    QString requestMethod;
    QMap<QString, QString> requestHeaders;
    std::optional<QString> requestBody;
    QString responseText;
    std::optional<int> statusCode;
    double elapsedMs = 0;

    friend bool operator==(const RequestReplayResult &, const RequestReplayResult &) = default;
};

// How a captured request is sent again with curl, and the matching copy-as-cURL text.
namespace RequestReplay {

// Lower-case header names never passed on.
const QStringList &excludedHeaders();
QMap<QString, QString> filteredHeaders(const QMap<QString, QString> &headers);

// A record without a body whose method normally carries one replays incompletely, so the
// user confirms first.
bool needsConfirmation(const HttpRequest &request);
QString confirmationMessage(const HttpRequest &request);

// Whether a logged Host may be a replay target: a loopback address, "localhost", or a name
// under the local domain. Clients choose their Host header freely, so any other name would
// send a click on a logged request to an outside machine.
bool isLocalTarget(const QString &host, const QString &tld);

// The address the request was made to. The host: for a request a site answered
// (RequestSite::answering), the alias it asked for when it is one of the site's, else the site's
// domain; for a request no site answered, the host it asked for when that is a valid host name,
// else localhost (refusal() then keeps it from being sent). The scheme and port: the logged ones
// (a port nginx listens on in place of a configured one read as that one); for a line without
// them, the site's, else nginx's plain port. The request target follows as it was logged (still
// percent-encoded), so that the server receives the same path and query.
QString url(const HttpRequest &request, const std::optional<Site> &site, const AppConfig &config);

// Why the request is not replayed at all: no site answered it (nginx closed it unanswered, or
// no site names its host), and the host it asked for is missing or no name of this computer, so
// that sending it again would go elsewhere than where it went. None when it may be replayed.
std::optional<QString> refusal(const HttpRequest &request, const std::optional<Site> &site,
                               const AppConfig &config);

// The path and query as logged, made origin-form: an absolute-form target keeps only what
// follows its authority, and a "/" is put in front when missing.
QString targetPath(const QString &path);

// curl's arguments, for running without a shell. Globbing and dot-segment squashing are off,
// so that brackets, braces and "/../" reach the server as logged.
QStringList curlArguments(const HttpRequest &request, const QString &url);
// "curl" and the arguments, each in single quotes, for a POSIX shell.
QString curlCommand(const HttpRequest &request, const QString &url);
// What the replay runs: curl's arguments, after the options that send a request for a site
// straight to nginx on the loopback (LoopbackRoute), so that the replay needs no resolver for
// the local domain nor the port redirect. The copied command stays as a browser's request reads.
QStringList replayArguments(const HttpRequest &request, const QString &url,
                            const AppConfig &config);

// The status of curl -i output: the second word of its first line when the first begins
// with "HTTP/".
std::optional<int> parseStatusCode(const QString &output);

} // namespace RequestReplay
