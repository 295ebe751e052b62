// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redactioncommands.h"

#include "diagnostics/redaction.h"
#include "diagnostics/redactiontext.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace RedactionCommands {

namespace {

using RedactionText::bareEnd;
using RedactionText::compiled;
using RedactionText::isLineEnd;
using RedactionText::isRedacted;
using RedactionText::quotedEnd;
using RedactionText::Span;

const QString redacted = QStringLiteral("[REDACTED]");

// --name value and --name=value.
const QRegularExpression &optionPattern()
{
    static const QRegularExpression pattern
        = compiled(R"re((?<![\w-])--(?<name>[A-Za-z0-9][\w.-]*)(?<separator>=|[ \t]+)(?!-))re");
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
// (aws configure set aws_secret_access_key …, git config user.password …), and the web servers'
// directives that hand a variable to PHP (SetEnv DB_PASSWORD …, fastcgi_param DB_PASSWORD …;).
const QRegularExpression &settingPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)\b(?:set|config|setenv|fastcgi_param|uwsgi_param|scgi_param|php_value|php_admin_value)[ \t]++(?:--?[\w-]++[ \t]++)*+(?<name>[\w.-]++)(?<separator>[ \t]++)(?![-=]))re");
    return pattern;
}

std::optional<Span> settingValue(const QString &text, const QRegularExpressionMatch &match)
{
    // SQL's "SET PASSWORD FOR account = …" is the statements' own.
    if (!Redaction::isSecretName(match.capturedView(u"name"))
        || QStringView(text).mid(match.capturedEnd()).startsWith(u"for ", Qt::CaseInsensitive))
        return std::nullopt;
    return optionValue(text, match);
}

// One argument of a command line, where it stands in the text.
struct Argument
{
    qsizetype start = 0;
    qsizetype end = 0;
};

// The arguments of the command that starts at `from`, each taken by its quotes (also a quoted
// part glued to an option, -p'a b'), up to a shell operator or the line's end.
QList<Argument> commandArguments(const QString &text, qsizetype from)
{
    QList<Argument> arguments;
    qsizetype i = from;
    const qsizetype size = text.size();
    const auto isOperator = [](QChar c) {
        return c == u';' || c == u'|' || c == u'&' || c == u'<' || c == u'>';
    };
    while (i < size) {
        while (i < size && RedactionText::isBlank(text.at(i)))
            ++i;
        if (i >= size || isLineEnd(text.at(i)) || isOperator(text.at(i)))
            break;
        const qsizetype start = i;
        if (text.at(i) == u'"') {
            i = quotedEnd(text, i);
        } else {
            while (i < size && !text.at(i).isSpace() && text.at(i) != u'"'
                   && !isOperator(text.at(i)))
                i = text.at(i) == u'\'' ? quotedEnd(text, i) : i + 1;
        }
        arguments.append({start, i});
    }
    return arguments;
}

// A program that takes a password as its own option or argument, and the command that follows
// its name.
const QRegularExpression &programPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?:(?<![\w.-])|(?<=/))(?<program>zip|unzip|zipcloak|7z|7za|7zr|ssh-keygen|lftp|htpasswd|composer|ldapsearch|ldapadd|ldapmodify|ldapdelete|ldapwhoami|ldappasswd|ldapcompare|ldapmodrdn|ldapexop|smbclient|smbcacls|smbget|rpcclient|openssl)(?:\.phar)?(?=[ \t]))re");
    return pattern;
}

// Which arguments of a program's command line are passwords, and from which character of each.
QList<Argument> programSecrets(const QString &text, QStringView program,
                               const QList<Argument> &arguments)
{
    const auto at = [&text, &arguments](qsizetype index) {
        return QStringView(text).mid(arguments.at(index).start,
                                     arguments.at(index).end - arguments.at(index).start);
    };
    QList<Argument> secrets;
    const auto take = [&secrets, &arguments](qsizetype index, qsizetype skip = 0) {
        if (index < arguments.size())
            secrets.append({arguments.at(index).start + skip, arguments.at(index).end});
    };
    // What follows `marker` in an argument, inside the quotes around the whole argument.
    const auto takeAfter = [&text, &secrets, &arguments, &at](qsizetype index, QStringView marker) {
        if (index >= arguments.size())
            return;
        const QStringView argument = at(index);
        const qsizetype found = argument.indexOf(marker);
        if (found < 0)
            return;
        qsizetype end = arguments.at(index).end;
        const QChar first = argument.front();
        if ((first == u'\'' || first == u'"') && argument.size() > 1 && argument.back() == first)
            --end;
        const qsizetype start = arguments.at(index).start + found + marker.size();
        if (end > start && text.at(start) != u'$')
            secrets.append({start, end});
    };
    const qsizetype count = arguments.size();
    if (program == u"zip" || program == u"unzip" || program == u"zipcloak"
        || program == u"ssh-keygen") {
        // -P for the archivers; -N (new) and -P (old) passphrases for ssh-keygen.
        for (qsizetype i = 0; i + 1 < count; ++i) {
            if (at(i) == u"-P" || (program == u"ssh-keygen" && at(i) == u"-N"))
                take(i + 1);
        }
    } else if (program.startsWith(u"7z")) {
        for (qsizetype i = 0; i < count; ++i) {
            if (at(i).startsWith(u"-p") && at(i).size() > 2)
                take(i, 2);
        }
    } else if (program == u"lftp") {
        // -u user,password
        for (qsizetype i = 0; i + 1 < count; ++i) {
            const qsizetype comma = at(i + 1).indexOf(u',');
            if (at(i) == u"-u" && comma >= 0)
                take(i + 1, comma + 1);
        }
    } else if (program == u"htpasswd") {
        // With -b the password is the argument after the user: htpasswd -b file user password,
        // htpasswd -nb user password.
        bool batch = false;
        bool toOutput = false;
        QList<qsizetype> positional;
        for (qsizetype i = 0; i < count; ++i) {
            const QStringView argument = at(i);
            if (argument.startsWith(u'-') && argument.size() > 1) {
                batch = batch || argument.contains(u'b');
                toOutput = toOutput || argument.contains(u'n');
                // -C takes the cost and -r the rounds of the hash.
                if (argument == u"-C" || argument == u"-r")
                    ++i;
                continue;
            }
            positional.append(i);
        }
        const qsizetype password = toOutput ? 1 : 2;
        if (batch && positional.size() > password)
            take(positional.at(password));
    } else if (program.startsWith(u"ldap")) {
        // -w password (-wpassword), and ldappasswd's new password after -s.
        for (qsizetype i = 0; i < count; ++i) {
            if (at(i) == u"-w" || (program == u"ldappasswd" && at(i) == u"-s"))
                take(i + 1);
            else if (at(i).startsWith(u"-w") && at(i).size() > 2)
                take(i, 2);
        }
    } else if (program.startsWith(u"smb") || program == u"rpcclient") {
        // -U user%password, -Uuser%password, --user=user%password.
        for (qsizetype i = 0; i < count; ++i) {
            if (at(i) == u"-U" || at(i) == u"--user")
                takeAfter(i + 1, u"%");
            else if (at(i).startsWith(u"-U") || at(i).startsWith(u"--user="))
                takeAfter(i, u"%");
        }
    } else if (program == u"openssl") {
        // "openssl passwd [options] password…", and pass:password after -pass, -passin,
        // -passout or -password; -k password for enc.
        const bool passwd = count > 0 && at(0) == u"passwd";
        for (qsizetype i = passwd ? 1 : 0; i < count; ++i) {
            const QStringView argument = at(i);
            if (argument == u"-k" || argument == u"-kfile") {
                if (argument == u"-k")
                    take(i + 1);
                ++i;
            } else if (argument.startsWith(u"-pass") || argument == u"-password") {
                takeAfter(i + 1, u"pass:");
                ++i;
            } else if (passwd && argument.startsWith(u'-')) {
                // -salt and -in take a value of their own.
                if (argument == u"-salt" || argument == u"-in")
                    ++i;
            } else if (passwd) {
                take(i);
            }
        }
    } else if (program == u"composer") {
        // composer config [options] http-basic.HOST user password, and the other logins it keeps
        // (bitbucket-oauth.HOST key secret, github-oauth.HOST token, …).
        qsizetype name = 0;
        while (name < count && at(name) != u"config")
            ++name;
        ++name;
        while (name < count && at(name).startsWith(u'-'))
            ++name;
        if (name < count) {
            const QStringView setting = at(name);
            if (setting.startsWith(u"http-basic.")) {
                take(name + 2);
            } else if (setting.startsWith(u"bitbucket-oauth.")) {
                take(name + 1);
                take(name + 2);
            } else if (setting.contains(u"-oauth.") || setting.contains(u"-token.")
                       || setting.startsWith(u"bearer.")) {
                take(name + 1);
            }
        }
    }
    return secrets;
}

std::optional<Span> programValues(const QString &text, const QRegularExpressionMatch &match)
{
    QList<Argument> secrets = programSecrets(text, match.capturedView(u"program"),
                                             commandArguments(text, match.capturedEnd()));
    secrets.erase(std::remove_if(secrets.begin(), secrets.end(),
                                 [&text](const Argument &secret) {
                                     const QStringView value = QStringView(text).mid(
                                         secret.start, secret.end - secret.start);
                                     return value.isEmpty() || isRedacted(value);
                                 }),
                  secrets.end());
    if (secrets.isEmpty())
        return std::nullopt;
    Span span {secrets.front().start, secrets.back().end, {}};
    qsizetype copied = span.start;
    for (const Argument &secret : secrets) {
        span.replacement += QStringView(text).mid(copied, secret.start - copied);
        span.replacement += redacted;
        copied = secret.end;
    }
    return span;
}

} // namespace

QString redactedCommandLines(const QString &text)
{
    QString result = text;
    // Looked for only where one of the programs is named: most logs name none.
    static const QStringList programs
        = {QStringLiteral("zip"),      QStringLiteral("7z"),       QStringLiteral("ssh-keygen"),
           QStringLiteral("lftp"),     QStringLiteral("htpasswd"), QStringLiteral("composer"),
           QStringLiteral("ldap"),     QStringLiteral("smb"),      QStringLiteral("rpcclient"),
           QStringLiteral("openssl")};
    if (std::any_of(programs.cbegin(), programs.cend(),
                    [&text](const QString &program) { return text.contains(program); }))
        result = RedactionText::replacedSpans(
            text, programPattern(),
            [&text](const QRegularExpressionMatch &match) { return programValues(text, match); });
    result = RedactionText::replacedSpans(
        result, optionPattern(),
        [&result](const QRegularExpressionMatch &match) { return optionValue(result, match); },
        u"separator");
    result = RedactionText::replacedSpans(
        result, flagPattern(),
        [&result](const QRegularExpressionMatch &match) { return flagValue(result, match); }, {});
    return RedactionText::replacedSpans(
        result, settingPattern(),
        [&result](const QRegularExpressionMatch &match) { return settingValue(result, match); },
        u"name");
}

} // namespace RedactionCommands
