// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's reading login on a PostgreSQL server, and its own catalog statements.
#include "databases/browser/postgressession.h"

#include "databases/browser/serveroutput.h"

#include <libpq-fe.h>

using namespace Qt::StringLiterals;

namespace {

QString quotedLiteral(QString text)
{
    return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
}

// The reading login's comment marks it also under another name, and names the login it was
// made for. Before each install had a login of its own, the comment named none: that login is
// no install's now.
const QString markBeginning = u"The database browser's reading login"_s;
const QString markEnd = u": it reads and changes nothing."_s;

QString readerMark(const QString &name)
{
    return markBeginning + u" for "_s + name + markEnd;
}

} // namespace

ServerRows PostgresSession::runOwn(const QString &sql, const QStringList &parameters)
{
    // The database may put its own schemas before pg_catalog in the search path, where an
    // operator or function of the same name would be found first: the statements name every
    // operator and function with its schema, and the search path holds pg_catalog alone.
    const ServerRows begun = run(u"BEGIN READ ONLY; SET LOCAL search_path = pg_catalog"_s,
                                 {true, false});
    if (begun.error) {
        run(u"ROLLBACK"_s, {false, false});
        return begun;
    }
    ServerRows rows = parameters.isEmpty() ? run(sql, {}) : runWithParameters(sql, parameters);
    run(u"ROLLBACK"_s, {false, false});
    return rows;
}

std::optional<QString> PostgresSession::runInTransaction(const QStringList &statements)
{
    if (std::optional<QString> error = run(u"BEGIN"_s, {false, false}).error)
        return error;
    for (const QString &statement : statements) {
        if (std::optional<QString> error = run(statement, {false, false}).error) {
            run(u"ROLLBACK"_s, {false, false});
            return error;
        }
    }
    return run(u"COMMIT"_s, {false, false}).error;
}

std::optional<QString> PostgresSession::keepReadingLogin(const QString &name,
                                                         const QString &password)
{
    if (!m_connection)
        return u"Not connected."_s;
    // The server is given the password's SCRAM verifier, never the password: no statement
    // text (which the server may log) holds it.
    const QByteArray user = name.toUtf8();
    const QByteArray secret = password.toUtf8();
    char *verifier = PQencryptPasswordConn(m_connection, secret.constData(), user.constData(),
                                           "scram-sha-256");
    if (!verifier)
        return QString::fromUtf8(PQerrorMessage(m_connection)).trimmed();
    const QString verifierLiteral = quotedLiteral(QString::fromUtf8(verifier));
    PQfreemem(verifier);
    const QString role = quotedIdentifier(name);
    const ServerRows existing = runOwn(
        u"SELECT r.rolname FROM pg_catalog.pg_roles r WHERE r.rolname OPERATOR(pg_catalog.=) $1"_s,
        {name});
    if (existing.error)
        return existing.error;
    // Whatever a role of that name held before (a dump may bring one) is taken away: other
    // roles' rights, settings made for it in any database.
    const ServerRows memberships = runOwn(
        u"SELECT m.roleid::pg_catalog.regrole::pg_catalog.text FROM pg_catalog.pg_auth_members m"
        " JOIN pg_catalog.pg_roles r ON r.oid OPERATOR(pg_catalog.=) m.member"
        " WHERE r.rolname OPERATOR(pg_catalog.=) $1"_s,
        {name});
    const ServerRows settings = runOwn(
        u"SELECT d.datname FROM pg_catalog.pg_db_role_setting s JOIN pg_catalog.pg_roles r"
        " ON r.oid OPERATOR(pg_catalog.=) s.setrole JOIN pg_catalog.pg_database d"
        " ON d.oid OPERATOR(pg_catalog.=) s.setdatabase WHERE r.rolname OPERATOR(pg_catalog.=) $1"_s,
        {name});
    // Granting a table's or a schema's rights, taking back what names it in this database, fire
    // the database's event triggers with this login's rights: where it has any, the reading
    // login is given nothing here, and what this login may read asks.
    const ServerRows triggers = runOwn(
        u"SELECT EXISTS (SELECT FROM pg_catalog.pg_event_trigger WHERE evtenabled"
        " OPERATOR(pg_catalog.<>) 'D')"_s,
        {});
    if (memberships.error || settings.error || triggers.error)
        return memberships.error ? memberships.error
                                 : (settings.error ? settings.error : triggers.error);
    const bool firesTriggers = triggers.rows.value(0).value(0) != u"f";
    QStringList statements {
        (existing.rows.isEmpty() ? u"CREATE ROLE "_s : u"ALTER ROLE "_s) + role
            + u" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS INHERIT "
              "CONNECTION LIMIT -1 VALID UNTIL 'infinity' PASSWORD "_s
            + verifierLiteral,
        u"ALTER ROLE "_s + role + u" RESET ALL"_s,
        u"COMMENT ON ROLE "_s + role + u" IS "_s + quotedLiteral(readerMark(name))};
    for (const QString &database : ServerOutput::firstValues(settings.rows))
        statements << u"ALTER ROLE "_s + role + u" IN DATABASE "_s + quotedIdentifier(database)
                + u" RESET ALL"_s;
    // regrole's text is already a quoted name.
    for (const QString &member : ServerOutput::firstValues(memberships.rows))
        statements << u"REVOKE "_s + member + u" FROM "_s + role;
    // The database's own PUBLIC rights may not include connecting; a temporary object is
    // nothing it needs.
    const QString database = quotedIdentifier(m_databaseName);
    statements << u"GRANT CONNECT ON DATABASE "_s + database + u" TO "_s + role
               << u"REVOKE TEMPORARY ON DATABASE "_s + database + u" FROM "_s + role;
    if (!firesTriggers) {
        // What it held in this database goes (the objects it owns pass to this login), and it
        // is given again exactly: reading the base tables this login may read and grant, where
        // no row security would show it other rows than this login sees; the schemas around
        // them, where PUBLIC may not use them already.
        const ServerRows readable = runOwn(
            u"SELECT c.oid::pg_catalog.regclass::pg_catalog.text, CASE WHEN NOT EXISTS (SELECT"
            " FROM pg_catalog.aclexplode(COALESCE(n.nspacl, pg_catalog.acldefault('n',"
            " n.nspowner))) a WHERE a.grantee OPERATOR(pg_catalog.=) 0 AND a.privilege_type"
            " OPERATOR(pg_catalog.=) 'USAGE') THEN pg_catalog.quote_ident(n.nspname) END FROM"
            " pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=)"
            " c.relnamespace WHERE c.relkind OPERATOR(pg_catalog.=) ANY ('{r,p}') AND c.oid"
            " OPERATOR(pg_catalog.>=) 16384 AND c.relpersistence OPERATOR(pg_catalog.<>) 't' AND"
            " NOT c.relrowsecurity AND n.nspname OPERATOR(pg_catalog.<>) ALL"
            " ('{pg_catalog,information_schema}') AND pg_catalog.has_table_privilege(c.oid,"
            " 'SELECT WITH GRANT OPTION') AND pg_catalog.has_schema_privilege(n.oid,"
            " 'USAGE WITH GRANT OPTION') ORDER BY 1"_s,
            {});
        if (readable.error)
            return readable.error;
        if (!existing.rows.isEmpty())
            statements << u"REASSIGN OWNED BY "_s + role + u" TO CURRENT_USER"_s
                       << u"DROP OWNED BY "_s + role
                       << u"GRANT CONNECT ON DATABASE "_s + database + u" TO "_s + role;
        QStringList tables;
        QStringList schemas;
        for (const QList<DbValue> &row : readable.rows) {
            tables << row.value(0).value_or(QString());
            if (row.value(1))
                schemas << *row.value(1);
        }
        schemas.removeDuplicates();
        if (!schemas.isEmpty())
            statements << u"GRANT USAGE ON SCHEMA "_s + schemas.join(u", "_s) + u" TO "_s + role;
        if (!tables.isEmpty())
            statements << u"GRANT SELECT ON TABLE "_s + tables.join(u", "_s) + u" TO "_s + role;
    }
    if (std::optional<QString> error = runInTransaction(statements))
        return error;
    retireRenamedReaders(name, firesTriggers);
    return std::nullopt;
}

void PostgresSession::retireRenamedReaders(const QString &name, bool firesTriggers)
{
    // A reading login renamed since keeps its password and rights under its new name, and the
    // one every install shared once is no install's: each signs in no more, and what it held in
    // this database passes to this login or goes. It is dropped once it holds nothing anywhere;
    // where this login may not, it stays as it was. Another install's reading login, marked
    // for its own name, is left alone.
    const ServerRows renamed = runOwn(
        u"SELECT r.rolname::pg_catalog.text FROM pg_catalog.pg_roles r JOIN"
        " pg_catalog.pg_shdescription d ON d.objoid OPERATOR(pg_catalog.=) r.oid AND d.classoid"
        " OPERATOR(pg_catalog.=) 'pg_catalog.pg_authid'::pg_catalog.regclass WHERE"
        " pg_catalog.starts_with(d.description, $1::pg_catalog.text) AND d.description"
        " OPERATOR(pg_catalog.<>) pg_catalog.concat($1::pg_catalog.text, ' for ', r.rolname,"
        " $2::pg_catalog.text) AND r.rolname OPERATOR(pg_catalog.<>) $3::pg_catalog.name"_s,
        {markBeginning, markEnd, name});
    for (const QString &old : ServerOutput::firstValues(renamed.rows)) {
        const QString role = quotedIdentifier(old);
        QStringList statements {u"ALTER ROLE "_s + role + u" NOLOGIN"_s};
        if (!firesTriggers)
            statements << u"REASSIGN OWNED BY "_s + role + u" TO CURRENT_USER"_s
                       << u"DROP OWNED BY "_s + role;
        if (!runInTransaction(statements))
            run(u"DROP ROLE "_s + role, {false, false});
    }
}

std::optional<QString> PostgresSession::readingLoginLapsed(const QString &reader)
{
    // The server answers a sign-in past its login's validity as it answers a wrong password.
    const ServerRows lapsed = runOwn(
        u"SELECT r.rolvaliduntil::pg_catalog.text FROM pg_catalog.pg_roles r WHERE r.rolname"
        " OPERATOR(pg_catalog.=) $1 AND r.rolvaliduntil OPERATOR(pg_catalog.<=)"
        " pg_catalog.now()"_s,
        {reader});
    if (const DbValue until = lapsed.rows.value(0).value(0))
        return u"its validity ended at %1"_s.arg(*until);
    return std::nullopt;
}

std::optional<QString> PostgresSession::readerReadsMore(const QString &reader)
{
    // Another login may have given it more here: a superuser's connect before a login that
    // cannot take back what the superuser granted.
    const ServerRows more = runOwn(
        u"SELECT pg_catalog.string_agg(c.oid::pg_catalog.regclass::pg_catalog.text, ', ')"
        " FROM pg_catalog.pg_class c WHERE c.oid OPERATOR(pg_catalog.>=) 16384 AND"
        " pg_catalog.has_table_privilege($1, c.oid, 'SELECT') AND NOT"
        " pg_catalog.has_table_privilege(c.oid, 'SELECT')"_s,
        {reader});
    if (more.error)
        return more.error;
    if (const DbValue tables = more.rows.value(0).value(0))
        return u"The reading login may read %1, which this login may not."_s.arg(*tables);
    return std::nullopt;
}

std::optional<QString> PostgresSession::readingRightsProblem()
{
    // The role's own attributes, every role it may act as (through memberships of
    // memberships too), and anything of this database or of the server that names it: an
    // object it owns, a default privilege, a policy for it, a right granted to it. It may hold
    // the right to connect to a database (and to make temporary objects there, as it once
    // could), to use a schema, and to read a base table, each without the right to grant it.
    const QString onlyHeld
        = u"NOT EXISTS (SELECT FROM %1 o, pg_catalog.aclexplode(o.%2) a WHERE o.oid"
          " OPERATOR(pg_catalog.=) d.objid AND a.grantee OPERATOR(pg_catalog.=) r.oid AND"
          " (a.is_grantable OR a.privilege_type OPERATOR(pg_catalog.<>) ALL ('%3')))"_s;
    const ServerRows rights = runOwn(
        u"SELECT r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication"
        " OR r.rolbypassrls, (SELECT pg_catalog.string_agg(x.rolname::pg_catalog.text, ', '"
        " ORDER BY x.rolname) FROM pg_catalog.pg_roles x WHERE x.oid OPERATOR(pg_catalog.<>)"
        " r.oid AND pg_catalog.pg_has_role(r.oid, x.oid, 'MEMBER')), EXISTS (SELECT FROM"
        " pg_catalog.pg_shdepend d WHERE d.refclassid OPERATOR(pg_catalog.=)"
        " 'pg_catalog.pg_authid'::pg_catalog.regclass AND d.refobjid OPERATOR(pg_catalog.=) r.oid"
        " AND d.dbid OPERATOR(pg_catalog.=) ANY (ARRAY[0, (SELECT b.oid FROM"
        " pg_catalog.pg_database b WHERE b.datname OPERATOR(pg_catalog.=)"
        " pg_catalog.current_database())]::pg_catalog.oid[]) AND NOT (d.deptype"
        " OPERATOR(pg_catalog.=) 'a' AND d.objsubid OPERATOR(pg_catalog.=) 0 AND ((d.classid"
        " OPERATOR(pg_catalog.=) 'pg_catalog.pg_database'::pg_catalog.regclass AND "_s
            + onlyHeld.arg(u"pg_catalog.pg_database"_s, u"datacl"_s, u"{CONNECT,TEMPORARY}"_s)
            + u") OR (d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_namespace'::"
              "pg_catalog.regclass AND "_s
            + onlyHeld.arg(u"pg_catalog.pg_namespace"_s, u"nspacl"_s, u"{USAGE}"_s)
            + u") OR (d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass"
              " AND EXISTS (SELECT FROM pg_catalog.pg_class t WHERE t.oid OPERATOR(pg_catalog.=)"
              " d.objid AND t.relkind OPERATOR(pg_catalog.=) ANY ('{r,p}')) AND "_s
            + onlyHeld.arg(u"pg_catalog.pg_class"_s, u"relacl"_s, u"{SELECT}"_s)
            + u"))))"
              " FROM pg_catalog.pg_roles r WHERE r.rolname OPERATOR(pg_catalog.=) CURRENT_USER"_s,
        {});
    if (rights.error)
        return rights.error;
    if (rights.rows.size() != 1 || rights.rows.constFirst().size() != 3)
        return u"The server does not describe the reading login."_s;
    const QList<DbValue> &row = rights.rows.constFirst();
    const QString remake = u" Connect once as a superuser (postgres): the browser makes it afresh."_s;
    if (row.at(0) != u"f")
        return u"The reading login may manage the server."_s + remake;
    if (row.at(1))
        return u"The reading login may act as %1, through a role it is a member of: revoke that "
               "membership."_s.arg(*row.at(1));
    if (row.at(2) != u"f")
        return u"The reading login owns objects or holds more than the right to read tables in "
               "this database."_s
            + remake;
    return std::nullopt;
}

LoginScope PostgresSession::loginScope()
{
    // Every role the login may act as, itself included: a superuser, one that manages roles,
    // and the roles that reach the server's files and programs.
    const ServerRows roles = runOwn(
        u"SELECT r.rolname OPERATOR(pg_catalog.=) session_user, r.rolsuper, r.rolcreaterole,"
        " r.rolname::pg_catalog.text FROM pg_catalog.pg_roles r WHERE"
        " pg_catalog.pg_has_role(session_user, r.oid, 'MEMBER') AND (r.rolsuper OR"
        " r.rolcreaterole OR r.rolname OPERATOR(pg_catalog.=) ANY"
        " ('{pg_read_server_files,pg_write_server_files,pg_execute_server_program}'"
        "::pg_catalog.name[])) ORDER BY 1 DESC, 4"_s,
        {});
    LoginScope scope;
    if (roles.error) {
        scope.beyond = u"could not be examined (%1)"_s.arg(roles.error->trimmed());
        return scope;
    }
    QStringList reasons;
    for (const QList<DbValue> &row : roles.rows) {
        if (row.size() != 4)
            continue;
        const bool itself = row.at(0) == u"t";
        if (itself && row.at(1) == u"t") {
            scope.beyond = u"is a superuser"_s;
            return scope;
        }
        if (row.at(1) == u"t")
            reasons << u"may act as the superuser %1"_s.arg(row.at(3).value_or(QString()));
        else if (row.at(2) == u"t")
            reasons << (itself ? u"may manage roles"_s
                               : u"may act as %1, which manages roles"_s.arg(
                                     row.at(3).value_or(QString())));
        else
            reasons << u"may act as %1"_s.arg(row.at(3).value_or(QString()));
    }
    if (!reasons.isEmpty())
        scope.beyond = reasons.join(u", "_s);
    // A login confined to its databases reads what it may itself in a read-only transaction.
    scope.readsAsItself = !scope.beyond;
    return scope;
}

void PostgresSession::followNamesOf(ServerSession &owner)
{
    // "$user" in the search path follows the role: the owner's schemas, as found for the owner.
    const ServerRows path = owner.run(
        u"SELECT COALESCE((SELECT pg_catalog.string_agg(pg_catalog.quote_ident(s), ', ' ORDER BY"
        " n) FROM pg_catalog.unnest(pg_catalog.current_schemas(false)) WITH ORDINALITY AS p(s, n)),"
        " '')"_s,
        {false, false});
    if (path.error || path.rows.size() != 1 || path.rows.constFirst().isEmpty()
        || !path.rows.constFirst().constFirst())
        return;
    runWithParameters(u"SELECT pg_catalog.set_config('search_path', $1, false)"_s,
                      {*path.rows.constFirst().constFirst()});
}
