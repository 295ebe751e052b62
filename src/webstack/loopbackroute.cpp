// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/loopbackroute.h"

#include "core/appconfig.h"
#include "webstack/nginxmanager.h"

#include <QHostAddress>
#include <QNetworkRequest>

namespace LoopbackRoute {

namespace {

int standardPort(const QString &scheme)
{
    return scheme == u"https" ? 443 : 80;
}

// A name dnsmasq answers: the local domain itself or one under it.
bool isUnderLocalDomain(const QString &host, const AppConfig &config)
{
    // The leading dot keeps the match on a label boundary: with the domain "test", "shop.test"
    // matches but "mytest" does not.
    const QString &tld = config.tld;
    const QString name = host.toLower();
    return name == tld || name.endsWith(u'.' + tld);
}

bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// An IPv6 address in brackets, as URLs and curl write it beside a port.
QString bracketed(const QString &host)
{
    return host.contains(u':') ? u'[' + host + u']' : host;
}

} // namespace

// Returns where to connect instead of the URL's own host and port, or nothing when the URL is to
// be used unchanged. A loopback host counts only if the caller passes Loopback::nginx.
std::optional<Target> target(const QUrl &url, const AppConfig &config, Loopback loopback)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    const bool localDomain = isUnderLocalDomain(host, config);
    if (!localDomain && !(loopback == Loopback::nginx && isLoopback(host)))
        return std::nullopt;

    const int port = url.port(standardPort(scheme));
    Target to {localDomain ? QStringLiteral("127.0.0.1") : host, quint16(port)};
    // A URL names the configured port, while the connection must reach the one nginx listens on;
    // any other port is kept.
    if (port == config.nginxPort)
        to.port = quint16(NginxManager::httpListenPort(config));
    else if (port == config.nginxSslPort)
        to.port = quint16(NginxManager::httpsListenPort(config));
    if (to.host == host && to.port == port)
        return std::nullopt;
    return to;
}

QByteArray hostHeader(const QUrl &url)
{
    QString header = bracketed(url.host(QUrl::FullyEncoded));
    if (const int port = url.port(); port != -1 && port != standardPort(url.scheme().toLower()))
        header += u':' + QString::number(port);
    return header.toLatin1();
}

void apply(QNetworkRequest &request, const AppConfig &config, Loopback loopback)
{
    const QUrl url = request.url();
    const std::optional<Target> to = target(url, config, loopback);
    if (!to)
        return;
    QUrl direct = url;
    direct.setHost(to->host);
    direct.setPort(to->port);
    request.setUrl(direct);
    // Built from the original URL, since the rewritten one would send the connection address and
    // lose the site's name.
    request.setRawHeader("Host", hostHeader(url));
    // The certificate names the site, not the address connected to.
    if (url.scheme().toLower() == u"https")
        request.setPeerVerifyName(url.host(QUrl::FullyEncoded));
    // HTTP/2 sends the host as :authority, which Qt takes from the rewritten URL, not from the
    // Host header.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

QStringList curlOptions(const QUrl &url, const AppConfig &config, Loopback loopback)
{
    const std::optional<Target> to = target(url, config, loopback);
    if (!to)
        return {};
    const QString from = bracketed(url.host(QUrl::FullyEncoded)) + u':'
        + QString::number(url.port(standardPort(url.scheme().toLower())));
    // A proxy would connect by the name itself and never take the route.
    return {QStringLiteral("--connect-to"),
            from + u':' + bracketed(to->host) + u':' + QString::number(to->port),
            QStringLiteral("--noproxy"), QStringLiteral("*")};
}

} // namespace LoopbackRoute
