// SPDX-License-Identifier: GPL-3.0-or-later
// What a statement run unconfirmed would reach of the code a PostgreSQL database holds.
#include "databases/browser/postgressession.h"

#include "databases/browser/serveroutput.h"
#include "databases/browser/sqllexer.h"

using namespace Qt::StringLiterals;

namespace {

// The server's own functions that run SQL they are given at run time (a view's name, a query's
// text, a cursor): what that SQL reaches is known only when it runs.
QString sqlRunners()
{
    return u"{table_to_xml,table_to_xmlschema,table_to_xml_and_xmlschema,schema_to_xml,"
           "schema_to_xmlschema,schema_to_xml_and_xmlschema,database_to_xml,"
           "database_to_xmlschema,database_to_xml_and_xmlschema,cursor_to_xml,"
           "cursor_to_xmlschema,query_to_xml,query_to_xmlschema,query_to_xml_and_xmlschema,"
           "ts_stat,ts_rewrite}"_s;
}

bool parenthesesBalance(const QString &statement)
{
    int depth = 0;
    const QList<SqlLexer::Token> tokens
        = SqlLexer::lex(statement, SqlLexer::dialects(DatabaseEngineType::postgresql).constFirst())
              .tokens;
    for (const SqlLexer::Token &token : tokens) {
        if (token.kind != SqlLexer::Token::Kind::symbol)
            continue;
        if (token.text == u"(")
            ++depth;
        else if (token.text == u")" && --depth < 0)
            return false;
    }
    return depth == 0;
}

} // namespace

std::optional<ReadOnlyRefusal> PostgresSession::unboundedCodeHeld()
{
    // Code that not even a login that may only read runs within its own rights: a function that
    // runs with its owner's, one in a language the server does not confine, and whatever opens
    // connections of its own (a foreign server, dblink: its password may be in the code). Where
    // it is reached from (an operator class, a foreign table, SQL built at run time) the
    // server's records do not always show.
    const ServerRows found = run(
        u"SELECT 'a function that runs with its owner''s rights', p.oid::pg_catalog.regprocedure"
        "::pg_catalog.text FROM pg_catalog.pg_proc p WHERE p.prosecdef"
        " AND p.oid OPERATOR(pg_catalog.>=) 16384"
        " UNION ALL SELECT 'a function in the untrusted language ' OPERATOR(pg_catalog.||)"
        " l.lanname, p.oid::pg_catalog.regprocedure::pg_catalog.text FROM pg_catalog.pg_proc p"
        " JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang"
        " WHERE l.lanispl AND NOT l.lanpltrusted AND p.oid OPERATOR(pg_catalog.>=) 16384"
        " UNION ALL SELECT 'the foreign server', s.srvname::pg_catalog.text"
        " FROM pg_catalog.pg_foreign_server s"
        " UNION ALL SELECT 'the extension', e.extname::pg_catalog.text"
        " FROM pg_catalog.pg_extension e WHERE e.extname OPERATOR(pg_catalog.=) 'dblink'"
        " LIMIT 4"_s,
        {false, true});
    if (found.error)
        return ReadOnlyRefusal {*found.error, false};
    QStringList names;
    for (const QList<DbValue> &row : found.rows) {
        if (row.size() == 2 && row.at(0) && row.at(1))
            names << *row.at(0) + u' ' + *row.at(1);
    }
    if (names.isEmpty())
        return std::nullopt;
    return ReadOnlyRefusal {u"This database holds %1, which may run with other rights or outside "
                            "the read-only transaction: the query requires confirmation."_s.arg(
                                names.join(u", "_s)),
                            true};
}

std::optional<ReadOnlyRefusal> PostgresSession::storedCodeReached(const QString &statement)
{
    // SHOW reads a setting and calls nothing.
    const QList<SqlLexer::Token> tokens
        = SqlLexer::lex(statement, SqlLexer::dialects(DatabaseEngineType::postgresql).constFirst())
              .tokens;
    if (tokens.size() >= 2 && tokens.constFirst().kind == SqlLexer::Token::Kind::word
        && tokens.constFirst().text.compare(u"SHOW", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    if (std::optional<ReadOnlyRefusal> found = unboundedCodeHeld())
        return found;
    // Making the view asks the server to fire the database's event triggers, which are its
    // code too. The reading login runs them with its own rights, as it runs the statement; a
    // trigger that would run with other rights is code found above.
    if (!isReading()) {
        if (std::optional<ReadOnlyRefusal> found = eventTriggersFire())
            return found;
    }
    return viewReaches(statement);
}

std::optional<ReadOnlyRefusal> PostgresSession::eventTriggersFire()
{
    const ServerRows triggers = run(
        u"SELECT pg_catalog.string_agg(evtfoid::pg_catalog.regprocedure::pg_catalog.text, ', ') "
        "FROM pg_catalog.pg_event_trigger WHERE evtenabled OPERATOR(pg_catalog.<>) 'D' AND "
        "evtevent OPERATOR(pg_catalog.=) ANY ('{ddl_command_start,ddl_command_end}') AND "
        "(evttags IS NULL OR 'CREATE VIEW' OPERATOR(pg_catalog.=) ANY (evttags))"_s,
        {false, false});
    if (triggers.error)
        return ReadOnlyRefusal {*triggers.error, false};
    if (triggers.rows.size() == 1 && triggers.rows.constFirst().size() == 1
        && triggers.rows.constFirst().constFirst())
        return ReadOnlyRefusal {
            u"Checking what this query runs would run %1, which this database "
            "holds, at its schema changes: the query requires confirmation."_s.arg(
                *triggers.rows.constFirst().constFirst()),
            true};
    return std::nullopt;
}

std::optional<ReadOnlyRefusal> PostgresSession::viewReaches(const QString &statement)
{
    // A parenthesis closed that the statement never opened would close the view's own: the
    // server would then speak of the view's text, which is not the user's.
    if (!parenthesesBalance(statement))
        return ReadOnlyRefusal {u"The statement's parentheses do not match."_s, false};
    // The server reads the statement as the query of a view: names are resolved, nothing is
    // planned or run, and what the view uses is recorded in pg_depend, as for any view. The
    // statement is the user's own text, which runs right after in any case; the extended
    // protocol refuses a second statement, and as a subquery it is read as on its own.
    const ServerRows view = run(u"CREATE TEMPORARY VIEW calvora_reach AS SELECT FROM (\n"_s
                                    + statement + u"\n) AS reach"_s,
                                {false, true});
    if (view.error) {
        // A name or type the statement gets wrong is its own error, which it would meet first.
        const QString code = view.errorState.value_or(QString());
        if (code.startsWith(u"42") && code != u"42601" && code != u"42501")
            return ReadOnlyRefusal {*view.error, false};
        // A statement that is no query cannot be a view's (EXPLAIN plans one, which evaluates
        // functions), and a login may not make views (no TEMP right, a standby): the server
        // cannot say what it runs.
        return ReadOnlyRefusal {u"The server cannot tell whether this statement runs code that "
                                "the database holds: it requires confirmation."_s,
                                true};
    }
    // From the view, along what the server recorded: a rule's functions, operators and
    // relations; a view's rule; a table's row-security policies and what they call; an
    // operator's functions; a domain's constraints. The functions reached that the database
    // holds (made after initialisation) are the answer.
    const ServerRows reached = runWithParameters(
        u"WITH RECURSIVE edge (fromclass, fromid, toclass, toid) AS ("
        " SELECT classid, objid, refclassid, refobjid FROM pg_catalog.pg_depend"
        " WHERE classid OPERATOR(pg_catalog.=) ANY (ARRAY["
        "'pg_catalog.pg_rewrite'::pg_catalog.regclass, 'pg_catalog.pg_policy'::pg_catalog.regclass,"
        " 'pg_catalog.pg_operator'::pg_catalog.regclass,"
        " 'pg_catalog.pg_constraint'::pg_catalog.regclass]::pg_catalog.oid[])"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid, ev_class,"
        " 'pg_catalog.pg_rewrite'::pg_catalog.regclass::pg_catalog.oid, oid"
        " FROM pg_catalog.pg_rewrite WHERE ev_type OPERATOR(pg_catalog.=) '1'"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid, p.polrelid,"
        " 'pg_catalog.pg_policy'::pg_catalog.regclass::pg_catalog.oid, p.oid"
        " FROM pg_catalog.pg_policy p JOIN pg_catalog.pg_class c"
        " ON c.oid OPERATOR(pg_catalog.=) p.polrelid WHERE c.relrowsecurity"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_type'::pg_catalog.regclass::pg_catalog.oid, contypid,"
        " 'pg_catalog.pg_constraint'::pg_catalog.regclass::pg_catalog.oid, oid"
        " FROM pg_catalog.pg_constraint WHERE contypid OPERATOR(pg_catalog.<>) 0"
        "), reach (classid, objid) AS ("
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid,"
        " 'pg_temp.calvora_reach'::pg_catalog.regclass::pg_catalog.oid"
        " UNION"
        " SELECT e.toclass, e.toid FROM reach r JOIN edge e"
        " ON e.fromclass OPERATOR(pg_catalog.=) r.classid"
        " AND e.fromid OPERATOR(pg_catalog.=) r.objid"
        ") SELECT DISTINCT p.oid::pg_catalog.regprocedure::pg_catalog.text FROM reach r"
        " JOIN pg_catalog.pg_proc p ON r.classid OPERATOR(pg_catalog.=)"
        " 'pg_catalog.pg_proc'::pg_catalog.regclass::pg_catalog.oid"
        " AND p.oid OPERATOR(pg_catalog.=) r.objid"
        " WHERE (p.oid OPERATOR(pg_catalog.>=) 16384 AND NOT ($1 AND EXISTS (SELECT FROM"
        " pg_catalog.pg_depend x WHERE x.classid OPERATOR(pg_catalog.=)"
        " 'pg_catalog.pg_proc'::pg_catalog.regclass AND x.objid OPERATOR(pg_catalog.=) p.oid"
        " AND x.deptype OPERATOR(pg_catalog.=) 'e')))"
        " OR (p.pronamespace OPERATOR(pg_catalog.=) 'pg_catalog'::pg_catalog.regnamespace"
        " AND p.proname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[]))"
        " ORDER BY 1 LIMIT 4"_s,
        {isReading() ? u"true"_s : u"false"_s, sqlRunners()});
    if (reached.error)
        return ReadOnlyRefusal {*reached.error, false};
    const QStringList functions = ServerOutput::firstValues(reached.rows);
    if (functions.isEmpty())
        return std::nullopt;
    return ReadOnlyRefusal {u"This query runs %1, code of the database's own or SQL given at run "
                            "time, and requires "
                            "confirmation."_s.arg(functions.join(u", "_s)),
                            true};
}

