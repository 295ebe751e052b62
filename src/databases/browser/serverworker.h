// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/jobthread.h"
#include "databases/browser/serversession.h"

#include <QFuture>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

// The worker thread's connections to the server in use: the login it was given, and the
// browser's reading login beside it where one could be had. Opened by a connect, opened again
// when the server dropped them meanwhile.
class ServerLink final
{
public:
    explicit ServerLink(StatementWatch &watch)
        : m_watch(watch)
    { }

    // Replaces the connection; the library's message when the new one cannot be opened. With
    // `reading`, the reading login is made (or set right) with its fresh password where the
    // login may, and signed in to beside it; what stops that is kept in readingMissing().
    std::optional<QString> open(const ProjectDatabaseConnection &connection,
                                const SocketLookup &socketFor, const std::stop_token &stop,
                                const std::optional<ReadingLogin> &reading = std::nullopt);
    void close();
    // The session of the login given, checked to answer (and opened again when it does not);
    // none, with the reason in `error`, when there is none to be had.
    ServerSession *session(QString *error);
    // The reading login's session in the same way, its rights checked again whenever it is
    // opened anew; the given login's where there is none.
    ServerSession *reader(QString *error);
    // Why there is no reading login; none while there is one.
    const std::optional<QString> &readingMissing() const { return m_readingMissing; }
    // The login given may do more than its own databases allow and there is no reading login:
    // nothing but the browser's own catalog reads runs without the user's confirmation. What
    // to tell the user then: why, and how to mend it.
    std::optional<QString> confirmationReason() const;
    // The reading login stands in for a login that may do more than its own databases allow:
    // what to tell the user beside each unconfirmed result, which the reading login's narrower
    // view of the server shaped.
    std::optional<QString> narrowerReading() const;
    // The reading login took the fresh password at the last open.
    bool tookFreshPassword() const { return m_tookFreshPassword; }
    // The parameters of the open connection.
    const std::optional<ProjectDatabaseConnection> &connection() const { return m_connection; }
    // Whether the watch stopped a statement of the current job for running too long.
    bool timedOut() const { return m_watch.timedOut(); }

private:
    void openReader(const ReadingLogin &reading, const std::stop_token &stop);
    // Takes the reading session, or records why it cannot serve and lets it go.
    bool adoptReader(std::unique_ptr<ServerSession> reader);

    StatementWatch &m_watch;
    std::unique_ptr<ServerSession> m_session;
    std::optional<ProjectDatabaseConnection> m_connection;
    SocketLookup m_socketFor;
    std::unique_ptr<ServerSession> m_reader;
    std::optional<ProjectDatabaseConnection> m_readerConnection;
    std::optional<QString> m_readingMissing;
    bool m_tookFreshPassword = false;
    LoginScope m_scope;
};

// The thread that holds the browser's server connection: every statement to MySQL or PostgreSQL
// runs there, one job after another in the order they were posted. A second thread watches the
// statement that runs: a job's stop token (or the worker's end) and the statement time-out stop
// it on the server, not only here.
class ServerWorker final
{
public:
    // How long one statement may run.
    static constexpr std::chrono::seconds statementLimit {60};

    ServerWorker();
    ~ServerWorker();
    ServerWorker(const ServerWorker &) = delete;
    ServerWorker &operator=(const ServerWorker &) = delete;

    // Runs job(link, stop) on the worker; the future always receives the job's result.
    template<typename Job>
    auto post(Job job, std::stop_token stop = {})
        -> QFuture<std::invoke_result_t<Job, ServerLink &, const std::stop_token &>>
    {
        return m_jobs.run([this, job = std::move(job), stop = std::move(stop)]() mutable {
            std::stop_source combined;
            const auto forward = [this, &combined] {
                combined.request_stop();
                m_watch.requestCancel();
            };
            m_watch.startJob();
            const std::stop_callback onStop(stop, forward);
            const std::stop_callback onShutdown(m_shutdown.get_token(), forward);
            return job(m_link, combined.get_token());
        });
    }

    // Closes the connection once the jobs posted before have run.
    void close();

private:
    StatementWatch m_watch {statementLimit};
    ServerLink m_link {m_watch};
    std::stop_source m_shutdown;
    std::jthread m_watcher;
    // Last: it ends (running what is queued) before the watcher and the connection go.
    JobThread m_jobs;
};
