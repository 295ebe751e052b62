// SPDX-License-Identifier: GPL-3.0-or-later
// The web probe: a request through the site's own URL to a one-off page that reports how the
// serving PHP has Xdebug set up.
#include "debugging/siteprobe.h"
#include "debugging/xdebugerror.h"
#include "debugging/xdebugmanager.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace {

// Tests a running site from the outside. testWebRuntime() writes a PHP page with a fresh token
// into the site's public directory, fetches it through the site's URL and removes it;
// validateWebProbe() then decodes the JSON answer and throws at the first condition that fails.
// Unlike verifyRuntime(), which checks the version's php program, this shows what the PHP behind
// the web server has loaded. The outcome becomes the site's last success or its failure message.
const QString probeSite = QStringLiteral("the selected site");

XdebugError probeError(const QString &details)
{
    return XdebugError::makeSiteVerificationFailed(probeSite, details);
}

// Strict about types: a missing key or a number where text is expected gives nullopt, so a
// clientPort of "9003" passes and a bare 9003 does not. Output that is no JSON object, such as a
// PHP error page, gives nullopt too. Empty texts are accepted here and judged by
// validateWebProbe().
std::optional<XdebugWebProbe> decodeProbe(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QStringList textKeys {QStringLiteral("token"),         QStringLiteral("phpVersion"),
                                QStringLiteral("xdebugVersion"), QStringLiteral("mode"),
                                QStringLiteral("clientHost"),    QStringLiteral("clientPort")};
    for (const QString &key : textKeys) {
        if (!object.value(key).isString())
            return std::nullopt;
    }
    if (!object.value(QStringLiteral("loaded")).isBool())
        return std::nullopt;
    return XdebugWebProbe {object.value(QStringLiteral("token")).toString(),
                           object.value(QStringLiteral("phpVersion")).toString(),
                           object.value(QStringLiteral("loaded")).toBool(),
                           object.value(QStringLiteral("xdebugVersion")).toString(),
                           object.value(QStringLiteral("mode")).toString(),
                           object.value(QStringLiteral("clientHost")).toString(),
                           object.value(QStringLiteral("clientPort")).toString()};
}

} // namespace

QString XdebugManager::probePageText(const QString &token)
{
    // Keys and types must match decodeProbe(). Without Xdebug, phpversion() and ini_get() return
    // false; the casts and the ?: '' turn that into empty text, so the answer still decodes and
    // the message can say that Xdebug was not loaded. The token goes between single quotes
    // unescaped, so it must hold no quote or backslash.
    const QStringList lines {
        QStringLiteral("<?php"),
        QStringLiteral("header('Content-Type: application/json');"),
        QStringLiteral("header('Cache-Control: no-store');"),
        QStringLiteral("echo json_encode(["),
        QStringLiteral("    'token' => '") + token + QStringLiteral("',"),
        QStringLiteral("    'phpVersion' => PHP_VERSION,"),
        QStringLiteral("    'loaded' => extension_loaded('xdebug'),"),
        QStringLiteral("    'xdebugVersion' => phpversion('xdebug') ?: '',"),
        QStringLiteral("    'mode' => (string) ini_get('xdebug.mode'),"),
        QStringLiteral("    'clientHost' => (string) ini_get('xdebug.client_host'),"),
        QStringLiteral("    'clientPort' => (string) ini_get('xdebug.client_port'),"),
        QStringLiteral("], JSON_UNESCAPED_SLASHES);"),
    };
    return lines.join(u'\n');
}

XdebugWebProbe XdebugManager::validateWebProbe(const QByteArray &data, const QString &token)
{
    const std::optional<XdebugWebProbe> probe = decodeProbe(data);
    if (!probe)
        throw probeError(QStringLiteral("The PHP probe returned an unexpected response."));
    // Compared before the other fields are used, so an answer from another test, for example a
    // cached one, is not taken for this one.
    if (probe->token != token)
        throw probeError(QStringLiteral("The PHP probe response did not match this test request."));
    if (!probe->loaded || probe->xdebugVersion.isEmpty()) {
        throw probeError(QStringLiteral("The web request reached PHP ") + probe->phpVersion
                         + QStringLiteral(", but Xdebug was not loaded."));
    }
    // The mode is a comma-separated list. "develop, debug" splits into "develop" and " debug", and
    // trimming makes the second match; "develop,trace" does not pass. Whole pieces are compared,
    // so a longer word that contains "debug" does not count.
    bool debugMode = false;
    for (const QString &piece : probe->mode.split(u',', Qt::SkipEmptyParts))
        debugMode = debugMode || piece.trimmed() == u"debug";
    if (!debugMode) {
        throw probeError(QStringLiteral("Xdebug ") + probe->xdebugVersion
                         + QStringLiteral(" loaded without debug mode."));
    }
    // Compared as text, and the port must be the one that enable() names in its success message.
    // An empty value is shown as N/A.
    if (probe->clientPort != u"9003") {
        throw probeError(QStringLiteral("Xdebug is using client port ")
                         + (probe->clientPort.isEmpty() ? QStringLiteral("N/A") : probe->clientPort)
                         + QStringLiteral(", not 9003."));
    }
    return *probe;
}

QCoro::Task<void> XdebugManager::testWebRuntime(Site site)
{
    const QString name = site.name;
    const QString domain = domainOf(site);
    // A second test, or a test during a switch or install of this site, is dropped without a
    // message, so the running operation keeps its status.
    if (m_siteOperations.contains(name))
        co_return;
    // Refused before a page is written, so an inactive site's directory is not touched.
    if (!isActive(site)) {
        recordFailure(XdebugError::makeSiteVerificationFailed(
                          domain,
                          QStringLiteral("Turn on this site's Xdebug switch and wait for "
                                         "the Active status before testing."))
                          .message(),
                      site);
        co_return;
    }
    clearMessages(name);
    setOperation(name, XdebugSiteOperation::verifying);

    // Used twice: it gives the page a name of its own for this test, and it must come back in the
    // answer.
    const QString token = SiteProbe::newToken();
    const QString fileName
        = QStringLiteral(".calvora-xdebug-check-") + token + QStringLiteral(".php");
    const QString pagePath = SiteProbe::publicDirectory(site) + u'/' + fileName;
    try {
        SiteProbe::writePage(pagePath, probePageText(token));
    } catch (const std::exception &e) {
        recordFailure(QString::fromUtf8(e.what()), site);
        // Each exit from here on has to clear the operation while the manager lives. Left set, it
        // would block later tests of this site and keep the health pass away from its version.
        setOperation(name, std::nullopt);
        co_return;
    }

    const QPointer<XdebugManager> self(this);
    std::optional<QString> failure;
    std::optional<XdebugWebProbe> probe;
    // Strict mode makes a malformed address invalid instead of correcting it. The host is tested
    // separately because a URL without one, such as a bare path, can still be valid.
    const QUrl url(site.url(m_config.config()) + u'/' + fileName, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        failure = XdebugError::makeSiteVerificationFailed(
                      domain, QStringLiteral("The site URL is invalid."))
                      .message();
    } else {
        try {
            const SiteProbe::Answer answer = co_await SiteProbe::fetch(
                *m_network, url, m_rootCertificatePath, m_config.config());
            // Only status 200 goes on to the decoder. A 404 ends as "The runtime probe returned
            // 404.", an answer that is not HTTP as "no HTTP response".
            if (!answer.isHttp || answer.status != 200) {
                const QString returned = answer.isHttp ? QString::number(answer.status)
                                                       : QStringLiteral("no HTTP response");
                failure
                    = XdebugError::makeSiteVerificationFailed(
                          domain, QStringLiteral("The runtime probe returned ") + returned + u'.')
                          .message();
            } else {
                probe = validateWebProbe(answer.body, token);
            }
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    // Placed before the test of self and after both branches: it needs only the local path, so the
    // page is removed after success, after failure and when the manager is gone.
    removeFileIgnoringErrors(pagePath);
    if (!self)
        co_return;
    // Each path above has set either the failure or the probe, so the empty fallback text is there
    // for form only.
    if (failure || !probe) {
        recordFailure(failure.value_or(QString()), site);
        setOperation(name, std::nullopt);
        co_return;
    }
    setLastSuccess(name,
                   QStringLiteral("Verified through ") + domain + QStringLiteral(": PHP ")
                       + probe->phpVersion + QStringLiteral(", Xdebug ") + probe->xdebugVersion
                       + QStringLiteral(", mode ") + probe->mode + QStringLiteral(", client ")
                       + probe->clientHost + u':' + probe->clientPort + u'.');
    setLastError(name, std::nullopt);
    logDebug(QStringLiteral("Xdebug web runtime verified for ") + domain + QStringLiteral(": PHP ")
             + probe->phpVersion + QStringLiteral(", Xdebug ") + probe->xdebugVersion + u'.');
    presenter().showSuccess(QStringLiteral("Xdebug Runtime Verified"),
                            domain + QStringLiteral(" is loading Xdebug ") + probe->xdebugVersion
                                + QStringLiteral(" on IDE port ") + probe->clientPort + u'.');
    setOperation(name, std::nullopt);
}
