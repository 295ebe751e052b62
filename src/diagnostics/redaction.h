// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <utility>

// What a support bundle must not show, taken out of every text that goes into one: private keys
// and other PEM blocks; values whose name says they are secret (DB_PASSWORD=, "apiKey":,
// --master-key x, 'password' => ...); Cookie and Set-Cookie values and cookie lists that carry a
// session, and session ids a link carries in its path (";jsessionid=..."); keys of well-known
// shapes (sk_live_, ghp_, xoxb-, AWS key ids, base64: keys); credentials in links and before a
// bare host ("admin:pw@shop"); query strings; and who and where the user is: the home folder as
// "~", the user and host names replaced. Immutable; one instance serves every text of a bundle,
// on any thread.
class Redaction
{
public:
    Redaction() = default;
    Redaction(const QString &homePath, const QString &userName, const QString &hostName);

    QString apply(const QString &text) const;
    // Every string value at any depth; member names and other values stay.
    QJsonObject apply(const QJsonObject &object) const;

    // Whether a key of that name holds a secret. The long, unambiguous words (password, passwd,
    // passphrase, secret, token, apikey, authorization, credential, sessid, sessionid) count
    // anywhere in the name; the short ones (pass, pwd, key, session, cookie, auth, private,
    // remember, and their plurals) only as a whole part, parts being separated by "_", "-", "."
    // and a change to capitals. So MYSQL_PWD, privateKey, laravel_session and jsessionid are
    // secret names, keynote, monkey, passenger and author are not.
    static bool isSecretName(QStringView name);

private:
    QString m_homePath;
    QList<std::pair<QRegularExpression, QString>> m_identity;
};
