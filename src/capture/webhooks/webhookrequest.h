// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/webhooks/webhookentry.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The webhook listener's HTTP exchange and the replay rules, without sockets
// or managers: how a request is collected and read, what is answered, which
// replay targets and headers are allowed.
namespace WebhookHttp {

inline constexpr qsizetype readSize = 131'072;
inline constexpr int maxReads = 1000;
inline constexpr qint64 maxRequestBytes = 10'551'296; // 10 MiB + 64 KiB

// Trimmed; "", "*" and "/*" accept every path ("/"); the query is dropped and
// a leading "/" added. Idempotent.
QString normalizedEndpoint(const QString &endpoint);
// The path before its query equals the endpoint exactly, or the endpoint is "/".
bool acceptsPath(const QString &path, const QString &normalizedEndpoint);

QByteArray okReply();
// The body names the expected endpoint, escaped as a JSON string.
QByteArray notFoundReply(const QString &normalizedEndpoint);
QByteArray tooLargeReply();
QByteArray timeoutReply();

// Collects the bytes of one connection. The end of the head is searched for
// only in bytes not searched before.
class RequestReader
{
public:
    enum class Step { more, complete, tooLarge };

    explicit RequestReader(qint64 maxBytes = maxRequestBytes)
        : m_maxBytes(maxBytes)
    { }

    Step append(const char *data, qsizetype size);
    Step append(const QByteArray &bytes) { return append(bytes.constData(), bytes.size()); }
    const QByteArray &bytes() const { return m_bytes; }
    // The end of the head (an empty line) has arrived.
    bool headComplete() const { return m_headParsed; }

private:
    void parseHead(qsizetype headEnd);

    QByteArray m_bytes;
    qint64 m_maxBytes;
    qsizetype m_searchFrom = 0;
    bool m_headParsed = false;
    std::optional<qint64> m_declaredLength;
    qint64 m_bodyOffset = 0;
};

struct Request
{
    QString method;
    QString path;
    QMap<QString, QString> headers;
    QByteArray body;
};

// Reads the request line, the headers and the body. The head is read as
// UTF-8 (with replacement characters where it is not); the body keeps its
// bytes, whatever they are, so the sender still gets its answer and a replay
// sends what arrived.
Request parseRequest(const QByteArray &bytes);

// A replay may go only to this computer: http or https without user
// information, to localhost, *.localhost, *.test, *.<local domain>, 127.0.0.1
// or ::1.
bool isLocalReplayURL(const QUrl &url, const QString &localDomain);
// Headers that carry credentials or signatures, or that the HTTP client must
// write itself, are not replayed.
bool isStrippedReplayHeader(const QString &name);
// The replayed body, a separator line with the status and the first 2,000
// characters of the response when it is valid UTF-8. `truncated` says the
// response was cut short, so a character split at the cut is not an error.
QByteArray replayOutcomeBody(const QByteArray &replayedBody, int status, const QByteArray &response,
                             bool truncated = false);

// The built-in sample delivery, for the given endpoint text and port.
WebhookEntry sampleEntry(const QString &endpoint, int port);

} // namespace WebhookHttp
