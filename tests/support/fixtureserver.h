// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <memory>

// A loopback HTTP/1.1 server for tests that would otherwise need the internet. It listens on
// 127.0.0.1 on a free port and answers on a thread of its own, so a test may block its main
// thread (QCoro::waitFor, a blocking child process) while a download runs. Every answer closes
// its connection. Paths are matched without their query; an unknown path gets 404.
class FixtureServer final
{
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;

    // Answers over TLS with this certificate and key instead of plain HTTP; call before start().
    void useTls(const QSslCertificate &certificate, const QSslKey &key);
    bool start();
    quint16 port() const;
    // http://127.0.0.1:<port><path>, or https:// once useTls() was called.
    QUrl url(const QString &path) const;

    void serve(const QString &path, const QByteArray &body, int status = 200,
               const QMap<QByteArray, QByteArray> &headers = {});
    // Streams the file in blocks as the client reads, with its length announced.
    void serveFile(const QString &path, const QString &file);
    // No Content-Length: the end of the body is the end of the connection.
    void serveWithoutLength(const QString &path, const QByteArray &body);
    // Announces the whole length, sends only the first sentBytes, then closes.
    void serveTruncated(const QString &path, const QByteArray &body, qint64 sentBytes = -1);
    // Announces the whole length, sends only the first sentBytes, then sends nothing more and
    // keeps the connection open until the client closes it or the server stops.
    void serveStalling(const QString &path, const QByteArray &body, qint64 sentBytes);
    // Announces the whole length, then sends one byte every `interval` milliseconds; from the
    // head's first byte on with Trickle::headToo.
    enum class Trickle { bodyOnly, headToo };
    void serveTrickling(const QString &path, const QByteArray &body, int interval,
                        Trickle from = Trickle::bodyOnly);

    // Requests received for a path so far.
    int requestCount(const QString &path) const;
    // Connections accepted so far, whether or not a request came over them.
    int connectionCount() const;
    // The head (request line and header lines) of each request for a path, in arrival order.
    QList<QByteArray> requestHeaders(const QString &path) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
