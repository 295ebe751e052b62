// SPDX-License-Identifier: GPL-3.0-or-later
// Table metadata, rows and the user's queries.
#include "databases/browser/databasebrowser.h"

#include "databases/browser/readonlycheck.h"
#include "databases/browser/serveroutput.h"
#include "databases/browser/serverstatements.h"
#include "databases/browser/sqlitejobs.h"
#include "databases/browser/sqliteworker.h"

#include <QHash>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

const QString confirmationRequired
    = u"This query changes data or schema and requires confirmation."_s;
const QString cancelled = u"Query cancelled."_s;

QString failureText(const DatabaseCommandResult &result)
{
    return result.stdErr.isEmpty() ? result.stdOut : result.stdErr;
}

QStringList withNullText(const QList<DbValue> &values)
{
    QStringList row;
    row.reserve(values.size());
    for (const DbValue &value : values)
        row << value.value_or(u"NULL"_s);
    return row;
}

struct SchemaPart
{
    QList<QStringList> columns;
    QList<QStringList> foreignKeys;
};

// Sorts the tagged rows of the schema statement by table.
struct ServerQueryOutcome
{
    DbQueryResult result;
    // A confirmed change ran: the table list is read again.
    bool changed = false;
};

ServerQueryOutcome interpretServerQuery(DatabaseEngineType engine, const QString &query,
                                        const DatabaseCommandResult &result)
{
    if (result.exitCode != 0) {
        const QString error = result.stdErr.trimmed();
        return {DbQueryResult::failure(error.isEmpty() ? result.stdOut.trimmed() : error), false};
    }
    if (ReadOnlyCheck::isReadOnlyQuery(query))
        return {ServerOutput::parseServerQueryResult(engine, result), false};
    DbQueryResult changed;
    const QString printed = result.stdOut.trimmed();
    changed.message = printed.isEmpty() ? u"Query completed successfully."_s : printed;
    return {changed, true};
}

QHash<QString, SchemaPart> schemaByTable(const QList<QStringList> &rows)
{
    QHash<QString, SchemaPart> parts;
    for (const QStringList &row : rows) {
        if (row.size() < 2)
            continue;
        const QStringList fields = row.mid(2);
        if (row.at(0) == u"C")
            parts[row.at(1)].columns << fields;
        else if (row.at(0) == u"F")
            parts[row.at(1)].foreignKeys << fields;
    }
    return parts;
}

} // namespace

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
    const QUuid id = entry->id;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    QFuture<SqliteJobs::TableDetails> loading = m_sqlite->post(
        [name, loadRows, limit](SqliteDatabase &database, const std::stop_token &) {
            return SqliteJobs::tableDetails(database, name, loadRows, limit);
        },
        generationStop());
    const SqliteJobs::TableDetails details = co_await loading;
    if (!self || m_connectionGeneration != generation)
        co_return;
    updateTable(id, [&details](DbTable &table) {
        table.columns = details.columns;
        table.foreignKeys = details.foreignKeys;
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
    const ProjectDatabaseConnection connection = *m_serverConnection;
    const auto entry = std::find_if(m_tables.cbegin(), m_tables.cend(),
                                    [&name](const DbTable &table) { return table.name == name; });
    if (entry == m_tables.cend())
        co_return;
    const QUuid id = entry->id;
    const QUuid generation = m_connectionGeneration;
    const QList<ServerStatements::Command> commands = ServerStatements::serverMetadataCommands(
        connection, name, loadRows, ServerStatements::clampedLimit(limit));
    const QPointer<DatabaseBrowser> self(this);
    const QList<DatabaseCommandResult> results
        = co_await runInBackground(commands, connection, true, generationStop());
    if (!self || m_connectionGeneration != generation)
        co_return;
    if (results.size() < 2 || results.at(0).exitCode != 0 || results.at(1).exitCode != 0) {
        QString error = u"Could not load table metadata."_s;
        for (qsizetype i = 0; i < qMin<qsizetype>(2, results.size()); ++i) {
            if (results.at(i).exitCode != 0) {
                error = failureText(results.at(i));
                break;
            }
        }
        setConnectionError(error);
        co_return;
    }
    std::optional<QList<QStringList>> rows;
    if (loadRows && results.size() > 2) {
        if (results.at(2).exitCode != 0) {
            setConnectionError(failureText(results.at(2)));
            co_return;
        }
        rows.emplace();
        const DbQueryResult parsed
            = ServerOutput::parseServerQueryResult(connection.engine, results.at(2));
        for (const QList<DbValue> &values : parsed.rows)
            rows->append(withNullText(values));
    }
    const QList<DbColumn> columns
        = ServerOutput::parseServerColumns(connection.engine, results.at(0).stdOut);
    const QMap<QString, DbForeignKey> keys
        = ServerOutput::parseServerForeignKeys(connection.engine, results.at(1).stdOut);
    updateTable(id, [&](DbTable &table) {
        table.columns = columns;
        table.foreignKeys = keys;
        if (rows)
            table.rows = *rows;
    });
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
                if (stop.stop_requested() || jobStop.stop_requested())
                    break;
                details.insert(name, SqliteJobs::tableDetails(database, name, false, 0));
            }
            return details;
        },
        generationStop());
    const QHash<QString, SqliteJobs::TableDetails> details = co_await loading;
    if (!self || m_connectionGeneration != generation || stop.stop_requested())
        co_return;
    for (DbTable &table : m_tables) {
        const auto found = details.constFind(table.name);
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
    const ProjectDatabaseConnection connection = *m_serverConnection;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    const DatabaseCommandResult result = co_await runInBackground(
        ServerStatements::schemaStatement(connection), connection, false, true, generationStop());
    if (!self || m_connectionGeneration != generation)
        co_return;
    if (result.exitCode != 0) {
        setConnectionError(failureText(result));
        co_return;
    }
    const QHash<QString, SchemaPart> parts
        = schemaByTable(ServerOutput::splitCommandOutput(connection.engine, result.stdOut));
    for (DbTable &table : m_tables) {
        const SchemaPart part = parts.value(table.name);
        table.columns = ServerOutput::columnsFromRows(part.columns);
        table.foreignKeys = ServerOutput::foreignKeysFromRows(part.foreignKeys);
    }
    Q_EMIT tablesChanged();
    setConnectionError(std::nullopt);
}

// Queries ---------------------------------------------------------------------------------------

void DatabaseBrowser::cancelQuery()
{
    m_queryStop.request_stop();
}

QCoro::Task<DbQueryResult> DatabaseBrowser::runQuery(QString query, bool confirmed)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return DbQueryResult::failure(u"Enter a SQL query first."_s);
    if (!confirmed && !ReadOnlyCheck::isReadOnlyQuery(trimmed))
        co_return DbQueryResult::failure(confirmationRequired);
    // Every query that runs together shares one stop: Cancel ends them all.
    if (m_runningQueries == 0)
        m_queryStop = std::stop_source();
    const std::stop_token stop = m_queryStop.get_token();
    setRunningQueries(m_runningQueries + 1);
    const QPointer<DatabaseBrowser> self(this);
    DbQueryResult result;
    if (m_selectedEngine == DatabaseEngineType::sqlite) {
        if (!m_sqliteDatabasePath) {
            result = DbQueryResult::failure(u"No database connection. Pick a site first."_s);
        } else {
            const QUuid generation = m_connectionGeneration;
            // Cancel stops the statement, and so does closing its connection: the handle could
            // not close before a long statement ended.
            std::stop_source statementStop;
            const auto forward = [&statementStop] {
                statementStop.request_stop();
            };
            const std::stop_callback onCancel(stop, forward);
            const std::stop_callback onClose(generationStop(), forward);
            QFuture<SqliteJobs::QueryOutcome> running = m_sqlite->post(
                [trimmed, confirmed](SqliteDatabase &database, const std::stop_token &jobStop) {
                    return SqliteJobs::runQuery(database, trimmed, confirmed, jobStop);
                },
                statementStop.get_token());
            const SqliteJobs::QueryOutcome outcome = co_await running;
            result = outcome.result;
            if (self && outcome.mayHaveChanged && m_connectionGeneration == generation)
                co_await loadSQLiteTables();
        }
    } else {
        result = co_await runServerQuery(trimmed, confirmed);
    }
    if (result.error && stop.stop_requested())
        result.error = cancelled;
    if (self)
        setRunningQueries(m_runningQueries - 1);
    co_return result;
}

QCoro::Task<DbQueryResult> DatabaseBrowser::runServerQuery(QString query, bool confirmed)
{
    if (!m_serverConnection)
        co_return DbQueryResult::failure(u"No server connection. Reconnect and try again."_s);
    const ProjectDatabaseConnection connection = *m_serverConnection;
    const ServerClientSetup setup = clientSetup();
    const std::stop_token stop = m_queryStop.get_token();
    const QPointer<DatabaseBrowser> self(this);
    // The output of a large result is read on the client's thread too, not on the main one.
    // An unconfirmed query runs in a read-only session: a change the text check missed fails
    // on the server instead of running.
    QFuture<ServerQueryOutcome> running
        = QtConcurrent::run(&clientThreads(), [query, connection, confirmed, setup, stop] {
              const DatabaseCommandResult result = ServerClients::runServerCommand(
                  query, connection, true, !confirmed, setup, stop);
              return interpretServerQuery(connection.engine, query, result);
          });
    const ServerQueryOutcome outcome = co_await running;
    if (self && outcome.changed)
        co_await refreshServerTables();
    co_return outcome.result;
}

QCoro::Task<void> DatabaseBrowser::refreshServerTables()
{
    if (!m_serverConnection || m_serverConnection->engine == DatabaseEngineType::sqlite)
        co_return;
    const ProjectDatabaseConnection connection = *m_serverConnection;
    const QUuid generation = m_connectionGeneration;
    const QPointer<DatabaseBrowser> self(this);
    const DatabaseCommandResult result
        = co_await runInBackground(ServerStatements::tableListStatement(connection), connection,
                                   false, true, generationStop());
    if (!self || m_connectionGeneration != generation || result.exitCode != 0)
        co_return;
    setTables(ServerOutput::parseTables(connection.engine, result.stdOut));
}
