// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumpserver.h"

#include "capture/replysocket.h"

#include "capture/dumps/dumppayload.h"
#include "core/configstore.h"
#include "core/mainthread.h"

#include <QtGlobal>

#include <cerrno>
#include <limits>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The shared listener record reports failures in its own words; the server
// keeps the wording its users know, with the same system error.
DumpServerError startError(const SocketServerState::ListenResult &result, qint64 port)
{
    const QString system = qt_error_string(result.errorNumber);
    if (result.errorNumber == 0)
        return DumpServerError(1, result.error);
    if (result.error.startsWith(QLatin1String("Failed to create socket")))
        return DumpServerError(result.errorNumber,
                               QStringLiteral("Could not create DumpServer socket: ") + system);
    if (result.error.startsWith(QLatin1String("Failed to listen")))
        return DumpServerError(
            result.errorNumber,
            QStringLiteral("Could not listen on DumpServer port %1: %2").arg(port).arg(system));
    return DumpServerError(
        result.errorNumber,
        QStringLiteral("Could not bind DumpServer to 127.0.0.1:%1: %2").arg(port).arg(system));
}

} // namespace

DumpServer::DumpServer(ConfigStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_selectedCategories(DumpCategories::allCases().cbegin(), DumpCategories::allCases().cend())
    , m_connections(ConnectionLimit::perListener())
{
    m_acceptPool.setMaxThreadCount(2);
    m_clientPool.setMaxThreadCount(maxConcurrentClients);
}

DumpServer::~DumpServer()
{
    m_lifecycle.stop();
    m_acceptPool.waitForDone();
    m_clientPool.waitForDone();
}

DumpServer &DumpServer::shared()
{
    static DumpServer *const instance = adoptedByMainThread(new DumpServer(ConfigStore::shared()));
    return *instance;
}

void DumpServer::setSelectedCategories(const QSet<DumpCategory> &categories)
{
    if (categories == m_selectedCategories)
        return;
    m_selectedCategories = categories;
    Q_EMIT selectedCategoriesChanged();
}

qint64 DumpServer::portForMailPort(qint64 mailPort)
{
    if (mailPort < std::numeric_limits<qint64>::max() && mailPort + 1 >= lowestDerivedPort)
        return mailPort + 1;
    return fallbackPort;
}

qint64 DumpServer::port() const
{
    return portForMailPort(m_store.config().mailSmtpPort);
}

void DumpServer::start()
{
    if (!m_lifecycle.beginStart())
        return;
    setLastError(std::nullopt);
    setListening(false);

    const qint64 listenPort = port();
    if (listenPort > 65535) {
        m_lifecycle.stop();
        failStart(DumpServerError(EINVAL,
                                  QStringLiteral("Could not bind DumpServer to 127.0.0.1:%1: %2")
                                      .arg(listenPort)
                                      .arg(qt_error_string(EINVAL))));
    }

    const SocketServerState::ListenResult listener
        = m_lifecycle.openLoopbackListener(quint16(listenPort), listenBacklog);
    if (!listener.ok()) {
        const DumpServerError error = startError(listener, listenPort);
        // A stop that came in during the start is not the server's failure.
        if (listener.errorNumber == 0)
            throw error;
        failStart(error);
    }

    m_listenerGeneration = listener.generation;
    setListening(true);
    m_acceptPool.start([this, listener] {
        m_lifecycle.runAcceptLoop(listener, [this](int fd) {
            if (!m_connections.tryTake()) {
                ::close(fd);
                return;
            }
            m_clientPool.start([this, fd] {
                handleClient(fd);
                m_connections.release();
            });
        });
        QMetaObject::invokeMethod(
            this,
            [this, generation = listener.generation] {
                if (generation == m_listenerGeneration)
                    setListening(false);
            },
            Qt::QueuedConnection);
    });
}

void DumpServer::failStart(const DumpServerError &error)
{
    setLastError(error.message());
    throw error;
}

void DumpServer::stop()
{
    m_lifecycle.stop();
    setListening(false);
}

void DumpServer::append(const DumpEntry &entry)
{
    m_entries.prepend(entry);
    if (m_entries.size() > entryCap)
        m_entries.resize(entryCap);
    Q_EMIT entriesChanged();
}

void DumpServer::enforceRetention()
{
    if (m_entries.size() <= entryCap)
        return;
    m_entries.resize(entryCap);
    Q_EMIT entriesChanged();
}

void DumpServer::clear()
{
    setEntries({});
}

void DumpServer::setEntries(QList<DumpEntry> entries)
{
    if (entries.isEmpty() && m_entries.isEmpty())
        return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

QList<DumpEntry> DumpServer::filteredEntries() const
{
    QList<DumpEntry> result;
    for (const DumpEntry &entry : m_entries) {
        if (m_selectedCategories.contains(entry.category))
            result.append(entry);
    }
    return result;
}

void DumpServer::setListening(bool listening)
{
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    Q_EMIT isListeningChanged();
}

void DumpServer::setLastError(const std::optional<QString> &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void DumpServer::handleClient(int fd)
{
    std::vector<char> buffer(static_cast<size_t>(receiveSize));
    DumpPayload::RequestReader reader;
    const std::chrono::milliseconds silence = m_receiveTimeout.load();
    const ReplySocket::Clock::time_point deadline
        = ReplySocket::Clock::now() + m_requestDeadline.load();

    if (m_lifecycle.isRunning()) {
        for (;;) {
            const ReplySocket::Received received
                = ReplySocket::receive(fd, buffer.data(), buffer.size(), silence, deadline);
            if (received.pastDeadline) {
                // Nothing half-sent is filed; an HTTP client learns why.
                if (reader.isHttp() || DumpPayload::beginsWithHttpMethod(reader.bytes()))
                    ReplySocket::sendReply(fd, DumpPayload::httpResponse(408));
                ReplySocket::closeAfterReply(fd, 4 * DumpPayload::maxRequestBytes, false);
                return;
            }
            if (received.count <= 0)
                break;
            const DumpPayload::RequestReader::Step step
                = reader.append(buffer.data(), received.count);
            if (step == DumpPayload::RequestReader::Step::tooLarge) {
                ReplySocket::sendReply(fd, DumpPayload::httpResponse(413));
                ReplySocket::closeAfterReply(fd, 4 * DumpPayload::maxRequestBytes, true);
                return;
            }
            if (step == DumpPayload::RequestReader::Step::complete || !m_lifecycle.isRunning())
                break;
        }
    }

    const DumpPayload::Outcome outcome = DumpPayload::finish(reader.bytes(), reader.isHttp());
    if (outcome.entry) {
        QMetaObject::invokeMethod(
            this, [this, entry = *outcome.entry] { append(entry); }, Qt::QueuedConnection);
    }
    if (outcome.replyStatus != 0) {
        ReplySocket::sendReply(fd, DumpPayload::httpResponse(outcome.replyStatus));
        ReplySocket::closeAfterReply(fd, 4 * DumpPayload::maxRequestBytes, false);
        return;
    }
    ::close(fd);
}
