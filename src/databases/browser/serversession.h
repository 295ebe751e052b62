// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// What one statement (or the last of several that returned rows) gave back.
struct ServerRows
{
    // A result set came back, perhaps without rows.
    bool hasResultSet = false;
    QStringList columns;
    QList<QList<DbValue>> rows;
    std::optional<QString> error;
    // The server's code for the error (PostgreSQL's SQLSTATE), when it gave one.
    std::optional<QString> errorState;
    // PostgreSQL: the error's own message, and where in the text it points (1-based, in
    // characters), when the server says.
    QString errorMessage;
    qsizetype errorPosition = 0;
};

// Why a statement was not run in the read-only transaction: the server's error, or what the
// user may confirm.
struct ReadOnlyRefusal
{
    QString reason;
    // The statement may run once the user confirms it.
    bool confirmable = false;
};

// The login the browser reads with on a server of this machine: made (or set right) by a login
// that may manage logins, with `freshPassword`; else signed in to with `keptPassword`, the one
// it was last given.
struct ReadingLogin
{
    // Each install's reading login is named with this, an underscore and an id of its own, and
    // so is whatever the server keeps for it. Every install shared this name alone once: a login
    // of that name is no install's any more.
    static QString family() { return QStringLiteral("calvora_browser"); }

    QString name;
    QString keptPassword;
    QString freshPassword;
};

// What the login a connection was given may do, as the server's catalog says.
struct LoginScope
{
    // What it may do beyond its own databases ("is a superuser", "may manage roles"), which a
    // database's code must never reach through it; none for a login confined to its databases.
    std::optional<QString> beyond;
    // The reading login may stand in for it: it reads no more than this login may.
    bool readerMayStandIn = true;
    // It reads unconfirmed text with its own rights in a read-only transaction, with no reading
    // login beside it: a PostgreSQL login confined to its databases reads no more than its user.
    bool readsAsItself = false;
};

// The socket of the MySQL server that listens on a port, if one is known.
using SocketLookup = std::function<std::optional<QString>(qint64 port)>;

// How long opening a connection may take.
inline constexpr std::chrono::seconds connectLimit {10};

// Waits until the socket has one of `events` (poll(2) flags), the deadline passes or `stop` is
// asked for (seen within 50 ms); the events that came, or 0.
short waitForSocket(int socket, short events, std::chrono::steady_clock::time_point deadline,
                    const std::stop_token &stop);

// Stops the statement that a session runs, from another thread: a KILL QUERY over a connection
// of its own, or the library's cancel request. Blocking; asking when nothing runs does nothing.
class ServerCanceller
{
public:
    virtual ~ServerCanceller() = default;
    virtual void cancel() = 0;
};

// The statements a session runs, seen from outside its thread: one that runs longer than the
// limit, or whose job was asked to stop, is cancelled through the session's canceller (again and
// again, in case the request reached the server before the statement did) until it ends.
class StatementWatch
{
public:
    explicit StatementWatch(std::chrono::milliseconds limit)
        : m_limit(limit)
    { }

    // The session's thread, around every statement that may be stopped.
    void statementStarted(std::shared_ptr<ServerCanceller> canceller);
    void statementEnded();
    // The session's thread, before each job: the job's own stop and time-out flags start clear.
    void startJob();
    // Whether the watch stopped a statement of this job for running too long.
    bool timedOut() const;

    // Any thread, without blocking: stop the statement of the current job.
    void requestCancel();

    // The watching thread's loop, until `quit`.
    void watch(const std::stop_token &quit);

private:
    const std::chrono::milliseconds m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cancelWanted = false;
    bool m_timedOut = false;
    std::shared_ptr<ServerCanceller> m_canceller;
};

// How one run treats its text and its rows.
struct RunOptions
{
    // Every statement of the text runs (only for what the user confirmed); else the server
    // refuses a text of more than one statement.
    bool several = false;
    // The watch may stop it (user statements, metadata); transaction control runs to its end.
    bool stoppable = true;
    // Rows are kept until their values come to this many bytes; the statement is then stopped
    // and the rest dropped.
    qsizetype byteBudget = std::numeric_limits<qsizetype>::max();
};

// One connection to a MySQL (libmariadb) or PostgreSQL (libpq) server. Used on one thread; its
// canceller works from any.
class ServerSession
{
public:
    static std::unique_ptr<ServerSession> create(DatabaseEngineType engine, StatementWatch &watch);
    virtual ~ServerSession() = default;

    // Opens the connection; the library's message when it fails. A MySQL server at 127.0.0.1 or
    // localhost that cannot be reached at all is tried once more over the socket of that port's
    // server, when one is known. `stop` abandons a connection still being made (a server that
    // accepts and never answers holds it for the whole connect time-out otherwise).
    virtual std::optional<QString> open(const ProjectDatabaseConnection &connection,
                                        const SocketLookup &socketFor,
                                        const std::stop_token &stop = {})
        = 0;
    virtual void close() = 0;
    // The connection still answers (one round trip).
    virtual bool isAlive() = 0;

    virtual ServerRows run(const QString &sql, const RunOptions &options = {}) = 0;
    // One statement with its values bound as text parameters (? for MySQL, $1... for PostgreSQL).
    virtual ServerRows runWithParameters(const QString &sql, const QStringList &parameters) = 0;
    // The name quoted by the engine's own rule.
    virtual QString quotedIdentifier(const QString &name) = 0;

    // A transaction the server keeps read-only, in which `statement` (one statement) runs next:
    // a change in it fails on the server. Refused, with no transaction left open, when the
    // server fails, or when the statement reaches code the database holds, which the user must
    // confirm.
    virtual std::optional<ReadOnlyRefusal> beginReadOnly(const QString &statement) = 0;
    // Rolls it back, always, and ends what the statement left held past the transaction.
    virtual void endReadOnly() = 0;
    // `statement` (one statement) in that transaction, from its beginning to its roll-back and
    // what endReadOnly ends; its rows, or in `refusal` why it did not run. Its rows are kept up to
    // `byteBudget` bytes, as run() keeps them.
    virtual ServerRows runReadOnly(const QString &statement, qsizetype byteBudget,
                                   std::optional<ReadOnlyRefusal> &refusal);
    // After a statement of the reading login's failed: why, when it failed for the reading
    // login's rights (a view, a table it was not given), which the user may confirm to run
    // with the connecting login's own.
    virtual std::optional<ReadOnlyRefusal> refusedRights(const ServerRows &failed) = 0;
    // After a confirmed run: commits what it left open, or rolls it back when it failed.
    virtual void finishChange(bool succeeded) = 0;

    // One of the browser's own catalog statements (values bound as in runWithParameters), run
    // so that it reaches no code the database holds whatever the database's settings.
    virtual ServerRows runOwn(const QString &sql, const QStringList &parameters) = 0;

    // With this session's login: makes the login `name`, or sets an existing one right, so that
    // it signs in with `password` and reads the base tables of this database that this login
    // may read and grant, keeping what it was given in other databases, and changes nothing.
    // Why not, when the server refuses it.
    virtual std::optional<QString> keepReadingLogin(const QString &name, const QString &password)
        = 0;
    // On the reading login's own session: what it may do beyond reading, as the server's own
    // catalog says, with what would mend it; none when it may only read.
    virtual std::optional<QString> readingRightsProblem() = 0;
    // What this session's login may do (one catalog read).
    virtual LoginScope loginScope() = 0;
    // With this session's login: what the reading login `reader` may read here that this login
    // may not; none when it reads no more.
    virtual std::optional<QString> readerReadsMore(const QString &reader)
    {
        Q_UNUSED(reader);
        return std::nullopt;
    }
    // With this session's login, after the reading login `reader` could not sign in: why, when
    // the server refuses it for a reason other than its password (its validity has ended).
    virtual std::optional<QString> readingLoginLapsed(const QString &reader)
    {
        Q_UNUSED(reader);
        return std::nullopt;
    }
    // The reading login's session finds names as `owner` does (PostgreSQL's search path).
    virtual void followNamesOf(ServerSession &owner) { Q_UNUSED(owner); }
    // This session is the reading login's, standing in for the login `standsInFor`: what it
    // runs unconfirmed cannot change anything, and it reads only what that login may.
    void setReading(const QString &standsInFor)
    {
        m_reading = true;
        m_standsInFor = standsInFor;
    }
    bool isReading() const { return m_reading; }
    const QString &standsInFor() const { return m_standsInFor; }

private:
    bool m_reading = false;
    QString m_standsInFor;
};
