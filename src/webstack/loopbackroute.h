// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkRequest;
struct AppConfig;

// Where the application's own requests to a site really connect. Every name under the local
// domain is answered with the loopback address, and nginx listens there on its own ports, so a
// request for such a name goes straight to 127.0.0.1 on the port nginx listens on, with the
// name kept in the Host header and the TLS server name. It then works whether or not the
// system's resolver knows the local domain, and whether or not the redirect of ports 80 and 443
// is installed.
namespace LoopbackRoute {

struct Target
{
    QString host; // the address connected to
    quint16 port = 0;

    friend bool operator==(const Target &, const Target &) = default;
};

// How a URL that names the loopback itself ("localhost", 127.0.0.1, ::1) is taken: as given
// (it may be any program of this computer), or as nginx's, whose configured ports then become
// its listen ports as for a site.
enum class Loopback { asGiven, nginx };

// Where a request for `url` connects, when that differs from its own host and port: a host
// under the local domain connects to 127.0.0.1, and the configured web and HTTPS ports become
// the ports nginx listens on (as the redirect of ports 80 and 443 would make them). Nothing for
// any other URL.
std::optional<Target> target(const QUrl &url, const AppConfig &config,
                             Loopback loopback = Loopback::asGiven);

// The Host header a browser sends for `url`: the host (an IPv6 address in brackets), then ":"
// and the port unless it is the scheme's standard one.
QByteArray hostHeader(const QUrl &url);

// Sends `request` along the route of its URL: the URL is changed to the target, the Host header
// and, for HTTPS, the name the certificate is checked against (which is also the TLS server
// name) keep the original host, and HTTP/2 is off (it would name the target instead). A request
// without a route is left as it is.
void apply(QNetworkRequest &request, const AppConfig &config,
           Loopback loopback = Loopback::asGiven);

// curl's options that send a request for `url` along its route (the URL itself stays as it
// is, so curl keeps the Host header and the server name); none when it has no route.
QStringList curlOptions(const QUrl &url, const AppConfig &config,
                        Loopback loopback = Loopback::asGiven);

} // namespace LoopbackRoute
