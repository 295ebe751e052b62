// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTypeInfo>
#include <QUuid>

#include <optional>
#include <utility>

// One request that the local nginx served, made from one line of its access log. The log
// carries neither request headers nor bodies, so parsed records leave those empty; the fields
// hold the logged text as written, nginx's \xHH escapes included.
struct HttpRequest
{
    QUuid id;
    QDateTime timestamp;
    QString method;
    QString path; // the request target with its query, never decoded
    int statusCode = 200;
    qint64 responseSize = 0;
    double durationMs = 0;
    QString siteName; // host up to its first "."
    QString host;
    QString remoteAddr;
    QString userAgent; // "-" when the client sent none
    QString referer; // likewise
    // Where the request was made: "http" or "https", and the port nginx took it on. Empty and 0
    // for a line logged before the log carried them.
    QString scheme;
    int serverPort = 0;
    QMap<QString, QString> requestHeaders;
    std::optional<QString> requestBody;

    // The status nginx logs for a connection it closed without a response. Its catch-all server
    // does so for every name no site claims, so a request closed that way belongs to no site.
    static constexpr int closedStatus = 444;

    friend bool operator==(const HttpRequest &, const HttpRequest &) = default;

    bool wasClosedUnanswered() const { return statusCode == closedStatus; }
    // The host as a person reads it: labels in their ASCII form (xn--) decoded, so that a name a
    // browser asked for as café.test reads so. Trimmed; empty when the request named none.
    QString shownHost() const { return shownHostName(host); }
    static QString shownHostName(const QString &host);

    // The query of `path`, in order, names and values percent-decoded ("+" stays "+"); an item
    // without "=" has an empty value. Empty when the path has no query or is not a valid URL
    // reference (a malformed escape, a blank or a control character).
    QList<std::pair<QString, QString>> queryItems() const;
    // What the record cannot tell, for the detail pane.
    QStringList captureNotes() const;

    // JSON with the field names as keys; "requestBody", "scheme" and "serverPort" are left out
    // when absent (unknown). Decoding needs every other key.
    QJsonObject toJson() const;
    static std::optional<HttpRequest> fromJson(const QJsonObject &object);
};

// Every member is relocatable, so lists of records grow by moving bytes; a poll that catches up
// with a large backlog builds a long batch.
Q_DECLARE_TYPEINFO(HttpRequest, Q_RELOCATABLE_TYPE);

size_t qHash(const HttpRequest &request, size_t seed = 0);
