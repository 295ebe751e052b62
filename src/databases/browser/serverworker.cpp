// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverworker.h"

using namespace Qt::StringLiterals;

std::optional<QString> ServerLink::open(const ProjectDatabaseConnection &connection,
                                        const SocketLookup &socketFor, const std::stop_token &stop)
{
    close();
    auto session = ServerSession::create(connection.engine, m_watch);
    if (std::optional<QString> error = session->open(connection, socketFor, stop))
        return error;
    m_session = std::move(session);
    m_connection = connection;
    m_socketFor = socketFor;
    return std::nullopt;
}

void ServerLink::close()
{
    m_session.reset();
    m_connection.reset();
    m_socketFor = {};
}

ServerSession *ServerLink::session(QString *error)
{
    if (!m_session) {
        *error = u"No server connection. Reconnect and try again."_s;
        return nullptr;
    }
    if (m_session->isAlive())
        return m_session.get();
    // The server restarted or dropped an idle connection: the same parameters once more.
    if (std::optional<QString> reopened = m_session->open(*m_connection, m_socketFor)) {
        *error = *reopened;
        return nullptr;
    }
    return m_session.get();
}

ServerWorker::ServerWorker()
    : m_watcher([this](const std::stop_token &quit) { m_watch.watch(quit); })
{ }

ServerWorker::~ServerWorker()
{
    m_shutdown.request_stop();
    close();
}

void ServerWorker::close()
{
    m_jobs.enqueue([this] { m_link.close(); });
}
