// SPDX-License-Identifier: GPL-3.0-or-later
// What a statement run unconfirmed would reach of the code a PostgreSQL database holds, and of
// what the reading login may read.
#include "databases/browser/postgressession.h"

#include "databases/browser/serveroutput.h"
#include "databases/browser/sqllexer.h"

using namespace Qt::StringLiterals;

namespace {

using SqlLexer::Token;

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

// A function the database holds: made after the server's initialisation (objects from
// FirstNormalObjectId, 16384, on) and not brought by an extension.
QString ownFunction(const QString &oid)
{
    return u"(%1 OPERATOR(pg_catalog.>=) 16384 AND NOT EXISTS (SELECT FROM pg_catalog.pg_depend x"
           " WHERE x.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass"
           " AND x.objid OPERATOR(pg_catalog.=) %1 AND x.deptype OPERATOR(pg_catalog.=) 'e'))"_s
        .arg(oid);
}

// A function's name with its schema and argument types, read from its catalog row (the row the
// transaction's snapshot sees, also when the function is dropped meanwhile).
QString functionName(const QString &proc)
{
    return u"(SELECT pg_catalog.quote_ident(fn.nspname) FROM pg_catalog.pg_namespace fn WHERE "
           "fn.oid OPERATOR(pg_catalog.=) %1.pronamespace) OPERATOR(pg_catalog.||) '.' "
           "OPERATOR(pg_catalog.||) pg_catalog.quote_ident(%1.proname) OPERATOR(pg_catalog.||) '(' "
           "OPERATOR(pg_catalog.||) pg_catalog.replace(pg_catalog.oidvectortypes("
           "%1.proargtypes), ', ', ',') "
           "OPERATOR(pg_catalog.||) ')'"_s.arg(proc);
}

QList<Token> tokensOf(const QString &statement)
{
    return SqlLexer::lex(statement, SqlLexer::dialects(DatabaseEngineType::postgresql).constFirst())
        .tokens;
}

bool parenthesesBalance(const QList<Token> &tokens)
{
    int depth = 0;
    for (const Token &token : tokens) {
        if (token.kind != Token::Kind::symbol)
            continue;
        if (token.text == u"(")
            ++depth;
        else if (token.text == u")" && --depth < 0)
            return false;
    }
    return depth == 0;
}

bool isWord(const Token &token, QStringView word)
{
    return token.kind == Token::Kind::word && token.text.compare(word, Qt::CaseInsensitive) == 0;
}

// Where the query of an EXPLAIN begins (after its options); the statement's start for any other.
// EXPLAIN plans the query, and planning runs functions: the query is what is checked.
qsizetype queryStart(const QList<Token> &tokens)
{
    if (tokens.isEmpty() || !isWord(tokens.constFirst(), u"EXPLAIN"))
        return 0;
    qsizetype i = 1;
    if (i < tokens.size() && tokens.at(i).text == u"(") {
        int depth = 0;
        for (; i < tokens.size(); ++i) {
            if (tokens.at(i).text == u"(")
                ++depth;
            else if (tokens.at(i).text == u")" && --depth == 0) {
                ++i;
                break;
            }
        }
    } else {
        while (i < tokens.size()
               && (isWord(tokens.at(i), u"ANALYZE") || isWord(tokens.at(i), u"ANALYSE")
                   || isWord(tokens.at(i), u"VERBOSE")))
            ++i;
    }
    return i < tokens.size() ? tokens.at(i).begin : tokens.constLast().end;
}

// The server's error about the user's own text, pointing into that text as psql would.
QString errorInStatement(const ServerRows &failed, const QString &statement, qsizetype at)
{
    QString text = failed.errorMessage.isEmpty() ? failed.error.value_or(QString())
                                                 : u"ERROR:  "_s + failed.errorMessage;
    if (at < 0 || at > statement.size() || failed.errorMessage.isEmpty())
        return text;
    const qsizetype lineStart = at == 0 ? 0 : statement.lastIndexOf(u'\n', at - 1) + 1;
    qsizetype lineEnd = statement.indexOf(u'\n', at);
    if (lineEnd < 0)
        lineEnd = statement.size();
    const QString lead = u"LINE %1: "_s.arg(statement.left(lineStart).count(u'\n') + 1);
    text += u'\n' + lead + statement.mid(lineStart, lineEnd - lineStart) + u'\n'
        + QString(lead.size() + at - lineStart, u' ') + u'^';
    return text;
}

const QString viewPrefix = u"CREATE TEMPORARY VIEW calvora_reach AS SELECT FROM (\n"_s;

// The server's tables and views that hold logins' password verifiers, user mappings' and
// subscriptions' passwords, and values of every column (statistics), that a definition written
// out with an empty search path names: pg_catalog's names stand there alone (a name after a
// dot is another schema's, or a column).
QStringList credentialTables(const QString &definition)
{
    static const QStringList store {
        u"pg_authid"_s,        u"pg_shadow"_s,       u"pg_user_mapping"_s,  u"pg_user_mappings"_s,
        u"pg_subscription"_s,  u"pg_statistic"_s,    u"pg_statistic_ext_data"_s,
        u"pg_stats"_s,         u"pg_stats_ext"_s,    u"pg_stats_ext_exprs"_s};
    QStringList found;
    const QList<Token> tokens = tokensOf(definition);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &token = tokens.at(i);
        if (token.kind != Token::Kind::word && token.kind != Token::Kind::quotedName)
            continue;
        if (i > 0 && tokens.at(i - 1).text == u".")
            continue;
        const QString name = token.kind == Token::Kind::word ? token.text.toLower() : token.text;
        if (store.contains(name))
            found << u"pg_catalog."_s + name;
    }
    return found;
}

} // namespace

std::optional<ReadOnlyRefusal> PostgresSession::unboundedCodeHeld()
{
    // Code that not even a login that may only read runs within its own rights: a function that
    // runs with its owner's, one in a language the server does not confine, one of the server's
    // own languages (C, internal) that no extension brought, a function of the server or of an
    // extension that the database let more logins run than it let at first (lo_export granted
    // to PUBLIC writes the server's files for anyone), and whatever opens connections of its
    // own (a foreign server, dblink: its password may be in the code). Where it is reached from
    // (an operator class, an event trigger, SQL built at run time) the server's records do not
    // always show.
    // Code of the database's own that the check itself would run: the event triggers that
    // making the check's view fires, and operator class functions, which the server calls while
    // it reads a range literal (the check's view is made in a writable transaction, where a
    // sequence would advance) and where its records do not follow them (an index, a partition
    // key).
    const QString found = u"SELECT 'a function that runs with its owner''s rights ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_proc p WHERE p.prosecdef"
                          " AND p.oid OPERATOR(pg_catalog.>=) 16384"
                          " UNION ALL SELECT 'a function in the untrusted language ' "
                          "OPERATOR(pg_catalog.||) l.lanname OPERATOR(pg_catalog.||) ' ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_proc p"
                          " JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang"
                          " WHERE l.lanispl AND NOT l.lanpltrusted AND p.oid OPERATOR(pg_catalog.>=) "
                          "16384"
                          " UNION ALL SELECT 'a function in the server''s language ' "
                          "OPERATOR(pg_catalog.||) l.lanname OPERATOR(pg_catalog.||) ' ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_proc p"
                          " JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang"
                          " WHERE l.lanname OPERATOR(pg_catalog.=) ANY ('{c,internal}') AND %2"
                          " UNION ALL SELECT 'the function ' OPERATOR(pg_catalog.||) %1 "
                          "OPERATOR(pg_catalog.||) ', which more logins may run than at first'"
                          " FROM pg_catalog.pg_proc p LEFT JOIN pg_catalog.pg_init_privs i"
                          " ON i.objoid OPERATOR(pg_catalog.=) p.oid AND i.classoid "
                          "OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass"
                          " AND i.objsubid OPERATOR(pg_catalog.=) 0"
                          " WHERE p.proacl IS NOT NULL AND NOT %2 AND EXISTS (SELECT FROM"
                          " pg_catalog.aclexplode(p.proacl) a WHERE a.privilege_type "
                          "OPERATOR(pg_catalog.=) 'EXECUTE' AND NOT EXISTS (SELECT FROM"
                          " pg_catalog.aclexplode(COALESCE(i.initprivs, pg_catalog.acldefault('f',"
                          " p.proowner))) b WHERE b.grantee OPERATOR(pg_catalog.=) a.grantee AND "
                          "b.privilege_type OPERATOR(pg_catalog.=) 'EXECUTE'))"
                          " UNION ALL SELECT 'the event trigger ' OPERATOR(pg_catalog.||) "
                          "pg_catalog.quote_ident(t.evtname) OPERATOR(pg_catalog.||) ' of ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_event_trigger t JOIN"
                          " pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) t.evtfoid WHERE"
                          " t.evtenabled OPERATOR(pg_catalog.<>) 'D' AND %2 AND t.evtevent "
                          "OPERATOR(pg_catalog.=) ANY ('{ddl_command_start,ddl_command_end}') AND"
                          " (t.evttags IS NULL OR 'CREATE VIEW' OPERATOR(pg_catalog.=) ANY "
                          "(t.evttags))"
                          " UNION ALL SELECT 'the operator class function ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_amproc ap JOIN"
                          " pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) ap.amproc WHERE"
                          " ap.amproc OPERATOR(pg_catalog.>=) 16384 AND %2"
                          " UNION ALL SELECT 'the operator class function ' "
                          "OPERATOR(pg_catalog.||) %1 FROM pg_catalog.pg_amop ao JOIN"
                          " pg_catalog.pg_operator o ON o.oid OPERATOR(pg_catalog.=) ao.amopopr JOIN"
                          " pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) o.oprcode WHERE"
                          " ao.amopopr OPERATOR(pg_catalog.>=) 16384 AND %2"
                          " UNION ALL SELECT 'the range function ' OPERATOR(pg_catalog.||) %1"
                          " FROM pg_catalog.pg_range r JOIN pg_catalog.pg_proc p ON p.oid "
                          "OPERATOR(pg_catalog.=) ANY (ARRAY[r.rngcanonical, r.rngsubdiff]::"
                          "pg_catalog.oid[]) WHERE %2"
                          " UNION ALL SELECT 'the foreign server ' OPERATOR(pg_catalog.||) "
                          "pg_catalog.quote_ident(s.srvname) FROM pg_catalog.pg_foreign_server s"
                          " UNION ALL SELECT 'the extension ' OPERATOR(pg_catalog.||) e.extname "
                          "FROM pg_catalog.pg_extension e WHERE e.extname OPERATOR(pg_catalog.=) "
                          "'dblink' LIMIT 4"_s.arg(functionName(u"p"_s), ownFunction(u"p.oid"_s));
    const ServerRows rows = run(found, {false, true});
    if (rows.error)
        return ReadOnlyRefusal {*rows.error, false};
    const QStringList names = ServerOutput::firstValues(rows.rows);
    if (names.isEmpty())
        return std::nullopt;
    return ReadOnlyRefusal {u"This database holds %1, which may run with other rights, outside "
                            "the read-only transaction or where the server's records do not "
                            "follow it: the query requires confirmation."_s.arg(
                                names.join(u", "_s)),
                            true};
}

std::optional<ReadOnlyRefusal> PostgresSession::storedCodeReached(const QString &statement)
{
    // SHOW reads a setting and calls nothing.
    const QList<Token> tokens = tokensOf(statement);
    if (tokens.size() >= 2 && isWord(tokens.constFirst(), u"SHOW"))
        return std::nullopt;
    if (std::optional<ReadOnlyRefusal> found = unboundedCodeHeld())
        return found;
    return viewReaches(statement, tokens);
}

std::optional<ReadOnlyRefusal> PostgresSession::viewReaches(const QString &statement,
                                                            const QList<SqlLexer::Token> &tokens)
{
    // A parenthesis closed that the statement never opened would close the view's own: the
    // server would then speak of the view's text, which is not the user's.
    if (!parenthesesBalance(tokens))
        return ReadOnlyRefusal {u"The statement's parentheses do not match."_s, false};
    const qsizetype from = queryStart(tokens);
    const QString query = statement.mid(from);
    // The server reads the query as the query of a view: names are resolved, nothing is
    // planned or run, and what the view uses is recorded in pg_depend, as for any view. The
    // query is the user's own text, which runs right after in any case; the extended protocol
    // refuses a second statement, and as a subquery it is read as on its own.
    const ServerRows view = run(viewPrefix + query + u"\n) AS reach"_s, {false, true});
    if (view.error) {
        // A name or type the statement gets wrong is its own error, which it would meet first.
        const QString code = view.errorState.value_or(QString());
        if (code.startsWith(u"42") && code != u"42601" && code != u"42501")
            return ReadOnlyRefusal {errorInStatement(view, statement,
                                                     view.errorPosition > 0
                                                         ? view.errorPosition - 1
                                                                 - viewPrefix.size() + from
                                                         : -1),
                                    false};
        // A statement that is no query cannot be a view's, and a login may not make views (no
        // TEMP right, a standby): the server cannot say what it runs.
        return ReadOnlyRefusal {u"The server cannot tell whether this statement runs code that "
                                "the database holds: it requires confirmation."_s,
                                true};
    }
    // From the view, along what the server recorded: a rule's functions, operators and
    // relations; a view's rule; a table's row-security policies and what they call; an
    // operator's functions; a domain's constraints. What is found, by kind:
    //  1. functions the database holds (made after initialisation), and SQL given at run time;
    //  2. for the reading login: the definitions of the statement's own view and of every
    //     view of the database's it reaches, written out by the server with the names as it
    //     found them (pg_catalog's without their schema, any other schema's with it), where
    //     the server's credential store is looked for: the reading login reads everything
    //     else, and the catalog records no use of the server's own tables;
    //  3. for the reading login: a relation the statement names that the login it stands in
    //     for may not read;
    //  4. for the reading login: a relation the statement names whose row security hides rows
    //     from it.
    // With an empty search path the server writes out every name but pg_catalog's with its
    // schema.
    run(u"SELECT pg_catalog.set_config('search_path', '', true)"_s, {false, true});
    const ServerRows reached = runWithParameters(
        // What the server's initialisation made depends on nothing made after it: the walk
        // goes on from objects of the database's own only.
        u"WITH RECURSIVE edge (fromclass, fromid, toclass, toid, tosub) AS ("
        " SELECT classid, objid, refclassid, refobjid, refobjsubid FROM pg_catalog.pg_depend"
        " WHERE classid OPERATOR(pg_catalog.=) ANY (ARRAY["
        "'pg_catalog.pg_rewrite'::pg_catalog.regclass, 'pg_catalog.pg_policy'::pg_catalog.regclass,"
        " 'pg_catalog.pg_operator'::pg_catalog.regclass,"
        " 'pg_catalog.pg_constraint'::pg_catalog.regclass]::pg_catalog.oid[])"
        " AND objid OPERATOR(pg_catalog.>=) 16384"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid, ev_class,"
        " 'pg_catalog.pg_rewrite'::pg_catalog.regclass::pg_catalog.oid, oid, 0"
        " FROM pg_catalog.pg_rewrite WHERE ev_type OPERATOR(pg_catalog.=) '1'"
        " AND ev_class OPERATOR(pg_catalog.>=) 16384"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid, p.polrelid,"
        " 'pg_catalog.pg_policy'::pg_catalog.regclass::pg_catalog.oid, p.oid, 0"
        " FROM pg_catalog.pg_policy p JOIN pg_catalog.pg_class c"
        " ON c.oid OPERATOR(pg_catalog.=) p.polrelid WHERE c.relrowsecurity"
        " UNION ALL"
        " SELECT 'pg_catalog.pg_type'::pg_catalog.regclass::pg_catalog.oid, contypid,"
        " 'pg_catalog.pg_constraint'::pg_catalog.regclass::pg_catalog.oid, oid, 0"
        " FROM pg_catalog.pg_constraint WHERE contypid OPERATOR(pg_catalog.>=) 16384"
        "), reach (classid, objid) AS ("
        " SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid,"
        " 'pg_temp.calvora_reach'::pg_catalog.regclass::pg_catalog.oid"
        " UNION"
        " SELECT e.toclass, e.toid FROM reach r JOIN edge e"
        " ON e.fromclass OPERATOR(pg_catalog.=) r.classid"
        " AND e.fromid OPERATOR(pg_catalog.=) r.objid"
        "), named (rel, sub) AS ("
        " SELECT d.refobjid, d.refobjsubid FROM pg_catalog.pg_depend d JOIN pg_catalog.pg_rewrite w"
        " ON d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_rewrite'::pg_catalog.regclass"
        " AND w.oid OPERATOR(pg_catalog.=) d.objid"
        " WHERE w.ev_class OPERATOR(pg_catalog.=) 'pg_temp.calvora_reach'::pg_catalog.regclass"
        " AND d.refclassid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass"
        " AND d.refobjid OPERATOR(pg_catalog.<>) w.ev_class"
        ") SELECT kind, what FROM ("
        " SELECT DISTINCT 1 AS kind, "_s
            + functionName(u"p"_s)
            + u" AS what FROM reach r"
              " JOIN pg_catalog.pg_proc p ON r.classid OPERATOR(pg_catalog.=)"
              " 'pg_catalog.pg_proc'::pg_catalog.regclass::pg_catalog.oid"
              " AND p.oid OPERATOR(pg_catalog.=) r.objid"
              " WHERE (p.oid OPERATOR(pg_catalog.>=) 16384 AND NOT ($1 AND EXISTS (SELECT FROM"
              " pg_catalog.pg_depend x WHERE x.classid OPERATOR(pg_catalog.=)"
              " 'pg_catalog.pg_proc'::pg_catalog.regclass AND x.objid OPERATOR(pg_catalog.=) p.oid"
              " AND x.deptype OPERATOR(pg_catalog.=) 'e')))"
              " OR (p.pronamespace OPERATOR(pg_catalog.=) 'pg_catalog'::pg_catalog.regnamespace"
              " AND p.proname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[]))"
              " UNION"
              " SELECT DISTINCT 2, pg_catalog.pg_get_viewdef(c.oid) FROM reach r"
              " JOIN pg_catalog.pg_class c ON r.classid OPERATOR(pg_catalog.=)"
              " 'pg_catalog.pg_class'::pg_catalog.regclass AND c.oid OPERATOR(pg_catalog.=) r.objid"
              " WHERE $1 AND c.relkind OPERATOR(pg_catalog.=) ANY ('{v,m}'::pg_catalog.\"char\"[])"
              " AND c.oid OPERATOR(pg_catalog.>=) 16384"
              " UNION"
              " SELECT DISTINCT 3, c.oid::pg_catalog.regclass::pg_catalog.text FROM named n"
              " JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) n.rel"
              " WHERE $3 OPERATOR(pg_catalog.<>) '' AND (NOT pg_catalog.has_schema_privilege("
              "$3::pg_catalog.name, c.relnamespace, 'USAGE') OR CASE WHEN n.sub "
              "OPERATOR(pg_catalog.=) 0 THEN NOT pg_catalog.has_any_column_privilege("
              "$3::pg_catalog.name, c.oid, 'SELECT') ELSE NOT pg_catalog.has_column_privilege("
              "$3::pg_catalog.name, c.oid, n.sub::pg_catalog.int2, 'SELECT') END)"
              " UNION"
              " SELECT DISTINCT 4, c.oid::pg_catalog.regclass::pg_catalog.text FROM named n"
              " JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) n.rel"
              " WHERE $3 OPERATOR(pg_catalog.<>) '' AND c.relrowsecurity"
              ") found ORDER BY 1, 2"_s,
        {isReading() ? u"true"_s : u"false"_s, sqlRunners(),
         isReading() ? standsInFor() : QString()});
    // Back to the names as the statement finds them.
    runWithParameters(u"SELECT pg_catalog.set_config('search_path', $1, true)"_s, {m_searchPath});
    if (reached.error)
        return ReadOnlyRefusal {*reached.error, false};
    QMap<int, QStringList> found;
    for (const QList<DbValue> &row : reached.rows) {
        if (row.size() != 2 || !row.at(0) || !row.at(1))
            continue;
        const int kind = row.at(0)->toInt();
        if (kind != 2) {
            found[kind] << *row.at(1);
            continue;
        }
        for (const QString &table : credentialTables(*row.at(1)))
            found[2] << table;
    }
    found[2].removeDuplicates();
    if (found.value(2).isEmpty())
        found.remove(2);
    if (found.contains(1))
        return ReadOnlyRefusal {u"This query runs %1, code of the database's own or SQL given at "
                                "run time, and requires confirmation."_s.arg(
                                    found.value(1).join(u", "_s)),
                                true};
    if (found.contains(2))
        return ReadOnlyRefusal {
            u"This query reads the server's credential store (%1), which the browser's reading "
            "login never reads: confirm to run it with this login's own rights."_s.arg(
                found.value(2).join(u", "_s)),
            true};
    if (found.contains(3))
        return ReadOnlyRefusal {u"The login %1 may not read %2: confirm to run the query with "
                                "that login's own rights."_s.arg(standsInFor(),
                                                                 found.value(3).join(u", "_s)),
                                true};
    if (found.contains(4))
        return ReadOnlyRefusal {
            u"Row security on %1 hides rows from the browser's reading login: confirm to run "
            "the query as %2, who may see them."_s.arg(found.value(4).join(u", "_s),
                                                     standsInFor()),
            true};
    return std::nullopt;
}
