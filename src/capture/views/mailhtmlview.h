// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/views/maildocument.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// Where the mail detail pane shows a message's HTML. The pane only hands over the message, its
// markup and whether remote content is allowed; the view shows the document that MailDocument
// builds from them and reports each clicked web link instead of following it. Handing over the
// document it already shows loads nothing, so the pane may repeat itself freely. The web engine
// lives in a library of its own that only the windowed application links; the pane receives a
// factory for its views.
class MailHtmlView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    void setDocument(const QUuid &messageId, const QString &html, bool allowsRemoteContent);
    // The documents loaded so far (repeats excluded).
    int loadCount() const { return m_loadCount; }
    const std::optional<MailDocument::Key> &documentKey() const { return m_key; }

Q_SIGNALS:
    // A click on an http or https link; the view has not followed it.
    void externalNavigationRequested(const QUrl &url);

protected:
    // Shows the complete document, replacing the one shown.
    virtual void loadDocument(const QString &document) = 0;

private:
    std::optional<MailDocument::Key> m_key;
    int m_loadCount = 0;
};

using MailHtmlViewFactory = std::function<MailHtmlView *(QWidget *parent)>;
