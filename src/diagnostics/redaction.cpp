// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redaction.h"

#include "diagnostics/redactioncalls.h"
#include "diagnostics/redactioncommands.h"
#include "diagnostics/redactionlayouts.h"
#include "diagnostics/redactionlines.h"
#include "diagnostics/redactionscans.h"
#include "diagnostics/redactionshapes.h"
#include "diagnostics/redactionstatements.h"
#include "diagnostics/redactiontext.h"
#include "diagnostics/redactionvalues.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using RedactionText::compiled;
using RedactionText::isRedacted;
using Replacement = std::pair<QRegularExpression, QString>;

QString replacedAll(QString text, const QList<Replacement> &table)
{
    for (const auto &[pattern, replacement] : table)
        text.replace(pattern, replacement);
    return text;
}

// Application keys, at a line start and anywhere in a line, and Cookie headers. Applied in this
// order: a line caught by an earlier pattern no longer shows its secret to a later one.
const QList<Replacement> &leadingSteps()
{
    static const QList<Replacement> table = {
        {compiled(
             R"re((?im)(^\s*(?:app_key|app-key|secret_key|jwt_secret|encryption_key)\s*[:=]\s*)(?:"(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*'|[^\r\n,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        // The same application keys anywhere in a line and inside longer names, which the
        // line-start pattern cannot see (a debug log's time stamp before them).
        {compiled(
             R"re((?i)\b([A-Z0-9_.-]*(?:app_key|secret_key|jwt_secret|encryption_key)[A-Z0-9_.-]*\s*[:=]\s*)(?!\[REDACTED)(?:"(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*'|[^\s,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        // A Cookie or Set-Cookie header is secret as a whole, whatever its cookies are called,
        // unless it carries only the debugger's trigger (XDEBUG_SESSION=PHPSTORM), which names
        // the IDE that listens.
        {compiled(
             R"re((?i)(?<![\w-])((?:set-)?cookie[ \t]*+(?::(?!:)|=>)[ \t]*+)(?!["'\[])(?!XDEBUG_[A-Z_]*+=[\w.-]*+[ \t]*+(?![^\r\n"\\]))[^\r\n"]+)re"),
         QStringLiteral("\\1[REDACTED]")},
    };
    return table;
}

const QString jsonWebToken = QStringLiteral(
    R"re((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)re");

// Keys known by their own shape, then the remaining fixed steps: base64 keys, JSON members,
// bearer credentials, the user part of links, query strings.
const QList<Replacement> &trailingSteps()
{
    static const QList<Replacement> table = {
        {compiled(R"re((?<![A-Za-z0-9])[sr]k_(?:live|test)_[A-Za-z0-9]{10,})re"),
         QStringLiteral("[REDACTED_KEY]")},
        {compiled(
             R"re((?<![A-Za-z0-9])(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}))re"),
         QStringLiteral("[REDACTED_KEY]")},
        {compiled(R"re((?<![A-Za-z0-9])xox[abposr]-[A-Za-z0-9-]{10,})re"),
         QStringLiteral("[REDACTED_KEY]")},
        // An AWS key id marks the 40 characters of the secret written after it, whatever they
        // spell (the documented example reads as words).
        {compiled(
             R"re((?<![A-Z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Z0-9])([ \t,:;=|'"]{1,8})[A-Za-z0-9+/]{40}(?![A-Za-z0-9+/=]))re"),
         QStringLiteral("[REDACTED_KEY]\\1[REDACTED_KEY]")},
        {compiled(R"re((?<![A-Z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Z0-9]))re"),
         QStringLiteral("[REDACTED_KEY]")},
        // Webhook signing secrets, Google API keys, GitLab, SendGrid and npm tokens.
        {compiled(
             R"re((?<![A-Za-z0-9])(?:whsec_[A-Za-z0-9+/=]{16,}|AIza[A-Za-z0-9_-]{30,}|glpat-[A-Za-z0-9_-]{20,}|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}|npm_[A-Za-z0-9]{30,}))re"),
         QStringLiteral("[REDACTED_KEY]")},
        // A JSON web token: two base64url JSON objects and a signature.
        {compiled(jsonWebToken), QStringLiteral("[REDACTED_TOKEN]")},
        // The base64 login of an SMTP session.
        {compiled(R"re((\bAUTH[ \t]+(?:PLAIN|LOGIN|XOAUTH2)[ \t]+)[A-Za-z0-9+/]+=*)re"),
         QStringLiteral("\\1[REDACTED]")},
        // The MySQL clients take a password glued to -p, quoted for the shell where it holds
        // blanks.
        {compiled(
             R"re((\b(?i:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mariadb|mariadb-dump|mariadb-admin)[ \t](?:[^\r\n]{0,500}?[ \t])??-p)(?!\[REDACTED)(?:'[^'\r\n]*'|"(?:[^"\\\r\n]|\\.)*"|[^\s'"])+)re"),
         QStringLiteral("\\1[REDACTED]")},
        {compiled(R"re((?i)base64:[A-Za-z0-9+/=]{40,})re"),
         QStringLiteral("base64:[REDACTED_KEY]")},
        {compiled(
             R"re((?i)("(?:password|passwd|secret|token|api[_-]?key|authorization|app_key)"\s*:\s*)"[^"]*")re"),
         QStringLiteral("\\1\"[REDACTED]\"")},
        {compiled(R"re((?i)(bearer\s+)[^\s"]+)re"), QStringLiteral("\\1[REDACTED]")},
        // A password may hold "@" (and, in a database link, "/"): the login ends at the last
        // "@" before the host.
        // Each login is looked for within a login's reach of where it starts: a long line
        // without blanks (a dump on one line) is not read again from every name in it.
        {compiled(R"re((?i)\b(mysql|postgres(?:ql)?|redis)://[^\s?#"]{0,256}@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // In any other link, a login with a password (also without a user): the password may
        // hold "/" too, so it ends at the last "@" before the host. A port is no password.
        {compiled(
             R"re((?i)\b([a-z][a-z0-9+.-]*)://(?!\[REDACTED)[^\s/?#"@:]{0,256}:(?![0-9]+(?:[/?#\s"]|$))[^\s?#"]{0,256}@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // The user part of any other link with credentials.
        {compiled(R"re((?i)\b([a-z][a-z0-9+.-]*)://(?!\[REDACTED)[^\s/?#"]{0,256}@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // A user and password before a host without any scheme, as a site alias may be
        // written ("admin:pw@shop", "root:s3cr/et@db"); an address without a password stays.
        // An image's digest after its tag (php:8.2-fpm@sha256:…) is no host.
        {compiled(R"re((?<![\w.%+-])[\w.%+-]{1,128}:[^\s@/:"][^\s"]{0,256}@(?=[A-Za-z0-9\[])(?!sha\d{1,3}:))re"),
         QStringLiteral("[REDACTED]@")},
        // A query holds something: the "?" that ends a question stays.
        {compiled(R"re(\?[^\s"]+)re"), QStringLiteral("?[REDACTED_QUERY]")},
    };
    return table;
}

// Two or more name=value pairs joined by semicolons: a cookie list as a Cookie header carries it.
const QRegularExpression &cookieListPattern()
{
    static const QRegularExpression pattern
        = compiled(R"re((?<![\w.%-])[\w.%-]+=[^;\s"]*(?:;[ \t]*[\w.%-]+=[^;\s"]*)+)re");
    return pattern;
}

const QRegularExpression &cookiePattern()
{
    static const QRegularExpression pattern
        = compiled(R"re((?<name>[\w.%-]+)=(?<value>[^;\s"]*))re");
    return pattern;
}

using MatchReplacement = std::function<std::optional<QString>(const QRegularExpressionMatch &)>;

// Each match's replacement, or none to leave it; a match left alone is searched again from the
// end of its "separator" group when it has one, so that its value is looked at too.
QString replacedEach(const QString &text, const QRegularExpression &pattern,
                     const MatchReplacement &replace)
{
    const bool resumesInside = pattern.namedCaptureGroups().contains(QStringLiteral("separator"));
    return RedactionText::replacedSpans(
        text, pattern,
        [&replace](const QRegularExpressionMatch &match) -> std::optional<RedactionText::Span> {
            std::optional<QString> replacement = replace(match);
            if (!replacement)
                return std::nullopt;
            return RedactionText::Span {match.capturedStart(), match.capturedEnd(),
                                        std::move(*replacement)};
        },
        resumesInside ? QStringView(u"separator") : QStringView());
}

std::optional<QString> redactedCookieList(const QRegularExpressionMatch &match)
{
    const QString list = match.captured(0);
    bool secret = false;
    for (const QRegularExpressionMatch &cookie : cookiePattern().globalMatch(list))
        secret = secret || Redaction::isSecretName(cookie.capturedView(u"name"));
    if (!secret)
        return std::nullopt;
    QString out = list;
    out.replace(cookiePattern(), QStringLiteral("\\1=[REDACTED]"));
    return out;
}

// define('DB_PASSWORD', 'pw'), as wp-config.php writes its settings.
const QRegularExpression &definePattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?i)\bdefine\s*\(\s*(?<quote>['"])(?<name>[^'"\r\n]+)\k<quote>\s*,\s*(?<value>'[^'\r\n]*'|"[^"\r\n]*"|[^\s,)]+))re");
    return pattern;
}

std::optional<QString> redactedDefinition(const QRegularExpressionMatch &match)
{
    const QStringView value = match.capturedView(u"value");
    if (!Redaction::isSecretName(match.capturedView(u"name")) || isRedacted(value))
        return std::nullopt;
    const QString kept
        = match.captured(0).left(match.capturedStart(u"value") - match.capturedStart());
    const QChar quote = value.front();
    if (quote == u'\'' || quote == u'"')
        return QString(kept + quote + QStringLiteral("[REDACTED]") + quote);
    return QString(kept + QStringLiteral("[REDACTED]"));
}

// A path segment after which the next one is a secret: a reset, verification or invitation
// link's token.
bool announcesSecret(QStringView segment)
{
    const QString lower = segment.toString().toLower();
    for (const char16_t *word : {u"token", u"password", u"passwd", u"secret", u"apikey", u"api-key",
                                 u"api_key", u"credential"}) {
        if (lower.contains(QStringView(word)))
            return true;
    }
    static const QStringList words = {
        QStringLiteral("reset"),        QStringLiteral("verify"),
        QStringLiteral("verification"), QStringLiteral("confirm"),
        QStringLiteral("confirmation"), QStringLiteral("activate"),
        QStringLiteral("activation"),   QStringLiteral("invite"),
        QStringLiteral("invites"),      QStringLiteral("invitation"),
        QStringLiteral("invitations"),  QStringLiteral("unsubscribe"),
        QStringLiteral("magic-link"),   QStringLiteral("login-link"),
    };
    return words.contains(lower);
}

// A segment that is a key by its shape: a JSON web token, a run of at least 20 letters and
// digits with both in it (a webhook's secret, a hex digest), or a run that looks random (a
// base64url token). A UUID or a ULID names a record and a hex hash where hashes stand (a commit
// link, a built asset's name) names content: neither is a key. `before` is the path before it.
bool looksLikeKey(QStringView segment, QStringView before)
{
    static const QRegularExpression token
        = compiled(QStringLiteral("^") + jsonWebToken + QStringLiteral("$"));
    if (segment.size() < 20)
        return false;
    if (token.match(segment).hasMatch())
        return true;
    static const QRegularExpression runs = compiled(R"re([A-Za-z0-9_-]+)re");
    static const QRegularExpression alphanumeric = compiled(R"re([A-Za-z0-9]{20,})re");
    for (const QRegularExpressionMatch &match : runs.globalMatch(segment)) {
        const QStringView run = match.capturedView();
        const qsizetype words = RedactionShapes::leadingWordsLength(run);
        const QStringView body = run.mid(words);
        const qsizetype at = match.capturedStart() + words;
        if (run.size() < 20 || RedactionShapes::isRecordId(body)
            || RedactionShapes::isHashWhereHashesStand(
                body, QString(before.toString() + segment.left(at).toString()),
                segment.mid(at + body.size())))
            continue;
        if (RedactionShapes::looksRandom(body))
            return true;
        for (const QRegularExpressionMatch &part : alphanumeric.globalMatch(run)) {
            const QStringView key = part.capturedView();
            if (std::any_of(key.begin(), key.end(), [](QChar c) { return c.isLetter(); })
                && std::any_of(key.begin(), key.end(), [](QChar c) { return c.isDigit(); }))
                return true;
        }
    }
    return false;
}

// ";name=value" parameters of a path segment, their values replaced.
QString redactedParameters(QStringView parameters)
{
    QStringList out;
    for (const QStringView parameter : parameters.split(u';')) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0 || isRedacted(parameter))
            out << parameter.toString();
        else
            out << parameter.left(equals + 1).toString() + QStringLiteral("[REDACTED]");
    }
    return out.join(u';');
}

// The path of a request line or a link with a scheme.
const QRegularExpression &urlPathPattern()
{
    static const QRegularExpression pattern = compiled(
        R"re((?:\b(?:GET|HEAD|POST|PUT|PATCH|DELETE|OPTIONS|CONNECT|TRACE|PROPFIND|PROPPATCH|MKCOL|COPY|MOVE|LOCK|UNLOCK|REPORT|SEARCH|PURGE)[ \t]+|(?<=[A-Za-z0-9])://[^\s/?#"]*)(?<path>/[^\s?#"]*))re");
    return pattern;
}

std::optional<QString> redactedUrlPathMatch(const QRegularExpressionMatch &match)
{
    const QString path = Redaction::redactedUrlPath(match.capturedView(u"path"));
    if (path == match.capturedView(u"path"))
        return std::nullopt;
    return QString(match.captured(0).left(match.capturedStart(u"path") - match.capturedStart())
                   + path);
}

// ";name=value" after any segment of a path, also outside a link ("/cart;jsessionid=…").
const QRegularExpression &pathParameterPattern()
{
    static const QRegularExpression pattern
        = compiled(R"re(/[^\s/;?#"'<>]*(?<parameters>(?:;[\w.%+-]+=[^\s/;?#"'<>]*)+))re");
    return pattern;
}

std::optional<QString> redactedPathParameters(const QRegularExpressionMatch &match)
{
    const QString parameters = redactedParameters(match.capturedView(u"parameters"));
    if (parameters == match.capturedView(u"parameters"))
        return std::nullopt;
    return QString(
        match.captured(0).left(match.capturedStart(u"parameters") - match.capturedStart())
        + parameters);
}

bool isShortSecretWord(const QString &part)
{
    static const QStringList words = {
        QStringLiteral("pass"),    QStringLiteral("pwd"),      QStringLiteral("key"),
        QStringLiteral("keys"),    QStringLiteral("session"),  QStringLiteral("sessions"),
        QStringLiteral("cookie"),  QStringLiteral("cookies"),  QStringLiteral("auth"),
        QStringLiteral("private"), QStringLiteral("remember"), QStringLiteral("pw"),
        QStringLiteral("salt"),    QStringLiteral("otp"),
    };
    if (words.contains(part))
        return true;
    // A password joined to what it opens, as command-line options write it (dbpass, rootpwd);
    // words that only end in "pass" say nothing of one.
    static const QStringList passWords = {
        QStringLiteral("bypass"),    QStringLiteral("compass"), QStringLiteral("encompass"),
        QStringLiteral("trespass"),  QStringLiteral("surpass"), QStringLiteral("overpass"),
        QStringLiteral("underpass"),
    };
    return (part.endsWith(u"pass") && !passWords.contains(part)) || part.endsWith(u"pwd")
        || (part.size() > 2 && part.endsWith(u"pw"));
}

// A file of source code ("VerifyCsrfToken.php"), as a stack trace's place names it.
bool isSourceFileName(const QString &lower)
{
    static const QStringList extensions = {
        QStringLiteral(".php"), QStringLiteral(".phtml"), QStringLiteral(".inc"),
        QStringLiteral(".js"),  QStringLiteral(".mjs"),   QStringLiteral(".ts"),
        QStringLiteral(".vue"), QStringLiteral(".twig"),  QStringLiteral(".py"),
        QStringLiteral(".rb"),
    };
    return std::any_of(extensions.cbegin(), extensions.cend(),
                       [&lower](const QString &extension) { return lower.endsWith(extension); });
}

// Names that identify nobody and are everywhere in logs: replacing them would only blur them.
bool isWorthHiding(const QString &name)
{
    static const QStringList common = {QStringLiteral("root"), QStringLiteral("localhost"),
                                       QStringLiteral("localhost.localdomain")};
    return name.size() >= 3 && !common.contains(name.toLower());
}

QRegularExpression wholeWordPattern(QStringList names, bool caseSensitive)
{
    // The longest first: a full host name before its first label.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (QString &name : names)
        name = QRegularExpression::escape(name);
    QRegularExpression pattern(QStringLiteral("(?<![\\w-])(?:") + names.join(u'|')
                                   + QStringLiteral(")(?![\\w-])"),
                               caseSensitive ? QRegularExpression::NoPatternOption
                                             : QRegularExpression::CaseInsensitiveOption);
    pattern.optimize();
    return pattern;
}

QJsonValue redactedValue(const QJsonValue &value, const Redaction &redaction)
{
    if (value.isString())
        return redaction.apply(value.toString());
    if (value.isObject())
        return redaction.apply(value.toObject());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(redactedValue(item, redaction));
        return array;
    }
    return value;
}

// Every rule but those that give the others a message's own lines.
QString redactedText(QString result)
{
    result = RedactionScans::redactedArmouredBlocks(result);
    result = replacedAll(std::move(result), leadingSteps());
    result = RedactionScans::redactedStackFrames(result);
    result = RedactionCalls::redactedCalls(result);
    result = RedactionScans::redactedSqlValues(result);
    result = RedactionStatements::redactedStatements(result);
    result = RedactionScans::redactedCredentialFiles(result);
    result = RedactionValues::redactedSerialized(result);
    result = replacedEach(result, cookieListPattern(), redactedCookieList);
    result = RedactionLayouts::redactedAttributes(result);
    result = RedactionValues::redactedAssignments(result);
    result = RedactionLayouts::redactedLayouts(result);
    result = RedactionCommands::redactedCommandLines(result);
    result = replacedEach(result, definePattern(), redactedDefinition);
    result = replacedEach(result, urlPathPattern(), redactedUrlPathMatch);
    result = replacedEach(result, pathParameterPattern(), redactedPathParameters);
    result = replacedAll(std::move(result), trailingSteps());
    result = RedactionShapes::redactedSmtpLogins(result);
    // Last, so that keys of known shapes keep their own labels.
    return RedactionShapes::redactedRandomRuns(result);
}

} // namespace

Redaction::Redaction(const QString &homePath, const QString &userName, const QString &hostName)
    : m_homePath(homePath)
{
    QStringList hosts;
    for (const QString &host : {hostName, hostName.section(u'.', 0, 0)}) {
        if (isWorthHiding(host) && !hosts.contains(host))
            hosts << host;
    }
    if (!hosts.isEmpty())
        m_identity.append({wholeWordPattern(hosts, false), QStringLiteral("[REDACTED_HOST]")});
    if (isWorthHiding(userName))
        m_identity.append({wholeWordPattern({userName}, true), QStringLiteral("[REDACTED_USER]")});
}

QString Redaction::apply(const QString &text) const
{
    // A lone surrogate (from a JSON escape) becomes a replacement character.
    QString result = text.isValidUtf16() ? text : QString::fromUtf8(text.toUtf8());
    if (!m_homePath.isEmpty())
        result.replace(m_homePath, QStringLiteral("~"));
    // Armoured blocks first, over the whole text: their rule reads the heads of their lines
    // itself, and a block taken whole leaves no key material for the line-wise rules to cut in
    // pieces. Then the lines of each message where a log wrote them otherwise, each as the lines
    // it stands for; then the whole text, which finds what only the heads and the lines around
    // show.
    result = RedactionScans::redactedArmouredBlocks(result);
    const auto redact = [](const QString &lines) { return redactedText(lines); };
    result = RedactionLines::redactedSpeltLines(result, redact);
    result = RedactionLines::redactedHeadedRuns(result, redact);
    result = redactedText(std::move(result));
    return replacedAll(std::move(result), m_identity);
}

QJsonObject Redaction::apply(const QJsonObject &object) const
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), redactedValue(it.value(), *this));
    return out;
}

QString Redaction::redactedUrlPath(QStringView path)
{
    QStringList out;
    bool secretFollows = false;
    qsizetype offset = 0;
    const QList<QStringView> segments = path.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QStringView segment = segments.at(i);
        const QStringView before = path.left(offset);
        offset += segment.size() + 1;
        const qsizetype semicolon = segment.indexOf(u';');
        const QStringView name = semicolon < 0 ? segment : segment.left(semicolon);
        // A segment that only names what follows ("/password/reset/<token>") is a word, not the
        // secret: the secret is still to come. So is a record's number with more path after it
        // ("/email/verify/17/<hash>": the user's id, then the signature).
        const bool announcing = announcesSecret(name)
            && std::all_of(name.begin(), name.end(),
                           [](QChar c) { return c.isLetter() || c == u'-' || c == u'_'; });
        const bool recordNumber = secretFollows && i + 1 < segments.size()
            && !segments.at(i + 1).isEmpty() && !name.isEmpty()
            && std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
        QString kept = !name.isEmpty() && !isRedacted(name) && !announcing && !recordNumber
                && (secretFollows || looksLikeKey(name, before))
            ? QStringLiteral("[REDACTED]")
            : name.toString();
        if (semicolon >= 0)
            kept += u';' + redactedParameters(segment.mid(semicolon + 1));
        secretFollows = announcesSecret(name) || recordNumber;
        out << kept;
    }
    return out.join(u'/');
}

bool Redaction::isSecretName(QStringView name)
{
    const QString lower = name.toString().toLower();
    // An exception's class names what went wrong ("TokenMismatchException: CSRF token
    // mismatch."), not a value; a source file names a place (VerifyCsrfToken.php:123); and the
    // debugger's trigger (XDEBUG_SESSION=PHPSTORM) names the IDE that listens.
    if (lower.endsWith(u"exception") || lower.endsWith(u"error") || isSourceFileName(lower)
        || lower.startsWith(u"xdebug_") || lower.startsWith(u"xdebug-"))
        return false;
    for (const char16_t *word :
         {u"password", u"passwd", u"passphrase", u"passcode", u"secret", u"token", u"apikey",
          u"api_key", u"api-key", u"authorization", u"credential", u"sessid", u"sessionid"}) {
        if (lower.contains(QStringView(word)))
            return true;
    }
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        bool separator = false;
        bool boundary = i == name.size();
        if (!boundary) {
            const QChar c = name.at(i);
            separator = c == u'_' || c == u'-' || c == u'.';
            // apiKey, HTTPAuth: a capital after a small letter or digit, or the last capital
            // of a run that a small letter follows.
            const bool capitalStarts = i > start && c.isUpper()
                && (!name.at(i - 1).isUpper() || (i + 1 < name.size() && name.at(i + 1).isLower()));
            boundary = separator || capitalStarts;
        }
        if (!boundary)
            continue;
        if (i > start)
            parts << lower.mid(start, i - start);
        start = separator ? i + 1 : i;
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!isShortSecretWord(parts.at(i)))
            continue;
        // "session" or "cookie" before another word names a setting of them
        // (session.gc_maxlifetime, SESSION_DRIVER, cookie_lifetime), unless that word is the
        // value's own (session_id).
        static const QStringList theirs = {QStringLiteral("id"), QStringLiteral("ids"),
                                           QStringLiteral("value"), QStringLiteral("data")};
        const bool qualifies = (parts.at(i).startsWith(u"session") || parts.at(i).startsWith(u"cookie"))
            && i + 1 < parts.size() && !theirs.contains(parts.at(i + 1));
        if (!qualifies)
            return true;
    }
    return false;
}
