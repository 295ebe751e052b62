// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactioncalls.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QList>
#include <QRegularExpression>

#include <optional>

namespace RedactionCalls {

namespace {

using RedactionText::compiled;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;
using RedactionText::quotedEnd;
using RedactionText::Span;

// What takes a value's place; the quotes around the value are outside the replaced span and stay.
const QString redacted = QStringLiteral("[REDACTED]");

// The calls and the place of their password, counted from 0; "setting" reads a setting and
// takes its default second.
const QRegularExpression &callPattern()
{
    // Group names give the place: "first" is argument 0, "fourth" argument 3. The lookbehinds keep
    // a call from matching inside a longer name or a variable; "setting" also refuses ">" and ":"
    // before it, so $x->config( is passed over. Every match ends just past "(", where
    // callArguments starts.
    static const QRegularExpression pattern = compiled(
        R"re((?i)(?:(?<![\w$\\])(?<third>mysqli_connect|mysql_p?connect|mssql_p?connect|ftp_login|ldap_bind|ldap_sasl_bind|ssh2_auth_password|imap_open|new[ \t]++\\?(?:mysqli|PDO))|(?<![\w$\\])(?<fourth>mysqli_real_connect)|(?<![\w$\\])(?<second>oci_p?connect|oci_new_connect)|(?<first>(?<![\w$\\])(?:\\?(?:Illuminate\\Support\\Facades\\)?Hash::make|bcrypt|password_hash|password_verify|Crypt::encrypt(?:String)?)|->auth)|(?<![\w$\\>:])(?<setting>env|getenv|config|Env::get))[ \t]*+\()re");
    return pattern;
}

// Offsets into the text, end exclusive; an empty argument still takes its place in the count.
struct Argument
{
    qsizetype start = 0;
    qsizetype end = 0;
};

// The arguments of a call whose "(" ends at `open`, to its ")" or the line's end: strings taken
// whole by their quotes, nested brackets skipped.
QList<Argument> callArguments(const QString &text, qsizetype open)
{
    QList<Argument> arguments;
    qsizetype i = open;
    qsizetype start = open;
    int depth = 0;
    while (i < text.size() && !isLineEnd(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            // Jumps the whole string, so a comma or bracket inside a password such as 'a,b)'
            // neither splits nor ends the list.
            i = quotedEnd(text, i);
            continue;
        }
        if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if ((c == u')' || c == u']' || c == u'}') && depth > 0) {
            --depth;
        } else if (c == u',' && depth == 0) {
            arguments.append({start, i});
            start = i + 1;
        } else if (c == u')') {
            // Reached only at depth 0, since the branch above takes nested closers; a stray "]" or
            // "}" here is stepped over.
            break;
        }
        ++i;
    }
    // The last argument has no comma behind it. Thus "()" gives one empty argument, and a call cut
    // off by the line's end keeps what was read.
    arguments.append({start, i});
    // Each without the blanks around it.
    for (Argument &argument : arguments) {
        while (argument.start < argument.end && text.at(argument.start).isSpace())
            ++argument.start;
        while (argument.end > argument.start && text.at(argument.end - 1).isSpace())
            --argument.end;
    }
    return arguments;
}

// The inside of a quoted argument, or nothing where it is not one string.
std::optional<Argument> quotedInside(const QString &text, const Argument &argument)
{
    if (argument.end - argument.start < 2)
        return std::nullopt;
    const QChar quote = text.at(argument.start);
    // The string must close exactly at the argument's end: 'a' . 'b' closes early and is refused.
    if ((quote != u'"' && quote != u'\'') || quotedEnd(text, argument.start) != argument.end)
        return std::nullopt;
    return Argument {argument.start + 1, argument.end - 1};
}

// The alternatives exclude each other, so at most one group has a length; none of the four means
// "setting".
std::optional<Span> callValue(const QString &text, const QRegularExpressionMatch &match)
{
    const QList<Argument> arguments = callArguments(text, match.capturedEnd());
    qsizetype place = -1;
    if (match.capturedLength(u"first") > 0)
        place = 0;
    else if (match.capturedLength(u"second") > 0)
        place = 1;
    else if (match.capturedLength(u"third") > 0)
        place = 2;
    else if (match.capturedLength(u"fourth") > 0)
        place = 3;
    else {
        // env('DB_PASSWORD', '…'): the default of a setting with a secret name.
        const std::optional<Argument> setting
            = arguments.isEmpty() ? std::nullopt : quotedInside(text, arguments.front());
        if (!setting
            || !Redaction::isSecretName(
                QStringView(text).mid(setting->start, setting->end - setting->start)))
            return std::nullopt;
        place = 1;
    }
    // env('DB_PASSWORD') has one argument, so place 1 does not exist.
    if (place >= arguments.size())
        return std::nullopt;
    const std::optional<Argument> value = quotedInside(text, arguments.at(place));
    if (!value || value->end == value->start
        || isRedacted(QStringView(text).mid(value->start, value->end - value->start)))
        return std::nullopt;
    // For mysqli_connect('db', 'u', 'pw') place 2 is chosen and only pw is covered.
    return Span {value->start, value->end, redacted};
}

} // namespace

QString redactedCalls(const QString &text)
{
    // Every alternative needs a "(", so the pattern need not run without one.
    if (!text.contains(u'('))
        return text;
    return RedactionText::replacedSpans(
        text, callPattern(),
        [&text](const QRegularExpressionMatch &match) { return callValue(text, match); });
}

} // namespace RedactionCalls
