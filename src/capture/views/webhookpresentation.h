// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/webhooks/webhookentry.h"

#include <QList>
#include <QString>

#include <optional>

// The webhook window's readings of what the user typed and of the captured entries.
namespace WebhookPresentation {

// The Port field's text as a port: an optional "+" or "-" and decimal digits only, 1 to 65535.
std::optional<int> parsedPort(const QString &text);
// The body as the detail shows it, "(empty)" when it has no characters; a JSON object or array
// laid out a member to a line, two spaces to a level.
QString bodyText(const WebhookEntry &entry);
// "Send POST to localhost:9920/webhooks"
QString emptyHint(int port, const QString &endpoint);
QString invalidPortMessage();

} // namespace WebhookPresentation
