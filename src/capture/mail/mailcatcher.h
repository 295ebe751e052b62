// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/connectionwatcher.h"
#include "capture/mail/smtpsession.h"
#include "core/domainerror.h"
#include "core/socketserverstate.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

class BinaryManager;
class ConfigStore;
class MailStore;

// Why start() failed; the domain is "MailCatcher" and the code is the system's
// error number where there is one.
class MailCatcherError final : public DomainError
{
public:
    MailCatcherError(int code, const QString &message)
        : DomainError(QStringLiteral("MailCatcher"), code, message)
    { }
};

// A minimal SMTP server on 127.0.0.1 at the configured mail port that takes
// every message and hands it to the mail store; nothing is delivered onward.
// A message is answered "250 OK" once the store has it on the disk: the store
// syncs every message finished so far at once (group commit), and meanwhile
// the catcher goes on reading, parsing and answering every connection; one
// whose message waits for the disk holds no thread.
// start() and stop() run on the main thread. Connections are served by a
// ConnectionWatcher: its watching threads answer commands and parse small
// messages themselves, its pool does what could take longer (a large message, a
// client that does not read its replies), one piece of work per connection at
// a time, so the messages of one connection reach the store in the order they
// were sent. Clients beyond a cap
// that follows the process's descriptor limit are answered 421 and closed, and
// each connection must finish every command line and every message within a
// time limit, so neither idle nor trickling clients can exhaust descriptors or
// memory.
class MailCatcher final : public QObject
{
    Q_OBJECT

public:
    // Room for a burst of clients connecting at the same moment: a full
    // queue drops the connection request and costs the client a one-second
    // retry.
    static constexpr int listenBacklog = 128;
    static constexpr std::chrono::milliseconds defaultReceiveTimeout = SmtpSession::defaultIdleTime;
    static constexpr std::chrono::milliseconds defaultMessageTimeout
        = SmtpSession::defaultMessageTime;
    // What one read takes. Every thread of the pool keeps a buffer of this size, and with
    // dozens of senders waiting for the disk there are dozens of threads: a larger one costs
    // the application more memory than the reads it saves are worth.
    static constexpr qsizetype receiveSize = 65'536;
    // How long a thread that has answered a client waits for its next command before handing
    // the connection back to the watcher, and how long it serves one client before it does so
    // anyway.
    static constexpr std::chrono::milliseconds nextCommandWait {2};
    static constexpr std::chrono::milliseconds servingSlice {50};
    // What a watching thread reads of a connection at once between commands. A message it
    // takes in a receive at a time, as its bytes come, and parses itself up to this size, which
    // takes it a millisecond or two; a larger one goes to the pool, so that every other
    // connection waits at most moments for it. Handed to the pool at its start instead, a
    // message of a megabyte would cost a thread that mostly waits for the client, and a
    // wake-up of it for each stretch of the message that comes.
    static constexpr qsizetype quickCommandBytes = 16 * 1024;
    static constexpr qsizetype quickMessageBytes = 2 * 1024 * 1024;
    // Threads that watch the connections, each a share of them (half the processors, at most
    // this many): one would be busy most of the time with a score of senders, and each reply
    // would wait behind the others'. More would each sleep and wake for fewer clients: a score
    // of senders cost four threads more wake-ups, and more time, than two.
    static constexpr int maxWatchingThreads = 2;

    MailCatcher(ConfigStore &config, MailStore &store, BinaryManager &binaries,
                QObject *parent = nullptr);
    ~MailCatcher() override;

    static MailCatcher &shared();

    // Rewrites the sendmail shim for the configured port and starts listening
    // there. Does nothing when already running. Throws MailCatcherError, for
    // example "Could not bind port 1025: Address already in use".
    void start();
    // Closes the listening socket; open connections end at once when idle,
    // otherwise when the work in hand is done. Harmless when not running.
    void stop();
    bool isRunning() const;
    // The listener record the service orchestration reads and stops.
    SocketServerState &lifecycle() { return m_lifecycle; }

    // The port of the last successful start; 0 before the first.
    quint16 port() const { return m_port; }
    // How long a connection may stay silent, or take over one command line,
    // before it is closed; applies to later starts.
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    std::chrono::milliseconds receiveTimeout() const { return m_receiveTimeout; }
    // How long one message may take from DATA to its final "."; applies to
    // later starts.
    void setMessageTimeout(std::chrono::milliseconds timeout) { m_messageTimeout = timeout; }
    // Connections held open at once; applies to later starts.
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int count) { m_maxConnections = count; }

private:
    // Joins the listeners of earlier starts that have wound down.
    void pruneFinished();

    ConfigStore &m_config;
    MailStore &m_store;
    BinaryManager &m_binaries;
    SocketServerState m_lifecycle;
    std::chrono::milliseconds m_receiveTimeout = defaultReceiveTimeout;
    std::chrono::milliseconds m_messageTimeout = defaultMessageTimeout;
    int m_maxConnections;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<ConnectionWatcher>> m_listeners;
};
