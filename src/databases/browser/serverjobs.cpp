// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverjobs.h"

#include "databases/browser/readonlycheck.h"
#include "databases/browser/serveroutput.h"
#include "databases/browser/serverstatements.h"
#include "databases/browser/serverworker.h"
#include "databases/browser/sqllexer.h"

using namespace Qt::StringLiterals;

namespace {

const QString completed = u"Query completed successfully."_s;

// The session to work on, the reading login's unless `owner`; none, with the reason in
// `error`, when the job was stopped before it began or the connection is gone and cannot be
// opened again.
ServerSession *sessionFor(ServerLink &link, const std::stop_token &stop,
                          std::optional<QString> &error, bool owner = false)
{
    if (stop.stop_requested()) {
        error = u"interrupted"_s;
        return nullptr;
    }
    QString reason;
    ServerSession *session = owner ? link.session(&reason) : link.reader(&reason);
    if (!session)
        error = reason;
    return session;
}

// The session for the browser's own catalog reads: the reading login's where it sees the whole
// catalog (PostgreSQL's), the connecting login's on MySQL, whose information_schema shows a
// login only what it holds rights on (the reading login: base tables).
ServerSession *catalogSession(ServerLink &link, const std::stop_token &stop,
                              std::optional<QString> &error)
{
    const bool mysql = link.connection() && link.connection()->engine == DatabaseEngineType::mysql;
    return sessionFor(link, stop, error, mysql);
}

ServerRows runStatement(ServerSession &session, const ServerStatements::Statement &statement)
{
    return session.runOwn(statement.text, statement.parameters);
}

// What a result says when the browser has no reading login on this server.
std::optional<QString> missingReaderNotice(const ServerLink &link)
{
    if (!link.readingMissing())
        return std::nullopt;
    return u"No reading login on this server (%1): unconfirmed queries run with this login's "
           "rights in a read-only transaction, and ask first before code the database holds."_s
        .arg(link.readingMissing()->trimmed());
}

const QString browseNotRun
    = u" Browsing it did not run: query the table in the SQL pane to confirm."_s;

QString timedOutMessage()
{
    return u"The query ran longer than %1 seconds and was stopped."_s.arg(
        ServerWorker::statementLimit.count());
}

// One statement, in a transaction the server keeps read-only and that is rolled back whatever
// happens: what the text check let through still cannot change anything, and with a single
// statement nothing can end that transaction and go on in another. `needsConfirmation` is set
// when the statement did not run because the user must confirm it, or failed for the reading
// login's rights.
ServerRows runReadOnly(ServerSession &session, DatabaseEngineType engine, const QString &query,
                       bool &needsConfirmation)
{
    ServerRows rows;
    const QStringList statements
        = SqlLexer::statements(query, SqlLexer::dialects(engine).constFirst());
    if (statements.size() != 1) {
        rows.error = u"Without confirmation a server runs one statement at a time. Run the "
                     "statements one by one."_s;
        return rows;
    }
    std::optional<ReadOnlyRefusal> refusal;
    rows = session.runReadOnly(statements.constFirst(), ServerJobs::queryByteBudget, refusal);
    if (refusal) {
        rows = {};
        rows.error = refusal->reason;
        needsConfirmation = refusal->confirmable;
        return rows;
    }
    if (rows.error) {
        if (std::optional<ReadOnlyRefusal> refusal = session.refusedRights(rows)) {
            rows = {};
            rows.error = refusal->reason;
            needsConfirmation = refusal->confirmable;
        }
    }
    return rows;
}

} // namespace

namespace ServerJobs {

TableList connect(ServerLink &link, const ProjectDatabaseConnection &connection,
                  const SocketLookup &socketFor, const std::stop_token &stop,
                  const std::optional<ReadingLogin> &reading)
{
    if (std::optional<QString> error = link.open(connection, socketFor, stop, reading))
        return {error, {}, link.tookFreshPassword()};
    TableList list = listTables(link, stop);
    list.tookFreshPassword = link.tookFreshPassword();
    return list;
}

TableList listTables(ServerLink &link, const std::stop_token &stop)
{
    TableList list;
    ServerSession *session = catalogSession(link, stop, list.error);
    if (!session)
        return list;
    const ServerRows rows = runStatement(*session, ServerStatements::tableList(*link.connection()));
    list.error = rows.error;
    if (!rows.error)
        list.tables = ServerOutput::tables(rows.rows);
    return list;
}

TableDetails tableDetails(ServerLink &link, const QString &table, bool loadRows, int limit,
                          const std::stop_token &stop)
{
    TableDetails details;
    ServerSession *session = sessionFor(link, stop, details.error);
    if (!session)
        return details;
    const ProjectDatabaseConnection &connection = *link.connection();
    if (loadRows) {
        // The rows of a table run what the database holds as a query of the user's would (a
        // view's functions, a policy's, a foreign table's server): they are read in the same
        // way, and what needs confirmation is not run. They come first: the table's name
        // reaches the server only once the check has passed.
        if (const std::optional<QString> reason = link.confirmationReason()) {
            details.error = *reason + browseNotRun;
            return details;
        }
        const QString quotedTable = connection.engine == DatabaseEngineType::postgresql
            ? u"public."_s + session->quotedIdentifier(table)
            : session->quotedIdentifier(table);
        bool needsConfirmation = false;
        ServerRows rows = runReadOnly(*session, connection.engine,
                                      ServerStatements::firstRows(quotedTable, limit),
                                      needsConfirmation);
        if (needsConfirmation && rows.error)
            rows.error->append(browseNotRun);
        if (rows.error) {
            // Nothing is stored then, not even the columns.
            details.error = rows.error;
            return details;
        }
        details.rows = ServerOutput::withNullText(rows.rows);
    }
    session = catalogSession(link, stop, details.error);
    if (!session)
        return details;
    const ServerRows columns = runStatement(*session, ServerStatements::columns(connection, table));
    if (columns.error) {
        details.error = columns.error;
        return details;
    }
    const ServerRows keys
        = runStatement(*session, ServerStatements::foreignKeys(connection, table));
    if (keys.error) {
        details.error = keys.error;
        return details;
    }
    details.columns = ServerOutput::columns(columns.rows);
    details.foreignKeys = ServerOutput::foreignKeys(keys.rows);
    return details;
}

Schema schema(ServerLink &link, const std::stop_token &stop)
{
    Schema schema;
    ServerSession *session = catalogSession(link, stop, schema.error);
    if (!session)
        return schema;
    const ProjectDatabaseConnection &connection = *link.connection();
    const ServerRows columns = runStatement(*session, ServerStatements::allColumns(connection));
    const ServerRows keys = columns.error
        ? ServerRows {}
        : runStatement(*session, ServerStatements::allForeignKeys(connection));
    if (columns.error || keys.error) {
        schema.error = columns.error ? columns.error : keys.error;
        return schema;
    }
    const QHash<QString, ServerOutput::Rows> columnRows = ServerOutput::byTable(columns.rows);
    const QHash<QString, ServerOutput::Rows> keyRows = ServerOutput::byTable(keys.rows);
    for (auto it = columnRows.cbegin(); it != columnRows.cend(); ++it)
        schema.tables[it.key()].columns = ServerOutput::columns(it.value());
    for (auto it = keyRows.cbegin(); it != keyRows.cend(); ++it)
        schema.tables[it.key()].foreignKeys = ServerOutput::foreignKeys(it.value());
    return schema;
}

QueryOutcome runQuery(ServerLink &link, const QString &query, bool confirmed,
                      const std::stop_token &stop)
{
    QueryOutcome outcome;
    std::optional<QString> error;
    ServerSession *session = sessionFor(link, stop, error, confirmed);
    if (!session) {
        outcome.result = DbQueryResult::failure(*error);
        return outcome;
    }
    const DatabaseEngineType engine = link.connection()->engine;
    ServerRows rows;
    std::optional<QString> notice;
    bool needsConfirmation = false;
    if (confirmed) {
        rows = session->run(query, {true, true, queryByteBudget});
        session->finishChange(!rows.error && !stop.stop_requested());
    } else if (const std::optional<QString> reason = link.confirmationReason()) {
        outcome.result = DbQueryResult::confirmationNeeded(*reason);
        return outcome;
    } else {
        rows = runReadOnly(*session, engine, query, needsConfirmation);
        notice = missingReaderNotice(link);
        if (!notice)
            notice = link.narrowerReading();
    }
    if (link.timedOut() || stop.stop_requested()) {
        rows.error = link.timedOut() ? timedOutMessage() : u"interrupted"_s;
        needsConfirmation = false;
    }
    if (rows.error) {
        outcome.result = needsConfirmation
            ? DbQueryResult::confirmationNeeded(rows.error->trimmed())
            : DbQueryResult::failure(rows.error->trimmed());
        return outcome;
    }
    outcome.changed = confirmed && !ReadOnlyCheck::isReadOnlyQuery(query, engine);
    if (!rows.hasResultSet) {
        outcome.result.message = notice ? completed + u' ' + *notice : completed;
        return outcome;
    }
    outcome.result.message = notice;
    outcome.result.columns = std::move(rows.columns);
    outcome.result.rows = std::move(rows.rows);
    return outcome;
}

} // namespace ServerJobs
