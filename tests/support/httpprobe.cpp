// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpprobe.h"

#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace HttpProbe {

QString body(quint16 port, const QString &host, const QString &rootCertificate)
{
    const QString loopback = QStringLiteral("127.0.0.1");
    const QDeadlineTimer deadline(10000);
    QSslSocket socket;
    if (rootCertificate.isEmpty()) {
        socket.connectToHost(loopback, port);
        if (!socket.waitForConnected(int(deadline.remainingTime())))
            return {};
    } else {
        QSslConfiguration tls = socket.sslConfiguration();
        // Replaces the default authorities, so the server's certificate must chain to this root.
        tls.setCaCertificates(QSslCertificate::fromPath(rootCertificate));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(loopback, port, host);
        if (!socket.waitForEncrypted(int(deadline.remainingTime())))
            return {};
    }
    // HTTP/1.0: the answer ends with the connection, never in chunks.
    socket.write("GET / HTTP/1.0\r\nHost: " + host.toUtf8() + "\r\n\r\n");
    QByteArray response;
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(deadline.remainingTime()));
        response += socket.readAll();
    }
    response += socket.readAll();
    const qsizetype end = response.indexOf("\r\n\r\n");
    // The status line is not looked at, so an error page's body is returned too.
    return end < 0 ? QString() : QString::fromUtf8(response.mid(end + 4));
}

} // namespace HttpProbe
