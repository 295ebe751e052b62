// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

// One captured webhook delivery, or a sample or replay outcome built like one.
struct WebhookEntry
{
    QUuid id;
    QDateTime timestamp;
    QString method;
    // Query string included.
    QString path;
    // Names as sent (letter case kept), one value per name.
    QMap<QString, QString> headers;
    QString body;
    // "127.0.0.1" for captures and samples, "replay" for replay outcomes.
    QString sourceIP;

    friend bool operator==(const WebhookEntry &, const WebhookEntry &) = default;

    // Keys named like the fields; the id upper-case, the time as seconds since
    // 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Every key is required and must have the right type.
    static std::optional<WebhookEntry> fromJson(const QJsonObject &object);
};
