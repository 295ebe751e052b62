// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/smtpsession.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

SmtpSession::SmtpSession(qsizetype maxMessageBytes, qsizetype maxLineBytes, Clock::time_point start)
    : m_maxMessageBytes(maxMessageBytes)
    , m_maxLineBytes(maxLineBytes)
    , m_phaseStart(start)
    , m_lastInput(start)
    , m_now(start)
{ }

SmtpSession::Clock::time_point SmtpSession::deadline() const
{
    if (m_dataMode)
        return std::min(m_lastInput + m_idleTime, m_phaseStart + m_messageTime);
    return m_phaseStart + m_idleTime;
}

bool SmtpSession::feed(QByteArrayView bytes, const Reply &reply, const Deliver &deliver,
                       Clock::time_point now)
{
    if (m_closed)
        return false;
    m_now = now;
    m_lastInput = now;
    m_pending.append(bytes.data(), bytes.size());

    const char *data = m_pending.constData();
    const qsizetype size = m_pending.size();
    qsizetype lineStart = 0;
    qsizetype searchFrom = m_scanned;
    while (true) {
        const void *found = std::memchr(data + searchFrom, '\n', size_t(size - searchFrom));
        if (!found)
            break;
        const qsizetype lf = static_cast<const char *>(found) - data;
        qsizetype end = lf;
        if (end > lineStart && data[end - 1] == '\r')
            --end;
        const QByteArrayView line(data + lineStart, end - lineStart);
        if (!handleLine(line, lf + 1 - lineStart, reply, deliver)) {
            m_closed = true;
            m_pending.clear();
            m_message.clear();
            return false;
        }
        lineStart = lf + 1;
        searchFrom = lineStart;
    }
    if (lineStart > 0)
        m_pending.remove(0, lineStart);
    m_scanned = m_pending.size();

    if (m_pending.size() > m_maxLineBytes) {
        reply(lineTooLongReply());
        m_closed = true;
        m_pending.clear();
        m_message.clear();
        return false;
    }
    return true;
}

bool SmtpSession::handleLine(QByteArrayView line, qsizetype rawLength, const Reply &reply,
                             const Deliver &deliver)
{
    if (!m_dataMode)
        return handleCommand(line, reply);

    if (line == ".") {
        m_phaseStart = m_now;
        QByteArray message = std::move(m_message);
        m_message = QByteArray();
        m_messageBytes = 0;
        m_dataMode = false;
        // Handed on before the OK: a sender's next message, on another connection, cannot
        // overtake this one on its way into the mailbox.
        if (!message.isEmpty())
            deliver(std::move(message));
        reply(okReply());
        return true;
    }

    m_messageBytes += rawLength;
    if (m_messageBytes > m_maxMessageBytes) {
        reply(tooBigReply());
        return false;
    }
    if (line.startsWith('.'))
        line = line.sliced(1);
    // A message comes a line at a time: its buffer grows by doubling, which the allocator does
    // in place for a large one, where appending alone would copy it to new room again and again.
    const qsizetype needed = m_message.size() + line.size() + 2;
    if (needed > m_message.capacity())
        m_message.reserve(std::max(needed, 2 * m_message.capacity()));
    m_message.append(line.data(), line.size());
    m_message.append("\r\n", 2);
    return true;
}

bool SmtpSession::handleCommand(QByteArrayView line, const Reply &reply)
{
    m_phaseStart = m_now;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return true; // not a command anyone could mean: no reply, no change
    const QString command = text.trimmed().toUpper();

    if (command.startsWith(u"EHLO") || command.startsWith(u"HELO")) {
        reply(helloReply());
    } else if (command == u"DATA") {
        reply(dataReply());
        m_dataMode = true;
        m_message.clear();
        m_messageBytes = 0;
    } else if (command == u"QUIT") {
        reply(byeReply());
        return false;
    } else {
        reply(okReply());
    }
    return true;
}
