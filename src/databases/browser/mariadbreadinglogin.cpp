// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's reading login on a MySQL or MariaDB server, and what it cannot bound.
#include "databases/browser/mariadbsession.h"

#include "databases/browser/serveroutput.h"
#include "databases/browser/sqllexer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The hosts a client of this machine signs in from, as the server names them.
const QStringList localHosts {u"localhost"_s, u"127.0.0.1"_s, u"::1"_s};

QString quotedLiteral(QString text)
{
    text.replace(u'\\', u"\\\\"_s).replace(u'\'', u"\\'"_s);
    return u'\'' + text + u'\'';
}

// What the server keeps of a mysql_native_password login: no statement text (which the
// server may log) holds the password itself.
QString passwordHash(const QString &password)
{
    const QByteArray once = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
    return u'*'
        + QString::fromLatin1(QCryptographicHash::hash(once, QCryptographicHash::Sha1).toHex())
              .toUpper();
}

bool readsOnlySettings(const QString &statement)
{
    const QList<SqlLexer::Token> tokens
        = SqlLexer::lex(statement, SqlLexer::dialects(DatabaseEngineType::mysql).constFirst())
              .tokens;
    if (tokens.isEmpty() || tokens.constFirst().kind != SqlLexer::Token::Kind::word)
        return false;
    const QString first = tokens.constFirst().text.toUpper();
    return first == u"SHOW" || first == u"DESCRIBE" || first == u"DESC";
}

} // namespace

ServerRows MariaDbSession::runOwn(const QString &sql, const QStringList &parameters)
{
    // The catalog statements name tables of information_schema only, which call nothing.
    return parameters.isEmpty() ? run(sql, {}) : runWithParameters(sql, parameters);
}

std::optional<ReadOnlyRefusal> MariaDbSession::routinesHeld(const QString &statement)
{
    if (readsOnlySettings(statement))
        return std::nullopt;
    // A view runs with its definer's rights by default, and so does every function it calls:
    // however little the reading login may do, a function reached through a view may do what its
    // definer may (SET GLOBAL, writes outside the transaction). The routines the server installs
    // in sys and mysql are its code.
    const ServerRows routines
        = run(u"SELECT CONCAT(ROUTINE_SCHEMA, '.', ROUTINE_NAME) FROM information_schema.ROUTINES "
              "WHERE NOT (ROUTINE_SCHEMA IN ('sys', 'mysql') AND DEFINER = 'mariadb.sys@localhost') "
              "ORDER BY 1 LIMIT 4"_s,
              {false, true});
    if (routines.error)
        return ReadOnlyRefusal {*routines.error, false};
    const QStringList names = ServerOutput::firstValues(routines.rows);
    if (names.isEmpty())
        return std::nullopt;
    return ReadOnlyRefusal {u"This server holds stored routines (%1), which a view runs with its "
                            "definer's rights: the query requires confirmation."_s.arg(
                                names.join(u", "_s)),
                            true};
}

std::optional<QString> MariaDbSession::keepReadingLogin(const QString &name,
                                                        const QString &password)
{
    // Made anew each time: whatever rights or roles an account of that name held are gone.
    const QString hash = quotedLiteral(passwordHash(password));
    for (const QString &host : localHosts) {
        const QString account = quotedLiteral(name) + u'@' + quotedLiteral(host);
        const QStringList statements {
            u"CREATE OR REPLACE USER "_s + account + u" IDENTIFIED BY PASSWORD "_s + hash,
            u"GRANT SELECT, SHOW VIEW ON *.* TO "_s + account};
        for (const QString &statement : statements) {
            if (std::optional<QString> error = run(statement, {false, false}).error)
                return error;
        }
    }
    return std::nullopt;
}

std::optional<QString> MariaDbSession::readingRightsProblem()
{
    // The server's own account of the login's rights: reading and seeing views' text, on
    // everything, and nothing else (no role, no right to grant).
    const ServerRows grants = run(u"SHOW GRANTS"_s, {false, false});
    if (grants.error)
        return grants.error;
    static const QRegularExpression readGrant(
        u"^GRANT ((?:SELECT|SHOW VIEW|USAGE)(?:, (?:SELECT|SHOW VIEW|USAGE))*) ON "_s);
    for (const QList<DbValue> &row : grants.rows) {
        const QString grant = row.value(0).value_or(QString());
        if (!readGrant.match(grant).hasMatch() || grant.contains(u" WITH GRANT OPTION"_s)
            || grant.contains(u" WITH ADMIN OPTION"_s))
            return u"The reading login holds more than the right to read."_s;
    }
    const ServerRows role = run(u"SELECT CURRENT_ROLE()"_s, {false, false});
    if (role.error)
        return role.error;
    if (role.rows.size() != 1 || role.rows.constFirst().value(0))
        return u"The reading login acts in a role."_s;
    return std::nullopt;
}
