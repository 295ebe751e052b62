// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookpresentation.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace WebhookPresentation {

// Turns typed and captured text into what the webhook views use, keeping no state between calls.
// parsedPort reads a port digit by digit and gives no value for other characters or a number out
// of range. bodyText passes a body to indentedJson only after QJsonDocument has accepted it,
// because the indenting counts on matched brackets and closed strings and checks neither.
std::optional<int> parsedPort(const QString &text)
{
    qsizetype digitsFrom = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        digitsFrom = 1;
    // Both an empty text and a lone sign end here, having no digit.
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
    // A minus sign is read but cannot pass: "-80" becomes -80, below 1. "+80" and "0080" both give
    // 80.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return int(value);
}

namespace {

void newLine(QString &out, int depth)
{
    out += u'\n';
    out += QString(2 * depth, u' ');
}

// Valid JSON laid out two spaces to a level. The text is re-indented as sent rather than parsed
// and written anew: members keep their order and numbers their digits.
QString indentedJson(QStringView json)
{
    QString out;
    out.reserve(json.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (inString) {
            out += c;
            // A backslash covers just the next character, so an escaped quote does not end the
            // string, while the quote after a doubled backslash does.
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (isBlank(c))
            continue;
        if (c == u'{' || c == u'[') {
            out += c;
            qsizetype next = i + 1;
            while (next < json.size() && isBlank(json[next]))
                ++next;
            // An empty object or array stays on its line.
            if (next < json.size() && (json[next] == u'}' || json[next] == u']')) {
                // Both brackets are written here and the index moves to the closing one, so the
                // depth stays as it was: "[ ]" becomes "[]".
                out += json[next];
                i = next;
                continue;
            }
            newLine(out, ++depth);
        } else if (c == u'}' || c == u']') {
            // The depth drops before the line is begun, which puts the bracket level with the line
            // that opened it. In {"a":[1]} the member gets two spaces, the 1 four, and the ] two
            // again.
            newLine(out, --depth);
            out += c;
        } else if (c == u',') {
            out += c;
            newLine(out, depth);
        } else if (c == u':') {
            out += QStringLiteral(": ");
        } else {
            if (c == u'"')
                inString = true;
            out += c;
        }
    }
    return out;
}

} // namespace

QString bodyText(const WebhookEntry &entry)
{
    if (entry.body.isEmpty())
        return QStringLiteral("(empty)");
    const QString text = entry.bodyText();
    if (!entry.isBodyText())
        return text;
    const QString trimmed = text.trimmed();
    // A bare number or string is valid JSON too, but has nothing to lay out and is shown as it
    // came.
    if (!trimmed.startsWith(u'{') && !trimmed.startsWith(u'['))
        return text;
    QJsonParseError error;
    // Parsed for the verdict alone; the resulting document is dropped.
    QJsonDocument::fromJson(entry.body, &error);
    return error.error == QJsonParseError::NoError ? indentedJson(trimmed) : text;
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
