// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The dump wire protocol without any socket: how the bytes of one connection
// are collected, when a request is complete, what it files and what the
// sender is told. The server feeds received bytes in and acts on the result.
namespace DumpPayload {

inline constexpr qint64 maxRequestBytes = 10'485'760;

// The value of one "Content-Length:" head line: an optional sign and decimal
// digits, spaces and tabs around them ignored, within the 64-bit range.
std::optional<qint64> contentLength(QStringView line);

// A decimal integer with an optional "+" or "-" and nothing else around it.
std::optional<qint64> parseInteger(QStringView text);

// The payload grammar: up to three CATEGORY:/FILE:/SITE: lines, then the
// dumped text. Nothing when the text has no line break or the content is
// empty or blank (line breaks and spaces only).
std::optional<DumpEntry> parsePayload(const QString &text);

// Whether the text starts like a request of one of the four methods served
// over HTTP (POST, GET, PUT, PATCH, upper case, with the space).
bool beginsWithHttpMethod(QStringView text);
bool beginsWithHttpMethod(QByteArrayView bytes);

// The whole reply for a status of 202, 400, 408 or 413.
QByteArray httpResponse(int status);

// Collects the bytes of one connection. The end of the head is searched for
// only in bytes not searched before, so a large body costs linear time.
class RequestReader
{
public:
    enum class Step {
        more, // wait for more bytes (or the end of the stream)
        complete, // the declared body has arrived
        tooLarge, // answer 413 and file nothing
    };

    explicit RequestReader(qint64 maxBytes = maxRequestBytes)
        : m_maxBytes(maxBytes)
    { }

    Step append(const char *data, qsizetype size);
    Step append(const QByteArray &bytes) { return append(bytes.constData(), bytes.size()); }

    const QByteArray &bytes() const { return m_bytes; }
    // A head with one of the four methods has been seen.
    bool isHttp() const { return m_isHttp; }
    // The end of a head (an empty line) has arrived.
    bool headComplete() const { return m_headFound; }

private:
    Step examineHead(qsizetype headEnd);

    QByteArray m_bytes;
    qint64 m_maxBytes;
    qsizetype m_searchFrom = 0;
    bool m_headFound = false;
    bool m_settled = false;
    bool m_isHttp = false;
    qint64 m_expected = 0;
};

// What to do with a finished request.
struct Outcome
{
    std::optional<DumpEntry> entry; // to be filed
    int replyStatus = 0; // 0: send nothing
};

// Decodes, takes the payload and parses it. HTTP requests that come from a
// web page are refused, so that a page the user browses cannot file dumps:
// those with an Origin header, a Host or Referer that is not this computer's
// loopback name, or a Sec-Fetch-Site other than "none" or "same-origin".
Outcome finish(const QByteArray &request, bool isHttp);

} // namespace DumpPayload
