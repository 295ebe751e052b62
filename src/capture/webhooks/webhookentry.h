// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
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
    // The bytes as received: a compressed, binary or Latin-1 body is kept
    // exactly, and a replay sends it unchanged.
    QByteArray body;
    // "127.0.0.1" for captures and samples, "replay" for replay outcomes.
    QString sourceIP;

    friend bool operator==(const WebhookEntry &, const WebhookEntry &) = default;

    // Whether the body is valid UTF-8 (an empty body is).
    bool isBodyText() const;
    // The body for display and search: its text when it is valid UTF-8;
    // otherwise a line with the byte count followed by the bytes in
    // hexadecimal, sixteen to a line (the first 64 KiB of a larger body).
    QString bodyText() const;

    static constexpr qsizetype hexDisplayLimit = 64 * 1024;

    // Keys named like the fields; the id upper-case, the time as seconds since
    // 2001-01-01 UTC. "body" holds the body as text (with replacement
    // characters where it is not UTF-8); a body that is not UTF-8 also has its
    // exact bytes in "bodyBase64".
    QJsonObject toJson() const;
    // Every key but "bodyBase64" is required and must have the right type.
    static std::optional<WebhookEntry> fromJson(const QJsonObject &object);
};
