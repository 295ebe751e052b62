// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/serversession.h"
#include "databases/browser/sqllexer.h"

struct pg_conn;
struct pg_result;

// A PostgreSQL connection through libpq, in UTF-8. A run of one statement goes through the
// extended protocol, which refuses a text of several; rows stream in one at a time, so that a
// large result is cut at its budget instead of filling memory. Its canceller is libpq's cancel
// request. Its read-only transaction also runs under pg_read_all_data when the login may take
// that role, so that the server refuses whatever needs more than read rights: functions that
// write through a connection of their own, touch the server's files, signal other sessions.
// Before that, a statement run in it may reach only the server's built-in code: the server's
// catalog names every function the database holds that it would call, directly, through an
// operator, a view or a row-security policy, and those need the user's confirmation, as does
// code that runs beyond any reading login's rights or where the catalog does not follow it, and
// what the reading login must not read (postgresreach.cpp). It also makes and checks
// the browser's reading login (postgresreadinglogin.cpp).
class PostgresSession final : public ServerSession
{
public:
    explicit PostgresSession(StatementWatch &watch);
    ~PostgresSession() override;

    std::optional<QString> open(const ProjectDatabaseConnection &connection,
                                const SocketLookup &socketFor,
                                const std::stop_token &stop) override;
    void close() override;
    bool isAlive() override;
    ServerRows run(const QString &sql, const RunOptions &options) override;
    ServerRows runWithParameters(const QString &sql, const QStringList &parameters) override;
    QString quotedIdentifier(const QString &name) override;
    std::optional<ReadOnlyRefusal> beginReadOnly(const QString &statement) override;
    void endReadOnly() override;
    std::optional<QString> readOnlyNotice() const override;
    void finishChange(bool succeeded) override;
    ServerRows runOwn(const QString &sql, const QStringList &parameters) override;
    std::optional<QString> keepReadingLogin(const QString &name,
                                            const QString &password) override;
    std::optional<QString> readingRightsProblem() override;
    LoginScope loginScope() override;
    void followNamesOf(ServerSession &owner) override;

private:
    // Takes in every result of the query sent last, until the connection is idle again.
    ServerRows collect(qsizetype budget);
    void readRows(const pg_result *result, ServerRows &rows, bool &newSet, qsizetype &budget);
    // In the writable transaction begun for `statement`: the functions the database holds that
    // it would run, or why the server cannot say; none when it runs only the server's own.
    std::optional<ReadOnlyRefusal> storedCodeReached(const QString &statement);
    // What no login confined to reading keeps within its rights, anywhere in the database, and
    // code of the database's own that the check itself would run.
    std::optional<ReadOnlyRefusal> unboundedCodeHeld();
    // The database's functions that the statement, read as a view's query, would call, and
    // what it reads that the reading login must not.
    std::optional<ReadOnlyRefusal> viewReaches(const QString &statement,
                                               const QList<SqlLexer::Token> &tokens);
    // After a read-only transaction, also a refused one: ends what the database's code left
    // held past it (advisory locks, temporary objects, cursors, listeners).
    void cleanSession();
    // Runs `statements` (one text, several statements) in a transaction that is committed, or
    // rolled back at the first error, which is answered.
    std::optional<QString> runInTransaction(const QStringList &statements);

    StatementWatch &m_watch;
    pg_conn *m_connection = nullptr;
    std::shared_ptr<ServerCanceller> m_canceller;
    // The read-only transaction begun last runs with the login's own rights.
    bool m_ownRights = false;
    // The database the connection was opened to.
    QString m_databaseName;
    // The search path the statement of the read-only transaction begun last finds names by.
    QString m_searchPath;
};
