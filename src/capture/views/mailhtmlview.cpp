// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailhtmlview.h"

void MailHtmlView::setDocument(const QUuid &messageId, const QString &html,
                               bool allowsRemoteContent)
{
    const MailDocument::Key key = MailDocument::keyFor(messageId, html, allowsRemoteContent);
    if (m_key == key)
        return;
    // Stored before the load, whatever its outcome.
    m_key = key;
    ++m_loadCount;
    loadDocument(MailDocument::build(html, allowsRemoteContent));
}
