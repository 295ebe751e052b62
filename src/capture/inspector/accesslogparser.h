// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QStringView>

#include <optional>

// Reads lines of the access log that nginx writes in Calvora's own format:
//   $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent
//   "$http_referer" "$http_user_agent" "$host" $request_time $scheme $server_port
// nginx escapes quotes inside values, so a well-formed line has exactly eight double quotes.
// Lines logged before the scheme and the port were are read as well, without them.
// Pure functions of their input (Qt Core only), safe on any thread.
namespace AccessLogParser {

// Hands out one shared copy of each text it has seen lately, so that records repeating a site,
// host, method, client address, agent or referer share its storage. Not thread-safe.
class TextPool
{
public:
    static constexpr qsizetype maxTexts = 4096;
    QString get(QByteArrayView utf8);

private:
    QHash<QByteArray, QString> m_texts;
};

// One line without its line feed. Nothing for a line that is not in the format: fewer than
// eight quotes, fewer than five words before the first quote, or fewer than two words (status
// and size) after the request line. Any other unreadable field takes its default: the time of
// parsing, status 200, size 0, duration 0, path "/". In the host and the path, nginx's \xHH
// escapes of a UTF-8 character are read back as the character.
std::optional<HttpRequest> parseLine(QStringView line);
// The same on the line's UTF-8 bytes; the texts come from `pool` when one is given.
std::optional<HttpRequest> parseLine(QByteArrayView line, TextPool *pool = nullptr);
// Whether parseLine would give a record for the line, without building it.
bool isRecordLine(QByteArrayView line);

// A time in nginx's $time_local layout, "11/Dec/2026:19:30:00 +0000", English month
// abbreviations; the offset in the text decides the instant. Nothing when the text does not
// match the layout exactly or names an impossible date or time.
std::optional<QDateTime> parseTime(QStringView text);

} // namespace AccessLogParser
