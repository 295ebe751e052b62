// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookpresentation.h"

namespace WebhookPresentation {

std::optional<int> parsedPort(const QString &text)
{
    qsizetype digitsFrom = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        digitsFrom = 1;
    if (digitsFrom == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Any value past the port range is out of it; stop before it could overflow.
        value = qMin<qint64>(value * 10 + (c - u'0'), 1'000'000);
    }
    if (digitsFrom == 1 && text.front() == u'-')
        value = -value;
    if (value < 1 || value > 65535)
        return std::nullopt;
    return int(value);
}

QString bodyText(const WebhookEntry &entry)
{
    return entry.body.isEmpty() ? QStringLiteral("(empty)") : entry.bodyText();
}

QString emptyHint(int port, const QString &endpoint)
{
    return QStringLiteral("Send POST to localhost:") + QString::number(port) + endpoint;
}

QString invalidPortMessage()
{
    return QStringLiteral("Use a port from 1 to 65535.");
}

} // namespace WebhookPresentation
