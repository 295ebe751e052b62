// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the profiler: a probe through the site's own URL first, then the web interface in the
// browser.
#include "debugging/siteprobe.h"
#include "debugging/spxmanager.h"

#include "core/configstore.h"
#include "core/filerestore.h"
#include "platform/desktop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

// Opens the SPX web interface for a site after proving that a request to the site's own URL
// reaches a PHP with SPX configured. openProfiler writes a one-off PHP page, named after a fresh
// token, into the public directory, fetches it through the site URL and passes the answer to
// validateWebProbe, which throws a specific message unless the token, the extension and its
// settings match. Only then does profilerUrl build the address handed to the browser. A page that
// was written is removed on success and on failure alike, and both outcomes end as a message
// recorded for the site.
QString SpxManager::publicDirectory(const Site &site)
{
    return SiteProbe::publicDirectory(site);
}

// The token is pasted into a single-quoted PHP string as it stands, so it must hold no quote or
// backslash. The casts and the "?:" matter when SPX is absent: phpversion() and ini_get() then
// return false, and these turn it into an empty string, which keeps the textual fields strings as
// validateWebProbe demands.
QString SpxManager::probePageText(const QString &token)
{
    return QStringLiteral(
               "<?php\nheader('Content-Type: application/json');\nheader('Cache-Control: "
               "no-store');\necho json_encode([\n    'token' => '")
        + token
        + QStringLiteral("',\n    'phpVersion' => PHP_VERSION,\n    'loaded' => "
                         "extension_loaded('spx'),\n    'spxVersion' => phpversion('spx') ?: "
                         "'',\n    'httpEnabled' => (string) ini_get('spx.http_enabled'),\n    "
                         "'httpKey' => (string) ini_get('spx.http_key'),\n], "
                         "JSON_UNESCAPED_SLASHES);");
}

// Checks go from the shape of the answer to its origin and then to the state of SPX, so the thrown
// message names the first thing that is wrong. A normal return means that all of them passed.
SpxWebProbe SpxManager::validateWebProbe(const QByteArray &body, const QString &token,
                                         const QString &key)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    const QStringList textKeys {QStringLiteral("token"), QStringLiteral("phpVersion"),
                                QStringLiteral("spxVersion"), QStringLiteral("httpEnabled"),
                                QStringLiteral("httpKey")};
    // A body that is not JSON yields a null document and an empty object. A missing key reads as
    // undefined, so it fails the type tests just as a value of the wrong type does.
    const bool decodable = document.isObject()
        && std::all_of(textKeys.cbegin(), textKeys.cend(),
                       [&object](const QString &k) { return object.value(k).isString(); })
        && object.value(QStringLiteral("loaded")).isBool();
    if (!decodable) {
        throw makeError(QStringLiteral(
            "The site returned an unexpected response instead of the SPX runtime probe."));
    }
    const SpxWebProbe probe {object.value(QStringLiteral("token")).toString(),
                             object.value(QStringLiteral("phpVersion")).toString(),
                             object.value(QStringLiteral("loaded")).toBool(),
                             object.value(QStringLiteral("spxVersion")).toString(),
                             object.value(QStringLiteral("httpEnabled")).toString(),
                             object.value(QStringLiteral("httpKey")).toString()};
    if (probe.token != token)
        throw makeError(
            QStringLiteral("The SPX runtime probe response did not match this request."));
    // With loaded true, a version present and httpEnabled "0", the configuration message is
    // thrown. With loaded false, or with an empty version, control drops to the last throw, which
    // names the PHP version that answered.
    if (probe.loaded && !probe.spxVersion.isEmpty()) {
        if (probe.httpEnabled == u"1" && probe.httpKey == key)
            return probe;
        throw makeError(QStringLiteral(
            "SPX loaded, but its local web interface configuration was not active."));
    }
    throw makeError(QStringLiteral("The request reached PHP ") + probe.phpVersion
                    + QStringLiteral(", but SPX was not loaded."));
}

// The path, query and fragment of the site URL are replaced, while its scheme, host and port stay.
// A site URL with the path /blog therefore still opens the interface at /, with the key and the
// interface path as query items.
std::optional<QUrl> SpxManager::profilerUrl(const QString &siteUrl, const QString &key)
{
    QUrl url(siteUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("SPX_KEY"), key);
    query.addQueryItem(QStringLiteral("SPX_UI_URI"), QStringLiteral("/"));
    url.setQuery(query);
    url.setFragment({});
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<void> SpxManager::openProfiler(Site site)
{
    const QString name = site.name;
    // A site with an operation already recorded is left alone, without a message. The site is
    // taken by value, so the coroutine keeps its own copy across the wait below even if the
    // caller's goes away.
    if (m_siteOperations.contains(name))
        co_return;
    if (!isActive(site)) {
        recordFailure(QStringLiteral("SPX is not active for ") + domainOf(site)
                          + QStringLiteral(". Install or repair SPX, then enable it before "
                                           "opening the profiler."),
                      site);
        co_return;
    }
    clearMessages(name);
    setOperation(name, SpxSiteOperation::opening);

    const QString token = SiteProbe::newToken();
    const QString fileName = QStringLiteral(".calvora-spx-check-") + token + QStringLiteral(".php");
    const QString pagePath = publicDirectory(site) + u'/' + fileName;
    const QString siteUrl = site.url(m_config.config());
    // The manager can be destroyed while the fetch is pending. This pointer then turns null, and
    // it has to be tested after the wait before any member is used.
    const QPointer<SpxManager> self(this);
    std::optional<QString> failure;
    std::optional<SpxWebProbe> probe;
    bool written = false;
    try {
        SiteProbe::writePage(pagePath, probePageText(token));
        written = true;
        QUrl url(siteUrl, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw makeError(QStringLiteral("The site URL is invalid."));
        url.setPath(url.path() + u'/' + fileName);
        const SiteProbe::Answer answer
            = co_await SiteProbe::fetch(*m_network, url, m_rootCertificatePath, m_config.config());
        // Throwing instead of returning lets control reach the file removal below. The text itself
        // is never recorded, because the later test of self returns first.
        if (!self)
            throw makeError(QStringLiteral("The application is quitting."));
        if (!answer.isHttp) {
            throw makeError(QStringLiteral("The SPX runtime probe returned no HTTP response."));
        }
        if (answer.status != 200) {
            throw makeError(QStringLiteral("The SPX runtime probe returned ")
                            + QString::number(answer.status) + u'.');
        }
        // A mismatch throws, so whenever failure stays empty the probe holds a value, which the
        // success message relies on.
        probe = validateWebProbe(answer.body, token, accessKey());
        const std::optional<QUrl> profiler = profilerUrl(siteUrl, accessKey());
        if (!profiler)
            throw makeError(QStringLiteral("The profiler URL could not be constructed."));
        if (!desktop().openUrl(*profiler))
            throw makeError(
                QStringLiteral("The system could not open the profiler URL in a browser."));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Comes before the test of self and uses only locals, so the page is removed even when the
    // manager is gone. The flag stays false if writing threw, and then nothing is deleted.
    if (written)
        removeFileIgnoringErrors(pagePath);
    if (!self)
        co_return;
    if (failure) {
        // The messages never carry the profiler URL: its query holds the key.
        recordFailure(*failure, site);
    } else {
        setLastSuccess(name,
                       QStringLiteral("SPX ") + probe->spxVersion
                           + QStringLiteral(" is active. Enable profiling in the SPX panel, "
                                            "load the page you want to measure, then select "
                                            "its report to view the flame graph."));
    }
    setOperation(name, std::nullopt);
}
