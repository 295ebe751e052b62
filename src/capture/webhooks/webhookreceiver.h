// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// The local webhook listener on 127.0.0.1. For now it holds only the port it
// listens on, which the start-up port check reads.
class WebhookReceiver final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ port NOTIFY portChanged)

public:
    static constexpr int defaultPort = 9920;

    explicit WebhookReceiver(QObject *parent = nullptr);
    static WebhookReceiver &shared();

    int port() const { return m_port; }
    // Accepts 1 to 65535; returns false and keeps the current port otherwise.
    bool setPort(int port);

Q_SIGNALS:
    void portChanged();

private:
    int m_port = defaultPort;
};
