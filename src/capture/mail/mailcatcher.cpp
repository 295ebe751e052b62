// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailcatcher.h"

#include "capture/connectionlimit.h"
#include "capture/connectionwatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/mail/smtpsession.h"
#include "capture/replysocket.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/socketsend.h"
#include "platform/descriptorlimit.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// Hands the socket as much of `data` as it takes without waiting, and says how much that was.
qsizetype sendNow(int fd, QByteArrayView data)
{
    ssize_t sent = 0;
    do {
        sent = ::send(fd, data.data(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return std::max<qsizetype>(sent, 0);
}

// One SMTP dialogue on a connection the watcher serves. A finished message goes to the store,
// which answers it once a save holding it is on the disk; meanwhile the connection is parked,
// holding no thread, and the catcher goes on reading and answering every other one. A send that
// fails (the peer gone, or not reading for longer than the send time-out) is not reported where
// it happens: it shows at the connection's next receive.
class SmtpConnection final : public ConnectionWatcher::Connection
{
public:
    SmtpConnection(int fd, MailStore &store, std::chrono::milliseconds idle,
                   std::chrono::milliseconds message)
        : Connection(fd)
        , m_store(store)
        , m_idle(idle)
    {
        m_session.setTimeLimits(idle, message);
        m_session.setRoom([&store](qsizetype size) { return store.spareRoom(size); });
    }

    ConnectionWatcher::Next serve() override { return converse(Thread::pool); }
    ConnectionWatcher::Next serveHere() override { return converse(Thread::watcher); }
    ConnectionWatcher::Next resumed() override { return converse(Thread::pool); }
    // Without bytes held after the message, nor replies still to send, the connection waits for
    // its client's next command as any other does.
    bool resumesWithWork() const override
    {
        return m_session.holdsInput() || !m_unsent.isEmpty();
    }

    bool readAll() const override { return m_readAll; }

    // Silent for too long: closed without a word.
    ConnectionWatcher::Next expire() override { return ConnectionWatcher::Next::close; }

    // Answered, the client has its whole idle time from the answer on, however long the disk
    // took: the dialogue learns of the answer only at the client's next input.
    ConnectionWatcher::Clock::time_point deadline() const override
    {
        return m_answered ? m_answeredAt + m_idle : m_session.deadline();
    }

private:
    // A watching thread reads a command, or what has come of a message small enough to parse
    // in a moment, and sends what the socket takes at once; the pool waits for the client.
    enum class Thread { watcher, pool };

    // On the thread that ended the save: the answer goes out at once when the socket takes it
    // without waiting, which a client awaiting it always lets it; what it does not take is sent
    // by the pool, so that a client that stopped reading never holds up the saves.
    void answer(bool kept)
    {
        QByteArrayView text = kept ? SmtpSession::okReply() : SmtpSession::notKeptReply();
        // Replies the socket has not taken yet go before it.
        if (m_unsent.isEmpty())
            text = text.sliced(sendNow(fd(), text));
        m_unsent.append(text.data(), text.size());
        m_answeredAt = ConnectionWatcher::Clock::now();
        m_answered = true;
        resume();
    }

    // Reads what the client has sent and answers it, after the answer to a message if one came
    // since. A finished message is parsed right here, before the connection is read again, which
    // keeps a fast sender from piling up messages in memory.
    ConnectionWatcher::Next converse(Thread thread)
    {
        const int fd = this->fd();
        const bool here = thread == Thread::watcher;
        qsizetype readSize = MailCatcher::receiveSize;
        if (here) {
            // Every other connection waits while this one is served here: what could take a
            // while goes to the pool.
            readSize = m_session.inDataMode()
                ? std::min(MailCatcher::receiveSize,
                           MailCatcher::quickMessageBytes - m_session.messageBytes())
                : MailCatcher::quickCommandBytes;
            if (readSize <= 0 || !m_unsent.isEmpty())
                return ConnectionWatcher::Next::pool;
        } else if (!m_unsent.isEmpty()) {
            SocketSend::all(fd, std::exchange(m_unsent, QByteArray()));
        }
        // The replies to what one receive brought go out together, as one segment: commands
        // sent in a run (MAIL, RCPT and DATA) would otherwise cost the client a wake-up for
        // each reply.
        thread_local QByteArray replies;
        replies.resize(0);
        const auto reply = [](QByteArrayView text) { replies.append(text); };
        const auto sendReplies = [this, fd, here] {
            if (replies.isEmpty())
                return;
            if (!here)
                SocketSend::all(fd, replies);
            else if (const qsizetype sent = sendNow(fd, replies); sent < replies.size())
                m_unsent.append(QByteArrayView(replies).sliced(sent));
            replies.resize(0);
        };
        // What was answered before the message goes out first; its own answer comes once the
        // store has it on the disk. Nothing of the connection is touched after the store has it
        // until the connection is resumed: the answer may come at any moment.
        const auto deliver = [this, &sendReplies](QByteArray message,
                                                  const QStringList &recipients) {
            sendReplies();
            const std::optional<bool> kept = m_store.submit(
                std::move(message), recipients, MailStore::LineEnds::lf,
                [self = std::static_pointer_cast<SmtpConnection>(shared_from_this())](bool kept) {
                    self->answer(kept);
                },
                {m_session.messageIsAscii(), m_session.messageJsonEscapes()});
            if (!kept)
                return SmtpSession::Delivery::later;
            return *kept ? SmtpSession::Delivery::kept : SmtpSession::Delivery::notKept;
        };

        bool keep = true;
        if (std::exchange(m_answered, false)) {
            keep = m_session.answered(reply, deliver, m_answeredAt);
            sendReplies();
        }
        // One buffer per thread, kept: a fresh one for every turn would be mapped and unmapped
        // each time.
        thread_local const std::unique_ptr<char[]> buffer(new char[MailCatcher::receiveSize]);
        // A client that awaits each reply sends its next command within moments: a pool thread
        // waits for it here, so that a dialogue is read and answered by one thread, with no
        // hand-off to the watcher and back per command. A quiet client, or one served for a
        // while, goes back to the watcher, so that a busy client cannot hold a thread for ever.
        const auto served = std::chrono::steady_clock::now();
        while (keep && !m_session.awaitsAnswer()) {
            const ssize_t n = ::recv(fd, buffer.get(), size_t(readSize), MSG_DONTWAIT);
            if (n > 0) {
                // A receive takes all that is there, as far as its room goes.
                m_readAll = n < readSize;
                keep = m_session.feed(QByteArrayView(buffer.get(), n), reply, deliver);
                if (m_session.awaitsAnswer())
                    break;
                sendReplies();
                if (here)
                    break;
            } else if (n == 0) {
                keep = false;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_readAll = true;
                // Another connection's input waits for this thread, or this client has had it
                // long enough: the watcher hears of its next command.
                if (here || othersWaitForAThread()
                    || std::chrono::steady_clock::now() - served > MailCatcher::servingSlice)
                    break;
                pollfd next {fd, POLLIN, 0};
                if (::poll(&next, 1, int(MailCatcher::nextCommandWait.count())) <= 0)
                    break;
            } else {
                keep = false;
            }
        }
        if (!keep)
            return ConnectionWatcher::Next::close;
        if (m_session.awaitsAnswer())
            return ConnectionWatcher::Next::park;
        // A client that does not read its replies is waited for on the pool.
        return here && !m_unsent.isEmpty() ? ConnectionWatcher::Next::pool
                                           : ConnectionWatcher::Next::watch;
    }

    MailStore &m_store;
    SmtpSession m_session;
    // Replies the socket has not taken yet, to go out before any other: written by the thread
    // that serves the connection, and by the one that ended the save while it is parked.
    QByteArray m_unsent;
    const std::chrono::milliseconds m_idle;
    ConnectionWatcher::Clock::time_point m_answeredAt;
    bool m_answered = false;
    // The last receive left nothing behind in the socket.
    bool m_readAll = false;
};

} // namespace

MailCatcher::MailCatcher(ConfigStore &config, MailStore &store, BinaryManager &binaries,
                         QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_store(store)
    , m_binaries(binaries)
    , m_maxConnections(ConnectionLimit::perListener())
{ }

MailCatcher::~MailCatcher()
{
    // Connections whose messages wait for the disk are answered now, so that the watchers
    // joined below need not wait for saves still to come.
    m_store.closeToSenders();
    stop();
    m_listeners.clear(); // joins every thread
}

MailCatcher &MailCatcher::shared()
{
    static MailCatcher instance(ConfigStore::shared(), MailStore::shared(),
                                BinaryManager::shared());
    return instance;
}

void MailCatcher::start()
{
    pruneFinished();
    if (!m_lifecycle.beginStart())
        return;
    // Also done at launch; here for every way the catcher comes to run.
    DescriptorLimit::raiseToHardLimit();
    m_binaries.installSendmailShim();

    const qint64 configured = m_config.config().mailSmtpPort;
    if (configured < 1 || configured > 65535) {
        m_lifecycle.stop();
        throw MailCatcherError(EINVAL,
                               QStringLiteral("Could not bind port %1: %2")
                                   .arg(configured)
                                   .arg(QStringLiteral("the port must lie between 1 "
                                                       "and 65535")));
    }
    const auto port = quint16(configured);
    const SocketServerState::ListenResult listen
        = m_lifecycle.openLoopbackListener(port, listenBacklog);
    if (!listen.ok()) {
        const QString systemText = qt_error_string(listen.errorNumber);
        if (listen.error.startsWith(u"Failed to install socket in lifecycle"))
            throw MailCatcherError(1, QStringLiteral("Failed to install socket in lifecycle"));
        if (listen.error.startsWith(u"Failed to create socket"))
            throw MailCatcherError(listen.errorNumber,
                                   QStringLiteral("Socket creation failed: ") + systemText);
        if (listen.error.startsWith(u"Failed to bind"))
            throw MailCatcherError(
                listen.errorNumber,
                QStringLiteral("Could not bind port %1: %2").arg(port).arg(systemText));
        if (listen.error.startsWith(u"Failed to listen"))
            throw MailCatcherError(
                listen.errorNumber,
                QStringLiteral("Could not listen on port %1: %2").arg(port).arg(systemText));
        throw MailCatcherError(listen.errorNumber, listen.error);
    }

    ConnectionWatcher::Protocol protocol;
    protocol.open = [store = &m_store, idle = m_receiveTimeout,
                     message = m_messageTimeout](int fd) -> std::shared_ptr<SmtpConnection> {
        const timeval sendTimeout {time_t(idle.count() / 1000),
                                   suseconds_t((idle.count() % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        // Replies are small and come in runs (pipelined commands); held back for the peer's
        // delayed acknowledgement, each run would cost the client some 40 ms.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        SocketSend::all(fd, SmtpSession::greeting());
        return std::make_shared<SmtpConnection>(fd, *store, idle, message);
    };
    // Past the cap a client is told to come back later.
    protocol.refuse = [](int fd) {
        SocketSend::all(fd, SmtpSession::busyReply());
        ReplySocket::closeAfterReply(fd, receiveSize);
    };
    auto listener = std::make_unique<ConnectionWatcher>(m_lifecycle, listen, m_maxConnections,
                                                        protocol,
                                                        std::clamp(QThread::idealThreadCount() / 2,
                                                                   1, maxWatchingThreads));
    int error = 0;
    if (!listener->launch(error)) {
        m_lifecycle.stop();
        throw MailCatcherError(error,
                               QStringLiteral("Could not listen on port %1: %2")
                                   .arg(port)
                                   .arg(qt_error_string(error)));
    }
    m_port = listen.port;
    m_listeners.push_back(std::move(listener));
}

void MailCatcher::stop()
{
    m_lifecycle.stop();
}

bool MailCatcher::isRunning() const
{
    return m_lifecycle.isRunning();
}

void MailCatcher::pruneFinished()
{
    std::erase_if(m_listeners,
                  [](const std::unique_ptr<ConnectionWatcher> &l) { return l->finished(); });
}
