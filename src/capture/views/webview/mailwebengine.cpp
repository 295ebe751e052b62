// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webview/mailwebengine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace MailEngine {

// Serves mail documents from memory under a private scheme and decides what their pages may load
// and where they may go. A document is published under a random token, the page loads the URL that
// comes back, and the scheme handler answers from the same table until the document is withdrawn.
// Pages share one profile and one document server, while each page has its own request gate. The
// scheme has to be registered before the profile is first used.
QByteArray schemeName()
{
    return QByteArrayLiteral("calvora-mail");
}

void registerScheme()
{
    // An unknown scheme comes back with an empty name, so this is true only after an earlier
    // registration and makes a repeated call do nothing.
    if (QWebEngineUrlScheme::schemeByName(schemeName()).name() == schemeName())
        return;
    // Every document is calvora-mail://document/<token>: one origin, so that the next message
    // loads into the renderer already running (a new origin per message, or an opaque one, made
    // the engine start another process each time, some 400 ms instead of 30). Documents cannot
    // reach one another: the gate refuses the scheme for anything but the page itself, and the
    // page follows no navigation but to its own document.
    QWebEngineUrlScheme scheme(schemeName());
    // Host syntax means an authority without port or user information, which fits URLs whose host
    // is fixed and whose path holds the token.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile &profile()
{
    // The lambda runs once, on the first call. The application object must exist by then, since it
    // becomes the profile's parent.
    static QWebEngineProfile *instance = [] {
        // No storage name: off the record, nothing written to disk.
        auto *made = new QWebEngineProfile(QCoreApplication::instance());
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QWebEngineSettings *settings = made->settings();
        using S = QWebEngineSettings;
        for (S::WebAttribute off : {S::JavascriptEnabled,
                                    S::JavascriptCanOpenWindows,
                                    S::JavascriptCanAccessClipboard,
                                    S::JavascriptCanPaste,
                                    S::LocalStorageEnabled,
                                    S::LocalContentCanAccessRemoteUrls,
                                    S::LocalContentCanAccessFileUrls,
                                    S::PluginsEnabled,
                                    S::AutoLoadIconsForPage,
                                    S::DnsPrefetchEnabled,
                                    S::HyperlinkAuditingEnabled,
                                    S::PdfViewerEnabled,
                                    S::NavigateOnDropEnabled,
                                    S::FocusOnNavigationEnabled,
                                    S::WebGLEnabled,
                                    S::Accelerated2dCanvasEnabled,
                                    S::ScreenCaptureEnabled,
                                    S::FullScreenSupportEnabled,
                                    S::AllowRunningInsecureContent,
                                    S::AllowGeolocationOnInsecureOrigins,
                                    S::ErrorPageEnabled})
            settings->setAttribute(off, false);
        settings->setAttribute(S::AutoLoadImages, true);
        settings->setAttribute(S::PlaybackRequiresUserGesture, true);
        // Qt's default would hand mailto:, ssh: and the like to the desktop without asking.
        settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
        // This is the same object that publish() writes to, so a URL can be loaded as soon as
        // publish() has returned it.
        made->installUrlSchemeHandler(schemeName(), &MailDocumentServer::shared());
        QObject::connect(made, &QWebEngineProfile::downloadRequested, made,
                         [](QWebEngineDownloadRequest *download) { download->cancel(); });
        return made;
    }();
    return *instance;
}

bool allowsRequest(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                   bool allowsRemoteContent)
{
    using Info = QWebEngineUrlRequestInfo;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView(schemeName()))
        return type == Info::ResourceTypeMainFrame;
    // Inline data passes whether or not remote content is allowed, since it fetches nothing, but
    // it may not become a page or a frame of its own.
    if (scheme == u"data")
        return type != Info::ResourceTypeMainFrame && type != Info::ResourceTypeSubFrame;
    if (scheme != u"http" && scheme != u"https")
        return false;
    return allowsRemoteContent
        && (type == Info::ResourceTypeImage || type == Info::ResourceTypeStylesheet
            || type == Info::ResourceTypeFontResource);
}

Navigation navigationDecision(const QUrl &url, QWebEnginePage::NavigationType type,
                              bool isMainFrame, const QUrl &document)
{
    const QString scheme = url.scheme().toLower();
    // The fragment is dropped before comparing, so a URL ending in /abc#top matches the document
    // ending in /abc. An empty document matches nothing, which refuses navigation until
    // loadDocument has run.
    const bool ownDocument
        = isMainFrame && !document.isEmpty() && url.adjusted(QUrl::RemoveFragment) == document;
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        // A click on the document's own URL without a fragment falls through to the scheme test
        // and is refused there, because the private scheme is neither http nor https.
        if (ownDocument && url.hasFragment())
            return Navigation::follow;
        return scheme == u"http" || scheme == u"https" ? Navigation::reportLink
                                                       : Navigation::refuse;
    }
    // Tested before ownDocument is used, so that a form aimed at the document itself is refused
    // too.
    if (type == QWebEnginePage::NavigationTypeFormSubmitted)
        return Navigation::refuse;
    return ownDocument ? Navigation::follow : Navigation::refuse;
}

} // namespace MailEngine

MailDocumentServer &MailDocumentServer::shared()
{
    static MailDocumentServer *instance = new MailDocumentServer(QCoreApplication::instance());
    return *instance;
}

QUrl MailDocumentServer::publish(const QByteArray &html)
{
    // Each call makes a new token, so publishing the same HTML twice gives two entries, and each
    // stays in memory until its own URL is withdrawn.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_documents.insert(token, html);
    QUrl url;
    url.setScheme(QString::fromLatin1(MailEngine::schemeName()));
    url.setHost(QStringLiteral("document"));
    url.setPath(u'/' + token);
    return url;
}

void MailDocumentServer::withdraw(const QUrl &url)
{
    // mid(1) drops the slash that publish() put before the token: "/abc" looks up "abc". An
    // unknown or empty URL removes nothing.
    m_documents.remove(url.path().mid(1));
}

void MailDocumentServer::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    // A wrong host is treated like an unknown token, so both end in the same failure below.
    const auto found
        = url.host() == u"document" ? m_documents.constFind(url.path().mid(1)) : m_documents.cend();
    if (found == m_documents.cend() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, which must last as long as the reply is being read. It holds its
    // own reference to the bytes, so withdrawing the document meanwhile does not cut the reply
    // short.
    auto *body = new QBuffer(job);
    body->setData(*found);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

void MailRequestGate::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (MailEngine::allowsRequest(info.requestUrl(), info.resourceType(), m_allowsRemoteContent))
        return;
    ++m_blocked;
    info.block(true);
}

MailWebPage::MailWebPage(QObject *parent)
    : QWebEnginePage(&MailEngine::profile(), parent)
    , m_gate(new MailRequestGate(this))
{
    // Set on the page and not on the shared profile, so that one mail's remote content setting
    // does not reach another page.
    setUrlRequestInterceptor(m_gate);
}

void MailWebPage::loadDocument(const QUrl &url)
{
    // Must come before load(): acceptNavigationRequest compares the navigation with m_document and
    // would refuse the first load otherwise.
    m_document = url;
    load(url);
}

bool MailWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (m_catcher) {
        // The new window's first navigation is the link that asked for it.
        const QString scheme = url.scheme().toLower();
        if (scheme == u"http" || scheme == u"https")
            Q_EMIT webLinkActivated(url);
        // Deletion is deferred because the engine is still inside a call to this page.
        deleteLater();
        return false;
    }
    switch (MailEngine::navigationDecision(url, type, isMainFrame, m_document)) {
    case MailEngine::Navigation::follow:
        return true;
    case MailEngine::Navigation::reportLink:
        Q_EMIT webLinkActivated(url);
        return false;
    case MailEngine::Navigation::refuse:
        return false;
    }
    return false;
}

QWebEnginePage *MailWebPage::createWindow(WebWindowType)
{
    // The opener is the parent, so a catcher that never gets a navigation goes when the opener
    // does.
    auto *catcher = new MailWebPage(this);
    catcher->m_catcher = true;
    // The owner is connected only to the page it made, so the catcher's report is passed on as
    // that page's own signal.
    connect(catcher, &MailWebPage::webLinkActivated, this, &MailWebPage::webLinkActivated);
    return catcher;
}
