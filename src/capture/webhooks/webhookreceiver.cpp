// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookreceiver.h"

#include "core/mainthread.h"

WebhookReceiver::WebhookReceiver(QObject *parent)
    : QObject(parent)
{ }

WebhookReceiver &WebhookReceiver::shared()
{
    static WebhookReceiver *const instance = adoptedByMainThread(new WebhookReceiver);
    return *instance;
}

bool WebhookReceiver::setPort(int port)
{
    if (port < 1 || port > 65535)
        return false;
    if (port != m_port) {
        m_port = port;
        Q_EMIT portChanged();
    }
    return true;
}
