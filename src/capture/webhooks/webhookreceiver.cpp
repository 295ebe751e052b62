// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/webhooks/webhookreceiver.h"

#include "capture/connectionlimit.h"
#include "capture/requestconnection.h"
#include "capture/webhooks/webhookrequest.h"
#include "core/configstore.h"
#include "core/mainthread.h"
#include "core/signalwait.h"
#include "platform/randomids.h"
#include "webstack/loopbackroute.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include <unistd.h>

namespace {

// One connection's request, as the HTTP exchange reads it.
class WebhookExchange final : public RequestExchange
{
public:
    using Capture = std::function<void(const WebhookEntry &entry)>;

    // An exchange gathers the bytes in append(), parses them and picks the reply in finish(), and
    // hands the entry over in answered(). The endpoint is copied, so a connection keeps the one
    // its listener was started with.
    WebhookExchange(Capture capture, const QString &endpoint)
        : m_capture(std::move(capture))
        , m_endpoint(endpoint)
    { }

    Step append(const char *data, qsizetype size) override
    {
        // Counts calls, not bytes, so a sender that trickles its request a few bytes at a time
        // still comes to an end at maxReads.
        ++m_reads;
        switch (m_reader.append(data, size)) {
        case WebhookHttp::RequestReader::Step::complete:
            return Step::complete;
        case WebhookHttp::RequestReader::Step::tooLarge:
            return Step::tooLarge;
        case WebhookHttp::RequestReader::Step::more:
            break;
        }
        // After so many reads what has arrived is the request.
        return m_reads >= WebhookHttp::maxReads ? Step::complete : Step::more;
    }

    // A connection that has sent nothing yet is not late with a head: it is silent, and
    // answered as an empty request.
    bool awaitsHead() const override
    {
        return !m_reader.headComplete() && !m_reader.bytes().isEmpty();
    }

    QByteArray lateReply() const override { return WebhookHttp::timeoutReply(); }
    QByteArray tooLargeReply() const override { return WebhookHttp::tooLargeReply(); }

    QByteArray finish() override
    {
        m_request = WebhookHttp::parseRequest(m_reader.bytes());
        // The parsed request is kept only when the path is accepted; clearing it is what stops
        // answered() from capturing a request that got the not-found reply.
        if (!WebhookHttp::acceptsPath(m_request->path, m_endpoint)) {
            m_request.reset();
            return WebhookHttp::notFoundReply(m_endpoint);
        }
        return WebhookHttp::okReply();
    }

    // A capture is made once its sender has been answered.
    void answered() override
    {
        // Only finish() sets m_request, so a request that never got that far leaves no entry
        // either.
        if (!m_request)
            return;
        WebhookEntry entry;
        entry.id = RandomIds::next();
        // The time of the answer, not of the connection's first byte.
        entry.timestamp = QDateTime::currentDateTimeUtc();
        entry.method = m_request->method;
        entry.path = m_request->path;
        entry.headers = m_request->headers;
        entry.body = m_request->body;
        entry.sourceIP = QStringLiteral("127.0.0.1");
        // Does not touch the receiver's list directly: the function given by start() only queues
        // the insertion.
        m_capture(entry);
    }

private:
    const Capture m_capture;
    const QString m_endpoint;
    WebhookHttp::RequestReader m_reader;
    int m_reads = 0;
    std::optional<WebhookHttp::Request> m_request; // accepted, to be captured
};

QSslConfiguration replaySslConfiguration(const ConfigStore &store)
{
    // Starts from the default configuration, so the usual authorities stay accepted. A missing
    // file, or one without a readable certificate, leaves it unchanged.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Sites secured by the local authority are served with certificates the
    // system store may not know yet.
    const QString root = store.nginxConfigDir() + QStringLiteral("/ssl/CalvoraRootCA.pem");
    if (QFileInfo::exists(root)) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(root);
        if (!certificates.isEmpty())
            configuration.addCaCertificates(certificates);
    }
    return configuration;
}

// A method or header that would change the shape of the replayed request
// (a line break, a space in the method) is not sent as captured.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Refuses control characters, the space, everything outside ASCII and the separators of
        // HTTP. "X-Id" passes, while "GET /" fails on its space.
        if (u <= 0x20 || u >= 0x7f || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    }
    return true;
}

bool isSafeHeaderValue(const QByteArray &value)
{
    // A line break would end the header early and turn the rest of the value into a line of its
    // own. An empty value is accepted.
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

} // namespace

WebhookReceiverError WebhookReceiverError::invalidPort(qint64 port)
{
    return WebhookReceiverError(
        Kind::invalidPort, 1,
        QStringLiteral("Webhook ports must be between 1 and 65535. Received %1.").arg(port));
}

WebhookReceiverError WebhookReceiverError::invalidReplayURL(const QString &text)
{
    return WebhookReceiverError(Kind::invalidReplayURL, 3,
                                QStringLiteral("Enter a valid HTTP or HTTPS URL. Received ") + text
                                    + u'.');
}

WebhookReceiverError WebhookReceiverError::nonLocalReplayDestination(const QString &host)
{
    return WebhookReceiverError(Kind::nonLocalReplayDestination, 4,
                                QStringLiteral("Webhook replay is restricted to this computer. ")
                                    + host + QStringLiteral(" is not a loopback destination."));
}

WebhookReceiver::WebhookReceiver(ConfigStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_maxConnections(ConnectionLimit::perListener())
{
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(restartDelay);
    connect(&m_restartTimer, &QTimer::timeout, this, &WebhookReceiver::runDelayedStart);
}

WebhookReceiver::~WebhookReceiver()
{
    m_lifecycle.stop();
    m_listeners.clear(); // closes what is still open and joins every thread
}

WebhookReceiver &WebhookReceiver::shared()
{
    static WebhookReceiver *const instance
        = adoptedByMainThread(new WebhookReceiver(ConfigStore::shared()));
    return *instance;
}

void WebhookReceiver::setWebhooks(const QList<WebhookEntry> &webhooks)
{
    if (webhooks == m_webhooks)
        return;
    m_webhooks = webhooks;
    Q_EMIT webhooksChanged();
}

void WebhookReceiver::setEndpoint(const QString &endpoint)
{
    if (endpoint == m_endpoint)
        return;
    m_endpoint = endpoint;
    Q_EMIT endpointChanged();
    // A running listener holds its own copy of the endpoint, so a change takes effect only through
    // a restart. A restart still waiting counts too, and its delay begins again.
    if (m_isListening || m_restartPending)
        restart();
}

bool WebhookReceiver::setPort(int port)
{
    if (port < 1 || port > 65535)
        return false;
    // The port already in use is a success, but it neither signals nor restarts anything.
    if (port == m_port)
        return true;
    m_port = port;
    Q_EMIT portChanged();
    if (m_isListening || m_restartPending)
        restart();
    return true;
}

// Opens the listener, launches its watcher and only then reports that it is listening. A failure
// is thrown as a WebhookReceiverError, so a caller that is not runDelayedStart has to catch it.
void WebhookReceiver::start()
{
    // The conversion to quint16 below would wrap instead of failing: 65536 would become port 0.
    if (m_port < 1 || m_port > 65535) {
        const WebhookReceiverError error = WebhookReceiverError::invalidPort(m_port);
        setListening(false);
        failStart(error, error.message());
    }
    setLastError(std::nullopt);
    // When the lifecycle declines, the call ends without an exception and leaves the listening
    // state as it was.
    if (!m_lifecycle.beginStart())
        return;

    const SocketServerState::ListenResult listener
        = m_lifecycle.openLoopbackListener(quint16(m_port), listenBacklog);
    if (!listener.ok()) {
        const QString system = qt_error_string(listener.errorNumber);
        if (listener.errorNumber == 0)
            throw WebhookReceiverError(WebhookReceiverError::Kind::start, 2, listener.error);
        // The shared listener record words its failures its own way; the
        // receiver keeps the texts its window shows.
        if (listener.error.startsWith(QLatin1String("Failed to create socket"))) {
            // Two texts on purpose: the exception names the webhook listener, while the shorter
            // one is kept as the last error.
            failStart(WebhookReceiverError(
                          WebhookReceiverError::Kind::start, listener.errorNumber,
                          QStringLiteral("Could not create webhook listener socket: ") + system),
                      QStringLiteral("Could not create socket: ") + system);
        }
        // Whatever is neither a socket nor a listen failure is reported as a bind failure, as in
        // "Could not bind localhost:8080: " followed by the system's text.
        const QString step = listener.error.startsWith(QLatin1String("Failed to listen"))
            ? QStringLiteral("Could not listen on localhost:")
            : QStringLiteral("Could not bind localhost:");
        const QString message = step + QString::number(m_port) + QStringLiteral(": ") + system;
        failStart(
            WebhookReceiverError(WebhookReceiverError::Kind::start, listener.errorNumber, message),
            message);
    }

    ConnectionWatcher::Protocol protocol;
    // Called anew for each connection that is opened, so changed time limits apply to the next
    // connection without a restart.
    const auto limits = [this] {
        return RequestConnection::Limits {
            {m_receiveTimeout.load(), m_headDeadline.load(), m_requestDeadline.load()},
            WebhookHttp::readSize,
            4 * WebhookHttp::maxRequestBytes,
            // A stop does not interrupt a delivery under way.
            false,
        };
    };
    // A receiver that is gone by the time a capture arrives never runs the call.
    const WebhookExchange::Capture capture = [this](const WebhookEntry &entry) {
        // Queued, so that the list changes only on the receiver's own thread. The lambda takes a
        // copy of the entry because the exchange's own is gone by then.
        QMetaObject::invokeMethod(
            this, [this, entry] { insert(entry); }, Qt::QueuedConnection);
    };
    // The endpoint is normalized once and stored by value, so the callback never reads m_endpoint
    // while the receiver may be changing it.
    protocol.open
        = [limits, capture, endpoint = WebhookHttp::normalizedEndpoint(m_endpoint)](int fd) {
              return std::make_shared<RequestConnection>(
                  fd, std::make_unique<WebhookExchange>(capture, endpoint), limits());
          };
    protocol.refuse = [](int fd) {
        ::close(fd);
    };
    // Remembers which listener this callback belongs to, because it may be handled after another
    // has taken over.
    protocol.acceptEnded = [this, generation = listener.generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // If listener 4 reports its end after listener 5 has started, the numbers differ
                // and the receiver rightly stays marked as listening.
                if (generation == m_listenerGeneration)
                    setListening(false);
            },
            Qt::QueuedConnection);
    };
    auto watcher
        = std::make_unique<ConnectionWatcher>(m_lifecycle, listener, m_maxConnections, protocol);
    int error = 0;
    // The socket is already open at this point, so the lifecycle is stopped before the error is
    // raised.
    if (!watcher->launch(error)) {
        m_lifecycle.stop();
        const QString message = QStringLiteral("Could not listen on localhost:")
            + QString::number(m_port) + QStringLiteral(": ") + qt_error_string(error);
        setListening(false);
        failStart(WebhookReceiverError(WebhookReceiverError::Kind::start, error, message), message);
    }

    // A direct start makes a waiting restart pointless; left running, the timer would call start()
    // a second time.
    m_restartTimer.stop();
    m_restartPending = false;
    // Set before control returns to the event loop, so even a listener that ends at once finds its
    // own number here when its queued report is handled.
    m_listenerGeneration = listener.generation;
    m_listeners.push_back(std::move(watcher));
    setListening(true);
}

// Does not return: it records the text for display and then throws, which is why start() has no
// return after its calls.
void WebhookReceiver::failStart(const WebhookReceiverError &error, const QString &lastError)
{
    setLastError(lastError);
    throw error;
}

void WebhookReceiver::stop()
{
    // Without this a restart already waiting would open the listener again after the stop.
    m_restartTimer.stop();
    m_restartPending = false;
    m_lifecycle.stop();
    setListening(false);
}

void WebhookReceiver::restart()
{
    // Stands in for m_isListening during the delay. That flag turns false below, and without this
    // one a second change of port or endpoint would not restart the timer.
    m_restartPending = true;
    m_lifecycle.stop();
    setListening(false);
    // Restarting the timer on every change starts once, after the last one.
    m_restartTimer.start();
}

void WebhookReceiver::runDelayedStart()
{
    // The timer calls this, so there is no caller to catch an exception; the failure is kept as
    // the last error instead.
    try {
        start();
    } catch (const WebhookReceiverError &error) {
        // m_restartPending is still set after a failure, since only a successful start() or a
        // stop() clears it. A new port or endpoint therefore tries again by itself.
        setListening(false);
        setLastError(error.message());
    }
}

void WebhookReceiver::insert(const WebhookEntry &entry)
{
    m_webhooks.prepend(entry);
    // The newest entry is first, so shrinking the list drops the oldest. Several go at once, so
    // that not every later capture has to trim: with a cap of 100 and a trim of 10, the 101st
    // capture would leave 91.
    if (m_webhooks.size() > captureCap)
        m_webhooks.resize(m_webhooks.size() - captureTrim);
    Q_EMIT webhooksChanged();
}

// Used for samples and replay outcomes. It does not trim, but what it adds counts towards the cap
// at the next capture.
void WebhookReceiver::prepend(const WebhookEntry &entry)
{
    m_webhooks.prepend(entry);
    Q_EMIT webhooksChanged();
}

void WebhookReceiver::setListening(bool listening)
{
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    Q_EMIT isListeningChanged();
}

void WebhookReceiver::setLastError(const std::optional<QString> &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void WebhookReceiver::sendTestRequest()
{
    // The entry is built here and put straight into the list; nothing goes through the listener,
    // so this works while it is stopped. Being queued, it appears only after the caller has
    // returned.
    const WebhookEntry entry = WebhookHttp::sampleEntry(m_endpoint, m_port);
    QMetaObject::invokeMethod(
        this, [this, entry] { prepend(entry); }, Qt::QueuedConnection);
}

// Both arguments are taken by value because the coroutine is suspended while it waits, and
// references could outlive what they refer to. The result is the final HTTP status, whatever it
// is: a 500 is an outcome, not an exception.
QCoro::Task<int> WebhookReceiver::replay(WebhookEntry entry, QString target)
{
    const QUrl targetUrl(target, QUrl::StrictMode);
    // The host test also catches an address typed without its scheme: in "localhost:8080/hook" the
    // part before the colon is read as the scheme, which leaves no host.
    if (!targetUrl.isValid() || targetUrl.host().isEmpty())
        throw WebhookReceiverError::invalidReplayURL(target);
    const QString localDomain = m_store.config().tld;
    if (!WebhookHttp::isLocalReplayURL(targetUrl, localDomain))
        throw WebhookReceiverError::nonLocalReplayDestination(targetUrl.host());

    // Method and body are working copies that a redirect may change; the entry itself stays as
    // captured for the outcome.
    QByteArray method = entry.method.toUtf8();
    if (!isToken(method))
        throw WebhookReceiverError(WebhookReceiverError::Kind::replay, 5,
                                   QStringLiteral("The captured method cannot be replayed: ")
                                       + entry.method);
    QByteArray body = entry.body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (auto it = entry.headers.cbegin(); it != entry.headers.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        // An unfit header is left out and the replay goes on, whereas an unfit method has ended it
        // above.
        if (WebhookHttp::isStrippedReplayHeader(it.key()) || !isToken(name)
            || !isSafeHeaderValue(value))
            continue;
        headers.append({name, value});
    }

    // The receiver can be destroyed while the call is suspended; this turns null then, and is
    // tested before any member is used again.
    const QPointer<WebhookReceiver> self(this);
    // A session of its own, without cookies or cache, for every replay.
    QNetworkAccessManager session;
    // Qt must not follow redirects itself, because each new address has to pass the local test
    // below first.
    session.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Otherwise a remembered policy could turn an http target into https.
    session.setStrictTransportSecurityEnabled(false);
    // Every target is on this computer: a proxy could only miss it.
    session.setProxy(QNetworkProxy::NoProxy);
    const QSslConfiguration ssl = replaySslConfiguration(m_store);

    QUrl url = targetUrl;
    // hop counts the redirects already followed, so a limit of n allows n + 1 requests.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(url);
        // Set on each request, so every hop gets the full time again.
        request.setTransferTimeout(int(std::chrono::milliseconds(replayTimeout).count()));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setSslConfiguration(ssl);
        for (const auto &[name, value] : std::as_const(headers))
            request.setRawHeader(name, value);
        // A site's address goes straight to nginx: the system's resolver need not know the
        // local domain. Redirects still resolve against the address as the user gave it.
        LoopbackRoute::apply(request, m_store.config());

        QNetworkReply *reply = session.sendCustomRequest(request, method, body);
        // Limits what the reply holds unread, so that a fast sender cannot fill memory ahead of
        // the cap below.
        reply->setReadBufferSize(256 * 1024);
        QByteArray response;
        bool truncated = false;
        connect(reply, &QNetworkReply::readyRead, reply, [reply, &response, &truncated] {
            const QByteArray chunk = reply->readAll();
            // With 10 bytes of room and a chunk of 64, the first 10 are kept and the rest marks
            // the answer as truncated. An answer that fills the cap exactly is not truncated.
            const qint64 room = replayResponseCap - response.size();
            response.append(chunk.first(std::min<qint64>(room, chunk.size())));
            // Only the start of the answer is kept, so the rest is not waited for.
            if (chunk.size() > room && !truncated) {
                // Set before abort(), which can emit finished() at once, so the code that waits
                // for it already sees the flag.
                truncated = true;
                reply->abort();
            }
        });
        // The session, and with it the reply, lives as long as this call.
        if (!reply->isFinished())
            co_await SignalWait(reply, &QNetworkReply::finished);
        // Its answer is listed in the receiver, and a redirect asks its configuration.
        if (!self)
            throw std::runtime_error("The webhook receiver closed before the replay ended.");
        // Picks up what arrived without a further readyRead. After an abort the response is
        // already full.
        if (!truncated) {
            const QByteArray rest = reply->readAll();
            response.append(
                rest.first(std::min<qint64>(replayResponseCap - response.size(), rest.size())));
        }
        // The handler above refers to response and truncated, which end with this pass of the
        // loop, while the reply lives on until its deferred deletion.
        reply->disconnect();
        reply->deleteLater();

        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only a missing status is a failure. An error reply such as 404 has one, and so has an
        // answer cut off at the cap, although both also set error().
        if (!statusValue.isValid()) {
            if (reply->error() != QNetworkReply::NoError)
                throw DomainError(QStringLiteral("QNetworkReply"), int(reply->error()),
                                  reply->errorString());
            throw WebhookReceiverError(WebhookReceiverError::Kind::replay, 2,
                                       QStringLiteral("Non-HTTP response"));
        }
        const int status = statusValue.toInt();

        // Redirects are followed only while they stay on this computer; a
        // refused one is itself the outcome.
        const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        // At the redirect limit, or when the answer was cut off, the redirect is not followed and
        // becomes the outcome.
        if (status >= 300 && status < 400 && location.isValid() && hop < maxReplayRedirects
            && !truncated) {
            // A relative location is resolved against the address of this hop: from /a/b, "c"
            // leads to /a/c.
            const QUrl next = url.resolved(location.toUrl());
            if (next.isValid() && WebhookHttp::isLocalReplayURL(next, localDomain)) {
                // A 303 turns everything but HEAD into GET, while 301 and 302 do so only for POST.
                // A PUT answered with 302 stays a PUT, and 307 or 308 keeps method and body.
                const bool becomesGet = status == 303
                    ? method != "HEAD"
                    : (status == 301 || status == 302) && method == "POST";
                if (becomesGet) {
                    method = "GET";
                    body.clear();
                }
                url = next;
                continue;
            }
        }

        // Describes the replay as it was asked for: the captured method and headers and the first
        // target's path, even if redirects led elsewhere. Only the status and the response come
        // from the last hop.
        WebhookEntry outcome;
        outcome.id = RandomIds::next();
        outcome.timestamp = QDateTime::currentDateTimeUtc();
        outcome.method = entry.method;
        outcome.path = targetUrl.path(QUrl::FullyDecoded);
        outcome.headers = entry.headers;
        outcome.body = WebhookHttp::replayOutcomeBody(entry.body, status, response, truncated);
        outcome.sourceIP = QStringLiteral("replay");
        // Nothing suspends between the test of self and this line, so the receiver still exists.
        prepend(outcome);
        co_return status;
    }
}
