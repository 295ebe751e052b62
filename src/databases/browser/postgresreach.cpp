// SPDX-License-Identifier: GPL-3.0-or-later
// What no role confines in a PostgreSQL database, looked for before a statement runs
// unconfirmed; and why a statement the reading login may not run asks.
#include "databases/browser/postgressession.h"

#include "databases/browser/serveroutput.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// A function the database holds: made after the server's initialisation (objects from
// FirstNormalObjectId, 16384, on) and not brought by an extension.
QString ownFunction(const QString &oid)
{
    return u"(%1 OPERATOR(pg_catalog.>=) 16384 AND NOT EXISTS (SELECT FROM pg_catalog.pg_depend x"
           " WHERE x.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass"
           " AND x.objid OPERATOR(pg_catalog.=) %1 AND x.deptype OPERATOR(pg_catalog.=) 'e'))"_s
        .arg(oid);
}

// A function's name with its schema and argument types, read from its catalog row.
QString functionName(const QString &proc)
{
    return u"(SELECT pg_catalog.quote_ident(fn.nspname) FROM pg_catalog.pg_namespace fn WHERE "
           "fn.oid OPERATOR(pg_catalog.=) %1.pronamespace) OPERATOR(pg_catalog.||) '.' "
           "OPERATOR(pg_catalog.||) pg_catalog.quote_ident(%1.proname) OPERATOR(pg_catalog.||) '(' "
           "OPERATOR(pg_catalog.||) pg_catalog.replace(pg_catalog.oidvectortypes("
           "%1.proargtypes), ', ', ',') "
           "OPERATOR(pg_catalog.||) ')'"_s.arg(proc);
}

// The server's own functions whose effect reaches past the statement and its transaction, to
// other sessions or into the files of an index, for every login that may run them (and every
// login may): a setting other sessions see (application_name in pg_stat_activity), advisory
// locks they see in pg_locks, index maintenance. A role's rights do not hold them.
const QString uncontainedBuiltIns
    = u"^(set_config|pg_(try_)?advisory_(xact_)?(un)?lock(_shared|_all)?|brin_(de)?summarize_"
      "(new_values|range)|gin_clean_pending_list)$"_s;

// What in a function's text may reach them: the setting other sessions see, a setting whose
// name is made as it runs, their names, and SQL made as it runs (EXECUTE, the server's functions
// that run SQL they are given), which may name anything. A setting named in the text (the role,
// the search path) stays in the session.
const QString uncontainedText
    = u"(application_name|set_config\\s*\\(\\s*[^''\\s]|advisory|brin_|gin_clean_pending_list|"
      "\\mexecute\\M|_to_xml|ts_stat|ts_rewrite)"_s;

} // namespace

QString PostgresSession::uncontainedCodeQuery()
{
    // Code of the database's own that runs beyond any role's rights (with its owner's, in a
    // language the server does not confine, a built-in not every login may run under a name of
    // its own), the server's or an extension's functions opened up to more logins than at first
    // (lo_export granted to PUBLIC writes the server's files for anyone), connections to other
    // servers, and every use of the built-ins above: in an expression anywhere (an index, a
    // policy, a constraint, statistics, a view) or in a function's text.
    return u"SELECT 'a function that runs with its owner''s rights ' OPERATOR(pg_catalog.||) %1"
           " FROM pg_catalog.pg_proc p WHERE p.prosecdef AND p.oid OPERATOR(pg_catalog.>=) 16384"
           " UNION ALL SELECT 'a function in the language ' OPERATOR(pg_catalog.||) l.lanname"
           " OPERATOR(pg_catalog.||) ' ' OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_proc p"
           " JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang WHERE %2 AND"
           " (l.lanname OPERATOR(pg_catalog.=) 'c' OR (l.lanispl AND NOT l.lanpltrusted))"
           " UNION ALL SELECT 'the function ' OPERATOR(pg_catalog.||) %1 OPERATOR(pg_catalog.||)"
           " ', a name of its own for built-in code not every login may run' FROM"
           " pg_catalog.pg_proc p WHERE p.prolang OPERATOR(pg_catalog.=) 12 AND %2 AND NOT EXISTS"
           " (SELECT FROM pg_catalog.pg_proc b LEFT JOIN pg_catalog.pg_init_privs i ON i.objoid"
           " OPERATOR(pg_catalog.=) b.oid AND i.classoid OPERATOR(pg_catalog.=)"
           " 'pg_catalog.pg_proc'::pg_catalog.regclass AND i.objsubid OPERATOR(pg_catalog.=) 0"
           " WHERE b.oid OPERATOR(pg_catalog.<) 16384 AND b.prosrc OPERATOR(pg_catalog.=)"
           " p.prosrc AND b.proname OPERATOR(pg_catalog.!~) '%3' AND EXISTS (SELECT FROM"
           " pg_catalog.aclexplode(COALESCE(i.initprivs, pg_catalog.acldefault('f',"
           " b.proowner))) a WHERE a.grantee OPERATOR(pg_catalog.=) 0))"
           " UNION ALL SELECT 'the function ' OPERATOR(pg_catalog.||) %1 OPERATOR(pg_catalog.||)"
           " ', which more logins may run than at first' FROM pg_catalog.pg_proc p LEFT JOIN"
           " pg_catalog.pg_init_privs i ON i.objoid OPERATOR(pg_catalog.=) p.oid AND i.classoid"
           " OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass AND i.objsubid"
           " OPERATOR(pg_catalog.=) 0 WHERE p.proacl IS NOT NULL AND NOT %2 AND EXISTS (SELECT"
           " FROM pg_catalog.aclexplode(p.proacl) a WHERE a.privilege_type OPERATOR(pg_catalog.=)"
           " 'EXECUTE' AND NOT EXISTS (SELECT FROM pg_catalog.aclexplode(COALESCE(i.initprivs,"
           " pg_catalog.acldefault('f', p.proowner))) b WHERE b.grantee OPERATOR(pg_catalog.=)"
           " a.grantee AND b.privilege_type OPERATOR(pg_catalog.=) 'EXECUTE'))"
           " UNION ALL SELECT DISTINCT 'a use of ' OPERATOR(pg_catalog.||) %1 FROM"
           " pg_catalog.pg_depend d JOIN pg_catalog.pg_proc p ON d.refclassid"
           " OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass AND p.oid"
           " OPERATOR(pg_catalog.=) d.refobjid WHERE d.objid OPERATOR(pg_catalog.>=) 16384 AND"
           " p.oid OPERATOR(pg_catalog.<) 16384 AND p.proname OPERATOR(pg_catalog.~) '%3'"
           " UNION ALL SELECT 'the function ' OPERATOR(pg_catalog.||) %1 OPERATOR(pg_catalog.||)"
           " ', which may set what other sessions see or run SQL made as it runs' FROM"
           " pg_catalog.pg_proc p WHERE %2 AND p.prolang OPERATOR(pg_catalog.<>) 12 AND p.prosrc"
           " OPERATOR(pg_catalog.~*) '%4'"
           " UNION ALL SELECT 'the foreign server ' OPERATOR(pg_catalog.||)"
           " pg_catalog.quote_ident(s.srvname) FROM pg_catalog.pg_foreign_server s"
           " UNION ALL SELECT 'the extension dblink' FROM pg_catalog.pg_extension e WHERE"
           " e.extname OPERATOR(pg_catalog.=) 'dblink' LIMIT 4"_s.arg(functionName(u"p"_s),
                                                                    ownFunction(u"p.oid"_s),
                                                                    uncontainedBuiltIns,
                                                                    uncontainedText);
}

QString PostgresSession::uncontainedCodeGuard()
{
    // No name found reads as a number: the first one found fails the cast.
    return u"SELECT f.found::pg_catalog.int4 FROM ("_s + uncontainedCodeQuery()
        + u") f(found) LIMIT 1"_s;
}

std::optional<ReadOnlyRefusal> PostgresSession::uncontainedCode(const ServerRows &found)
{
    if (found.error)
        return ReadOnlyRefusal {*found.error, false};
    const QStringList names = ServerOutput::firstValues(found.rows);
    if (names.isEmpty())
        return std::nullopt;
    return ReadOnlyRefusal {u"This database holds %1, which no login's rights confine: the query "
                            "requires confirmation."_s.arg(names.join(u", "_s)),
                            true};
}

std::optional<ReadOnlyRefusal> PostgresSession::refusedRights(const ServerRows &failed)
{
    if (!isReading() || failed.errorState != u"42501")
        return std::nullopt;
    const QString confirm = u"confirm to run the query with this login's own rights."_s;
    static const QRegularExpression denied(u"^permission denied for (table|view|materialized view"
                                           "|foreign table|sequence) (.+)$"_s);
    const QRegularExpressionMatch match = denied.match(failed.errorMessage);
    if (!match.hasMatch())
        return ReadOnlyRefusal {u"The browser's reading login may not run this (%1): %2"_s.arg(
                                    failed.errorMessage, confirm),
                                true};
    const QString kind = match.captured(1);
    const QString name = match.captured(2);
    if (kind == u"view" || kind == u"materialized view")
        return ReadOnlyRefusal {u"%1 is a view, which runs with its owner's rights: the browser's "
                                "reading login reads no view; %2"_s.arg(name, confirm),
                                true};
    if (kind == u"foreign table")
        return ReadOnlyRefusal {u"%1 is a foreign table, read on another server: the browser's "
                                "reading login reads none; %2"_s.arg(name, confirm),
                                true};
    const ServerRows table = runOwn(
        u"SELECT c.oid::pg_catalog.regclass::pg_catalog.text, c.relnamespace"
        " OPERATOR(pg_catalog.=) 'pg_catalog'::pg_catalog.regnamespace, c.relrowsecurity"
        " FROM pg_catalog.pg_class c WHERE c.relname OPERATOR(pg_catalog.=) $1 ORDER BY 2 DESC,"
        " 1 LIMIT 1"_s,
        {name});
    const QList<DbValue> row = table.rows.value(0);
    const QString qualified = row.value(0).value_or(name);
    if (row.value(1) == u"t")
        return ReadOnlyRefusal {u"This query reads the server's credential store (pg_catalog.%1), "
                                "which the browser's reading login never reads: %2"_s.arg(name,
                                                                                         confirm),
                                true};
    if (row.value(2) == u"t")
        return ReadOnlyRefusal {u"Row security on %1 hides rows from the browser's reading login: "
                                "confirm to run the query as %2, who may see them."_s.arg(
                                    qualified, standsInFor()),
                                true};
    return ReadOnlyRefusal {u"The browser's reading login was not given %1: it reads the tables "
                            "%2 could read and grant when it connected, without row security; "
                            "%3"_s.arg(qualified, standsInFor(), confirm),
                            true};
}
