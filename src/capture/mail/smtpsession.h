// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// The SMTP dialogue of one connection, without the socket: bytes go in as
// they arrive, replies and finished messages come out through the callbacks.
// Input is split only at LF (one CR before it is dropped); the message keeps
// its bytes, dot-unstuffed, with CR LF line ends, and only a line that is
// exactly "." ends it. A message over the size limit, or a line longer than
// the line limit, is refused with 552 and the connection closes, so a client
// is never told that something it sent was taken when it was not.
class SmtpSession final
{
public:
    static constexpr qsizetype defaultMaxMessageBytes = 26'214'400;
    static constexpr qsizetype defaultMaxLineBytes = 8'388'608;

    using Reply = std::function<void(QByteArrayView)>;
    using Deliver = std::function<void(QByteArray)>;

    static QByteArrayView greeting() { return "220 Calvora MailCatcher Ready\r\n"; }
    static QByteArrayView helloReply() { return "250 Hello\r\n"; }
    static QByteArrayView dataReply() { return "354 Start mail input; end with <CRLF>.<CRLF>\r\n"; }
    static QByteArrayView okReply() { return "250 OK\r\n"; }
    static QByteArrayView byeReply() { return "221 Bye\r\n"; }
    static QByteArrayView tooBigReply()
    {
        return "552 Message size exceeds fixed maximum message size\r\n";
    }
    static QByteArrayView lineTooLongReply() { return "552 Line length exceeds fixed maximum\r\n"; }

    explicit SmtpSession(qsizetype maxMessageBytes = defaultMaxMessageBytes,
                         qsizetype maxLineBytes = defaultMaxLineBytes);

    // Handles the bytes of one receive. Returns false when the connection
    // must close now (after QUIT or a refusal); bytes after that are ignored.
    bool feed(QByteArrayView bytes, const Reply &reply, const Deliver &deliver);

    bool inDataMode() const { return m_dataMode; }
    bool isClosed() const { return m_closed; }
    // Bytes of an unfinished line kept for the next receive.
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    // `line` is without its LF and CR; `rawLength` counts them.
    bool handleLine(QByteArrayView line, qsizetype rawLength, const Reply &reply,
                    const Deliver &deliver);
    bool handleCommand(QByteArrayView line, const Reply &reply);

    qsizetype m_maxMessageBytes;
    qsizetype m_maxLineBytes;
    QByteArray m_pending;
    qsizetype m_scanned = 0; // bytes of m_pending known to hold no LF
    QByteArray m_message;
    qsizetype m_messageBytes = 0;
    bool m_dataMode = false;
    bool m_closed = false;
};
