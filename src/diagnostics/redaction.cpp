// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/redaction.h"

#include "diagnostics/redactionscans.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using Replacement = std::pair<QRegularExpression, QString>;

QRegularExpression compiled(const QString &pattern)
{
    QRegularExpression expression(pattern);
    expression.optimize();
    return expression;
}

QRegularExpression compiled(const char *pattern)
{
    return compiled(QString::fromUtf8(pattern));
}

QString replacedAll(QString text, const QList<Replacement> &table)
{
    for (const auto &[pattern, replacement] : table)
        text.replace(pattern, replacement);
    return text;
}

// Private keys, application keys and passwords at a line start, and application keys anywhere.
// Applied in this order: a line caught by an earlier pattern no longer shows its secret to a
// later one.
const QList<Replacement> &leadingSteps()
{
    static const QList<Replacement> table = {
        {compiled(
             R"re((?is)-----BEGIN [^-\r\n]*PRIVATE KEY-----.*?-----END [^-\r\n]*PRIVATE KEY-----)re"),
         QStringLiteral("[REDACTED_PRIVATE_KEY]")},
        // Certificates and every other armoured block: they name hosts and people.
        {compiled(R"re((?s)-----BEGIN ([A-Z0-9 ]+)-----.*?-----END \1-----)re"),
         QStringLiteral("[REDACTED_PEM_BLOCK]")},
        {compiled(
             R"re((?im)(^\s*(?:app_key|app-key|secret_key|jwt_secret|encryption_key)\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\r\n,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        {compiled(
             R"re((?im)(^\s*(?:password|passwd|secret|token|api[_-]?key|authorization)\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\r\n,;]+))re"),
         QStringLiteral("\\1[REDACTED]")},
        // The same application keys anywhere in a line and inside longer names, which the
        // line-start patterns cannot see (a debug log's time stamp before them).
        {compiled(
             R"re((?i)\b([A-Z0-9_.-]*(?:app_key|secret_key|jwt_secret|encryption_key)[A-Z0-9_.-]*\s*[:=]\s*)(?!\[REDACTED)(?:"[^"]*"|'[^']*'|[^\s,;]+))re"),
         QStringLiteral("\\1[REDACTED_APP_KEY]")},
        // A Cookie or Set-Cookie header is secret as a whole, whatever its cookies are called.
        {compiled(
             R"re((?i)(?<![\w-])((?:set-)?cookie[ \t]*(?::(?!:)|=>)[ \t]*)(?!["'\[])[^\r\n"]+)re"),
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
        // The MySQL clients take a password glued to -p.
        {compiled(
             R"re((\b(?i:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mariadb|mariadb-dump|mariadb-admin)[ \t][^\r\n]*?[ \t]-p)(?!\[REDACTED)\S+)re"),
         QStringLiteral("\\1[REDACTED]")},
        {compiled(R"re((?i)base64:[A-Za-z0-9+/=]{40,})re"),
         QStringLiteral("base64:[REDACTED_KEY]")},
        {compiled(
             R"re((?i)("(?:password|passwd|secret|token|api[_-]?key|authorization|app_key)"\s*:\s*)"[^"]*")re"),
         QStringLiteral("\\1\"[REDACTED]\"")},
        {compiled(R"re((?i)(bearer\s+)[^\s"]+)re"), QStringLiteral("\\1[REDACTED]")},
        // A password may hold "@" (and, in a database link, "/"): the login ends at the last
        // "@" before the host.
        {compiled(R"re((?i)\b(mysql|postgres(?:ql)?|redis)://[^\s?#"]*@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // The user part of any other link with credentials.
        {compiled(R"re((?i)\b([a-z][a-z0-9+.-]*)://(?!\[REDACTED)[^\s/?#"]*@)re"),
         QStringLiteral("\\1://[REDACTED]@")},
        // A user and password before a host without any scheme, as a site alias may be
        // written ("admin:pw@shop", "root:s3cr/et@db"); an address without a password stays.
        {compiled(R"re((?<![\w.%+-])[\w.%+-]+:[^\s@/:"][^\s"]*@(?=[A-Za-z0-9\[]))re"),
         QStringLiteral("[REDACTED]@")},
        {compiled(R"re(\?[^\s"]*)re"), QStringLiteral("?[REDACTED_QUERY]")},
    };
    return table;
}

// A value after its name: quoted (a JSON or shell string) or a run up to a blank, a comma, a
// semicolon, an ampersand or a double quote (the end of the JSON string it stands in).
const QString valuePattern
    = QStringLiteral(R"re((?:"(?:[^"\\\r\n]|\\.)*"|'[^'\r\n]*'|[^\s,;&"]+))re");

// name=value, name: value, "name": "value", 'name' => 'value', [name] => value. A "::" (a PHP
// class) or "==", "=>" after "=" is no assignment.
const QRegularExpression &assignmentPattern()
{
    static const QRegularExpression pattern
        = compiled(QStringLiteral(R"re((?<![\w.-])(?<open>["'\[]?)(?<name>\w[\w.-]*)["'\]]?)re")
                   + QStringLiteral(R"re((?<separator>[ \t]*(?:=>|:(?!:)|=(?![=>]))[ \t]*))re")
                   + QStringLiteral(R"re((?<value>(?i:(?:bearer|basic|token)[ \t]+)?)re")
                   + valuePattern + u')');
    return pattern;
}

// --name value and --name=value on a command line.
const QRegularExpression &optionPattern()
{
    static const QRegularExpression pattern = compiled(
        QStringLiteral(R"re((?<![\w-])--(?<name>[A-Za-z0-9][\w.-]*)(?<separator>=|[ \t]+))re")
        + QStringLiteral("(?<value>(?!-)") + valuePattern + u')');
    return pattern;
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

bool isRedacted(QStringView value)
{
    return value.contains(u"[REDACTED");
}

using MatchReplacement = std::function<std::optional<QString>(const QRegularExpressionMatch &)>;

// Each match's replacement, or none to leave it; a match left alone is searched again from the
// end of its "separator" group when it has one, so that its value is looked at too.
QString replacedEach(const QString &text, const QRegularExpression &pattern,
                     const MatchReplacement &replace)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    const bool resumesInside = pattern.namedCaptureGroups().contains(QStringLiteral("separator"));
    while (from < text.size()) {
        // apply() made the text valid UTF-16: checking the whole of it again at every match
        // would make this loop quadratic.
        const QRegularExpressionMatch match
            = pattern.match(text, from, QRegularExpression::NormalMatch,
                            QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!match.hasMatch())
            break;
        const std::optional<QString> replacement = replace(match);
        if (!replacement) {
            from = resumesInside ? match.capturedEnd(u"separator") : match.capturedEnd();
            continue;
        }
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += *replacement;
        copied = from = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The name and separator kept, the value replaced; a quoted value of a quoted name (a JSON or
// PHP member) stays quoted.
std::optional<QString> redactedAssignment(const QRegularExpressionMatch &match)
{
    const QStringView value = match.capturedView(u"value");
    if (!Redaction::isSecretName(match.capturedView(u"name")) || isRedacted(value))
        return std::nullopt;
    const QString open = match.captured(u"open");
    const bool keepQuotes = (open == u"\"" || open == u"'") && value.startsWith(open);
    const QString kept
        = match.captured(0).left(match.capturedStart(u"value") - match.capturedStart());
    if (keepQuotes)
        return QString(kept + open + QStringLiteral("[REDACTED]") + open);
    return QString(kept + QStringLiteral("[REDACTED]"));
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

// A segment that is a key by its shape: a JSON web token, or a run of at least 20 letters and
// digits with both in it (a hex digest, a webhook's secret). A UUID or a ULID names a record,
// not a key.
bool looksLikeKey(QStringView segment)
{
    static const QRegularExpression token
        = compiled(QStringLiteral("^") + jsonWebToken + QStringLiteral("$"));
    static const QRegularExpression recordId = compiled(
        R"re(^(?:[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|[0-7][0-9A-HJKMNP-TV-Z]{25})$)re");
    if (segment.size() < 20 || recordId.match(segment.toString()).hasMatch())
        return false;
    if (token.match(segment.toString()).hasMatch())
        return true;
    qsizetype run = 0;
    bool letter = false;
    bool digit = false;
    for (qsizetype i = 0; i <= segment.size(); ++i) {
        const QChar c = i < segment.size() ? segment.at(i) : QChar();
        const bool isDigit = c >= u'0' && c <= u'9';
        const bool isLetter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (isDigit || isLetter) {
            ++run;
            digit = digit || isDigit;
            letter = letter || isLetter;
            continue;
        }
        if (run >= 20 && digit && letter)
            return true;
        run = 0;
        letter = digit = false;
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
        QStringLiteral("salt"),
    };
    return words.contains(part);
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
    result = replacedAll(std::move(result), leadingSteps());
    result = RedactionScans::redactedCutBlocks(result);
    result = RedactionScans::redactedStackFrames(result);
    result = RedactionScans::redactedSqlValues(result);
    result = replacedEach(result, cookieListPattern(), redactedCookieList);
    result = replacedEach(result, assignmentPattern(), redactedAssignment);
    result = replacedEach(result, optionPattern(), redactedAssignment);
    result = replacedEach(result, definePattern(), redactedDefinition);
    result = replacedEach(result, urlPathPattern(), redactedUrlPathMatch);
    result = replacedEach(result, pathParameterPattern(), redactedPathParameters);
    result = replacedAll(std::move(result), trailingSteps());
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
    for (const QStringView segment : path.split(u'/')) {
        const qsizetype semicolon = segment.indexOf(u';');
        const QStringView name = semicolon < 0 ? segment : segment.left(semicolon);
        QString kept = !name.isEmpty() && !isRedacted(name) && (secretFollows || looksLikeKey(name))
            ? QStringLiteral("[REDACTED]")
            : name.toString();
        if (semicolon >= 0)
            kept += u';' + redactedParameters(segment.mid(semicolon + 1));
        secretFollows = announcesSecret(name);
        out << kept;
    }
    return out.join(u'/');
}

bool Redaction::isSecretName(QStringView name)
{
    const QString lower = name.toString().toLower();
    for (const char16_t *word :
         {u"password", u"passwd", u"passphrase", u"secret", u"token", u"apikey", u"api_key",
          u"api-key", u"authorization", u"credential", u"sessid", u"sessionid"}) {
        if (lower.contains(QStringView(word)))
            return true;
    }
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
        if (i > start && isShortSecretWord(lower.mid(start, i - start)))
            return true;
        start = separator ? i + 1 : i;
    }
    return false;
}
