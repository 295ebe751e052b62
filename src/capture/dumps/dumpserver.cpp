// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumpserver.h"

#include "capture/connectionlimit.h"
#include "capture/dumps/dumppayload.h"
#include "capture/dumps/symfonydump.h"
#include "capture/requestconnection.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/mainthread.h"

#include <QtGlobal>

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace {

// One connection's payload, as the wire protocol reads it.
class DumpExchange final : public RequestExchange
{
public:
    explicit DumpExchange(DumpServer *server)
        : m_server(server)
    { }

    Step append(const char *data, qsizetype size) override
    {
        // Once the first line has been read as a frame, the connection stays in this mode and the
        // request reader is out of use. Each chunk may complete several entries or none.
        if (m_frames) {
            file(m_frames->append(QByteArrayView(data, size)));
            return m_frames->tooLarge() ? Step::tooLarge : Step::more;
        }
        const DumpPayload::RequestReader::Step step = m_reader.append(data, size);
        // Looks for a frame client while the first line is still open. A reader that already
        // refused the size is left alone, since the connection gets the 413 answer anyway.
        if (!m_firstLineSeen && !m_reader.isHttp()
            && step != DumpPayload::RequestReader::Step::tooLarge) {
            // The search resumes where the last one ended, so a long line arriving in pieces is
            // scanned once. After 1000 bytes without a break, the next call starts at offset 1000.
            const qsizetype end = m_reader.bytes().indexOf('\n', m_lineSearchFrom);
            m_lineSearchFrom = m_reader.bytes().size();
            if (end >= 0) {
                // Only the first line is tried as a frame. If it is none, later lines stay part of
                // the payload whatever they look like.
                m_firstLineSeen = true;
                // Symfony's dump client: frames from here on, each shown as it comes.
                QByteArrayView first = QByteArrayView(m_reader.bytes()).first(end);
                // A line ended by "\r\n" must give the same frame as one ended by "\n" alone.
                if (first.endsWith('\r'))
                    first.chop(1);
                if (std::optional<DumpEntry> entry = SymfonyDump::entryFromFrame(first)) {
                    file({*entry});
                    m_frames.emplace(DumpPayload::maxRequestBytes);
                    // What arrived behind the first line is handed over before the reader is
                    // reset, because this view points into the reader's buffer. If the break was
                    // the last byte, the slice is simply empty.
                    file(m_frames->append(QByteArrayView(m_reader.bytes()).sliced(end + 1)));
                    // With its bytes gone, looksLikeHttp() turns false, so a frame client that
                    // falls silent gets no HTTP reply.
                    m_reader = DumpPayload::RequestReader();
                    return m_frames->tooLarge() ? Step::tooLarge : Step::more;
                }
            }
        }
        switch (step) {
        case DumpPayload::RequestReader::Step::more:
            return Step::more;
        case DumpPayload::RequestReader::Step::complete:
            return Step::complete;
        case DumpPayload::RequestReader::Step::tooLarge:
            break;
        }
        return Step::tooLarge;
    }

    // Turns true with the first recognised frame and stays true, since m_frames is never reset.
    bool keepsConnection() const override { return m_frames.has_value(); }

    bool awaitsHead() const override
    {
        // Frames and plain text have no head to wait for, so only a request that starts like HTTP
        // and has not reached its empty line counts.
        return !m_frames && !m_reader.headComplete() && looksLikeHttp();
    }

    // Nothing half-sent is filed; an HTTP client learns why.
    QByteArray lateReply() const override
    {
        return looksLikeHttp() ? DumpPayload::httpResponse(408) : QByteArray();
    }

    QByteArray tooLargeReply() const override { return DumpPayload::httpResponse(413); }

    QByteArray finish() override
    {
        // Entries were filed as their frames came in. This files what the stream still yields at
        // its end, and the sender gets no reply.
        if (m_frames) {
            file(m_frames->finish());
            return {};
        }
        const DumpPayload::Outcome outcome
            = DumpPayload::finish(m_reader.bytes(), m_reader.isHttp());
        // A server that is gone by then never runs the call.
        if (outcome.entry) {
            // The server is confined to the main thread, so the call is queued there with its own
            // copy of the entry.
            QMetaObject::invokeMethod(
                m_server, [server = m_server, entry = *outcome.entry] { server->receive(entry); },
                Qt::QueuedConnection);
        }
        return outcome.replyStatus != 0 ? DumpPayload::httpResponse(outcome.replyStatus)
                                        : QByteArray();
    }

private:
    // Each entry becomes a queued call of its own, posted in list order, so the server receives
    // them in the order they were sent.
    void file(const QList<DumpEntry> &entries)
    {
        // A server that is gone by then never runs the call.
        for (const DumpEntry &entry : entries) {
            QMetaObject::invokeMethod(
                m_server, [server = m_server, entry] { server->receive(entry); },
                Qt::QueuedConnection);
        }
    }

    bool looksLikeHttp() const
    {
        // The second test covers a head that is still arriving, when the reader has not yet set
        // its HTTP flag.
        return m_reader.isHttp() || DumpPayload::beginsWithHttpMethod(m_reader.bytes());
    }

    DumpServer *const m_server;
    DumpPayload::RequestReader m_reader;
    bool m_firstLineSeen = false;
    qsizetype m_lineSearchFrom = 0;
    // Its presence is the mode switch: empty means the request reader is in charge, set means
    // frames.
    std::optional<SymfonyDump::FrameStream> m_frames;
};

// The shared listener record reports failures in its own words; the server
// keeps the wording its users know, with the same system error.
DumpServerError startError(const SocketServerState::ListenResult &result, qint64 port)
{
    const QString system = qt_error_string(result.errorNumber);
    // Zero means that no system call failed. The record's own text is kept under code 1, and
    // start() then treats it as a stop during the start.
    if (result.errorNumber == 0)
        return DumpServerError(1, result.error);
    // The failed step is told by how the record's text begins, so these prefixes must match the
    // wording in SocketServerState. Any other text is reported as a failed bind.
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
    , m_maxConnections(ConnectionLimit::perListener())
{ }

DumpServer::~DumpServer()
{
    // Uses the lifecycle directly instead of stop(), so destruction emits no signal and writes no
    // log line. It comes first so that accepting ends before the threads are joined.
    m_lifecycle.stop();
    m_listeners.clear(); // closes what is still open and joins every thread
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
    // The first test keeps the addition from overflowing. Mail port 1026 gives 1027, while 1025
    // would give 1026 and so falls back to 9912. There is no upper bound here: 65535 gives 65536,
    // which start() refuses.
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
    // Done before the check below, so even a call that finds the server running frees the watchers
    // of earlier starts that have wound down.
    std::erase_if(m_listeners,
                  [](const std::unique_ptr<ConnectionWatcher> &l) { return l->finished(); });
    if (!m_lifecycle.beginStart())
        return;
    setLastError(std::nullopt);
    // The flag may still be set from an earlier start whose end report is waiting in the event
    // queue.
    setListening(false);

    const qint64 listenPort = port();
    // The cast to quint16 below would turn 65536 into 0, which asks the system for any free port.
    // The lifecycle is stopped first so that a later start can begin.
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

    ConnectionWatcher::Protocol protocol;
    // Evaluated for each new connection, so a changed timeout applies to the next client without a
    // restart. This runs on the listener's thread, which is why the three durations are atomic.
    const auto limits = [this] {
        return RequestConnection::Limits {
            {m_receiveTimeout.load(), m_headDeadline.load(), m_requestDeadline.load()},
            receiveSize,
            4 * DumpPayload::maxRequestBytes,
            // A stop ends the reading; what has arrived is still filed.
            true,
        };
    };
    // Every connection gets its own exchange, so reader and frame state are not shared between
    // clients.
    protocol.open = [this, limits](int fd) {
        return std::make_shared<RequestConnection>(fd, std::make_unique<DumpExchange>(this),
                                                   limits());
    };
    // A connection over the limit gets no reply; the descriptor is ours to close here.
    protocol.refuse = [](int fd) {
        ::close(fd);
    };
    protocol.acceptEnded = [this, generation = listener.generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // A late report from an earlier listener must not mark a newer one as stopped. If
                // generation 3 ends after 4 has started, the numbers differ and nothing happens.
                if (generation == m_listenerGeneration)
                    setListening(false);
            },
            Qt::QueuedConnection);
    };
    auto watcher
        = std::make_unique<ConnectionWatcher>(m_lifecycle, listener, m_maxConnections, protocol);
    int error = 0;
    // Undoes the start on failure; the exception from failStart() then destroys the watcher.
    if (!watcher->launch(error)) {
        m_lifecycle.stop();
        failStart(DumpServerError(error,
                                  QStringLiteral("Could not listen on DumpServer port %1: %2")
                                      .arg(listenPort)
                                      .arg(qt_error_string(error))));
    }
    // Set before control returns to the event loop, so an end report queued by the new thread
    // already finds its own generation here.
    m_listenerGeneration = listener.generation;
    m_listeners.push_back(std::move(watcher));
    setListening(true);
    writeLog(QStringLiteral("Listening on 127.0.0.1:%1").arg(listenPort));
}

void DumpServer::failStart(const DumpServerError &error)
{
    // State and log are written before the throw, so they hold the failure even if the caller
    // swallows the exception.
    setLastError(error.message());
    writeLog(QStringLiteral("Not listening: ") + error.message());
    throw error;
}

void DumpServer::stop()
{
    // Remembered before the flag is cleared, so a second stop logs nothing. The watcher stays in
    // m_listeners, which lets open connections finish.
    const bool wasListening = m_isListening;
    m_lifecycle.stop();
    setListening(false);
    if (wasListening)
        writeLog(QStringLiteral("Stopped listening"));
}

void DumpServer::writeLog(const QString &line)
{
    if (!m_log) {
        FileLogger::Options options;
        options.primaryFile = m_store.logDir() + QStringLiteral("/dump-server.log");
        options.writeStandardOutput = false;
        m_log = std::make_unique<FileLogger>(options);
    }
    m_log->logToFiles(line);
}

void DumpServer::receive(const DumpEntry &entry)
{
    writeLog(QStringLiteral("Received %1 from %2 at %3:%4")
                 .arg(DumpCategories::rawValue(entry.category), entry.siteName, entry.file)
                 .arg(entry.line));
    append(entry);
}

void DumpServer::append(const DumpEntry &entry)
{
    m_entries.prepend(entry);
    // The list is newest first, so cutting the tail drops the oldest: entry 501 pushes out the one
    // at the end.
    if (m_entries.size() > entryCap)
        m_entries.resize(entryCap);
    Q_EMIT entriesChanged();
}

void DumpServer::enforceRetention()
{
    // append() keeps to the cap by itself and setEntries() does not. At exactly 500 entries
    // nothing changes and no signal is sent.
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
    // Only empty to empty is skipped; any other replacement signals, even with equal entries.
    if (entries.isEmpty() && m_entries.isEmpty())
        return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

QList<DumpEntry> DumpServer::filteredEntries() const
{
    QList<DumpEntry> result;
    for (const DumpEntry &entry : m_entries) {
        // Stored order is kept, and an empty selection yields an empty list.
        if (m_selectedCategories.contains(entry.category))
            result.append(entry);
    }
    return result;
}

void DumpServer::setListening(bool listening)
{
    if (listening == m_isListening)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value.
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
