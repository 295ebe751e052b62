// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/webhooks/webhookentry.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// One captured webhook as it was received: method, path and time with the Replay button, the
// headers sorted by name, and the body exactly as stored.
class WebhookDetail final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int bodyMaximumHeight = 300;

    explicit WebhookDetail(QWidget *parent = nullptr);

    const WebhookEntry &entry() const { return m_entry; }
    void setEntry(const WebhookEntry &entry);

    QPushButton *replayButton() const { return m_replay; }
    QPlainTextEdit *bodyText() const { return m_body; }
    // The header rows as drawn, "name:" and value.
    QList<std::pair<QString, QString>> headerRows() const;

Q_SIGNALS:
    void replayRequested();

private:
    void rebuildHeaders();
    void fitBodyHeight();

    WebhookEntry m_entry;
    QWidget *m_header = nullptr;
    QWidget *m_headers = nullptr;
    QPushButton *m_replay = nullptr;
    QPlainTextEdit *m_body = nullptr;
};
