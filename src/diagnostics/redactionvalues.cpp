// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionvalues.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace RedactionValues {

namespace {

using RedactionText::bareEnd;
using RedactionText::compiled;
using RedactionText::isBlank;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;
using RedactionText::lineEnd;
using RedactionText::lineStart;
using RedactionText::matchAt;
using RedactionText::quotedEnd;
using RedactionText::Span;

const QString redacted = QStringLiteral("[REDACTED]");

// A value written with escaped quotes inside another string ("msg":"password=\"a b\"").
qsizetype escapedQuotedEnd(const QString &text, qsizetype start)
{
    const QStringView close = QStringView(text).mid(start, 2);
    const qsizetype line = lineEnd(text, start);
    const qsizetype end = QStringView(text).mid(start + 2, line - start - 2).indexOf(close);
    return end < 0 ? line : start + 2 + end + 2;
}

// Where a value that runs to the line's end ends, its trailing blanks left; inside a string
// (an odd count of unescaped double quotes before it on its line), at the string's end. The
// value's own quoted parts (Digest's response="…") are taken whole: a quote right after "="
// opens one and does not end the string.
qsizetype restOfLineEnd(const QString &text, qsizetype start, bool insideString, bool spelt = false)
{
    qsizetype end = RedactionText::lineOrSpeltEnd(text, start, spelt);
    if (insideString) {
        for (qsizetype i = start; i < end; ++i) {
            if (text.at(i) == u'\\') {
                ++i;
                continue;
            }
            if (text.at(i) == u'"' && i > start && text.at(i - 1) == u'=') {
                i = quotedEnd(text, i) - 1;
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
        end = start;
        while (end < text.size() && !isLineEnd(text.at(end))
               && !QStringView(text).mid(end).startsWith(closing))
            ++end;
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
    while (i < text.size() && !isLineEnd(text.at(i))) {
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
    return std::min(i, text.size());
}

// Where a call that starts a value ends: after the ")" that closes it, its strings taken by
// their quotes; none where the value is no call.
std::optional<qsizetype> callEnd(const QString &text, qsizetype start)
{
    static const QRegularExpression head = compiled(R"re([A-Za-z_\\][\w\\]*+(?:::\w++|->\w++)?\()re");
    const QRegularExpressionMatch match = matchAt(head, text, start);
    if (!match.hasMatch())
        return std::nullopt;
    int depth = 1;
    qsizetype i = match.capturedEnd();
    while (i < text.size() && !isLineEnd(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            i = quotedEnd(text, i);
            continue;
        }
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth == 0)
            return i + 1;
        ++i;
    }
    return std::nullopt;
}

// Whether `at` stands among an element's attributes: a "<" before it on its line that no ">"
// closed, looked for in the element's reach.
bool isAttribute(const QString &text, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0 && at - i <= 400; --i) {
        const QChar c = text.at(i);
        if (c == u'<')
            return true;
        if (c == u'>' || isLineEnd(c))
            return false;
    }
    return false;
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

// The values a query was run with, as a query log lists them ("bindings":[…]): the values of
// SQL, secret or not, as an error message's SQL shows them.
bool namesBoundValues(QStringView name)
{
    return name.compare(u"bindings", Qt::CaseInsensitive) == 0;
}

// A YAML block scalar's header ("|", ">-", "|2"): the value is on the lines below.
bool isBlockScalarHeader(QStringView value)
{
    static const QRegularExpression header = compiled(R"re(^[|>](?:[1-9][+-]?|[+-][1-9]?)?$)re");
    return header.match(value).hasMatch();
}

// The lines of a block scalar whose header ends at `headerEnd`: those below it that are blank or
// indented deeper than the line of its name, whose blanks before the name are `indent`. Where a
// program quotes each line of the text, each begins with `head` (up to its opening quote) and
// ends in the closing quote; where the debug log spelt the line ends out (`spelt`), the lines
// are the parts of one line between its "\n".
std::optional<Span> blockScalarValue(const QString &text, qsizetype headerEnd, qsizetype indent,
                                     QStringView head, bool spelt)
{
    qsizetype first = -1;
    qsizetype last = -1;
    const auto nextEnd = [&text, spelt](qsizetype from) {
        return RedactionText::lineOrSpeltEnd(text, from, spelt);
    };
    const qsizetype step = spelt ? 2 : 1;
    qsizetype at = nextEnd(headerEnd);
    while (at < text.size() && (!spelt || QStringView(text).mid(at).startsWith(u"\\n"))) {
        const qsizetype start = at + step + head.size();
        const qsizetype stop = nextEnd(at + step);
        qsizetype end = stop;
        if (!head.isEmpty()) {
            if (!RedactionText::hasPrefixShape(QStringView(text).mid(at + step), head))
                break;
            if (end > start && text.at(end - 1) == u'"')
                --end;
        }
        qsizetype blanks = start;
        while (blanks < end && isBlank(text.at(blanks)))
            ++blanks;
        if (blanks < end && blanks - start <= indent)
            break;
        if (blanks < end) {
            if (first < 0)
                first = blanks;
            last = end;
        }
        at = stop;
    }
    if (first < 0 || isRedacted(QStringView(text).mid(first, last - first)))
        return std::nullopt;
    // Each line of the block keeps its place, its head, indent and closing quote: only what it
    // says goes, so that the lines around stay where they were.
    const QStringView separator = spelt ? QStringView(u"\\n") : QStringView(u"\n");
    QStringList lines;
    bool firstLine = true;
    for (QStringView line : QStringView(text).mid(first, last - first).split(separator)) {
        QString kept;
        if (!firstLine && !head.isEmpty() && RedactionText::hasPrefixShape(line, head)) {
            kept += line.left(head.size());
            line = line.mid(head.size());
        }
        firstLine = false;
        qsizetype blanks = 0;
        while (blanks < line.size() && isBlank(line.at(blanks)))
            ++blanks;
        kept += line.left(blanks);
        QStringView said = line.mid(blanks);
        QString closing;
        if (!head.isEmpty() && said.endsWith(u'"')) {
            said.chop(1);
            closing = QStringLiteral("\"");
        }
        if (said.endsWith(u'\r')) {
            said.chop(1);
            closing.prepend(u'\r');
        }
        lines << kept + (said.trimmed().isEmpty() ? said.toString() : redacted) + closing;
    }
    return Span {first, last, lines.join(separator)};
}

// Words that say whether there is a secret, not what it is: "(using password: YES)".
bool isYesOrNo(QStringView value)
{
    for (const char16_t *word :
         {u"yes", u"no", u"true", u"false", u"on", u"off", u"null", u"none"}) {
        if (value.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Where the value after a name and "=>" starts when it stands on the next line (var_dump):
// after that line's indent, and after the head a program wrote before each line of a message it
// quotes, whose first line's text (after the head and its opening quote) starts at
// `messageLine` (or -1). `start` itself where the value follows on the same line, -1 where the
// next line cannot be found.
qsizetype nextLineOfMessage(const QString &text, qsizetype start, qsizetype messageLine)
{
    qsizetype at = start;
    if (messageLine >= 0 && at < text.size() && text.at(at) == u'"')
        ++at;
    while (at < text.size() && isBlank(text.at(at)))
        ++at;
    qsizetype next = -1;
    if (at >= text.size()) {
        return -1;
    } else if (isLineEnd(text.at(at))) {
        next = at;
        while (next < text.size() && isLineEnd(text.at(next)))
            ++next;
        if (messageLine >= 0) {
            const qsizetype line = lineStart(text, messageLine);
            const QStringView head = QStringView(text).mid(line, messageLine - line);
            if (!RedactionText::hasPrefixShape(QStringView(text).mid(next), head))
                return -1;
            next += head.size();
        }
    } else if (QStringView(text).mid(at).startsWith(u"\\n")) {
        next = at + 2;
    } else {
        return start;
    }
    while (next < text.size() && isBlank(text.at(next)))
        ++next;
    return next;
}

std::optional<Span> assignmentValue(const QString &text, const QRegularExpressionMatch &match)
{
    const QStringView name = match.capturedView(u"name");
    const bool boundValues = namesBoundValues(name);
    if (!boundValues && !Redaction::isSecretName(name))
        return std::nullopt;
    // An element's key="…" names the setting its value="…" holds.
    if (name == u"key" && match.capturedView(u"separator") == u"=" && isAttribute(text, match.capturedStart()))
        return std::nullopt;
    const QStringView separator = match.capturedView(u"separator").trimmed();
    const QString open = match.captured(u"open");
    const QChar nameQuote = open.isEmpty() ? QChar() : open.back();
    // A quoted name ("password": …, 'password' => …) stands in code; a quote that only opens
    // before it is another program's message around the whole line.
    const bool inCode = (nameQuote == u'"' || nameQuote == u'\'')
        && match.capturedEnd(u"name") < text.size()
        && text.at(match.capturedEnd(u"name")) == nameQuote;
    qsizetype start = match.capturedEnd(u"separator");
    // Where the line of the name begins: only blanks before the name on its line, or on a line
    // of a message another program quotes whole (a worker's "said into stderr: "…"") or writes
    // with its line ends spelt out (the debug log's "…\n    [password] => …").
    const bool messageQuote = (open == u"\"" || open == u"'") && !inCode;
    qsizetype indent = match.capturedStart() + (messageQuote ? 1 : 0);
    while (indent > 0 && isBlank(text.at(indent - 1)))
        --indent;
    const bool startsLine = indent == 0 || text.at(indent - 1) == u'\n';
    const bool startsQuotedLine = !startsLine
        && (messageQuote
            || (text.at(indent - 1) == u'"'
                && insideString(text, lineStart(text, indent), indent)));
    const bool startsSpeltLine = !startsLine && !startsQuotedLine && indent >= 2
        && text.at(indent - 1) == u'n' && text.at(indent - 2) == u'\\';
    // var_dump and Xdebug write the value on the line after "=>".
    if (separator == u"=>" && start < text.size()) {
        const qsizetype next = nextLineOfMessage(text, start, startsQuotedLine ? indent : -1);
        if (next < 0)
            return std::nullopt;
        static const QRegularExpression typed = compiled(R"re(string\((\d+)\) (?=["']))re");
        const QRegularExpressionMatch string = matchAt(typed, text, next);
        if (string.hasMatch()) {
            const qsizetype quote = string.capturedEnd();
            return lengthPrefixedContent(text, quote, string.captured(1).toLongLong(),
                                         QStringView(text).mid(quote, 1));
        }
        if (next > start)
            return std::nullopt;
    }
    if (start >= text.size() || isLineEnd(text.at(start)))
        return std::nullopt;
    const QChar first = text.at(start);
    qsizetype end;
    QString replacement = redacted;
    if (boundValues) {
        if (first != u'[')
            return std::nullopt;
        end = RedactionText::bracketEnd(text, start);
    } else if (first == u'[' && separator != u"=" && start + 1 < text.size()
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
    } else if (const std::optional<qsizetype> call = callEnd(text, start)) {
        // A call in code ('password' => env('DB_PASSWORD', '…')): the rule for calls took
        // what it shows of a secret; one that only reads a setting by its name shows none.
        const QStringView value = QStringView(text).mid(start, *call - start);
        static const QRegularExpression reading = compiled(
            R"re(^(?:env|getenv|config|Env::get)\([ \t]*(?:'[^',]*'|"[^",]*")[ \t]*\)$)re");
        if (isRedacted(value) || reading.match(value).hasMatch())
            return std::nullopt;
        end = *call;
    } else if ((startsLine || startsQuotedLine || startsSpeltLine) && separator != u"=") {
        end = restOfLineEnd(text, start, startsQuotedLine, startsSpeltLine);
        // print_r opens a nested array or object on the next line.
        const QStringView value = QStringView(text).mid(start, end - start);
        if (value == u"Array" || value.endsWith(u" Object"))
            return std::nullopt;
    } else {
        static const QRegularExpression scheme = compiled(R"re((?i:bearer|basic|token)[ \t]+)re");
        const QRegularExpressionMatch word = matchAt(scheme, text, start);
        end = bareEnd(text, word.hasMatch() ? word.capturedEnd() : start, inCode);
    }
    const QStringView value = QStringView(text).mid(start, end - start);
    if (end <= start || isRedacted(value))
        return std::nullopt;
    if (separator == u":" && isBlockScalarHeader(value)) {
        const qsizetype after
            = startsQuotedLine && end < text.size() && text.at(end) == u'"' ? end + 1 : end;
        const qsizetype nameColumn = match.capturedStart() + (messageQuote ? 1 : 0) - indent;
        // Where the head of a quoted line begins, looked for only where there is one: going back
        // over a long line at each name would make the scan quadratic.
        const qsizetype line = startsQuotedLine ? lineStart(text, indent) : indent;
        qsizetype blanks = after;
        while (blanks < text.size() && isBlank(text.at(blanks)))
            ++blanks;
        if (blanks == text.size() || isLineEnd(text.at(blanks))
            || (startsSpeltLine && QStringView(text).mid(after).startsWith(u"\\n")))
            return blockScalarValue(
                text, after, startsLine || startsQuotedLine || startsSpeltLine ? nameColumn : 0,
                startsQuotedLine ? QStringView(text).mid(line, indent - line) : QStringView(),
                startsSpeltLine);
    }
    if (first != u'"' && first != u'\'' && isYesOrNo(value))
        return std::nullopt;
    // The debugger's trigger (Cookie: XDEBUG_SESSION=PHPSTORM) names the IDE that listens.
    static const QRegularExpression trigger
        = compiled(R"re(^XDEBUG_[A-Z_]++=[\w.-]*+(?:\\n.*)?$)re");
    if (trigger.match(value).hasMatch())
        return std::nullopt;
    // "php -i" writes a setting's local and master values: mysqli.default_pw => pw => pw.
    if (separator == u"=>" && first != u'"' && first != u'\'') {
        static const QRegularExpression master = compiled(R"re([ \t]*+=>[ \t]*+)re");
        const QRegularExpressionMatch arrow = matchAt(master, text, end);
        if (arrow.hasMatch()) {
            const qsizetype second = arrow.capturedEnd();
            const qsizetype secondEnd = bareEnd(text, second, false);
            if (secondEnd > second && !isRedacted(QStringView(text).mid(second, secondEnd - second)))
                return Span {start, secondEnd, redacted + arrow.captured() + redacted};
        }
    }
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

} // namespace RedactionValues
