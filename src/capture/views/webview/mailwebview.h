// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/views/mailhtmlview.h"

class MailWebPage;
class QWebEngineView;

// A caught mail's HTML in the web engine, made safe for mail that untrusted code wrote: no
// script runs, nothing is fetched from outside unless remote content is allowed (and then only
// images, style sheets and fonts), no link is followed (web links are reported to the owner,
// which asks the user), nothing is downloaded, and the context menu only copies.
class MailWebView final : public MailHtmlView
{
    Q_OBJECT

public:
    explicit MailWebView(QWidget *parent = nullptr);
    ~MailWebView() override;

    // What the web engine needs before the application object exists: the documents' scheme,
    // shared graphics contexts and, for root, no Chromium sandbox (it refuses to start in one).
    // Starts nothing.
    static void registerSchemes();
    static MailHtmlViewFactory factory();

    MailWebPage *page() const { return m_page; }
    QWebEngineView *engineView() const { return m_view; }

Q_SIGNALS:
    void loadFinished(bool ok);

protected:
    void loadDocument(const QString &document) override;

private:
    void showContextMenu(const QPoint &position);

    QWebEngineView *m_view = nullptr;
    MailWebPage *m_page = nullptr;
};
