// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's reading login on a MySQL or MariaDB server, and what the login given may do.
#include "databases/browser/mariadbsession.h"

#include "databases/browser/serveroutput.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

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

// A database's name as a GRANT reads it (where _ and % are wildcards and \ escapes): taken
// literally, quoted.
QString grantedDatabase(const QString &database)
{
    QString escaped;
    for (const QChar c : database) {
        if (c == u'\\' || c == u'_' || c == u'%')
            escaped += u'\\';
        escaped += c;
    }
    escaped.replace(u'`', u"``"_s);
    return u'`' + escaped + u'`';
}

// The login's own grants, as (kind, what, names this database, is SELECT): its grants
// through PUBLIC are every login's and are not among them. A database's grant names a pattern,
// which the server matches as LIKE does.
const QString ownGrants
    = u"SELECT 'global', PRIVILEGE_TYPE, 1, PRIVILEGE_TYPE = 'SELECT' FROM "
      "information_schema.USER_PRIVILEGES WHERE %1 AND PRIVILEGE_TYPE <> 'USAGE' "
      "UNION ALL SELECT 'schema', TABLE_SCHEMA, DATABASE() LIKE TABLE_SCHEMA, PRIVILEGE_TYPE = "
      "'SELECT' FROM information_schema.SCHEMA_PRIVILEGES WHERE %1 "
      "UNION ALL SELECT 'schema', TABLE_SCHEMA, DATABASE() = TABLE_SCHEMA, 0 FROM "
      "information_schema.TABLE_PRIVILEGES WHERE %1 "
      "UNION ALL SELECT 'schema', TABLE_SCHEMA, DATABASE() = TABLE_SCHEMA, 0 FROM "
      "information_schema.COLUMN_PRIVILEGES WHERE %1 "
      "UNION ALL SELECT 'role', ROLE_NAME, 0, 0 FROM information_schema.APPLICABLE_ROLES"_s;

QString quotedName(QString name)
{
    return u'`' + name.replace(u'`', u"``"_s) + u'`';
}

// information_schema shows a login that may read the grant tables everyone's grants: only the
// current login's rows count. GRANTEE reads 'user'@'host'.
const QString currentGrantee
    = u"GRANTEE = CONCAT('''', LEFT(CURRENT_USER(), CHAR_LENGTH(CURRENT_USER()) - "
      "CHAR_LENGTH(SUBSTRING_INDEX(CURRENT_USER(), '@', -1)) - 1), '''@''', "
      "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')"_s;

} // namespace

ServerRows MariaDbSession::runOwn(const QString &sql, const QStringList &parameters)
{
    // The catalog statements name tables of information_schema only, which call nothing.
    return parameters.isEmpty() ? run(sql, {}) : runWithParameters(sql, parameters);
}

QString MariaDbSession::readingRole(const QString &login, const QString &database)
{
    const QByteArray hash = QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha1);
    return login + u'_' + QString::fromLatin1(hash.toHex().left(9));
}

std::optional<QString> MariaDbSession::keepReadingLogin(const QString &name,
                                                        const QString &password)
{
    // It reads the database connected to and nothing else: never the server's own, which
    // holds the logins' password hashes.
    if (m_databaseName.compare(u"mysql", Qt::CaseInsensitive) == 0)
        return u"The reading login never reads the server's own database mysql."_s;
    // The base tables this login may read here; never a view (which runs with its definer's
    // rights), nor a table read on another server or from outside files.
    const ServerRows tables = run(
        u"SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_TYPE = 'BASE TABLE' AND IFNULL(ENGINE, '') NOT IN ('FEDERATED', 'CONNECT', "
        "'SPIDER') ORDER BY 1"_s,
        {false, false});
    // The roles it was given for other databases, which it keeps.
    const ServerRows roles = runWithParameters(
        u"SELECT User FROM mysql.user WHERE is_role = 'Y' AND User LIKE CONCAT(REPLACE(?, '_', "
        "'\\_'), '\\_%')"_s,
        {name});
    if (tables.error || roles.error)
        return tables.error ? tables.error : roles.error;
    // First: the role of this database is made afresh below, which takes it from a renamed
    // reading login too, and leaves nothing to tell that login by.
    retireRenamedReaders();
    const QString role = quotedName(readingRole(name, m_databaseName));
    const QString hash = quotedLiteral(passwordHash(password));
    const QString database = quotedName(m_databaseName);
    // A database's right to see views' definitions lets the role use the database, also one
    // with no table it may read; it runs nothing.
    // Made afresh: it holds exactly what follows, and this login, its maker, may give it.
    QStringList statements {u"DROP ROLE IF EXISTS "_s + role, u"CREATE ROLE "_s + role,
                            u"GRANT SHOW VIEW ON "_s + grantedDatabase(m_databaseName) + u".* TO "_s
                                + role};
    for (const QString &table : ServerOutput::firstValues(tables.rows))
        statements << u"GRANT SELECT ON "_s + database + u'.' + quotedName(table) + u" TO "_s + role;
    QStringList others;
    for (const QString &other : ServerOutput::firstValues(roles.rows))
        others << quotedName(other);
    others.removeAll(role);
    // Whatever rights or roles an account of that name held besides are gone. Its password
    // changes last, once nothing can fail after it.
    QStringList passwords;
    // Another database's role, made by another login, may not be this login's to give: the
    // reading login keeps it where it has it.
    QStringList mayFail;
    for (const QString &host : localHosts) {
        const QString account = quotedLiteral(name) + u'@' + quotedLiteral(host);
        statements << u"CREATE USER IF NOT EXISTS "_s + account + u" IDENTIFIED BY PASSWORD "_s
                + hash
                   << u"REVOKE ALL PRIVILEGES, GRANT OPTION FROM "_s + account
                   << u"GRANT "_s + role + u" TO "_s + account;
        for (const QString &other : std::as_const(others))
            mayFail << u"GRANT "_s + other + u" TO "_s + account;
        statements << u"SET DEFAULT ROLE NONE FOR "_s + account;
        passwords << u"ALTER USER "_s + account + u" IDENTIFIED BY PASSWORD "_s + hash;
    }
    for (const QString &statement : std::as_const(statements)) {
        if (std::optional<QString> error = run(statement, {false, false}).error)
            return error;
    }
    for (const QString &statement : std::as_const(mayFail))
        run(statement, {false, false});
    for (const QString &statement : std::as_const(passwords)) {
        if (std::optional<QString> error = run(statement, {false, false}).error)
            return error;
    }
    return std::nullopt;
}

void MariaDbSession::retireRenamedReaders()
{
    // An account keeps no comment that would mark it: the browser's roles tell. Each is held by
    // the reading login named at its beginning, and by its maker with the right to give it; an
    // account that holds one besides was a reading login under another name. It loses them, and
    // an account that holds nothing else, which only the reading login's password opens, goes.
    // Where this login may not, it stays as it was.
    const QString family = ReadingLogin::family();
    const ServerRows held = runWithParameters(
        u"SELECT m.User, m.Host, m.Role FROM mysql.roles_mapping m JOIN mysql.user a ON a.User = "
        "m.User AND a.Host = m.Host AND a.is_role = 'N' JOIN mysql.user r ON r.User = m.Role AND "
        "r.is_role = 'Y' WHERE m.Admin_option <> 'Y' AND m.Role LIKE CONCAT(REPLACE(?, '_', "
        "'\\_'), '\\_%') AND (m.User = ? OR LEFT(m.Role, CHAR_LENGTH(m.User) + 1) <> "
        "CONCAT(m.User, '_')) AND CONCAT(m.User, '@', m.Host) <> CURRENT_USER() ORDER BY 1, 2"_s,
        {family, family});
    if (held.error)
        return;
    QMap<QString, QStringList> rolesOf;
    for (const QList<DbValue> &row : held.rows) {
        if (row.size() == 3)
            rolesOf[quotedLiteral(row.at(0).value_or(QString())) + u'@'
                    + quotedLiteral(row.at(1).value_or(QString()))]
                << quotedName(row.at(2).value_or(QString()));
    }
    for (auto it = rolesOf.cbegin(); it != rolesOf.cend(); ++it) {
        // The server takes back one role at a time.
        const QString account = it.key();
        const bool revoked
            = std::all_of(it.value().cbegin(), it.value().cend(), [&](const QString &role) {
                  return !run(u"REVOKE "_s + role + u" FROM "_s + account, {false, false}).error;
              });
        if (!revoked)
            continue;
        const ServerRows left = run(u"SHOW GRANTS FOR "_s + account, {false, false});
        const bool holdsNothing = !left.error
            && std::all_of(left.rows.cbegin(), left.rows.cend(), [](const QList<DbValue> &row) {
                   return row.value(0).value_or(QString()).startsWith(u"GRANT USAGE ON *.* TO "_s);
               });
        if (holdsNothing)
            run(u"DROP USER "_s + account, {false, false});
    }
}

std::optional<QString> MariaDbSession::readingRightsProblem()
{
    const QString remake = u" Connect once as root: the browser makes it afresh."_s;
    const QString role = readingRole(m_userName, m_databaseName);
    if (run(u"SET ROLE "_s + quotedName(role), {false, false}).error)
        return u"The reading login holds nothing in this database yet."_s + remake;
    // The server's own account of the login's rights and of the role it took: the role reads
    // tables of this database, the login takes the roles made for databases, and nothing else
    // (no right to grant, nothing more through PUBLIC).
    const ServerRows grants = run(u"SHOW GRANTS"_s, {false, false});
    if (grants.error)
        return grants.error;
    static const QRegularExpression readGrant(
        u"^GRANT (?:SELECT|USAGE)(?:, (?:SELECT|USAGE))* ON "_s);
    static const QRegularExpression roleGrant(u"^GRANT `([^`]+)` TO `"_s);
    // Names may hold anything, spaces too: the table's grant is told by its beginning.
    const QString readsTable = u"GRANT SELECT ON "_s + quotedName(m_databaseName) + u".`"_s;
    const QString seesViews = u"GRANT SHOW VIEW ON "_s + grantedDatabase(m_databaseName) + u".* TO "_s;
    for (const QList<DbValue> &row : grants.rows) {
        const QString grant = row.value(0).value_or(QString());
        const bool reads = readGrant.match(grant).hasMatch();
        if (grant.endsWith(u" TO PUBLIC"_s) && !reads)
            return u"Every login of this server, the reading login too, holds more than the "
                   "right to read through PUBLIC (%1). Stock MariaDB installations grant this on "
                   "the test databases: revoke it (REVOKE ALL ON `test`.* FROM PUBLIC, and the "
                   "same for `test\\_%`.*) to let the browser read with a login of its own."_s
                .arg(grant);
        if (grant.contains(u" WITH GRANT OPTION"_s) || grant.contains(u" WITH ADMIN OPTION"_s))
            return u"The reading login holds more than the right to read."_s + remake;
        const QRegularExpressionMatch taken = roleGrant.match(grant);
        if ((taken.hasMatch() && taken.captured(1).startsWith(m_userName + u'_'))
            || grant.startsWith(u"GRANT USAGE ON *.* TO "_s) || grant.startsWith(readsTable)
            || grant.startsWith(seesViews)
            || (reads && grant.endsWith(u" TO PUBLIC"_s)))
            continue;
        return u"The reading login holds more than the right to read tables of this database "
               "(%1)."_s.arg(grant)
            + remake;
    }
    const ServerRows current = run(u"SELECT CURRENT_ROLE()"_s, {false, false});
    if (current.error)
        return current.error;
    if (current.rows.value(0).value(0) != role)
        return u"The reading login acts in another role."_s + remake;
    return std::nullopt;
}

LoginScope MariaDbSession::loginScope()
{
    // Rights on every database, on databases other than this one, and roles it may take reach
    // beyond its own database. The reading login reads this whole database: it may stand in
    // only for a login that may read all of it too.
    const ServerRows grants = run(ownGrants.arg(currentGrantee), {false, false});
    LoginScope scope;
    scope.readerMayStandIn = false;
    if (grants.error) {
        scope.beyond = u"could not be examined (%1)"_s.arg(grants.error->trimmed());
        return scope;
    }
    QStringList global;
    QStringList databases;
    QStringList roles;
    for (const QList<DbValue> &row : grants.rows) {
        if (row.size() != 4)
            continue;
        const QString kind = row.at(0).value_or(QString());
        const QString what = row.at(1).value_or(QString());
        const bool namesThis = row.at(2) == u"1";
        const bool selects = row.at(3) == u"1";
        if (kind == u"role")
            roles << what;
        else if (kind == u"global")
            global << what;
        else if (!namesThis)
            databases << what;
        if (namesThis && selects && kind != u"role")
            scope.readerMayStandIn = true;
    }
    global.removeDuplicates();
    databases.removeDuplicates();
    QStringList reasons;
    if (!global.isEmpty())
        reasons << u"holds rights on every database (%1)"_s.arg(
            global.mid(0, 4).join(u", "_s) + (global.size() > 4 ? u", …"_s : QString()));
    if (!databases.isEmpty())
        reasons << u"holds rights on other databases (%1)"_s.arg(databases.join(u", "_s));
    if (!roles.isEmpty())
        reasons << u"may take the roles %1"_s.arg(roles.join(u", "_s));
    if (!reasons.isEmpty())
        scope.beyond = reasons.join(u", "_s);
    return scope;
}
