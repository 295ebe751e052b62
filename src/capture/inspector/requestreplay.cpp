// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/requestreplay.h"

#include "capture/inspector/requestsite.h"
#include "core/appconfig.h"
#include "webstack/loopbackroute.h"
#include "webstack/nginxmanager.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace RequestReplay {

namespace {

bool isSchemeCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'+' || c == u'-' || c == u'.';
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0b:
    case 0x0c:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString singleQuoted(QString word)
{
    word.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + word + u'\'';
}

} // namespace

const QStringList &excludedHeaders()
{
    static const QStringList names = {
        QStringLiteral("host"),       QStringLiteral("content-length"),
        QStringLiteral("connection"), QStringLiteral("transfer-encoding"),
        QStringLiteral("upgrade"),    QStringLiteral("proxy-authorization"),
    };
    return names;
}

QMap<QString, QString> filteredHeaders(const QMap<QString, QString> &headers)
{
    QMap<QString, QString> kept;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!excludedHeaders().contains(it.key().toLower()))
            kept.insert(it.key(), it.value());
    }
    return kept;
}

bool needsConfirmation(const HttpRequest &request)
{
    const QString method = request.method.toUpper();
    return !request.requestBody && method != u"GET" && method != u"HEAD" && method != u"OPTIONS";
}

QString confirmationMessage(const HttpRequest &request)
{
    return QStringLiteral("Confirmation is required because the original ") + request.method
        + QStringLiteral(" body was not captured.");
}

bool isLocalTarget(const QString &host, const QString &tld)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    if (QHostAddress address; address.setAddress(host) && address.isLoopback())
        return true;
    const QString suffix = u'.' + tld;
    return !tld.isEmpty() && host.size() > suffix.size()
        && host.endsWith(suffix, Qt::CaseInsensitive);
}

std::optional<QString> refusal(const HttpRequest &request, const std::optional<Site> &site,
                               const AppConfig &config)
{
    if (site && !request.wasClosedUnanswered())
        return std::nullopt;
    const QString host = request.host.trimmed();
    // curl names a host whatever it is given: a request logged without one (it sent none, or
    // nginx refused it before reading it) is not sent again as if it had been for localhost.
    if (host.isEmpty())
        return QStringLiteral("Not replayed: nginx logged no host name for it, and no site here "
                              "answers a request without one.");
    if (NginxManager::isValidHostname(host) && isLocalTarget(host, config.tld))
        return std::nullopt;
    return QStringLiteral("Not replayed: ") + request.shownHost()
        + QStringLiteral(" is no name of this computer, and no site here answers it.");
}

QString targetPath(const QString &path)
{
    if (path.startsWith(u'/'))
        return path;
    // Absolute form ("http://blog.test/x"), as proxies are sent: keep what follows the
    // authority.
    if (const qsizetype separator = path.indexOf(QStringLiteral("://")); separator > 0) {
        const QStringView scheme = QStringView(path).left(separator);
        if (scheme.front().isLetter()
            && std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) {
            const qsizetype authorityStart = separator + 3;
            qsizetype end = authorityStart;
            while (end < path.size() && path[end] != u'/' && path[end] != u'?' && path[end] != u'#')
                ++end;
            const QString rest = path.mid(end);
            return rest.startsWith(u'/') ? rest : u'/' + rest;
        }
    }
    return u'/' + path;
}

QString url(const HttpRequest &request, const std::optional<Site> &site, const AppConfig &config)
{
    const QString host = request.host.trimmed();
    const bool validHost = !host.isEmpty() && NginxManager::isValidHostname(host);
    // nginx logs the host without a port. Without the scheme and the port in the line, the
    // request is taken to have come in on nginx's plain port (which need not be 80), or on the
    // site's own.
    QString name;
    bool secure = false;
    if (site && !request.wasClosedUnanswered()) {
        // The name it asked for when the site answers to it (an alias), else the site's own.
        name = validHost && RequestSite::answers(*site, host, {}, config.tld)
            ? host
            : site->domain(config);
        secure = site->isSecured;
    } else {
        // The name it asked for, not a site's that happens to share its first label.
        name = validHost ? host : QStringLiteral("localhost");
    }
    qint64 port = secure ? config.nginxSslPort : config.nginxPort;
    if (!request.scheme.isEmpty() && request.serverPort > 0) {
        // Where it was made. nginx logs the port it listens on: the configured port it stands
        // for when that is redirected to it.
        secure = request.scheme == u"https";
        port = request.serverPort;
        if (secure && port == NginxManager::httpsListenPort(config))
            port = config.nginxSslPort;
        else if (!secure && port == NginxManager::httpListenPort(config))
            port = config.nginxPort;
    }
    QString base = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + name;
    if (port != (secure ? 443 : 80))
        base += u':' + QString::number(port);
    return base + targetPath(request.path);
}

QStringList curlArguments(const HttpRequest &request, const QString &url)
{
    QStringList arguments = {
        QStringLiteral("-i"),
        QStringLiteral("--silent"),
        QStringLiteral("--show-error"),
        QStringLiteral("--max-time"),
        QStringLiteral("30"),
        QStringLiteral("-X"),
        request.method,
    };
    if (!request.userAgent.isEmpty() && request.userAgent != u"-")
        arguments << QStringLiteral("--user-agent") << request.userAgent;
    if (!request.referer.isEmpty() && request.referer != u"-")
        arguments << QStringLiteral("--referer") << request.referer;

    QList<std::pair<QString, QString>> headers;
    for (auto it = request.requestHeaders.cbegin(); it != request.requestHeaders.cend(); ++it) {
        const QString lower = it.key().toLower();
        if (!excludedHeaders().contains(lower) && lower != u"user-agent" && lower != u"referer")
            headers.append({lower, it.key() + QStringLiteral(": ") + it.value()});
    }
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &header : std::as_const(headers))
        arguments << QStringLiteral("--header") << header.second;

    if (request.requestBody)
        arguments << QStringLiteral("--data-binary") << *request.requestBody;
    arguments << QStringLiteral("--globoff") << QStringLiteral("--path-as-is") << url;
    return arguments;
}

QString curlCommand(const HttpRequest &request, const QString &url)
{
    QStringList words = {singleQuoted(QStringLiteral("curl"))};
    for (const QString &argument : curlArguments(request, url))
        words << singleQuoted(argument);
    return words.join(u' ');
}

QStringList replayArguments(const HttpRequest &request, const QString &url, const AppConfig &config)
{
    // Every replay address is nginx's, a loopback one included: the record came from its log.
    return LoopbackRoute::curlOptions(QUrl(url), config, LoopbackRoute::Loopback::nginx)
        + curlArguments(request, url);
}

std::optional<int> parseStatusCode(const QString &output)
{
    qsizetype end = 0;
    while (end < output.size() && !isLineBreak(output[end]))
        ++end;
    const QList<QStringView> words = QStringView(output).left(end).split(u' ', Qt::SkipEmptyParts);
    QList<QStringView> pieces;
    for (const QStringView word : words) {
        for (const QStringView piece : word.split(u'\t', Qt::SkipEmptyParts))
            pieces << piece;
    }
    if (pieces.size() < 2 || !pieces[0].startsWith(u"HTTP/"))
        return std::nullopt;
    bool ok = false;
    const int status = pieces[1].toInt(&ok, 10);
    return ok ? std::optional<int>(status) : std::nullopt;
}

} // namespace RequestReplay
