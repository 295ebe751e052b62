// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <chrono>
#include <functional>

// The SMTP dialogue of one connection, without the socket: bytes go in as
// they arrive, replies and finished messages come out through the callbacks.
// Input is split only at LF (one CR before it is dropped); the message keeps
// its bytes, dot-unstuffed, with LF line ends (Email::fromLfMessage reads it
// as it is), and only a line that is exactly "." ends it. A message over the
// size limit, or with a line longer than the line limit, is read on to its end
// and dropped as it comes, then refused with 552, so that a client that reads
// replies only once it has sent the message learns why, and may go on with
// the next one; a command line longer than the line limit is refused and the
// connection closes. A client is never told that something it sent was taken
// when it was not. A message is answered "250 OK" only once the
// receiver says it is kept, and 451 otherwise; a receiver that answers later
// (once the message is on the disk) holds the session: what the client sent
// after the message waits for that answer (answered()).
//
// Time is bounded per phase, not per read: a command line must be complete
// within the idle time of the previous one (or of the greeting), and a message
// within the message time of its DATA, besides never falling silent for the
// idle time. A client sending a byte now and then thus cannot hold its buffers
// for ever.
class SmtpSession final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr qsizetype defaultMaxMessageBytes = 26'214'400;
    static constexpr qsizetype defaultMaxLineBytes = 8'388'608;
    static constexpr std::chrono::milliseconds defaultIdleTime {30'000};
    static constexpr std::chrono::milliseconds defaultMessageTime {300'000};

    using Reply = std::function<void(QByteArrayView)>;
    // What a receiver says of a message handed to it: kept, not kept, or an answer to come, which
    // the receiver sends the client itself before the session goes on (answered()).
    enum class Delivery { kept, notKept, later };
    // Hands on a finished message with the envelope's recipients (its RCPT TO addresses).
    using Deliver = std::function<Delivery(QByteArray message, const QStringList &recipients)>;
    // An array with room for at least the given size, or a null one. What it holds counts for
    // nothing but that it was written: its memory up to its size is in place already.
    using Room = std::function<QByteArray(qsizetype)>;
    // A message that grows past this is offered room from setRoom()'s source once.
    static constexpr qsizetype roomAskedFrom = 64 * 1024;

    static QByteArrayView greeting() { return "220 Calvora MailCatcher Ready\r\n"; }
    static QByteArrayView helloReply() { return "250 Hello\r\n"; }
    static QByteArrayView dataReply() { return "354 Start mail input; end with <CRLF>.<CRLF>\r\n"; }
    static QByteArrayView okReply() { return "250 OK\r\n"; }
    static QByteArrayView byeReply() { return "221 Bye\r\n"; }
    // A message that could not be kept: the client may send it again later.
    static QByteArrayView notKeptReply()
    {
        return "451 Requested action aborted: local error in processing\r\n";
    }
    static QByteArrayView tooBigReply()
    {
        return "552 Message size exceeds fixed maximum message size\r\n";
    }
    static QByteArrayView lineTooLongReply() { return "552 Line length exceeds fixed maximum\r\n"; }
    // A command line that is not UTF-8: in the command word, or in its parameters.
    static QByteArrayView commandNotUtf8Reply()
    {
        return "500 Syntax error, command unrecognized (not UTF-8)\r\n";
    }
    static QByteArrayView parametersNotUtf8Reply()
    {
        return "501 Syntax error in parameters or arguments (not UTF-8)\r\n";
    }
    // For a client over the catcher's connection cap, instead of the greeting.
    static QByteArrayView busyReply() { return "421 Too many connections, try again later\r\n"; }

    // The session starts at `start`, when the greeting is sent.
    explicit SmtpSession(qsizetype maxMessageBytes = defaultMaxMessageBytes,
                         qsizetype maxLineBytes = defaultMaxLineBytes,
                         Clock::time_point start = Clock::now());

    // Handles the bytes of one receive, which arrived at `now`. Returns false
    // when the connection must close now (after QUIT or an overlong command line); bytes
    // after that are ignored. While a message waits for its answer the bytes
    // are held, unread.
    bool feed(QByteArrayView bytes, const Reply &reply, const Deliver &deliver,
              Clock::time_point now = Clock::now());
    // A message was handed on with an answer to come, which has not been given yet.
    bool awaitsAnswer() const { return m_awaiting; }
    // Bytes came after the message that awaits its answer, to be read once it is given.
    bool holdsInput() const { return !m_held.isEmpty(); }
    // The answer to the message has gone to the client at `now`: the bytes held since are read,
    // as feed() reads them.
    bool answered(const Reply &reply, const Deliver &deliver, Clock::time_point now = Clock::now());

    // Where a large message finds room used before, which the system need not map and clear
    // anew: the mail store keeps the room of bodies it has saved.
    void setRoom(Room room) { m_room = std::move(room); }

    void setTimeLimits(std::chrono::milliseconds idle, std::chrono::milliseconds message)
    {
        m_idleTime = idle;
        m_messageTime = message;
    }
    // The moment the connection is to be closed, without a reply, unless more
    // input has come (input moves it only by finishing a phase, or in data
    // mode by ending a silence).
    Clock::time_point deadline() const;

    bool inDataMode() const { return m_dataMode; }
    // While the message handed to deliver() is delivered, and until the next DATA: whether
    // every byte of it is ASCII, found as it was copied in, which spares its reader a pass over
    // a large message to check its UTF-8.
    bool messageIsAscii() const { return (m_messageBits & 0x80) == 0; }
    // Likewise what writing the whole message as a JSON string would add to its length
    // (JsonEscapes), which spares the store a pass over a large body to make its room.
    qsizetype messageJsonEscapes() const { return m_messageEscapes; }
    // Bytes of the message under way so far, as sent.
    qsizetype messageBytes() const { return m_messageBytes; }
    bool isClosed() const { return m_closed; }
    // Bytes of an unfinished line kept for the next receive.
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    // `raw` is one line with its LF.
    bool handleRawLine(QByteArrayView raw, const Reply &reply, const Deliver &deliver);
    // In data mode: takes the lines from `from` on that go into the message unchanged (or are
    // dropped with a refused message), and returns where the first other one starts.
    qsizetype takePlainLines(QByteArrayView bytes, qsizetype from);
    void appendToMessage(QByteArrayView bytes);
    // Keeps the bytes of a line still without its LF; false when the connection must close.
    bool holdUnfinishedLine(QByteArrayView bytes, const Reply &reply);
    // The message under way is dropped, and its lines from now on as they come: `refusal`
    // answers it once its end is read.
    void refuseMessage(QByteArrayView refusal);
    bool isDiscarding() const { return !m_refusal.isEmpty(); }
    // Of a line of a refused message only whether it is the lone dot that ends it matters, and
    // its first three bytes tell: "." with at most a CR, or something else.
    static constexpr qsizetype discardedLineBytes = 3;
    // Room for `needed` bytes of message, asking setRoom()'s source first, once per message.
    void growTo(qsizetype needed);
    // The pages of a large message's room up to `needed`, and a stretch beyond, made present
    // at once before they are written: the first write to each page of new room would fault,
    // which costs a virtual machine more than making the stretch present in one call.
    void makePresentUpTo(qsizetype needed);
    static constexpr qsizetype presentFromRoom = 256 * 1024;
    static constexpr qsizetype presentStretch = 256 * 1024;
    // Where the run of lines from `from` on that end in CR LF and do not start with a dot ends.
    static qsizetype plainRunEnd(const char *data, qsizetype from, qsizetype size);
    // Copies the bytes from `p` to `end`, each CR LF as LF, and returns the end of what it wrote;
    // `out` has room for all of them. Every byte copied is ORed into `bits`, and what escaping
    // adds to the bytes written is added to `escapes`.
    static char *copyWithoutCrBeforeLf(const char *p, const char *end, char *out,
                                       unsigned char &bits, qsizetype &escapes);
    // `line` is without its LF and CR; `rawLength` counts them.
    bool handleLine(QByteArrayView line, qsizetype rawLength, const Reply &reply,
                    const Deliver &deliver);
    bool handleCommand(QByteArrayView line, const Reply &reply);
    // The address of a MAIL FROM or RCPT TO parameter; empty for the null path "<>".
    static QString envelopeAddress(QStringView parameter);

    qsizetype m_maxMessageBytes;
    qsizetype m_maxLineBytes;
    QByteArray m_pending;
    // What came after a message that awaits its answer.
    QByteArray m_held;
    bool m_awaiting = false;
    QByteArray m_message;
    qsizetype m_messageBytes = 0;
    // Every byte of the message under way ORed together.
    unsigned char m_messageBits = 0;
    // What escaping adds to the message under way (JsonEscapes).
    qsizetype m_messageEscapes = 0;
    // The room makePresentUpTo() made present: in which buffer, and up to where.
    const char *m_presentIn = nullptr;
    qsizetype m_presentTo = 0;
    // The reply owed to a refused message under way, whose lines are dropped; empty otherwise.
    QByteArrayView m_refusal;
    // The RCPT TO addresses of the message under way.
    QStringList m_recipients;
    Room m_room;
    bool m_askedForRoom = false; // for the message under way
    bool m_dataMode = false;
    bool m_closed = false;
    std::chrono::milliseconds m_idleTime = defaultIdleTime;
    std::chrono::milliseconds m_messageTime = defaultMessageTime;
    // The start of the current phase: the end of the last command line, or
    // the DATA command in data mode.
    Clock::time_point m_phaseStart;
    Clock::time_point m_lastInput;
    Clock::time_point m_now; // of the feed under way
};
