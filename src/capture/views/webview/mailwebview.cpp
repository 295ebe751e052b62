// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webview/mailwebview.h"

#include "capture/views/webview/mailwebengine.h"

#include <QMenu>
#include <QVBoxLayout>
#include <QWebEngineView>

// Shows one mail document at a time in a web engine view and passes the page's signals on to the
// owner. Each load publishes the new document, points the page at it and withdraws the one before;
// the destructor withdraws the last.
MailWebView::MailWebView(QWidget *parent)
    : QWidget(parent)
{
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("engineView"));
    m_page = new MailWebPage(m_view);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_page, &MailWebPage::webLinkActivated, this, &MailWebView::webLinkActivated);
    connect(m_page, &QWebEnginePage::loadFinished, this, &MailWebView::loadFinished);
    connect(m_view, &QWidget::customContextMenuRequested, this, &MailWebView::showContextMenu);
}

MailWebView::~MailWebView()
{
    // The page still exists here, because child widgets and objects are deleted after this body
    // has run. Its URL is empty if nothing was ever loaded.
    if (!m_page->documentUrl().isEmpty())
        MailDocumentServer::shared().withdraw(m_page->documentUrl());
}

void MailWebView::loadDocument(const QString &document, bool allowsRemoteContent)
{
    // Set before the load, since the gate judges each request by the flag's value at that moment.
    m_page->gate().setAllowsRemoteContent(allowsRemoteContent);
    // Read before loadDocument replaces it; afterwards the old URL would be lost and its document
    // would stay published.
    const QUrl previous = m_page->documentUrl();
    m_page->loadDocument(MailDocumentServer::shared().publish(document.toUtf8()));
    if (!previous.isEmpty())
        MailDocumentServer::shared().withdraw(previous);
}

void MailWebView::showContextMenu(const QPoint &position)
{
    QMenu menu(this);
    menu.addAction(m_page->action(QWebEnginePage::Copy));
    menu.addAction(m_page->action(QWebEnginePage::SelectAll));
    menu.exec(m_view->mapToGlobal(position));
}
