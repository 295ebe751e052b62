// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverworker.h"

#include <QHash>

using namespace Qt::StringLiterals;

// Holds the session of the login given and, where one can be had, a second session of a reading
// login, and ends the worker that runs jobs on them. Opening starts the first session, asks what
// its login may do, and from that decides whether to try the reader; a reader that fails leaves a
// reason behind, not an error. Later jobs fetch either session through session() or reader(),
// which open a dropped connection again from the stored parameters. The stored reason then decides
// whether the user must confirm statements.
std::optional<QString> ServerLink::open(const ProjectDatabaseConnection &connection,
                                        const SocketLookup &socketFor, const std::stop_token &stop,
                                        const std::optional<ReadingLogin> &reading)
{
    // The old connection goes first, so a failed open leaves no session at all, not the previous
    // one.
    close();
    // The socket found for the port serves the reading login's connection too: it is looked
    // for once.
    auto found = std::make_shared<QHash<qint64, std::optional<QString>>>();
    // The lambda owns its copy of the pointer, so the lookup kept in m_socketFor shares this cache
    // when a session is opened again later. A port without a socket is remembered too.
    const SocketLookup lookup = [socketFor, found](qint64 port) -> std::optional<QString> {
        if (!socketFor)
            return std::nullopt;
        if (!found->contains(port))
            found->insert(port, socketFor(port));
        return found->value(port);
    };
    auto session = ServerSession::create(connection.engine, m_watch);
    if (std::optional<QString> error = session->open(connection, lookup, stop))
        return error;
    m_session = std::move(session);
    m_connection = connection;
    m_socketFor = lookup;
    m_scope = m_session->loginScope();
    // The order of the cases matters: a login that reads as itself needs no reader and so leaves
    // no reason, whether or not a reading login was offered. The reader is tried only when the
    // scope lets it stand in.
    if (m_scope.readsAsItself)
        m_readingMissing.reset();
    else if (!reading)
        m_readingMissing = u"The browser has a reading login only on database servers of this "
                           "machine."_s;
    else if (!m_scope.readerMayStandIn)
        m_readingMissing = u"The reading login would read more than this login may."_s;
    else
        openReader(*reading, stop);
    return std::nullopt;
}

void ServerLink::openReader(const ReadingLogin &reading, const std::stop_token &stop)
{
    // An empty result means the login now has the fresh password. Otherwise the sign-in below is
    // tried with the kept password, as the login may exist from an earlier time.
    const std::optional<QString> notKept
        = m_session->keepReadingLogin(reading.name, reading.freshPassword);
    m_tookFreshPassword = !notKept;
    ProjectDatabaseConnection readerConnection = *m_connection;
    readerConnection.username = reading.name;
    readerConnection.password = notKept ? reading.keptPassword : reading.freshPassword;
    // Stored before the session opens, because adoptReader() reads the user name from here and
    // reader() opens again with it.
    m_readerConnection = readerConnection;
    auto reader = ServerSession::create(readerConnection.engine, m_watch);
    if (std::optional<QString> error = reader->open(readerConnection, m_socketFor, stop)) {
        // A login that may not make it says why; else the server's refusal of the sign-in,
        // which blames the password also where the login's validity has ended.
        if (const std::optional<QString> lapsed = m_session->readingLoginLapsed(reading.name))
            error = u"%1, which the server reports as a failed password"_s.arg(*lapsed);
        m_readingMissing = notKept
            ? u"This login may not make it (%1), and it could not sign in (%2). Connect once "
              "with a login that may manage logins (root, postgres) to make it."_s.arg(
                  notKept->trimmed(), error->trimmed())
            : u"It could not sign in: %1"_s.arg(error->trimmed());
        return;
    }
    adoptReader(std::move(reader));
}

bool ServerLink::adoptReader(std::unique_ptr<ServerSession> reader)
{
    // Two views are needed: the reading session reports on its own rights, and the owner's session
    // tells whether the reader sees more than the owner. So m_session must be there and able to
    // answer.
    std::optional<QString> problem = reader->readingRightsProblem();
    if (!problem)
        problem = m_session->readerReadsMore(m_readerConnection->username);
    if (problem) {
        m_readingMissing = *problem;
        // When reader() calls this, m_reader still holds the dropped session; it must go, or the
        // next call would try that one again.
        m_reader.reset();
        return false;
    }
    reader->followNamesOf(*m_session);
    reader->setReading(m_connection->username);
    m_reader = std::move(reader);
    m_readingMissing.reset();
    return true;
}

void ServerLink::close()
{
    m_reader.reset();
    m_readerConnection.reset();
    m_readingMissing.reset();
    m_tookFreshPassword = false;
    m_session.reset();
    m_connection.reset();
    m_socketFor = {};
    m_scope = {};
}

std::optional<QString> ServerLink::confirmationReason() const
{
    // All three must hold: no reader, a login that reaches beyond its own databases, and a
    // recorded reason.
    if (m_reader || !m_scope.beyond || !m_readingMissing)
        return std::nullopt;
    // The reading login may exist and serve other databases of the server: it cannot read here.
    return u"This login %1, and the browser cannot read here with its reading login: %2 Until "
           "it can, every query and Browse asks first."_s.arg(*m_scope.beyond,
                                                              m_readingMissing->trimmed());
}

std::optional<QString> ServerLink::narrowerReading() const
{
    if (!m_reader || !m_scope.beyond || !m_connection)
        return std::nullopt;
    return u"Read with the browser's reading login, which sees less of the server than %1, who "
           "%2."_s.arg(m_connection->username, *m_scope.beyond);
}

ServerSession *ServerLink::reader(QString *error)
{
    if (!m_reader)
        return session(error);
    if (m_reader->isAlive())
        return m_reader.get();
    // A new session of the same login: what it may do now, and the owner's names again.
    auto reopened = ServerSession::create(m_readerConnection->engine, m_watch);
    // A failure here is an error, with no fallback to the login given, whose rights may be wider.
    if (std::optional<QString> failure = reopened->open(*m_readerConnection, m_socketFor)) {
        *error = *failure;
        return nullptr;
    }
    QString ownerError;
    // adoptReader() questions the owner's session, so that one is brought back to life first.
    if (!session(&ownerError)) {
        *error = ownerError;
        return nullptr;
    }
    // The rights may have changed since the last check. The reader is then gone and its reason
    // recorded, so confirmationReason() can give another answer after this call than before it.
    if (!adoptReader(std::move(reopened)))
        return session(error);
    return m_reader.get();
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
    // Comes before close(): the running job is told to stop, and queued jobs find the stop already
    // requested when they start, so the close behind them need not wait for full statements.
    m_shutdown.request_stop();
    close();
}

void ServerWorker::close()
{
    // Queued because the link belongs to the worker thread; this returns without waiting for it.
    m_jobs.enqueue([this] { m_link.close(); });
}
