// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <utility>

// What a support bundle must not show, taken out of every text that goes into one, by rules
// that find a secret however a PHP or shell log writes it:
// - armoured blocks (private keys, certificates) from BEGIN to END or to the first line that
//   cannot be key material, also what a log's tail keeps of one whose BEGIN line it cut off,
//   whatever prefix or indent their lines share;
// - the value after a name that says it is secret (isSecretName), in each form a log writes
//   one: name=value, name: value, JSON members and lists, PHP arrays, print_r, var_export,
//   var_dump, serialized data and sessions, header bags, query strings, cookies,
//   define('DB_PASSWORD', …), command-line options; each value taken whole by its own quotes,
//   escapes, declared length or brackets; also where no "=" or ":" joins them: table cells in
//   text and HTML, columns of blanks, dot leaders, an element's key="…" value="…";
// - the passwords of command lines (-p, -a, -u user:password, "set name value", and those that
//   zip, ssh-keygen, lftp, htpasswd and composer take in their own places), of credential files
//   in their own formats (netrc, .pgpass), of an SMTP login exchange, of links
//   ("scheme://user:pw@host", up to the last "@") and of bare "user:pw@host";
// - secrets that no name gives away: the string arguments of PHP stack-trace frames, the values
//   of SQL in error messages and the values a statement was run with, every value of a statement
//   wherever printed that touches a secret column or table or sets a password, the arguments that
//   connection and hashing calls take by their place and env()'s default for a secret setting; keys of well-known shapes
//   (sk_live_, ghp_, xoxb-, AWS key ids and the secret written after one, base64: keys, JSON web
//   tokens); and any run that looks random (a line of key material with "/" in it as a whole),
//   unless it is a record's id or a hash where hashes stand;
// - in the path of a request or link, the segment after one that announces a secret (token/,
//   reset-password/; a word after such a segment, /password/reset/, only passes it on), keys by
//   their shape and every ";name=value" parameter;
// - and who and where the user is: the home folder as "~", the user and host names replaced.
// Every rule also reads a message's lines where a log wrote them otherwise: with its line ends
// spelt out ("\n") or each behind a head of its own. Each rule reads a line once, so a long line
// costs in proportion to its length.
// Immutable; one instance serves every text of a bundle, on any thread.
class Redaction
{
public:
    Redaction() = default;
    Redaction(const QString &homePath, const QString &userName, const QString &hostName);

    QString apply(const QString &text) const;
    // Every string value at any depth; member names and other values stay.
    QJsonObject apply(const QJsonObject &object) const;

    // A request's path (without its query) with the secrets of its segments replaced: the one
    // after a segment such as "token" or "reset-password", one shaped like a key (a JSON web
    // token, a long run of letters and digits; not a UUID), and the value of every ";name=value".
    static QString redactedUrlPath(QStringView path);

    // Whether a key of that name holds a secret. The long, unambiguous words (password, passwd,
    // passphrase, passcode, secret, token, apikey, authorization, credential, sessid, sessionid)
    // count anywhere in the name; the short ones (pass, pwd, pw, key, session, cookie, auth,
    // private, remember, salt, otp, and their plurals) only as a whole part, parts being
    // separated by "_", "-", "." and a change to capitals; a part that ends in "pass" or "pwd"
    // (dbpass, rootpwd) counts too, unless it is a word such as bypass or compass. So MYSQL_PWD,
    // privateKey, laravel_session and jsessionid are secret names, keynote, monkey, passenger
    // and author are not; nor is a name that ends in "Exception" or "Error", which names what
    // went wrong (TokenMismatchException).
    static bool isSecretName(QStringView name);

private:
    QString m_homePath;
    QList<std::pair<QRegularExpression, QString>> m_identity;
};
