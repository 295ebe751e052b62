// SPDX-License-Identifier: GPL-3.0-or-later
// Table metadata, rows and the user's queries.
#include "databases/browser/databasebrowser.h"

#include "databases/browser/readonlycheck.h"
#include "databases/browser/serverjobs.h"
#include "databases/browser/serverworker.h"
#include "databases/browser/sqlitejobs.h"
#include "databases/browser/sqliteworker.h"

#include <QHash>
#include <QPointer>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

// Loads table details and runs typed SQL by posting jobs to the SQLite or server worker, awaiting
// the future and copying the outcome into the browser's tables. The jobs work on copies of names
// and options and touch no browser member. Across an await the browser can be destroyed or its
// connection changed, so the loaders keep a QPointer and the generation from before the post, and
// drop the outcome when either no longer fits. runQuery joins Cancel and the closing of the
// connection into one stop, counts the running queries, and has the table list reloaded after a
// statement that may have changed it.
const QString confirmationRequired
    = u"This query changes data or schema and requires confirmation."_s;
const QString cancelled = u"Query cancelled."_s;

} // namespace

// The name is taken by value because the coroutine outlives the call: a reference could dangle
// once it suspends. A name not in the list ends the load without an error.
QCoro::Task<void> DatabaseBrowser::loadTable(QString name, bool loadRows, int limit)
{
    const auto entry = std::find_if(m_tables.cbegin(), m_tables.cend(),
                                    [&name](const DbTable &table) { return table.name == name; });
    if (entry == m_tables.cend())
        co_return;
    if (m_selectedEngine != DatabaseEngineType::sqlite) {
        co_await loadServerTable(name, loadRows, limit);
        co_return;
    }
    // The id is kept instead of the iterator, which a change to m_tables during the await could
    // invalidate.
    const QUuid id = entry->id;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<SqliteJobs::TableDetails> loading = m_sqlite->post(
        [name, loadRows, limit](SqliteDatabase &database, const std::stop_token &) {
            return SqliteJobs::tableDetails(database, name, loadRows, limit);
        },
        generationStop());
    const SqliteJobs::TableDetails details = co_await loading;
    // `self` is tested first: reading the generation of a destroyed browser would be a use after
    // free.
    if (!self || m_connectionGeneration != generation)
        co_return;
    updateTable(id, [&details](DbTable &table) {
        table.columns = details.columns;
        table.foreignKeys = details.foreignKeys;
        // Without rows in the outcome, the rows the table already holds stay.
        if (details.rows)
            table.rows = *details.rows;
    });
}

QCoro::Task<void> DatabaseBrowser::loadServerTable(QString name, bool loadRows, int limit)
{
    if (!m_serverConnection) {
        setConnectionError(
            u"The server connection is no longer available. Reconnect and try again."_s);
        co_return;
    }
    const auto entry = std::find_if(m_tables.cbegin(), m_tables.cend(),
                                    [&name](const DbTable &table) { return table.name == name; });
    if (entry == m_tables.cend())
        co_return;
    const QUuid id = entry->id;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<ServerJobs::TableDetails> loading = m_server->post(
        [name, loadRows, limit](ServerLink &link, const std::stop_token &stop) {
            return ServerJobs::tableDetails(link, name, loadRows, limit, stop);
        },
        generationStop());
    const ServerJobs::TableDetails details = co_await loading;
    if (!self || m_connectionGeneration != generation)
        co_return;
    // On an error the table keeps what it had; only the connection error changes.
    if (details.error) {
        setConnectionError(details.error);
        co_return;
    }
    updateTable(id, [&details](DbTable &table) {
        table.columns = details.columns;
        table.foreignKeys = details.foreignKeys;
        if (details.rows)
            table.rows = *details.rows;
    });
    // A load that succeeds clears the error an earlier one left.
    setConnectionError(std::nullopt);
}

QCoro::Task<void> DatabaseBrowser::loadAllTableMetadata(std::stop_token stop)
{
    if (m_selectedEngine != DatabaseEngineType::sqlite) {
        co_await loadServerSchema();
        co_return;
    }
    if (m_tables.isEmpty())
        co_return;
    QStringList names;
    for (const DbTable &table : std::as_const(m_tables))
        names << table.name;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    // One job for the whole schema: the diagram redraws once, not once per table.
    QFuture<QHash<QString, SqliteJobs::TableDetails>> loading = m_sqlite->post(
        [names, stop](SqliteDatabase &database, const std::stop_token &jobStop) {
            QHash<QString, SqliteJobs::TableDetails> details;
            for (const QString &name : names) {
                // The caller's stop and the connection's are both looked at between tables, so a
                // stop takes effect after the table being read, with the hash only partly filled.
                if (stop.stop_requested() || jobStop.stop_requested())
                    break;
                // Columns and foreign keys only: no rows are asked for, so the limit of 0 has no
                // use.
                details.insert(name, SqliteJobs::tableDetails(database, name, false, 0));
            }
            return details;
        },
        generationStop());
    const QHash<QString, SqliteJobs::TableDetails> details = co_await loading;
    // A stop by the caller discards the whole outcome, including the tables read before it.
    if (!self || m_connectionGeneration != generation || stop.stop_requested())
        co_return;
    for (DbTable &table : m_tables) {
        const auto found = details.constFind(table.name);
        // A table that the job did not reach, or that was listed after it was posted, keeps its
        // present columns.
        if (found == details.cend())
            continue;
        table.columns = found->columns;
        table.foreignKeys = found->foreignKeys;
    }
    Q_EMIT tablesChanged();
}

QCoro::Task<void> DatabaseBrowser::loadServerSchema()
{
    if (!m_serverConnection) {
        setConnectionError(
            u"The server connection is no longer available. Reconnect and try again."_s);
        co_return;
    }
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<ServerJobs::Schema> loading
        = m_server->post([](ServerLink &link,
                            const std::stop_token &stop) { return ServerJobs::schema(link, stop); },
                         generationStop());
    const ServerJobs::Schema schema = co_await loading;
    if (!self || m_connectionGeneration != generation)
        co_return;
    if (schema.error) {
        setConnectionError(schema.error);
        co_return;
    }
    for (DbTable &table : m_tables) {
        // value() gives empty details for a table absent from the schema, so its columns and
        // foreign keys are cleared here, whereas the SQLite path leaves them.
        const ServerJobs::TableDetails details = schema.tables.value(table.name);
        table.columns = details.columns;
        table.foreignKeys = details.foreignKeys;
    }
    Q_EMIT tablesChanged();
    setConnectionError(std::nullopt);
}

// Queries ---------------------------------------------------------------------------------------

void DatabaseBrowser::cancelQuery()
{
    // Only requests the stop: each query still ends through its own coroutine, which lowers the
    // count and returns the result.
    m_queryStop.request_stop();
}

QCoro::Task<DbQueryResult> DatabaseBrowser::runQuery(QString query, bool confirmed)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return DbQueryResult::failure(u"Enter a SQL query first."_s);
    // Returns before the count is raised, so a query waiting for confirmation is not a running
    // one. A confirmed query skips this check, and the flag goes on to the job.
    if (!confirmed && !ReadOnlyCheck::isReadOnlyQuery(trimmed, m_selectedEngine))
        co_return DbQueryResult::confirmationNeeded(confirmationRequired);
    // Every query that runs together shares one stop: Cancel ends them all.
    if (m_runningQueries == 0)
        m_queryStop = std::stop_source();
    // With one query running, a second finds the count at 1 and joins its source; once both end
    // the count is 0 and the next query gets a fresh source, which an earlier Cancel cannot stop.
    // The token is a local copy, usable even after the browser is gone.
    const std::stop_token stop = m_queryStop.get_token();
    setRunningQueries(m_runningQueries + 1);
    const QPointer<DatabaseBrowser> self(this);
    // Cancel stops the statement, and so does closing its connection: the connection could not
    // close, nor another one open, before a long statement ended.
    std::stop_source statementStop;
    const auto forward = [&statementStop] {
        statementStop.request_stop();
    };
    // Declared after `statementStop`, so the callbacks are destroyed before the source they refer
    // to. If a stop was already requested, the callback runs during construction.
    const std::stop_callback onCancel(stop, forward);
    const std::stop_callback onClose(generationStop(), forward);
    DbQueryResult result;
    if (m_selectedEngine == DatabaseEngineType::sqlite) {
        if (!m_sqliteDatabasePath) {
            result = DbQueryResult::failure(u"No database connection. Pick a site first."_s);
        } else {
            const QUuid generation = m_connectionGeneration;
            QFuture<SqliteJobs::QueryOutcome> running = m_sqlite->post(
                [trimmed, confirmed](SqliteDatabase &database, const std::stop_token &jobStop) {
                    return SqliteJobs::runQuery(database, trimmed, confirmed, jobStop);
                },
                statementStop.get_token());
            const SqliteJobs::QueryOutcome outcome = co_await running;
            result = outcome.result;
            // A statement that failed can still have changed something, so the reload depends on
            // `mayHaveChanged` and not on the error. After a change of connection the list belongs
            // to another database and is left alone.
            if (self && outcome.mayHaveChanged && m_connectionGeneration == generation)
                co_await loadSQLiteTables();
        }
    } else {
        result = co_await runServerQuery(trimmed, confirmed, statementStop.get_token());
    }
    // Only Cancel sets `stop`; when the connection closes, the job's own error text stays. A query
    // that finished without an error before the stop reached it keeps its result.
    if (result.error && stop.stop_requested())
        result.error = cancelled;
    // Lowered after the table list reload, so the query counts as running until then.
    if (self)
        setRunningQueries(m_runningQueries - 1);
    co_return result;
}

QCoro::Task<DbQueryResult> DatabaseBrowser::runServerQuery(QString query, bool confirmed,
                                                           std::stop_token stop)
{
    if (!m_serverConnection)
        co_return DbQueryResult::failure(u"No server connection. Reconnect and try again."_s);
    const QPointer<DatabaseBrowser> self(this);
    // The caller's stop already covers the closing of the connection, so generationStop() is not
    // passed here.
    QFuture<ServerJobs::QueryOutcome> running = m_server->post(
        [query, confirmed](ServerLink &link, const std::stop_token &jobStop) {
            return ServerJobs::runQuery(link, query, confirmed, jobStop);
        },
        stop);
    co_await running;
    // Taken out of the future: the copy it holds would otherwise be freed with it, on the main
    // thread, and a large result takes tens of milliseconds to free.
    ServerJobs::QueryOutcome outcome = running.takeResult();
    if (self && outcome.changed)
        co_await refreshServerTables();
    // A member of a local is not moved implicitly on return, hence the explicit move.
    co_return std::move(outcome.result);
}

QCoro::Task<void> DatabaseBrowser::refreshServerTables()
{
    if (!m_serverConnection || m_serverConnection->engine == DatabaseEngineType::sqlite)
        co_return;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<ServerJobs::TableList> listing = m_server->post(
        [](ServerLink &link, const std::stop_token &stop) {
            return ServerJobs::listTables(link, stop);
        },
        generationStop());
    const ServerJobs::TableList outcome = co_await listing;
    // A failed listing leaves the old tables in place and reports nothing, so the query's own
    // result is unaffected.
    if (!self || m_connectionGeneration != generation || outcome.error)
        co_return;
    setTables(outcome.tables);
}
