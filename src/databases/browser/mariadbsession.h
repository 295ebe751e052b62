// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/serversession.h"

struct st_mysql;
struct st_mysql_res;

// A MySQL or MariaDB connection through libmariadb: TCP to the given host and port (never the
// default socket in its place), utf8mb4, no LOAD DATA LOCAL, one statement per query unless a
// run asks for several. Its canceller sends KILL QUERY over a second connection. Before a
// statement runs unconfirmed, what it reaches of the database's code is read from the server's
// catalog (mariadbreach.cpp). It makes and checks the browser's reading login
// (mariadbreadinglogin.cpp).
class MariaDbSession final : public ServerSession
{
public:
    explicit MariaDbSession(StatementWatch &watch);
    ~MariaDbSession() override;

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
    void finishChange(bool succeeded) override;
    ServerRows runOwn(const QString &sql, const QStringList &parameters) override;
    std::optional<QString> keepReadingLogin(const QString &name,
                                            const QString &password) override;
    std::optional<QString> readingRightsProblem() override;
    LoginScope loginScope() override;

private:
    // What the statement reaches that runs with other rights than the session's or on another
    // server: a view's stored functions (run with its definer's rights whoever reads it), a
    // stored function it calls, a FEDERATED or CONNECT table.
    std::optional<ReadOnlyRefusal> reachedCode(const QString &statement);
    // Reads one result set into `rows`, keeping values until `budget` runs out.
    void readResultSet(st_mysql_res *result, ServerRows &rows, qsizetype &budget);
    QString errorText() const;

    StatementWatch &m_watch;
    st_mysql *m_handle = nullptr;
    std::shared_ptr<ServerCanceller> m_canceller;
    // The database the connection was opened to.
    QString m_databaseName;
};
