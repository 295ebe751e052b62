// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactionlayouts.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QRegularExpression>

#include <optional>

namespace RedactionLayouts {

namespace {

using RedactionText::compiled;
using RedactionText::isBlank;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;
using RedactionText::quotedEnd;
using RedactionText::Span;

const QString redacted = QStringLiteral("[REDACTED]");

// A name and what lays its value out beside it: blanks, "|", cell and value tags, dot leaders,
// arrows, and the "=", ":" or "=>" that may stand among them. Every quantifier is possessive:
// a long line without a value is given up at once, not tried again from each blank.
const QRegularExpression &layoutPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?<![\w.-])(?<!->)(?=[\w.-]{0,200}?(?i:pass|pw|secret|token|key|auth|credential|sess|cookie|private|remember|salt|otp)))re"
        R"re((?<name>[A-Za-z_](?:[\w-]|\.(?=[\w-]))*+))re"
        R"re((?<separator>(?:[ \t]*+(?:\||</?(?:td|th|dt|dd|pre|code|samp|kbd|span|var|output)\b[^<>\r\n]{0,200}+>|\.{2,}+|…++|->|→|=>|:(?!:)|=(?![=>])))*+[ \t]*+))re");
    return pattern;
}

// Words that say whether there is a secret or what kind of thing stands there, not what it is.
bool isWordOfState(QStringView value)
{
    for (const char16_t *word : {u"yes", u"no", u"true", u"false", u"on", u"off", u"null", u"none",
                                 u"array", u"(empty)", u"empty", u"not set"}) {
        if (value.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return value.endsWith(u" Object");
}

// Whether the separator lays a value out: a cell, a leader, an arrow, a tab or a column of
// blanks. A lone blank is a sentence's ("the password reset link"), and "=" or ":" alone the
// assignments' own rule.
bool laysOut(QStringView separator)
{
    return separator.contains(u" |") || separator.contains(u"| ") || separator.contains(u"..")
        || separator.contains(u'…') || separator.contains(u"->") || separator.contains(u'→')
        || separator.contains(u'\t') || separator.contains(u"  ") || separator.contains(u"<t")
        || separator.contains(u"<d") || separator.contains(u"</t") || separator.contains(u"</d");
}

// Where a value without quotes ends: at a cell's border, a tag, a tab, a column's gap, a line
// end spelt out, or the line's end, and a cell's worth of text at most; its trailing blanks
// left.
qsizetype cellEnd(const QString &text, qsizetype start)
{
    qsizetype i = start;
    while (i < text.size() && i - start < 1024 && !isLineEnd(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'|' || c == u'<' || c == u'\t' || c == u'"'
            || (c == u' ' && i + 1 < text.size() && text.at(i + 1) == u' ')
            || (c == u'\\' && i + 1 < text.size() && text.at(i + 1) == u'n'))
            break;
        ++i;
    }
    while (i > start && isBlank(text.at(i - 1)))
        --i;
    return i;
}

// A table's heading of a kind of store ("Session ........ file": the driver of sessions), not
// a setting that holds one.
bool isHeadingWord(QStringView name)
{
    for (const char16_t *word : {u"session", u"sessions", u"cookie", u"cookies"}) {
        if (name.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A name that is one word of a sentence ("password changed"), not a setting's name.
bool isPlainWord(QStringView name)
{
    for (const char16_t *word :
         {u"password", u"passwd",   u"passphrase", u"passcode",    u"secret",  u"secrets",
          u"token",    u"tokens",   u"credential", u"credentials", u"session", u"sessions",
          u"cookie",   u"cookies",  u"key",        u"keys",        u"auth",    u"pass",
          u"private",  u"remember", u"salt",       u"otp"}) {
        if (name.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether only blanks stand before `at` on its line.
bool startsLine(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i > 0 && isBlank(text.at(i - 1)))
        --i;
    return i == 0 || text.at(i - 1) == u'\n';
}

std::optional<Span> layoutValue(const QString &text, const QRegularExpressionMatch &match)
{
    const QStringView name = match.capturedView(u"name");
    const QStringView separator = match.capturedView(u"separator");
    const qsizetype start = match.capturedEnd(u"separator");
    if (separator.isEmpty() || start >= text.size() || isLineEnd(text.at(start))
        || !Redaction::isSecretName(name) || isHeadingWord(name))
        return std::nullopt;
    // Blanks alone lay out a column only from a line's start ("DB_PASSWORD      value"); in a
    // sentence two blanks are a typing habit.
    if (separator.trimmed().isEmpty() && laysOut(separator)
        && !startsLine(text, match.capturedStart()))
        return std::nullopt;
    const QStringView rest = QStringView(text).mid(start);
    // A quoted value: after a layout, and after one blank too (the password "…").
    const bool entity = rest.startsWith(u"&quot;") || rest.startsWith(u"&#039;")
        || rest.startsWith(u"&#39;") || rest.startsWith(u"&#34;");
    const QChar first = text.at(start);
    const bool quoted = first == u'"' || first == u'\'';
    const bool blankOnly = separator.trimmed().isEmpty();
    if (entity) {
        if (!laysOut(separator) && !blankOnly)
            return std::nullopt;
        const QStringView quote = rest.left(rest.indexOf(u';') + 1);
        const qsizetype line = RedactionText::lineEnd(text, start);
        const qsizetype close = QStringView(text)
                                    .mid(start + quote.size(), line - start - quote.size())
                                    .indexOf(quote);
        const qsizetype end = close < 0 ? line : start + quote.size() + close;
        const QStringView value
            = QStringView(text).mid(start + quote.size(), end - start - quote.size());
        if (value.isEmpty() || isRedacted(value))
            return std::nullopt;
        return Span {start + quote.size(), end, redacted};
    }
    if (quoted) {
        if (!laysOut(separator) && !blankOnly)
            return std::nullopt;
        const qsizetype end = quotedEnd(text, start);
        const QStringView value = QStringView(text).mid(start + 1, end - start - 2);
        if (end - start < 2 || value.isEmpty() || isRedacted(value))
            return std::nullopt;
        return Span {start + 1, end - 1, redacted};
    }
    qsizetype end = start;
    if (!laysOut(separator)) {
        // A configuration line of a name and one value ("requirepass value", "bindpw value"),
        // not a sentence: the name written as a key, the value one word that ends the line.
        const bool keyName = name.contains(u'_') || name.contains(u'.')
            || name.toString().toLower() == name.toString();
        if (!blankOnly || separator.size() != 1 || !keyName || isPlainWord(name)
            || !startsLine(text, match.capturedStart()))
            return std::nullopt;
        end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        qsizetype after = end;
        while (after < text.size() && isBlank(text.at(after)))
            ++after;
        if (after < text.size() && !isLineEnd(text.at(after)))
            return std::nullopt;
        if (end > start && text.at(end - 1) == u';')
            --end;
    } else {
        end = cellEnd(text, start);
    }
    const QStringView value = QStringView(text).mid(start, end - start);
    if (value.isEmpty() || isRedacted(value) || isWordOfState(value))
        return std::nullopt;
    return Span {start, end, redacted};
}

// An element that names its value in an attribute: <add key="ApiSecret" value="…" />,
// <env name="DB_PASSWORD" value="…"/>, <parameter key="mailer_password">…</parameter>.
const QRegularExpression &attributePattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)<[\w:.-]++[^<>\r\n]*?\b(?:key|name)[ \t]*+=[ \t]*+(?<quote>["'])(?<name>[^"'<>\r\n]{1,200}+)\k<quote>(?:[^<>\r\n]*?\b(?:value|content)[ \t]*+=[ \t]*+(?<valueQuote>["'])|[^<>\r\n]*?(?<content>>)))re");
    return pattern;
}

std::optional<Span> attributeValue(const QString &text, const QRegularExpressionMatch &match)
{
    if (!Redaction::isSecretName(match.capturedView(u"name")))
        return std::nullopt;
    const qsizetype start = match.capturedEnd();
    qsizetype end = start;
    if (match.capturedLength(u"valueQuote") > 0) {
        const QChar quote = match.capturedView(u"valueQuote").front();
        while (end < text.size() && !isLineEnd(text.at(end)) && text.at(end) != quote)
            ++end;
    } else {
        while (end < text.size() && !isLineEnd(text.at(end)) && text.at(end) != u'<')
            ++end;
    }
    const QStringView value = QStringView(text).mid(start, end - start);
    if (value.trimmed().isEmpty() || isRedacted(value))
        return std::nullopt;
    return Span {start, end, redacted};
}

} // namespace

QString redactedAttributes(const QString &text)
{
    if (!text.contains(u'<'))
        return text;
    return RedactionText::replacedSpans(
        text, attributePattern(),
        [&text](const QRegularExpressionMatch &match) { return attributeValue(text, match); });
}

QString redactedLayouts(const QString &text)
{
    return RedactionText::replacedSpans(
        text, layoutPattern(),
        [&text](const QRegularExpressionMatch &match) { return layoutValue(text, match); },
        u"separator");
}

} // namespace RedactionLayouts
