// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtureserver.h"

#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Serves canned HTTP responses to tests over the loopback, from a thread of its own, so a test may
// block while it waits for an answer. The serve functions store a Route per path in Shared;
// start() listens on that thread and gives the sockets it accepts a Connection, which reads one
// request head, looks up the route and answers as its Mode says. Both threads meet in Shared,
// whose mutex guards all its fields. Call useTls() before start(), which reads the configuration;
// routes may be added later.
enum class Mode { Body, File, WithoutLength, Truncated, Stalling, Trickling };

struct Route
{
    Mode mode = Mode::Body;
    QByteArray body;
    QString file;
    int status = 200;
    QMap<QByteArray, QByteArray> headers;
    // How much of the body goes out in the modes that cut it short; negative in a truncated answer
    // means half.
    qint64 sentBytes = -1;
    int interval = 0; // between the bytes of a trickle, in milliseconds
    bool trickleHead = false;
};

struct Shared
{
    void add(const QString &path, const Route &route)
    {
        QMutexLocker lock(&mutex);
        // insert() replaces, so a path served twice answers with the latest route from the next
        // request on.
        routes.insert(path, route);
    }

    mutable QMutex mutex;
    QMap<QString, Route> routes;
    QMap<QString, QList<QByteArray>> requests;
    int connections = 0;
};

constexpr qint64 blockSize = 256 * 1024;

// A status without a phrase of its own still gets a complete line, such as "418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One connection: reads the request head, answers it, then closes.
class Connection final : public QObject
{
public:
    // The socket owns the Connection, so its deletion on disconnect takes the open file and the
    // timer along.
    Connection(QTcpSocket *socket, Shared &shared)
        : QObject(socket)
        , m_socket(socket)
        , m_shared(shared)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readHead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A TLS client may send its request right after the handshake, before the server hands
        // the socket over: that request was announced already and is waiting in the buffer.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &Connection::readHead, Qt::QueuedConnection);
    }

private:
    void readHead()
    {
        // One request per connection: whatever comes after the first head, a request body
        // included, is read and dropped.
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_head += m_socket->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_head.truncate(end);
        m_answered = true;
        const QList<QByteArray> requestLine = m_head.left(m_head.indexOf("\r\n")).split(' ');
        // "GET /a?b=1 HTTP/1.1" gives /a?b=1, cut to /a below; a line without a second word gives
        // an empty path. Percent escapes stay as sent.
        QByteArray target = requestLine.value(1);
        if (const qsizetype query = target.indexOf('?'); query >= 0)
            target.truncate(query);
        const QString path = QString::fromUtf8(target);
        Route route;
        bool known = false;
        {
            // The route is copied so that the lock is free again before any writing. The request
            // is noted even for an unknown path, so requestCount() counts those answered with 404
            // too.
            QMutexLocker lock(&m_shared.mutex);
            m_shared.requests[path].append(m_head);
            known = m_shared.routes.contains(path);
            if (known)
                route = m_shared.routes.value(path);
        }
        if (!known) {
            route.status = 404;
            route.body = "not found";
        }
        answer(route);
    }

    static QByteArray responseHead(int status, qint64 length,
                                   const QMap<QByteArray, QByteArray> &headers)
    {
        QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
            + "\r\nConnection: close\r\n";
        // A negative length leaves the header out; the client then has only the close to tell it
        // where the body ends.
        if (length >= 0)
            text += "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            text += it.key() + ": " + it.value() + "\r\n";
        return text + "\r\n";
    }

    void writeHead(int status, qint64 length, const QMap<QByteArray, QByteArray> &headers)
    {
        m_socket->write(responseHead(status, length, headers));
    }

    void answer(const Route &route)
    {
        switch (route.mode) {
        case Mode::Body:
            writeHead(route.status, route.body.size(), route.headers);
            m_socket->write(route.body);
            // The socket closes only once its queued bytes have gone out, so disconnecting right
            // after the write does not cut the body.
            m_socket->disconnectFromHost();
            break;
        case Mode::WithoutLength:
            writeHead(route.status, -1, route.headers);
            m_socket->write(route.body);
            m_socket->disconnectFromHost();
            break;
        case Mode::Truncated: {
            writeHead(route.status, route.body.size(), route.headers);
            // With a body of 1000 bytes, sentBytes 300 sends 300, 5000 sends all 1000 and -1 sends
            // 500; the head announces 1000 each time.
            const qint64 sent = route.sentBytes >= 0 ? qMin(route.sentBytes, route.body.size())
                                                     : route.body.size() / 2;
            m_socket->write(route.body.left(sent));
            m_socket->disconnectFromHost();
            break;
        }
        case Mode::Stalling:
            writeHead(route.status, route.body.size(), route.headers);
            // No disconnect here: the client waits for the announced rest until it gives up or the
            // server goes away.
            m_socket->write(route.body.left(route.sentBytes));
            break;
        case Mode::Trickling: {
            QByteArray body = route.body;
            if (route.trickleHead)
                body.prepend(responseHead(route.status, route.body.size(), route.headers));
            else
                writeHead(route.status, route.body.size(), route.headers);
            auto *timer = new QTimer(this);
            // One byte per tick, and one tick more to close: 3 bytes at 10 ms go out at about 10,
            // 20 and 30 ms, and the close follows at 40. The timer belongs to the Connection, so a
            // client that leaves early ends it.
            connect(timer, &QTimer::timeout, this, [this, timer, body]() {
                if (m_trickled >= body.size()) {
                    timer->stop();
                    m_socket->disconnectFromHost();
                    return;
                }
                m_socket->write(body.mid(m_trickled++, 1));
            });
            timer->start(route.interval);
            break;
        }
        case Mode::File: {
            m_file = std::make_unique<QFile>(route.file);
            if (!m_file->open(QIODevice::ReadOnly)) {
                // A file that cannot be opened answers 500 with no body instead of the route's own
                // status.
                writeHead(500, 0, {});
                m_socket->disconnectFromHost();
                return;
            }
            writeHead(route.status, m_file->size(), route.headers);
            connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
            pump();
            break;
        }
        }
    }

    // Keeps a few blocks queued so that a big file never sits in memory.
    void pump()
    {
        // bytesWritten still comes in while the last blocks drain, after m_file was reset.
        if (!m_file)
            return;
        // The queue stays below 768 KiB: at just under 512 KiB one more block of 256 KiB still
        // goes in.
        while (m_socket->bytesToWrite() < 2 * blockSize) {
            const QByteArray block = m_file->read(blockSize);
            if (block.isEmpty()) {
                m_file.reset();
                m_socket->disconnectFromHost();
                return;
            }
            m_socket->write(block);
        }
    }

    QTcpSocket *m_socket;
    Shared &m_shared;
    QByteArray m_head;
    bool m_answered = false;
    std::unique_ptr<QFile> m_file;
    qint64 m_trickled = 0;
};

} // namespace

struct FixtureServer::Private
{
    Shared shared;
    QThread thread;
    QObject *context = nullptr; // lives on the thread; the server's parent
    QTcpServer *server = nullptr;
    quint16 port = 0;
    std::optional<QSslConfiguration> tls;
};

FixtureServer::FixtureServer()
    : d(std::make_unique<Private>())
{ }

FixtureServer::~FixtureServer()
{
    // The sockets live on the server's thread, so the context that owns them is deleted there.
    // This has to come before quit(), as the blocking call needs the thread's event loop to run
    // it.
    if (d->context) {
        QMetaObject::invokeMethod(
            d->context, [this]() { delete d->context; }, Qt::BlockingQueuedConnection);
        d->context = nullptr;
        d->server = nullptr;
    }
    d->thread.quit();
    d->thread.wait();
}

void FixtureServer::useTls(const QSslCertificate &certificate, const QSslKey &key)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    d->tls = configuration;
}

bool FixtureServer::start()
{
    // A second call opens nothing new; it reports whether the first one's server is listening.
    if (d->context)
        return d->server->isListening();
    d->thread.setObjectName(u"FixtureServer"_s);
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        d->context,
        [this, &listening]() {
            // Sockets are the server's children, so they all go with the context at the end.
            QTcpServer *server = nullptr;
            if (d->tls) {
                auto *sslServer = new QSslServer(d->context);
                sslServer->setSslConfiguration(*d->tls);
                server = sslServer;
            } else {
                server = new QTcpServer(d->context);
            }
            const auto takeConnections = [this, server]() {
                // Both signals below lead here, so it may find nothing pending; a socket is handed
                // out once and so counted once.
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    {
                        QMutexLocker lock(&d->shared.mutex);
                        ++d->shared.connections;
                    }
                    new Connection(socket, d->shared);
                }
            };
            QObject::connect(server, &QTcpServer::newConnection, server, takeConnections);
            // A TLS server announces newConnection when the peer connects, before the
            // handshake; its socket is pending only once the handshake is done.
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server,
                             takeConnections);
            // Port 0 lets the system pick a free one, which port() and url() report afterwards.
            listening = server->listen(QHostAddress::LocalHost, 0);
            d->port = server->serverPort();
            d->server = server;
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

quint16 FixtureServer::port() const
{
    return d->port;
}

QUrl FixtureServer::url(const QString &path) const
{
    const QString scheme = d->tls ? u"https"_s : u"http"_s;
    // The path goes in last, so an escape in it such as %20 is not taken for a place marker by a
    // later arg(). Before start() the port is 0.
    return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(d->port).arg(path));
}

void FixtureServer::serve(const QString &path, const QByteArray &body, int status,
                          const QMap<QByteArray, QByteArray> &headers)
{
    Route route;
    route.body = body;
    route.status = status;
    route.headers = headers;
    d->shared.add(path, route);
}

void FixtureServer::serveFile(const QString &path, const QString &file)
{
    Route route;
    route.mode = Mode::File;
    route.file = file;
    d->shared.add(path, route);
}

void FixtureServer::serveWithoutLength(const QString &path, const QByteArray &body)
{
    Route route;
    route.mode = Mode::WithoutLength;
    route.body = body;
    d->shared.add(path, route);
}

void FixtureServer::serveTruncated(const QString &path, const QByteArray &body, qint64 sentBytes)
{
    Route route;
    route.mode = Mode::Truncated;
    route.body = body;
    route.sentBytes = sentBytes;
    d->shared.add(path, route);
}

void FixtureServer::serveStalling(const QString &path, const QByteArray &body, qint64 sentBytes)
{
    Route route;
    route.mode = Mode::Stalling;
    route.body = body;
    route.sentBytes = sentBytes;
    d->shared.add(path, route);
}

void FixtureServer::serveTrickling(const QString &path, const QByteArray &body, int interval,
                                   Trickle from)
{
    Route route;
    route.mode = Mode::Trickling;
    route.body = body;
    route.interval = interval;
    route.trickleHead = from == Trickle::headToo;
    d->shared.add(path, route);
}

int FixtureServer::requestCount(const QString &path) const
{
    QMutexLocker lock(&d->shared.mutex);
    return int(d->shared.requests.value(path).size());
}

int FixtureServer::connectionCount() const
{
    QMutexLocker lock(&d->shared.mutex);
    // Includes connections that never send a full request; with TLS, one counts only after its
    // handshake.
    return d->shared.connections;
}

QList<QByteArray> FixtureServer::requestHeaders(const QString &path) const
{
    QMutexLocker lock(&d->shared.mutex);
    // Whole request heads in the order they were read, request line included, without the closing
    // blank line.
    return d->shared.requests.value(path);
}
