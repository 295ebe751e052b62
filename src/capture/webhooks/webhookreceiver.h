// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/connectionwatcher.h"
#include "capture/webhooks/webhookentry.h"
#include "core/domainerror.h"
#include "core/socketserverstate.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ConfigStore;

// Failures of the webhook receiver, all in the domain "WebhookReceiver". A
// failed start carries the system's error number as its code (1 for a port
// out of range, 2 for a stop during the start); the replay refusals have
// their own kinds.
class WebhookReceiverError : public DomainError
{
public:
    enum class Kind { start, invalidPort, invalidReplayURL, nonLocalReplayDestination, replay };

    WebhookReceiverError(Kind kind, int code, const QString &message)
        : DomainError(QStringLiteral("WebhookReceiver"), code, message)
        , m_kind(kind)
    { }

    static WebhookReceiverError invalidPort(qint64 port);
    static WebhookReceiverError invalidReplayURL(const QString &text);
    static WebhookReceiverError nonLocalReplayDestination(const QString &host);

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The local webhook catcher on 127.0.0.1: answers every delivery to its
// endpoint with a fixed acknowledgement and keeps the captured requests,
// newest first, in memory. Also replays a captured request to a site on this
// computer and adds a sample delivery. Main-thread confined; connections are
// served by a ConnectionWatcher, so clients that send slowly hold no thread
// and keep no one else waiting.
class WebhookReceiver final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<WebhookEntry> webhooks READ webhooks WRITE setWebhooks NOTIFY webhooksChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(int port READ port NOTIFY portChanged)

public:
    static constexpr int defaultPort = 9920;
    // Room for a burst of clients connecting at the same moment: a full
    // queue drops the connection request and costs the client a one-second
    // retry.
    static constexpr int listenBacklog = 128;
    static constexpr int captureCap = 200;
    static constexpr int captureTrim = 50;
    static constexpr std::chrono::milliseconds defaultReceiveTimeout {10000};
    // A head that has begun must be complete within this time of the
    // connection being taken, the whole request, head and body, within the
    // request deadline; a client that trickles is answered 408.
    static constexpr std::chrono::milliseconds defaultHeadDeadline {5000};
    static constexpr std::chrono::milliseconds defaultRequestDeadline {30'000};
    static constexpr std::chrono::milliseconds restartDelay {250};
    static constexpr std::chrono::seconds replayTimeout {60};
    static constexpr qint64 replayResponseCap = 4 * 1024 * 1024;
    static constexpr int maxReplayRedirects = 16;

    explicit WebhookReceiver(ConfigStore &store, QObject *parent = nullptr);
    ~WebhookReceiver() override;
    static WebhookReceiver &shared();

    const QList<WebhookEntry> &webhooks() const { return m_webhooks; }
    // The window's Clear assigns an empty list.
    void setWebhooks(const QList<WebhookEntry> &webhooks);
    bool isListening() const { return m_isListening; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    QString endpoint() const { return m_endpoint; }
    // A changed endpoint restarts a listening receiver (after a short pause,
    // so that typing restarts it once).
    void setEndpoint(const QString &endpoint);
    int port() const { return m_port; }
    // Accepts 1 to 65535; returns false and keeps the current port otherwise.
    // A changed port restarts a listening receiver like a changed endpoint.
    bool setPort(int port);

    // Opens the listener on 127.0.0.1:port; nothing when already running.
    // Throws WebhookReceiverError.
    void start();
    // Closes the listener and cancels a pending restart. Never fails.
    void stop();

    // Adds the sample delivery in a later turn of the event loop.
    void sendTestRequest();
    // Sends the captured request again to a URL on this computer and records
    // the outcome first in the list; gives the response status. Throws
    // WebhookReceiverError for a refused target, DomainError (domain
    // "QNetworkReply") when the exchange fails.
    QCoro::Task<int> replay(WebhookEntry entry, QString target);

    // How long a connection may stay silent before what it sent is taken as
    // the request. Tests shorten it.
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    void setHeadDeadline(std::chrono::milliseconds deadline) { m_headDeadline = deadline; }
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    // Connections held open at once; one more is closed at once. Follows the
    // descriptor limit unless set; applies to later starts.
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int count) { m_maxConnections = count; }
    // The pause after the last port or endpoint change before the restart.
    void setRestartDelay(std::chrono::milliseconds delay) { m_restartTimer.setInterval(delay); }

Q_SIGNALS:
    void webhooksChanged();
    void isListeningChanged();
    void lastErrorChanged();
    void endpointChanged();
    void portChanged();

private:
    void insert(const WebhookEntry &entry);
    void prepend(const WebhookEntry &entry);
    void restart();
    void runDelayedStart();
    void setListening(bool listening);
    void setLastError(const std::optional<QString> &error);
    [[noreturn]] void failStart(const WebhookReceiverError &error, const QString &lastError);

    ConfigStore &m_store;
    QList<WebhookEntry> m_webhooks;
    bool m_isListening = false;
    std::optional<QString> m_lastError;
    QString m_endpoint = QStringLiteral("/webhooks");
    int m_port = defaultPort;
    SocketServerState m_lifecycle;
    quint64 m_listenerGeneration = 0;
    QTimer m_restartTimer;
    // A restart is under way: set by a port or endpoint change while
    // listening, cleared by a successful start or a stop. A failed start on an
    // intermediate value (a port typed half-way) keeps it, so the next change
    // still brings the listener back.
    bool m_restartPending = false;
    // Read for every new connection, on the listener's thread.
    std::atomic<std::chrono::milliseconds> m_receiveTimeout {defaultReceiveTimeout};
    std::atomic<std::chrono::milliseconds> m_headDeadline {defaultHeadDeadline};
    std::atomic<std::chrono::milliseconds> m_requestDeadline {defaultRequestDeadline};
    int m_maxConnections;
    // The listener of each start; earlier ones serve the connections they
    // hold to their end.
    std::vector<std::unique_ptr<ConnectionWatcher>> m_listeners;
};
