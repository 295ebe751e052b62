// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/serversession.h"

struct st_mysql;
struct st_mysql_res;

// A MySQL or MariaDB connection through libmariadb: TCP to the given host and port (never the
// default socket in its place), utf8mb4, no LOAD DATA LOCAL, one statement per query unless a
// run asks for several. Its canceller sends KILL QUERY over a second connection. The reading
// login's read-only transaction is held by its grants: the base tables of the database that
// the connecting login may read, through a role of that database's. A login that reads with
// its own rights has what the statement reaches of the database's code read from the server's
// catalog before it runs (mariadbreach.cpp). It makes and checks the browser's reading login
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
    std::optional<ReadOnlyRefusal> refusedRights(const ServerRows &failed) override;
    void finishChange(bool succeeded) override;
    ServerRows runOwn(const QString &sql, const QStringList &parameters) override;
    std::optional<QString> keepReadingLogin(const QString &name,
                                            const QString &password) override;
    std::optional<QString> readingRightsProblem() override;
    LoginScope loginScope() override;

    // The role that holds the reading login `login`'s rights in one database: it takes the one
    // of the database it reads, so that what it was given in another serves there only. The
    // name stays within the 32 characters a MySQL account's name may have.
    static QString readingRole(const QString &login, const QString &database);

private:
    // Takes the browser's roles from accounts that hold them and are no install's reading login
    // for them: a reading login renamed since, or the one every install shared once.
    void retireRenamedReaders();
    // What the statement reaches that runs with other rights than the session's or on another
    // server: a view's stored functions (run with its definer's rights whoever reads it), a
    // stored function it calls, a FEDERATED or CONNECT table.
    std::optional<ReadOnlyRefusal> reachedCode(const QString &statement);
    // Signs in without a database (over `socket` where given), takes the login's role of `connection`'s database and
    // uses the database; the server's refusal otherwise.
    std::optional<QString> openInRole(const ProjectDatabaseConnection &connection,
                                      const std::optional<QString> &socket,
                                      const std::stop_token &stop);
    // Reads one result set into `rows`, keeping values until `budget` runs out.
    void readResultSet(st_mysql_res *result, ServerRows &rows, qsizetype &budget);
    QString errorText() const;

    StatementWatch &m_watch;
    st_mysql *m_handle = nullptr;
    std::shared_ptr<ServerCanceller> m_canceller;
    // The database the connection was opened to, and the login it signed in as.
    QString m_databaseName;
    QString m_userName;
};
