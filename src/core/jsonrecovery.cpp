// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jsonrecovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

namespace JsonRecovery {

namespace {

// Reads a JSON object in up to three attempts, each more forgiving than the last. objectMembers()
// tries the strict reader, then the same text without its trailing commas, and only then walks the
// top level member by member. In that walk stringEnd() and valueEnd() find where a piece stops,
// and singleValue() has Qt parse it, so a broken piece ends up in `lost` and the walk goes on
// behind it.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipBlanks(const QByteArray &text, qsizetype at)
{
    while (at < text.size() && isBlank(text.at(at)))
        ++at;
    return at;
}

// Just past the string that opens at `begin`; with `closed` false, where it breaks off instead.
// JSON strings cannot hold a raw line break, so one ends a string whose closing quote went
// missing and the next line is read on its own; otherwise the string runs to the end.
struct StringEnd
{
    qsizetype at;
    bool closed;
};

StringEnd stringEnd(const QByteArray &text, qsizetype begin)
{
    for (qsizetype at = begin + 1; at < text.size(); ++at) {
        const char c = text.at(at);
        // The escaped character is skipped, so \" does not close the string; a backslash at the
        // very end still leads to the unclosed result below.
        if (c == '\\')
            ++at;
        else if (c == '"')
            return {at + 1, true};
        else if (c == '\n')
            return {at, false};
    }
    return {text.size(), false};
}

QByteArray withoutTrailingCommas(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char c = text.at(at);
        if (c == '"') {
            const qsizetype end = stringEnd(text, at).at;
            out += text.mid(at, end - at);
            at = end - 1;
            continue;
        }
        if (c == ',') {
            // Only a comma directly before a closing bracket goes, blanks aside: [1, ] becomes [1
            // ], while [1,,] becomes [1,] and still fails to parse.
            const qsizetype next = skipBlanks(text, at + 1);
            if (next < text.size() && (text.at(next) == '}' || text.at(next) == ']'))
                continue;
        }
        out += c;
    }
    return out;
}

// Where the value that starts at `at` ends: at the comma or closing brace of the enclosing
// object, outside strings and nested brackets.
qsizetype valueEnd(const QByteArray &text, qsizetype at)
{
    int depth = 0;
    while (at < text.size()) {
        const char c = text.at(at);
        if (c == '"') {
            const StringEnd end = stringEnd(text, at);
            if (!end.closed)
                return end.at;
            at = end.at;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // At depth 0 the closing bracket belongs to the enclosing object, so it is left for
            // the caller.
            if (depth == 0)
                return at;
            --depth;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return at;
}

// One JSON value on its own, trailing commas forgiven.
std::optional<QJsonValue> singleValue(const QByteArray &text)
{
    // The added brackets let a bare value such as 5 parse as an array of one. Blank text gives no
    // element and "1, 2" gives two, so both are refused.
    QJsonParseError error {};
    const QJsonDocument document
        = QJsonDocument::fromJson('[' + withoutTrailingCommas(text) + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

std::optional<QJsonObject> strictObject(const QByteArray &bytes, QJsonParseError &error)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

Members objectMembers(const QByteArray &bytes)
{
    Members members;
    QJsonParseError error {};
    if (const std::optional<QJsonObject> object = strictObject(bytes, error)) {
        members.object = *object;
        return members;
    }
    members.parseError = error.error == QJsonParseError::NoError
        ? QStringLiteral("the file does not hold a JSON object")
        : error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset);

    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    qsizetype at = skipBlanks(text, 0);
    if (at >= text.size() || text.at(at) != '{') {
        members.foundObject = false;
        return members;
    }
    QJsonParseError relaxed {};
    // When trailing commas were the only trouble, nothing is lost, though parseError keeps the
    // first complaint.
    if (const std::optional<QJsonObject> object
        = strictObject(withoutTrailingCommas(text), relaxed)) {
        members.object = *object;
        return members;
    }

    ++at;
    int index = 0;
    // Example: {"a": 1, and b": 2, and "c": 3} on three lines. The second piece has no opening
    // quote, so its stray quote runs to the line break, where valueEnd() stops: a and c are read
    // and "#2" is lost.
    for (;;) {
        at = skipBlanks(text, at);
        if (at >= text.size() || text.at(at) == '}')
            break;
        if (text.at(at) == ',') {
            ++at;
            continue;
        }
        ++index;
        std::optional<QString> name;
        if (text.at(at) == '"') {
            const StringEnd end = stringEnd(text, at);
            // A name without its closing quote leaves `at` on the opening one, and valueEnd() then
            // passes over the rest of that line.
            if (end.closed) {
                if (const std::optional<QJsonValue> key = singleValue(text.mid(at, end.at - at)))
                    name = key->toString();
                at = end.at;
            }
        }
        at = skipBlanks(text, at);
        if (name && at < text.size() && text.at(at) == ':')
            ++at;
        else
            name.reset();
        // Without a comma between members the value runs on: "a": 1 "b": 2 is cut as 1 "b": 2,
        // which fails to parse, so a is listed as lost and b goes with it.
        const qsizetype end = valueEnd(text, at);
        const std::optional<QJsonValue> value
            = name ? singleValue(text.mid(at, end - at)) : std::nullopt;
        // QJsonObject::insert() replaces, so of two readable members with one name the later
        // stays.
        if (value)
            members.object.insert(*name, *value);
        else
            members.lost << (name ? *name : u'#' + QString::number(index));
        at = end;
        if (at < text.size() && text.at(at) == ',')
            ++at;
        else if (at < text.size() && text.at(at) == ']')
            ++at; // a stray bracket: read on past it
    }
    return members;
}

} // namespace JsonRecovery
