// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionvalues.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace RedactionValues {

namespace {

using RedactionText::compiled;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;
using RedactionText::Span;

const QString redacted = QStringLiteral("[REDACTED]");

// A match that starts exactly at `offset`. apply() made the text valid UTF-16: checking the
// whole of it again for each value would make the scans quadratic.
QRegularExpressionMatch matchAt(const QRegularExpression &pattern, const QString &text,
                                qsizetype offset)
{
    return pattern.match(text, offset, QRegularExpression::NormalMatch,
                         QRegularExpression::AnchorAtOffsetMatchOption
                             | QRegularExpression::DontCheckSubjectStringMatchOption);
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'_' || c == u'.' || c == u'-' || c == u'%';
}

qsizetype lineStart(const QString &text, qsizetype at)
{
    // A negative start would search from the text's end.
    return at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
}

qsizetype lineEnd(const QString &text, qsizetype at)
{
    while (at < text.size() && !isLineEnd(text.at(at)))
        ++at;
    return at;
}

// Where a quoted value that opens at `start` ends: after the quote that closes it, a backslash
// escaping the next character (JSON, PHP and shell strings alike), or at the line's end.
qsizetype quotedEnd(const QString &text, qsizetype start)
{
    const QChar quote = text.at(start);
    qsizetype i = start + 1;
    while (i < text.size() && !isLineEnd(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size() && !isLineEnd(text.at(i + 1))) {
            i += 2;
            continue;
        }
        if (c == quote)
            return i + 1;
        ++i;
    }
    return i;
}

// A value written with escaped quotes inside another string ("msg":"password=\"a b\"").
qsizetype escapedQuotedEnd(const QString &text, qsizetype start)
{
    const QStringView close = QStringView(text).mid(start, 2);
    const qsizetype line = lineEnd(text, start);
    const qsizetype end = QStringView(text).mid(start + 2, line - start - 2).indexOf(close);
    return end < 0 ? line : start + 2 + end + 2;
}

// Whether a name and "=" start at `at`: the next item of a list the value stands in.
bool startsAssignment(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i < text.size() && isNameCharacter(text.at(i)))
        ++i;
    return i > at && i < text.size() && text.at(i) == u'=';
}

// Where a value without quotes ends: at a blank or a double quote; at ",", ";" or "&" only
// where a new item begins after it (a blank, the end, another name=), so that a password
// holding them is taken whole; in code (JSON, PHP), also at a closing bracket or a comma.
qsizetype bareEnd(const QString &text, qsizetype start, bool inCode)
{
    qsizetype i = start;
    const qsizetype size = text.size();
    while (i < size) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == u'"')
            break;
        if (inCode && (c == u',' || c == u'}' || c == u']' || c == u')'))
            break;
        if (c == u',' || c == u';' || c == u'&' || c == u'\'') {
            const qsizetype next = i + 1;
            const bool closes = next >= size || text.at(next).isSpace()
                || (c == u'\'' && QStringView(u",;)]}").contains(text.at(next)))
                || (c != u'\'' && startsAssignment(text, next));
            if (closes)
                break;
        }
        ++i;
    }
    return i;
}

// Where a value that runs to the line's end ends, its trailing blanks left; inside a string
// (an odd count of unescaped double quotes before it on its line), at the string's end.
qsizetype restOfLineEnd(const QString &text, qsizetype start, bool insideString)
{
    qsizetype end = lineEnd(text, start);
    if (insideString) {
        for (qsizetype i = start; i < end; ++i) {
            if (text.at(i) == u'\\') {
                ++i;
                continue;
            }
            if (text.at(i) == u'"') {
                end = i;
                break;
            }
        }
    }
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return end;
}

bool insideString(const QString &text, qsizetype from, qsizetype to)
{
    bool inside = false;
    for (qsizetype i = from; i < to; ++i) {
        if (text.at(i) == u'\\')
            ++i;
        else if (text.at(i) == u'"')
            inside = !inside;
    }
    return inside;
}

// The end of the UTF-8 string of `bytes` bytes that starts at `start`, as PHP counts a string's
// length; -1 when the text ends first.
qsizetype byteCountEnd(const QString &text, qsizetype start, qsizetype bytes)
{
    qsizetype i = start;
    qsizetype counted = 0;
    while (counted < bytes && i < text.size()) {
        const char16_t c = text.at(i).unicode();
        counted += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
        ++i;
    }
    return counted == bytes ? i : -1;
}

// A length-prefixed string, as var_dump (string(5) "value") and PHP's serialize (s:5:"value";)
// write it: its content is the given count of bytes, whatever quotes it holds. Falls back to the
// closing quote a ";" or the line's end follows when the count does not fit (a cut line).
std::optional<Span> lengthPrefixedContent(const QString &text, qsizetype quote, qsizetype bytes,
                                          QStringView closing)
{
    const qsizetype start = quote + 1;
    qsizetype end = byteCountEnd(text, start, bytes);
    if (end < 0 || !QStringView(text).mid(end).startsWith(closing)) {
        const qsizetype line = lineEnd(text, start);
        const qsizetype found = QStringView(text).mid(start, line - start).indexOf(closing);
        end = found < 0 ? line : start + found;
    }
    if (isRedacted(QStringView(text).mid(start, end - start)))
        return std::nullopt;
    return Span {start, end, redacted};
}

// A list of strings after a name ("authorization":["Basic …"]): to its closing bracket, the
// strings in it taken by their quotes.
qsizetype listEnd(const QString &text, qsizetype open)
{
    int depth = 0;
    qsizetype i = open;
    const qsizetype line = lineEnd(text, open);
    while (i < line) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            i = quotedEnd(text, i);
            continue;
        }
        if (c == u'[')
            ++depth;
        else if (c == u']' && --depth == 0)
            return i + 1;
        ++i;
    }
    return line;
}

bool isAuthorizationName(QStringView name)
{
    return name.contains(u"authorization", Qt::CaseInsensitive);
}

// name=value and its other forms: where the name opens, the name and what closes it (a quote,
// a bracket with print_r's and var_dump's ":protected"), and the separator.
const QRegularExpression &assignmentPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?<![\w.-])(?<open>\[["']?|["'])?(?<name>\w[\w.-]*))re"
        R"re((?:["']?:(?:"[^"\r\n]{0,200}":|[\w\\]{1,200}:)?(?:protected|private|public)\]|["']\]?|\])?)re"
        R"re((?<separator>[ \t]*(?:=>|:(?!:)|=(?![=>]))[ \t]*))re");
    return pattern;
}

std::optional<Span> assignmentValue(const QString &text, const QRegularExpressionMatch &match)
{
    const QStringView name = match.capturedView(u"name");
    if (!Redaction::isSecretName(name))
        return std::nullopt;
    const QStringView separator = match.capturedView(u"separator").trimmed();
    const QString open = match.captured(u"open");
    const QChar nameQuote = open.isEmpty() ? QChar() : open.back();
    const bool inCode = nameQuote == u'"' || nameQuote == u'\'';
    qsizetype start = match.capturedEnd(u"separator");
    // var_dump and Xdebug write the value on the line after "=>".
    if (separator == u"=>" && start < text.size() && isLineEnd(text.at(start))) {
        qsizetype next = start;
        while (next < text.size() && text.at(next).isSpace())
            ++next;
        static const QRegularExpression typed = compiled(R"re(string\((\d+)\) (?=["']))re");
        const QRegularExpressionMatch string = matchAt(typed, text, next);
        if (string.hasMatch()) {
            const qsizetype quote = string.capturedEnd();
            return lengthPrefixedContent(text, quote, string.captured(1).toLongLong(),
                                         QStringView(text).mid(quote, 1));
        }
        return std::nullopt;
    }
    if (start >= text.size() || isLineEnd(text.at(start)))
        return std::nullopt;
    const QChar first = text.at(start);
    qsizetype end;
    QString replacement = redacted;
    // Only blanks before the name on its line; found without walking a long line back.
    qsizetype indent = match.capturedStart();
    while (indent > 0 && isBlank(text.at(indent - 1)))
        --indent;
    const bool startsLine = indent == 0 || text.at(indent - 1) == u'\n';
    if (first == u'[' && separator != u"=" && start + 1 < text.size()
        && (text.at(start + 1) == u'"' || text.at(start + 1) == u'\'')) {
        end = listEnd(text, start);
        const QChar quote = text.at(start + 1);
        replacement = u'[' + quote + redacted + quote + u']';
    } else if (isAuthorizationName(name)) {
        end = restOfLineEnd(
            text, start,
            insideString(text, lineStart(text, match.capturedStart()), match.capturedStart()));
    } else if (first == u'"' || first == u'\'') {
        end = quotedEnd(text, start);
        if (first == nameQuote)
            replacement = first + redacted + first;
    } else if (first == u'\\' && start + 1 < text.size()
               && (text.at(start + 1) == u'"' || text.at(start + 1) == u'\'')) {
        end = escapedQuotedEnd(text, start);
    } else if (startsLine && separator != u"=") {
        end = restOfLineEnd(text, start, false);
        // print_r opens a nested array or object on the next line.
        const QStringView value = QStringView(text).mid(start, end - start);
        if (value == u"Array" || value.endsWith(u" Object"))
            return std::nullopt;
    } else {
        static const QRegularExpression scheme = compiled(R"re((?i:bearer|basic|token)[ \t]+)re");
        const QRegularExpressionMatch word = matchAt(scheme, text, start);
        end = bareEnd(text, word.hasMatch() ? word.capturedEnd() : start, inCode);
    }
    if (end <= start || isRedacted(QStringView(text).mid(start, end - start)))
        return std::nullopt;
    return Span {start, end, replacement};
}

// A serialized key and the value after it, or a session variable's name and its value.
const QRegularExpression &serializedPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?:(?<![\w])s:\d+:(?<q>\\?")(?<key>[^"\\\r\n]{1,200})\k<q>;|(?<![\w.-])(?<variable>[A-Za-z_][\w.-]*)\|))re"
        R"re((?<value>s:(?<length>\d+):(?<quote>\\?")|[idb]:(?<number>[^;\s"]*);))re");
    return pattern;
}

std::optional<Span> serializedValue(const QString &text, const QRegularExpressionMatch &match)
{
    const QStringView name = match.capturedLength(u"key") > 0 ? match.capturedView(u"key")
                                                              : match.capturedView(u"variable");
    if (!Redaction::isSecretName(name))
        return std::nullopt;
    if (match.capturedLength(u"quote") == 0) {
        const qsizetype start = match.capturedStart(u"number");
        return Span {start, match.capturedEnd(u"number"), redacted};
    }
    const QString closing = match.captured(u"quote") + u';';
    return lengthPrefixedContent(text, match.capturedEnd(u"quote") - 1,
                                 match.captured(u"length").toLongLong(), closing);
}

// --name value and --name=value.
const QRegularExpression &optionPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?<![\w-])--(?<name>[A-Za-z0-9][\w.-]*)(?<separator>=|[ \t]+)(?!-))re");
    return pattern;
}

std::optional<Span> optionValue(const QString &text, const QRegularExpressionMatch &match)
{
    // --no-auth-warning is a switch, and takes no value.
    const QStringView name = match.capturedView(u"name");
    if (!Redaction::isSecretName(name) || name.startsWith(u"no-"))
        return std::nullopt;
    const qsizetype start = match.capturedEnd(u"separator");
    if (start >= text.size())
        return std::nullopt;
    const QChar first = text.at(start);
    const qsizetype end
        = first == u'"' || first == u'\'' ? quotedEnd(text, start) : bareEnd(text, start, false);
    if (end <= start || isRedacted(QStringView(text).mid(start, end - start)))
        return std::nullopt;
    return Span {start, end, redacted};
}

// A value after -p or -a that is not a password: a port or a port mapping, a path, a number.
bool isPlainArgument(QStringView value)
{
    static const QRegularExpression plain
        = compiled(R"re(^(?:[0-9]+(?:[:/.-][0-9]+)*(?:/\w+)?|[/~].*|\.\.?/.*|\$\{?\w+\}?)$)re");
    return plain.match(value).hasMatch();
}

// -p value, -a value (the password options of sshpass, redis-cli, docker login and others),
// -u user:password and --user user:password.
const QRegularExpression &flagPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?<![\w-])(?:-(?<flag>[pa])[ \t]+|(?:-u[ \t]*|--(?:proxy-)?user(?:=|[ \t]+))(?<user>["']?[^\s:"'@/]+):))re");
    return pattern;
}

std::optional<Span> flagValue(const QString &text, const QRegularExpressionMatch &match)
{
    const qsizetype start = match.capturedEnd();
    if (start >= text.size())
        return std::nullopt;
    const QChar first = text.at(start);
    if (first == u'-' || first.isSpace())
        return std::nullopt;
    const bool quoted = first == u'"' || first == u'\'';
    qsizetype end = quoted ? quotedEnd(text, start) : start;
    if (!quoted) {
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != u'"')
            ++end;
    }
    const QStringView value = QStringView(text).mid(start, end - start);
    if (isRedacted(value))
        return std::nullopt;
    if (match.capturedLength(u"flag") > 0 && isPlainArgument(value))
        return std::nullopt;
    // docker's -u uid:gid.
    if (match.capturedLength(u"user") > 0
        && std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    return Span {start, end, redacted};
}

// "set name value" and "config name value", as tools take a setting on their command line
// (aws configure set aws_secret_access_key …, git config user.password …).
const QRegularExpression &settingPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)\b(?:set|config)[ \t]+(?:--?[\w-]+[ \t]+)*(?<name>[\w.-]+)(?<separator>[ \t]+)(?![-=]))re");
    return pattern;
}

std::optional<Span> settingValue(const QString &text, const QRegularExpressionMatch &match)
{
    if (!Redaction::isSecretName(match.capturedView(u"name")))
        return std::nullopt;
    return optionValue(text, match);
}

} // namespace

QString redactedAssignments(const QString &text)
{
    return RedactionText::replacedSpans(
        text, assignmentPattern(),
        [&text](const QRegularExpressionMatch &match) { return assignmentValue(text, match); },
        u"separator");
}

QString redactedSerialized(const QString &text)
{
    if (!text.contains(u':'))
        return text;
    return RedactionText::replacedSpans(
        text, serializedPattern(),
        [&text](const QRegularExpressionMatch &match) { return serializedValue(text, match); },
        u"value");
}

QString redactedCommandLines(const QString &text)
{
    QString result = RedactionText::replacedSpans(
        text, optionPattern(),
        [&text](const QRegularExpressionMatch &match) { return optionValue(text, match); },
        u"separator");
    result = RedactionText::replacedSpans(
        result, flagPattern(),
        [&result](const QRegularExpressionMatch &match) { return flagValue(result, match); }, {});
    return RedactionText::replacedSpans(
        result, settingPattern(),
        [&result](const QRegularExpressionMatch &match) { return settingValue(result, match); },
        u"name");
}

} // namespace RedactionValues
