// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// The web engine's side of the mail view: the private scheme the documents are served from,
// the gate every request of a mail page passes, the page's navigation rules and the profile
// they all share. None of it exists until the first HTML mail is shown.
namespace MailEngine {

// "calvora-mail": documents are calvora-mail://document/<token>.
QByteArray schemeName();
// Registers the scheme; must run before the application object is made.
void registerScheme();

// The mail profile, made on first use: off the record, no scripts, no plug-ins, no local file
// access, unknown link schemes refused, downloads refused.
QWebEngineProfile &profile();

// Whether a mail page may make a request. Only the page's own document (the private scheme, as
// the main frame) and data: resources load, and while remote content is allowed, images, style
// sheets and fonts over http and https. Everything else (scripts, frames, media, fetches,
// prefetches, pings, navigations elsewhere) is refused.
bool allowsRequest(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                   bool allowsRemoteContent);

// What a mail page does with a navigation: follow it (only to its own document: the first load,
// a reload, a jump within it), report it as a clicked web link, or refuse it. Every link click is
// cancelled; form submissions, refreshes and redirects elsewhere are refused.
enum class Navigation { follow, reportLink, refuse };
Navigation navigationDecision(const QUrl &url, QWebEnginePage::NavigationType type,
                              bool isMainFrame, const QUrl &document);

} // namespace MailEngine

// Serves each published document once per token, as UTF-8 HTML, and nothing else.
class MailDocumentServer final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    static MailDocumentServer &shared();

    QUrl publish(const QByteArray &html);
    void withdraw(const QUrl &url);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QHash<QString, QByteArray> m_documents;
};

// The per-page request gate.
class MailRequestGate final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    bool allowsRemoteContent() const { return m_allowsRemoteContent; }
    void setAllowsRemoteContent(bool allows) { m_allowsRemoteContent = allows; }
    // Requests refused so far, for the curious (and the tests).
    int blockedCount() const { return m_blocked; }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    bool m_allowsRemoteContent = false;
    int m_blocked = 0;
};

// A mail page: every link click is cancelled, web links are reported instead; the only
// navigation it follows is to its own document. A link that asks for a new window (target
// "_blank") is caught by a page that never shows and reported the same way.
class MailWebPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit MailWebPage(QObject *parent = nullptr);

    QUrl documentUrl() const { return m_document; }
    void loadDocument(const QUrl &url);
    MailRequestGate &gate() { return *m_gate; }

Q_SIGNALS:
    void webLinkActivated(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    // No script runs; what is left are the engine's notes on refused loads, which are expected.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    { }
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    // Only catches the first navigation of a new window.
    bool m_catcher = false;
    QUrl m_document;
    MailRequestGate *m_gate = nullptr;
};
