// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSet>

// A blocking SMTP client on 127.0.0.1 for tests, usable from any thread: it
// writes raw bytes and reads CR LF terminated replies with a time-out.
class SmtpTestClient
{
public:
    SmtpTestClient() = default;
    ~SmtpTestClient();
    SmtpTestClient(const SmtpTestClient &) = delete;
    SmtpTestClient &operator=(const SmtpTestClient &) = delete;

    // False when the connection is refused or fails. Small writes go out at once (no delay
    // waiting for the server's acknowledgement), as a mail client's do.
    bool connectTo(quint16 port);
    bool send(const QByteArray &bytes);
    // One reply line with its CR LF; empty on time-out or when the server
    // closed the connection.
    QByteArray readReply(int timeoutMs = 10000);
    // True when the server closes the connection (without sending anything
    // more) within the time.
    bool waitForClose(int timeoutMs = 10000);
    // The greeting, EHLO, one message and its "250 OK"; false on any
    // unexpected reply.
    bool sendMessage(const QByteArray &message);
    void close();

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();
// The number of threads of this process.
int threadCount();
// The ids of the process's threads now.
QSet<qint64> threadIds();
