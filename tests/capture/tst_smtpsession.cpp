// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/smtpsession.h"

#include "capture/mail/jsonescapes.h"

#include <QTest>

#include <algorithm>
#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Outcome
{
    QByteArray replies;
    QList<QByteArray> messages;
    bool open = true;
    // What the session found of each message as it copied it in.
    QList<bool> ascii;
    QList<qsizetype> escapes;
};

// Feeds `input` in pieces of the given sizes (the last size repeats).
Outcome run(SmtpSession &session, const QByteArray &input, const QList<qsizetype> &pieces = {})
{
    Outcome outcome;
    const auto reply = [&](QByteArrayView text) {
        outcome.replies += text.toByteArray();
    };
    const auto deliver = [&](QByteArray message, const QStringList &) {
        outcome.messages.append(message);
        outcome.ascii.append(session.messageIsAscii());
        outcome.escapes.append(session.messageJsonEscapes());
        return SmtpSession::Delivery::kept;
    };
    qsizetype offset = 0;
    qsizetype index = 0;
    while (offset < input.size() && outcome.open) {
        const qsizetype size = pieces.isEmpty()
            ? input.size()
            : pieces.at(std::min<qsizetype>(index++, pieces.size() - 1));
        const QByteArrayView piece
            = QByteArrayView(input).sliced(offset, std::min(size, input.size() - offset));
        outcome.open = session.feed(piece, reply, deliver);
        offset += piece.size();
    }
    return outcome;
}

Outcome run(const QByteArray &input, const QList<qsizetype> &pieces = {})
{
    SmtpSession session;
    return run(session, input, pieces);
}

const QByteArray ok = "250 OK\r\n";
const QByteArray hello = "250 Hello\r\n";
const QByteArray go = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
const QByteArray bye = "221 Bye\r\n";

} // namespace

class TstSmtpSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dialogue_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<bool>("open");

        QTest::newRow("greetings and other commands")
            << QByteArray("ehlo localhost\r\nHELO\r\nHELP\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n"
                          "RSET\r\n\r\nDATA now\r\n")
            << hello + hello + ok + ok + ok + ok + ok + ok << QList<QByteArray> {} << true;
        QTest::newRow("quit with an argument is no quit")
            << QByteArray("QUIT please\r\n  quit \r\nNOOP\r\n") << ok + bye << QList<QByteArray> {}
            << false;
        QTest::newRow("message, dot-unstuffed, LF ends")
            << QByteArray("data\r\nSubject: x\r\n\r\n..hidden\r\n.\r\n") << go + ok
            << QList<QByteArray> {"Subject: x\n\n.hidden\n"} << true;
        QTest::newRow("runs of plain lines around other ones")
            << QByteArray("DATA\r\na\r\nb\r\nc\nd\r\n\r\n..e\r\nf\r\r\n.x\r\ng\r\n.\r\nNOOP\r\n")
            << go + ok + ok << QList<QByteArray> {"a\nb\nc\nd\n\n.e\nf\r\nx\ng\n"}
            << true;
        QTest::newRow("bare LF line ends stay")
            << QByteArray("DATA\nSubject: x\n\nbody\n.\n") << go + ok
            << QList<QByteArray> {"Subject: x\n\nbody\n"} << true;
        QTest::newRow("only an exact dot ends the data")
            << QByteArray("DATA\r\na\r\n . \r\n.\t\r\nb\r\n.\r\n") << go + ok
            << QList<QByteArray> {"a\n . \n\t\nb\n"} << true;
        QTest::newRow("bytes are kept as they are")
            << QByteArray("DATA\r\nK\xF6ln\rx\r\n\xFF\xFE\r\n.\r\n") << go + ok
            << QList<QByteArray> {"K\xF6ln\rx\n\xFF\xFE\n"} << true;
        QTest::newRow("stray CRs in long lines stay")
            << "DATA\r\n" + QByteArray(15, 'a') + "\r" + QByteArray(20, 'b') + "\r\n"
                + QByteArray(33, 'c') + "\r\r\n.\r\n"
            << go + ok
            << QList<QByteArray> {QByteArray(15, 'a') + "\r" + QByteArray(20, 'b') + "\n"
                                  + QByteArray(33, 'c') + "\r\n"}
            << true;
        // Every byte JSON escapes, a lone CR among them, in lines long enough to be read in wide
        // steps, and a dot-stuffed line between.
        const QByteArray escaped = "\"q\" \\ \t \b\f \x01\x1f\x7f K\xC3\xB6ln / \r x";
        QTest::newRow("escaped bytes in long lines")
            << "DATA\r\n" + escaped + "\r\n" + QByteArray(14, 'a') + "\r\n..b" + escaped + "\r\n"
                + escaped.repeated(3) + "\r\n.\r\n"
            << go + ok
            << QList<QByteArray> {escaped + "\n" + QByteArray(14, 'a') + "\n.b" + escaped + "\n"
                                  + escaped.repeated(3) + "\n"}
            << true;
        QTest::newRow("two messages in order")
            << QByteArray("DATA\r\none\r\n.\r\nMAIL FROM:<a@b>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n")
            << go + ok + ok + go + ok + bye << QList<QByteArray> {"one\n", "two\n"} << false;
        QTest::newRow("empty data section makes no message")
            << QByteArray("DATA\r\n.\r\n") << go + ok << QList<QByteArray> {} << true;
        // Refused at once, changing nothing: the recipient refused is not the message's.
        QTest::newRow("parameters that are not UTF-8 are refused")
            << QByteArray("RCPT TO:<j\xF6rg@example.test>\r\nNOOP \xC3\r\nDATA\r\nx\r\n.\r\n")
            << "501 Syntax error in parameters or arguments (not UTF-8)\r\n"_ba.repeated(2) + go
                + ok
            << QList<QByteArray> {"x\n"} << true;
        QTest::newRow("a command word that is not UTF-8 is refused")
            << QByteArray("N\xD6OP\r\n\xFF\r\nNOOP\r\n")
            << "500 Syntax error, command unrecognized (not UTF-8)\r\n"_ba.repeated(2) + ok
            << QList<QByteArray> {} << true;
        QTest::newRow("quit ends at once")
            << QByteArray("QUIT\r\nDATA\r\n") << bye << QList<QByteArray> {} << false;
    }

    void dialogue()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, replies);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(bool, open);

        // One receive, one byte per receive, and a split inside each CR LF.
        for (const QList<qsizetype> &pieces :
             {QList<qsizetype> {}, QList<qsizetype> {1}, QList<qsizetype> {7, 5, 3}}) {
            const Outcome outcome = run(input, pieces);
            QCOMPARE(outcome.replies, replies);
            QCOMPARE(outcome.messages, messages);
            QCOMPARE(outcome.open, open);
            // The store makes a large body's room in the file from what it was told here.
            for (qsizetype i = 0; i < messages.size(); ++i) {
                const QByteArray &message = messages.at(i);
                QCOMPARE(outcome.escapes.at(i), JsonEscapes::added(message.data(), message.size()));
                QCOMPARE(outcome.ascii.at(i),
                         std::all_of(message.begin(), message.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
            }
        }
    }

    // A message growing past roomAskedFrom asks for room once, and fills the room it is given
    // instead of growing room of its own; a smaller one does not ask, and room too small or
    // none leaves the message to grow its own. Its bytes are the same either way.
    void largeMessageFillsTheRoomOffered_data()
    {
        QTest::addColumn<qsizetype>("bodySize");
        QTest::addColumn<qsizetype>("roomSize"); // -1: none
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("filled");

        const qsizetype large = 4 * SmtpSession::roomAskedFrom;
        QTest::newRow("large, room given") << large << 2 * large << 2 << true;
        QTest::newRow("small") << SmtpSession::roomAskedFrom / 2 << 2 * large << 0 << false;
        QTest::newRow("large, room too small")
            << large << SmtpSession::roomAskedFrom / 2 << 2 << false;
        QTest::newRow("large, no room") << large << qsizetype(-1) << 2 << false;
    }

    void largeMessageFillsTheRoomOffered()
    {
        QFETCH(qsizetype, bodySize);
        QFETCH(qsizetype, roomSize);
        QFETCH(int, asked);
        QFETCH(bool, filled);

        SmtpSession session;
        int timesAsked = 0;
        const char *given = nullptr;
        session.setRoom([&](qsizetype) {
            ++timesAsked;
            // Room kept from an earlier message still holds its bytes, none of which may show.
            QByteArray room;
            if (roomSize >= 0)
                room = QByteArray(roomSize, 'Z');
            given = room.constData();
            return room;
        });
        QByteArray body;
        while (body.size() < bodySize)
            body += "A line of the message, as long as most are.\r\n";
        const QByteArray message = "DATA\r\n" + body + ".\r\n";
        // Two messages, each arriving in many receives, as a large one does.
        const Outcome outcome = run(session, message + message, {4096});
        QCOMPARE(outcome.replies, go + ok + go + ok);
        const QByteArray lf = QByteArray(body).replace("\r\n", "\n");
        QCOMPARE(outcome.messages, (QList<QByteArray> {lf, lf}));
        QCOMPARE(timesAsked, asked);
        QCOMPARE(outcome.messages.last().constData() == given, filled);
    }

    void messageIsHandedOnBeforeItsOk()
    {
        SmtpSession session;
        QByteArray replies;
        QByteArray repliesAtDelivery;
        session.feed(
            "EHLO x\r\nDATA\r\nhi\r\n.\r\n",
            [&](QByteArrayView text) { replies += text.toByteArray(); },
            [&](QByteArray, const QStringList &) {
                repliesAtDelivery = replies;
                return SmtpSession::Delivery::kept;
            });
        QCOMPARE(repliesAtDelivery, hello + go);
        QCOMPARE(replies, hello + go + ok);
    }

    // A receiver that answers once the message is on the disk holds the session: what the client
    // sent after the message is read only after that answer, in the order it came, however it
    // arrives meanwhile.
    void whatFollowsAMessageWaitsForItsAnswer()
    {
        SmtpSession session;
        QByteArray replies;
        QList<QByteArray> messages;
        const auto reply = [&](QByteArrayView text) {
            replies += text.toByteArray();
        };
        const auto deliver = [&](QByteArray message, const QStringList &) {
            messages.append(message);
            return SmtpSession::Delivery::later;
        };
        QVERIFY(
            session.feed("EHLO x\r\nDATA\r\none\r\n.\r\nMAIL FROM:<a@b>\r\nDA", reply, deliver));
        QVERIFY(session.awaitsAnswer());
        QVERIFY(session.feed("TA\r\ntwo\r\n.\r\nQUIT\r\n", reply, deliver));
        QCOMPARE(replies, hello + go);
        QCOMPARE(messages, QList<QByteArray> {"one\n"});

        replies += "250 OK\r\n"; // the receiver's answer
        QVERIFY(session.answered(reply, deliver));
        QCOMPARE(messages, (QList<QByteArray> {"one\n", "two\n"}));
        QVERIFY(session.awaitsAnswer());
        QCOMPARE(replies, hello + go + ok + ok + go);

        replies += "451 not kept\r\n";
        QVERIFY(!session.answered(reply, deliver)); // QUIT
        QCOMPARE(replies, hello + go + ok + ok + go + "451 not kept\r\n" + bye);
        QVERIFY(!session.awaitsAnswer());
    }

    void everySplitGivesTheSameResult()
    {
        const QByteArray input
            = "EHLO x\r\nDATA\r\nSubject: \xE2\x9C\x89\r\n\r\n..a\r\n.\r\nQUIT\r\n";
        const Outcome whole = run(input);
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            SmtpSession session;
            Outcome first = run(session, input.left(cut));
            const Outcome second = run(session, input.mid(cut));
            QCOMPARE(first.replies + second.replies, whole.replies);
            QCOMPARE(first.messages + second.messages, whole.messages);
        }
    }

    void messageSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("lines"); // of 1,024 bytes with CR LF
        QTest::addColumn<qsizetype>("extra"); // bytes of one more line, LF included
        QTest::addColumn<bool>("accepted");

        // 25,600 lines of 1,024 bytes are exactly 26,214,400 bytes.
        QTest::newRow("exactly the limit") << qsizetype(25'600) << qsizetype(0) << true;
        QTest::newRow("one byte over") << qsizetype(25'600) << qsizetype(1) << false;
        QTest::newRow("far over") << qsizetype(30'000) << qsizetype(0) << false;
    }

    void messageSizeLimit()
    {
        QFETCH(qsizetype, lines);
        QFETCH(qsizetype, extra);
        QFETCH(bool, accepted);

        const QByteArray line = QByteArray(1022, 'a') + "\r\n";
        QByteArray input = "DATA\r\n" + line.repeated(lines);
        if (extra > 0)
            input += QByteArray(extra - 1, 'b') + "\n";
        input += ".\r\nNOOP\r\n";

        input += "DATA\r\nnext\r\n.\r\n";

        SmtpSession session;
        const Outcome outcome = run(session, input, {65'536});
        QVERIFY(outcome.open);
        if (accepted) {
            QCOMPARE(outcome.replies, go + ok + ok + go + ok);
            QCOMPARE(outcome.messages.size(), 2);
            QCOMPARE(outcome.messages.first().size(), 26'214'400 - lines); // each CR left out
        } else {
            // Refused once its end is read, and the next message on the same connection is kept.
            QCOMPARE(outcome.replies,
                     go + "552 Message size exceeds fixed maximum message size\r\n" + ok + go + ok);
            QCOMPARE(outcome.messages, QList<QByteArray> {"next\n"});
        }
    }

    // A refused message is read on without being kept, whatever its lines: held are only the
    // first bytes of an unfinished one, enough to tell the lone dot that ends it.
    void refusedMessageKeepsNothing()
    {
        SmtpSession session(1000, 16);
        Outcome outcome = run(session, "DATA\r\n" + QByteArray(1001, 'a') + "\r\n.");
        QCOMPARE(outcome.replies, go);
        QCOMPARE(session.pendingBytes(), 1);
        // Lines over the line limit, dotted lines and a dot with more after it do not end it.
        for (const QByteArray &bytes :
             {QByteArray("x\r\n.."), QByteArray(100, '.'), QByteArray("\r\n.\r"),
              QByteArray("\r\r\n"), QByteArray(". \r\n" + QByteArray(5000, 'z'))}) {
            outcome = run(session, bytes);
            QCOMPARE(outcome.replies, QByteArray());
            QVERIFY(session.pendingBytes() <= 3);
            QVERIFY(session.inDataMode());
        }
        outcome = run(session, "\r\n.\r\nQUIT\r\n", {1});
        QCOMPARE(outcome.replies, "552 Message size exceeds fixed maximum message size\r\n" + bye);
        QVERIFY(outcome.messages.isEmpty());
    }

    void overlongLineIsRefused_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("refusedAt"); // the replies once the line is over the limit
        QTest::addColumn<QByteArray>("afterwards"); // to "\r\n.\r\nNOOP\r\n"
        QTest::addColumn<bool>("open");
        const QByteArray refusal = "552 Line length exceeds fixed maximum\r\n";
        // The message is refused once its end is read, never with a false "250 OK".
        QTest::newRow("in a message")
            << QByteArray("DATA\r\nfirst line\r\n") << QByteArray() << refusal + ok << true;
        QTest::newRow("as a command") << QByteArray() << refusal << QByteArray() << false;
    }

    void overlongLineIsRefused()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, refusedAt);
        QFETCH(QByteArray, afterwards);
        QFETCH(bool, open);
        SmtpSession session(1000, 16);
        // A line of 16 bytes still waiting for its LF is fine...
        Outcome outcome = run(session, prefix + QByteArray(16, 'x'));
        QVERIFY(outcome.open);
        QCOMPARE(session.pendingBytes(), 16);
        // ...one more byte is not.
        outcome = run(session, "y");
        QCOMPARE(outcome.replies, refusedAt);
        QCOMPARE(outcome.open, open);
        outcome = run(session, "\r\n.\r\nNOOP\r\n");
        QCOMPARE(outcome.replies, afterwards);
        QVERIFY(outcome.messages.isEmpty());
    }

    void longLineArrivingSlowlyIsReadOnce()
    {
        // A line just under the line limit, arriving in receive-sized pieces,
        // is kept whole.
        const QByteArray input = "DATA\r\n" + QByteArray(8'283'750, 'z') + "\r\n.\r\n";
        const Outcome outcome = run(input, {65'536});
        QCOMPARE(outcome.messages.size(), 1);
        QCOMPARE(outcome.messages.first().size(), 8'283'751);
    }

    // Time is bounded per command line and per message, not per read: a client that sends a
    // byte now and then is still cut off.
    void deadlines_data()
    {
        QTest::addColumn<QList<std::pair<int, QByteArray>>>("feeds"); // seconds after the greeting
        QTest::addColumn<int>("deadline"); // seconds after the greeting

        using Feeds = QList<std::pair<int, QByteArray>>;
        QTest::newRow("silent") << Feeds {} << 30;
        QTest::newRow("a line trickling in") << Feeds {{10, "EH"}, {20, "L"}, {29, "O"}} << 30;
        QTest::newRow("each finished line renews")
            << Feeds {{10, "EHLO x\r\n"}, {25, "NOOP\r\nMA"}} << 55;
        QTest::newRow("message lines do not renew it")
            << Feeds {{1, "DATA\r\n"}, {250, "a\r\n"}, {290, "b\r\n"}} << 301;
        QTest::newRow("silence inside a message") << Feeds {{1, "DATA\r\n"}, {100, "a\r\n"}} << 130;
        QTest::newRow("the message's end renews")
            << Feeds {{1, "DATA\r\n"}, {100, "a\r\n.\r\n"}} << 130;
    }

    void deadlines()
    {
        using Feeds = QList<std::pair<int, QByteArray>>;
        QFETCH(Feeds, feeds);
        QFETCH(int, deadline);
        const SmtpSession::Clock::time_point start {};
        SmtpSession session(SmtpSession::defaultMaxMessageBytes, SmtpSession::defaultMaxLineBytes,
                            start);
        const auto ignore = [](auto &&) {
        };
        const auto keep = [](QByteArray, const QStringList &) {
            return SmtpSession::Delivery::kept;
        };
        for (const auto &[seconds, bytes] : std::as_const(feeds))
            QVERIFY(session.feed(bytes, ignore, keep, start + std::chrono::seconds(seconds)));
        QCOMPARE(session.deadline(), start + std::chrono::seconds(deadline));
    }
};

QTEST_GUILESS_MAIN(TstSmtpSession)
#include "tst_smtpsession.moc"
