// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/serversession.h"

struct pg_conn;
struct pg_result;

// A PostgreSQL connection through libpq, in UTF-8. A run of one statement goes through the
// extended protocol, which refuses a text of several; rows stream in one at a time, so that a
// large result is cut at its budget instead of filling memory. Its canceller is libpq's cancel
// request. Its read-only transaction is held by the rights of the login it runs as: the
// browser's reading login, which reads exactly the tables the connecting login may read and
// grant, or a plain login itself. Before a statement runs there, the database is looked over
// for what no role confines (postgresreach.cpp). It also makes and checks the browser's reading
// login (postgresreadinglogin.cpp).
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
    ServerRows runReadOnly(const QString &statement, qsizetype byteBudget,
                           std::optional<ReadOnlyRefusal> &refusal) override;
    std::optional<ReadOnlyRefusal> refusedRights(const ServerRows &failed) override;
    void finishChange(bool succeeded) override;
    ServerRows runOwn(const QString &sql, const QStringList &parameters) override;
    std::optional<QString> keepReadingLogin(const QString &name,
                                            const QString &password) override;
    std::optional<QString> readingRightsProblem() override;
    LoginScope loginScope() override;
    std::optional<QString> readerReadsMore(const QString &reader) override;
    std::optional<QString> readingLoginLapsed(const QString &reader) override;
    void followNamesOf(ServerSession &owner) override;

private:
    // Takes in every result of the query sent last, until the connection is idle again.
    ServerRows collect(qsizetype budget);
    void readRows(const pg_result *result, ServerRows &rows, bool &newSet, qsizetype &budget);
    // The catalog read that finds what no role's rights confine in the database; run in the
    // read-only transaction's own round trip, and its answer read by uncontainedCode().
    static QString uncontainedCodeQuery();
    static std::optional<ReadOnlyRefusal> uncontainedCode(const ServerRows &found);
    // The same read, failing when it finds anything: what follows it up to the pipeline's next
    // synchronisation point is then not run.
    static QString uncontainedCodeGuard();
    // Reads the synchronisation point's result of a pipeline; false, with the connection closed,
    // when the server answered anything else.
    bool tookSync();
    // Runs `statements` (one text, several statements) in a transaction that is committed, or
    // rolled back at the first error, which is answered.
    std::optional<QString> runInTransaction(const QStringList &statements);
    // Takes what it may from logins that were the reading login `name` under another name.
    void retireRenamedReaders(const QString &name, bool firesTriggers);

    StatementWatch &m_watch;
    pg_conn *m_connection = nullptr;
    std::shared_ptr<ServerCanceller> m_canceller;
    // The database the connection was opened to.
    QString m_databaseName;
    // The name the look for what no role confines is prepared under in this session, planned
    // once: random, so that no code of the database's may prepare a statement of its own in its
    // place (a SQL function cannot make a name as it runs); empty until prepared.
    QByteArray m_guardName;
};
