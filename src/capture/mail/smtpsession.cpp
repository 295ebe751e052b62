// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/smtpsession.h"

#include "capture/mail/jsonescapes.h"
#include "platform/memorypages.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (m_awaiting) {
        m_held.append(bytes.data(), bytes.size());
        return true;
    }
    m_now = now;
    m_lastInput = now;

    const auto close = [this] {
        m_closed = true;
        m_pending.clear();
        m_held.clear();
        m_message.clear();
        return false;
    };
    const char *const data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype from = 0;
    // A line begun in an earlier receive is finished first; the lines after it are read where
    // they arrived, and only an unfinished last one is kept: a message of megabytes is never
    // copied into the line buffer on its way to the message.
    if (!m_pending.isEmpty()) {
        const void *found = std::memchr(data, '\n', size_t(size));
        if (!found)
            return holdUnfinishedLine(bytes, reply) || close();
        const qsizetype lf = static_cast<const char *>(found) - data;
        m_pending.append(data, lf + 1);
        from = lf + 1;
        const QByteArray line = std::exchange(m_pending, QByteArray());
        if (!handleRawLine(line, reply, deliver))
            return close();
    }
    while (from < size) {
        if (m_awaiting) {
            // Read once the message has its answer, after it.
            m_held.append(data + from, size - from);
            return true;
        }
        if (m_dataMode)
            from = takePlainLines(bytes, from);
        const void *found = std::memchr(data + from, '\n', size_t(size - from));
        if (!found)
            break;
        const qsizetype lf = static_cast<const char *>(found) - data;
        if (!handleRawLine(bytes.sliced(from, lf + 1 - from), reply, deliver))
            return close();
        from = lf + 1;
    }
    if (from < size && !holdUnfinishedLine(bytes.sliced(from), reply))
        return close();
    return true;
}

bool SmtpSession::holdUnfinishedLine(QByteArrayView bytes, const Reply &reply)
{
    if (isDiscarding()) {
        const qsizetype room = std::max<qsizetype>(discardedLineBytes - m_pending.size(), 0);
        m_pending.append(bytes.data(), std::min(room, bytes.size()));
        return true;
    }
    if (m_pending.size() + bytes.size() <= m_maxLineBytes) {
        m_pending.append(bytes.data(), bytes.size());
        return true;
    }
    if (!m_dataMode) {
        reply(lineTooLongReply());
        return false;
    }
    refuseMessage(lineTooLongReply());
    m_pending.truncate(discardedLineBytes);
    return holdUnfinishedLine(bytes, reply);
}

void SmtpSession::refuseMessage(QByteArrayView refusal)
{
    m_refusal = refusal;
    m_message = QByteArray();
}

bool SmtpSession::answered(const Reply &reply, const Deliver &deliver, Clock::time_point now)
{
    if (!m_awaiting)
        return !m_closed;
    m_awaiting = false;
    // The next command has its whole time from the answer on, however long the disk took.
    m_phaseStart = now;
    const QByteArray held = std::exchange(m_held, QByteArray());
    if (held.isEmpty())
        return !m_closed;
    return feed(held, reply, deliver, now);
}

qsizetype SmtpSession::plainRunEnd(const char *data, qsizetype from, qsizetype size)
{
    // Each line feed found ends a line, which must have its CR; the next starts after it.
    qsizetype end = from;
    if (end >= size || data[end] == '.')
        return end;
    const auto lineEnds = [&](qsizetype lf) {
        if (lf == end || data[lf - 1] != '\r')
            return false;
        end = lf + 1;
        return end < size && data[end] != '.';
    };
    qsizetype i = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a line of text is some seventy, too short for a call per line.
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        unsigned lfs = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i)), lf)));
        for (; lfs != 0; lfs &= lfs - 1) {
            if (!lineEnds(i + __builtin_ctz(lfs)))
                return end;
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == '\n' && !lineEnds(i))
            return end;
    }
    return end;
}

qsizetype SmtpSession::takePlainLines(QByteArrayView bytes, qsizetype from)
{
    // Lines that end in CR LF and do not start with a dot go into the message as they are, so
    // a run of them is taken in one piece.
    const char *const data = bytes.data();
    const qsizetype end = plainRunEnd(data, from, bytes.size());
    if (end == from)
        return from;
    m_messageBytes += end - from;
    if (!isDiscarding() && m_messageBytes > m_maxMessageBytes)
        refuseMessage(tooBigReply());
    if (isDiscarding())
        return end;
    // Each line's CR is left out on the way, while the bytes are fresh in the cache: the reader
    // would otherwise make a second pass over the whole message for it.
    const qsizetype start = m_message.size();
    growTo(start + (end - from));
    makePresentUpTo(start + (end - from));
    m_message.resize(start + (end - from));
    char *const out = m_message.data() + start;
    m_message.truncate(
        copyWithoutCrBeforeLf(data + from, data + end, out, m_messageBits, m_messageEscapes)
        - m_message.constData());
    return end;
}

char *SmtpSession::copyWithoutCrBeforeLf(const char *p, const char *end, char *out,
                                         unsigned char &bits, qsizetype &escapes)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time; `out` is never ahead of where `p` was, so a store of sixteen
    // stays within the room made for the whole run. Only the bytes a round moves past count.
    const __m128i cr = _mm_set1_epi8('\r');
    __m128i seen = _mm_setzero_si128();
    JsonEscapes::Sum added;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        seen = _mm_or_si128(seen, v);
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if (mask == 0) {
            added.add(JsonEscapes::added(v));
            p += 16;
            out += 16;
            continue;
        }
        const int plain = __builtin_ctz(mask);
        added.addFirst(JsonEscapes::added(v), plain);
        p += plain;
        out += plain;
        if (p + 1 == end || p[1] != '\n') {
            *out++ = '\r';
            escapes += JsonEscapes::added(static_cast<unsigned char>('\r'));
        }
        ++p;
    }
    escapes += added.total();
    // Every byte loaded lies in the run: whether any had its top bit set.
    if (_mm_movemask_epi8(seen) != 0)
        bits |= 0x80;
#endif
    for (; p < end; ++p) {
        bits |= static_cast<unsigned char>(*p);
        if (*p != '\r' || p + 1 == end || p[1] != '\n') {
            *out++ = *p;
            escapes += JsonEscapes::added(static_cast<unsigned char>(*p));
        }
    }
    return out;
}

void SmtpSession::appendToMessage(QByteArrayView bytes)
{
    growTo(m_message.size() + bytes.size());
    m_message.append(bytes.data(), bytes.size());
    for (const char c : bytes) {
        m_messageBits |= static_cast<unsigned char>(c);
        m_messageEscapes += JsonEscapes::added(static_cast<unsigned char>(c));
    }
}

void SmtpSession::growTo(qsizetype needed)
{
    // A message comes a line at a time: its buffer grows by doubling, which the allocator does
    // in place for a large one, where appending alone would copy it to new room again and again.
    if (needed > m_message.capacity() && needed >= roomAskedFrom && m_room && !m_askedForRoom) {
        m_askedForRoom = true;
        QByteArray room = m_room(needed);
        if (room.capacity() >= needed) {
            // Its pages up to what it held are present: making them so again would only walk
            // them, which costs about as much as copying a twentieth of a large message.
            const qsizetype written = room.size();
            room.resize(0); // keeps the room
            room.append(m_message);
            m_message = std::move(room);
            m_presentIn = m_message.constData();
            m_presentTo = written;
        }
    }
    if (needed > m_message.capacity())
        m_message.reserve(std::max(needed, 2 * m_message.capacity()));
}

void SmtpSession::makePresentUpTo(qsizetype needed)
{
    if (m_message.capacity() < presentFromRoom)
        return;
    if (m_message.constData() != m_presentIn) {
        m_presentIn = m_message.constData();
        m_presentTo = m_message.size();
    }
    if (needed <= m_presentTo)
        return;
    const qsizetype to
        = std::min(m_message.capacity(), std::max(needed, m_presentTo + presentStretch));
    MemoryPages::makePresent(m_presentIn + m_presentTo, size_t(to - m_presentTo));
    m_presentTo = to;
}

bool SmtpSession::handleRawLine(QByteArrayView raw, const Reply &reply, const Deliver &deliver)
{
    // Split only at LF; one CR before it is dropped.
    qsizetype end = raw.size() - 1;
    if (end > 0 && raw.at(end - 1) == '\r')
        --end;
    return handleLine(raw.first(end), raw.size(), reply, deliver);
}

bool SmtpSession::handleLine(QByteArrayView line, qsizetype rawLength, const Reply &reply,
                             const Deliver &deliver)
{
    if (!m_dataMode)
        return handleCommand(line, reply);

    if (line == ".") {
        m_phaseStart = m_now;
        if (isDiscarding()) {
            // Read to its end, the refusal reaches a client that reads replies only then.
            reply(std::exchange(m_refusal, QByteArrayView()));
            m_messageBytes = 0;
            m_dataMode = false;
            m_recipients.clear();
            return true;
        }
        QByteArray message = std::move(m_message);
        m_message = QByteArray();
        m_messageBytes = 0;
        m_dataMode = false;
        const QStringList recipients = std::exchange(m_recipients, QStringList());
        // Handed on before the OK, which waits for the receiver to keep it: a sender's next
        // message, on another connection, cannot overtake this one on its way into the mailbox.
        switch (message.isEmpty() ? Delivery::kept : deliver(std::move(message), recipients)) {
        case Delivery::kept:
            reply(okReply());
            break;
        case Delivery::notKept:
            reply(notKeptReply());
            break;
        case Delivery::later:
            m_awaiting = true;
            break;
        }
        return true;
    }

    m_messageBytes += rawLength;
    if (!isDiscarding() && m_messageBytes > m_maxMessageBytes)
        refuseMessage(tooBigReply());
    if (isDiscarding())
        return true;
    if (line.startsWith('.'))
        line = line.sliced(1);
    appendToMessage(line);
    appendToMessage("\n");
    return true;
}

QString SmtpSession::envelopeAddress(QStringView parameter)
{
    // "<a@b.test>" with ESMTP parameters after it, or a bare address.
    const QStringView text = parameter.trimmed();
    if (text.startsWith(u'<')) {
        const qsizetype close = text.indexOf(u'>');
        return close < 0 ? QString() : text.sliced(1, close - 1).trimmed().toString();
    }
    const qsizetype space = text.indexOf(u' ');
    return (space < 0 ? text : text.first(space)).toString();
}

bool SmtpSession::handleCommand(QByteArrayView line, const Reply &reply)
{
    m_phaseStart = m_now;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError()) {
        // Answered at once, or the client waits for a reply that never comes; nothing changes.
        // The bytes that do not read are in the command word, or in what follows it.
        qsizetype verbEnd = 0;
        while (verbEnd < line.size() && line.at(verbEnd) != ' ' && line.at(verbEnd) != ':')
            ++verbEnd;
        reply(verbEnd > 0 && line.first(verbEnd).isValidUtf8() ? parametersNotUtf8Reply()
                                                               : commandNotUtf8Reply());
        return true;
    }
    const QString command = text.trimmed().toUpper();

    if (command.startsWith(u"EHLO") || command.startsWith(u"HELO")) {
        reply(helloReply());
    } else if (command == u"DATA") {
        reply(dataReply());
        m_dataMode = true;
        m_message.clear();
        m_messageBytes = 0;
        m_messageBits = 0;
        m_messageEscapes = 0;
        m_presentIn = nullptr;
        m_askedForRoom = false;
    } else if (command.startsWith(u"MAIL FROM:") || command == u"RSET") {
        m_recipients.clear();
        reply(okReply());
    } else if (command.startsWith(u"RCPT TO:")) {
        if (const QString address = envelopeAddress(text.trimmed().sliced(8)); !address.isEmpty())
            m_recipients.append(address);
        reply(okReply());
    } else if (command == u"QUIT") {
        reply(byeReply());
        return false;
    } else {
        reply(okReply());
    }
    return true;
}
