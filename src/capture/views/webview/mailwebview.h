// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/views/mailwebengineapi.h"

#include <QWidget>

class MailWebPage;
class QWebEngineView;

// A caught mail's HTML in the web engine, made safe for mail that untrusted code wrote: no
// script runs, nothing is fetched from outside unless remote content is allowed (and then only
// images, style sheets and fonts), no link is followed (web links are reported to the owner,
// which asks the user), nothing is downloaded, and the context menu only copies.
class MailWebView final : public QWidget, public MailWebEngineView
{
    Q_OBJECT

public:
    explicit MailWebView(QWidget *parent = nullptr);
    ~MailWebView() override;

    QWidget *widget() override { return this; }
    void loadDocument(const QString &document, bool allowsRemoteContent) override;

    MailWebPage *page() const { return m_page; }
    QWebEngineView *engineView() const { return m_view; }

Q_SIGNALS:
    void loadFinished(bool ok);
    void webLinkActivated(const QUrl &url);

private:
    void showContextMenu(const QPoint &position);

    QWebEngineView *m_view = nullptr;
    MailWebPage *m_page = nullptr;
};
