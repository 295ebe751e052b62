// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/email.h"
#include "capture/mail/jsonescapes.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailstore.h"
#include "support/testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// A multipart message whose only text part sits `depth` levels down.
QByteArray nestedMessage(int depth)
{
    // The head has no blank line of its own, so Subject joins the header block that the outermost
    // layer starts. With depth 0 the loop does not run and the message is plain text.
    QByteArray head = "Subject: deep\n";
    QByteArray inner = "Content-Type: text/plain\n\ndeep text";
    // Counting down wraps from the inside out, so the outermost layer gets the lowest number.
    // Depth 2 puts the text between "b2." delimiters, then that whole part between "b1."
    // delimiters.
    for (int level = depth; level >= 1; --level) {
        // The dot keeps one boundary from being the start of another: without it "--b1" would also
        // begin the line "--b19", and a reader matching by prefix could end the wrong layer.
        const QByteArray boundary = "b" + QByteArray::number(level) + ".";
        inner = "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n"
            + inner + "\n--" + boundary + "--\n";
    }
    return head + inner;
}

} // namespace

// Checks how raw message bytes become an Email record, then the pieces that reading rests on:
// encoded words, HTML turned to text, dates, nesting and the JSON form. Qt Test runs a slot once
// for each row its _data partner adds, and QFETCH picks a column by name, so column names and
// types must agree in both slots of a pair.
class TstMimeParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row lists the whole expected record, so most rows also pin the defaults for missing
    // headers: "unknown" for From and To, "(No Subject)" for Subject. Line ends are LF in some
    // rows and CRLF in others, and the expected text has LF for both.
    void record_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QVariant>("html"); // null: no HTML body

        // A default QVariant is null, which record() reads as "htmlBody must be absent"; a variant
        // holding a string means it must be there with that text.
        const QVariant none;
        QTest::newRow("one line, defaults")
            << QByteArray("x") << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s
            << u"x"_s << none;
        // Without a blank line there is no header block, even where the lines look like headers.
        // The From line therefore stays in the body and the sender stays "unknown".
        QTest::newRow("no blank line: all body")
            << QByteArray("Subject: hi\r\nFrom: a@b.test\r\n") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"Subject: hi\nFrom: a@b.test"_s
            << none;
        // A header that is present but empty differs from a missing one: only the missing Subject
        // gets the default text.
        QTest::newRow("empty subject is kept")
            << QByteArray("Subject:\r\nFrom: Bob <bob@blog.test>\r\n\r\nhello\r\n")
            << u"Bob <bob@blog.test>"_s << QStringList {u"unknown"_s} << QString() << u"hello"_s
            << none;
        QTest::newRow("folded subject")
            << QByteArray("Subject: Hello\r\n  world\r\n\r\nb") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"Hello world"_s << u"b"_s << none;
        // Header names match in either case, and repeated To headers are joined with a comma
        // before the split. "alpha" and "beta," become "alpha, beta,", whose last comma leaves an
        // empty third address.
        QTest::newRow("repeated To, trailing comma")
            << QByteArray("To: alpha\nTO: beta,\n\nb") << u"unknown"_s
            << QStringList {u"alpha"_s, u"beta"_s, QString()} << u"(No Subject)"_s << u"b"_s
            << none;
        // Of the four commas here only two separate addresses; the one in the quotes and the one
        // in the angle brackets belong to their address. Blanks and tabs around an address are cut
        // off.
        QTest::newRow("commas inside quotes and angle brackets")
            << QByteArray("To: \"Doe, John\" <j@x.test>,\t<odd,addr@y.test> , k@z.test\n\nb")
            << u"unknown"_s
            << QStringList {u"\"Doe, John\" <j@x.test>"_s, u"<odd,addr@y.test>"_s, u"k@z.test"_s}
            << u"(No Subject)"_s << u"b"_s << none;
        // With no plain text part the body is made from the HTML: the tags become blanks, the
        // entity is decoded and the ends are trimmed, giving "a&b". The HTML body keeps its markup
        // and its entity.
        QTest::newRow("html only")
            << QByteArray("Content-Type: text/html\n\n<p>a&amp;b</p>\n") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"a&b"_s
            << QVariant(u"<p>a&amp;b</p>"_s);
        QTest::newRow("alternative keeps both")
            << QByteArray("Content-Type: multipart/alternative; boundary=\"x y\"\n\n"
                          "--x y\nContent-Type: text/plain; charset=utf-8\n\nplain text\n"
                          "--x y\nContent-Type: text/html\n\n<b>rich</b>\n--x y--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"plain text"_s
            << QVariant(u"<b>rich</b>"_s);
        // The first part has no headers at all and still counts as text. The disposition is
        // matched whatever its case, and the remaining texts are joined with one LF.
        QTest::newRow("attachment text left out, inline text kept")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\n--B\n\nfirst\n"
                          "--B\nContent-Type: text/plain\nContent-Disposition: ATTACHMENT; "
                          "filename=a.txt\n\nsecret\n--B\nContent-Type: text/plain\n"
                          "Content-Disposition: inline\n\nsecond\n--B--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"first\nsecond"_s
            << none;
        // An attached message is entered although an attached text part is left out. Only its text
        // is taken: its From and Subject do not fill in those of the outer message.
        QTest::newRow("forwarded message marked as attachment is read")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: "
                          "text/plain\n\nouter\n--B\nContent-Type: message/rfc822\n"
                          "Content-Disposition: attachment\n\nSubject: inner\nFrom: x@y\n\n"
                          "inner text\n--B--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s
            << u"outer\ninner text"_s << none;
        // A multipart that was split but holds no text gives an empty body, not its raw bytes. The
        // next row differs because no delimiter is found there, so nothing can be split.
        QTest::newRow("no text part: no text")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: "
                          "image/png\n\nPNG\n--B--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << QString() << none;
        QTest::newRow("multipart whose delimiter never comes: the body as it stands")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\nplain words\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"plain words"_s
            << none;
        // Each part ends at the line break before the next delimiter: the blank line above it
        // still ends the header block of a part with an empty body, or is that line break.
        QTest::newRow("parts with empty bodies and without headers")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\n--B \n"
                          "Content-Type: text/plain\n\n\n--B\nContent-Type: text/plain; x=y\n\n"
                          "--B\n\nno headers\n\n--B\nContent-Type: text/plain\n\nlast\n--B--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s
            << u"no headers\n\nlast"_s << none;
        // The encoding name is trimmed and matched whatever its case, and both LF and CRLF inside
        // the data are skipped: the three lines decode to "Hello ", "wor" and "ld".
        QTest::newRow("base64 in capitals, folded lines")
            << QByteArray("Content-Transfer-Encoding: BASE64 \n\nSGVsbG8g\nd29y\r\nbGQ=\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"Hello world"_s
            << none;
        // Three characters are not a whole base64 group of four. The text is kept undecoded, so
        // the reader still sees what was sent.
        QTest::newRow("base64 the decoder rejects stays as it was")
            << QByteArray("Content-Transfer-Encoding: base64\n\nabc\n") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"abc"_s << none;
        // "=3D" becomes "=", and "=" at a line end joins "b" and "c". "=4 " and "=ZZ" are not two
        // hex digits, so they stay as written.
        QTest::newRow("quoted-printable")
            << QByteArray("Content-Transfer-Encoding: quoted-printable\n\na=3Db=\nc a=4 a=ZZ")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"a=bc a=4 a=ZZ"_s
            << none;
        QTest::newRow("8-bit latin-1 body keeps its letters")
            << QByteArray("Content-Type: text/plain; charset=\"ISO-8859-1\"\n\nK\xF6ln \xE9t\xE9")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"Köln été"_s
            << none;
        // Bytes 0x80, 0x93 and 0x94 are control characters in ISO-8859-1 but the euro sign and
        // curly quotes in windows-1252, so this row tells the two charsets apart.
        QTest::newRow("windows-1252")
            << QByteArray("Content-Type: text/plain; charset=cp1252\n\n\x80 \x93q\x94")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"€ “q”"_s
            << none;
        // Text whose charset nobody named: UTF-8 when it is valid, windows-1252 otherwise, and
        // each header line on its own.
        QTest::newRow("undeclared 8-bit latin-1 header and body")
            << QByteArray("Subject: R\xE9sum\xE9 \x80\r\nFrom: J\xFCrgen <j@x.test>\r\n\r\n"
                          "K\xF6ln\r\n")
            << u"J\u00fcrgen <j@x.test>"_s << QStringList {u"unknown"_s}
            << u"R\u00e9sum\u00e9 \u20ac"_s << u"K\u00f6ln"_s << none;
        // The header block as a whole is not valid UTF-8 because of the To line. Judging it in one
        // piece would read the two bytes of "é" in Subject as two windows-1252 letters.
        QTest::newRow("undeclared utf-8 beside a latin-1 header")
            << QByteArray("Subject: Caf\xC3\xA9\r\nTo: J\xFCrgen\r\n\r\n\xE2\x9C\x89 ok")
            << u"unknown"_s << QStringList {u"J\u00fcrgen"_s} << u"Caf\u00e9"_s << u"✉ ok"_s
            << none;
        // The literal is split before "e" because a hex escape takes in as many hex digits as
        // follow; "\xDFe" would be one escape too large for a char.
        QTest::newRow("8-bit part without a charset")
            << QByteArray("Content-Type: multipart/mixed; boundary=B\n\n--B\n"
                          "Content-Type: text/plain\n\nGr\xFC\xDF"
                          "e\n--B--\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s
            << u"Gr\u00fc\u00dfe"_s << none;
        QTest::newRow("us-ascii with valid UTF-8 bytes")
            << QByteArray("Content-Type: text/plain; charset=us-ascii\n\na\xC3\xA9") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"a\u00e9"_s << none;
        // One invalid byte decides for the whole body: 0xFF rules out UTF-8, so the pair C3 A9,
        // read as "é" in the row above, now gives two windows-1252 letters.
        QTest::newRow("us-ascii with other 8-bit bytes")
            << QByteArray("Content-Type: text/plain; charset=us-ascii\n\na\xC3\xA9 \xFF")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s
            << u"a\u00c3\u00a9 \u00ff"_s << none;
        // A declared UTF-8 gets no windows-1252 fallback. The bad byte becomes U+FFFD, where the
        // same bytes without a charset would read as "Köln".
        QTest::newRow("declared utf-8 that is not stays replaced")
            << QByteArray("Content-Type: text/plain; charset=utf-8\n\nK\xF6ln") << u"unknown"_s
            << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"K\ufffdln"_s << none;
        // This charset switches alphabets with escape sequences and uses only bytes below 0x80, so
        // its bytes are valid UTF-8 too. The declared charset has to win over a validity check, or
        // the body would read as "$3$s" and the like.
        QTest::newRow("ISO-2022-JP in 7 bits is not read as UTF-8")
            << QByteArray("Content-Type: text/plain; charset=ISO-2022-JP\n"
                          "Content-Transfer-Encoding: 7bit\n\n\x1B$B$3$s$K$A$O\x1B(B\n")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"こんにちは"_s
            << none;
        // The transfer encoding is undone before the charset is applied: "=F0" gives the byte
        // 0xF0, which KOI8-R reads as "П".
        QTest::newRow("KOI8-R in quoted-printable")
            << QByteArray("Content-Type: text/plain; charset=koi8-r\n"
                          "Content-Transfer-Encoding: quoted-printable\n\n=F0=D2=C9=D7=C5=D4")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"Привет"_s
            << none;
        QTest::newRow("utf8 without hyphen and unknown charsets read as UTF-8")
            << QByteArray("Content-Type: text/plain; charset=utf8\n\n\xE2\x9C\x89 ok")
            << u"unknown"_s << QStringList {u"unknown"_s} << u"(No Subject)"_s << u"✉ ok"_s << none;
    }

    void record()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, from);
        QFETCH(QStringList, to);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QVariant, html);

        // Taken before parsing, so that a timestamp set during the parse cannot be earlier.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const std::optional<Email> email = MailStore::parse(raw);
        QVERIFY(email);
        QCOMPARE(email->from, from);
        QCOMPARE(email->to, to);
        QCOMPARE(email->subject, subject);
        QCOMPARE(email->body, body);
        // Presence is compared first. The check below is skipped when there is no HTML body, so on
        // its own it would let a lost one pass.
        QCOMPARE(email->htmlBody.has_value(), !html.isNull());
        if (email->htmlBody)
            QCOMPARE(*email->htmlBody, html.toString());
        QVERIFY(!email->isRead);
        QVERIFY(!email->id.isNull());
        // None of these has a Date header: the time of parsing.
        QVERIFY(email->timestamp >= before.addMSecs(-1));
        // Each bound is a millisecond wider than the clock readings, so a timestamp rounded to
        // whole milliseconds still passes.
        QVERIFY(email->timestamp <= QDateTime::currentDateTimeUtc().addMSecs(1));
    }

    // A sender's count of a message gives its body's escaped length where the body is the
    // message's own bytes, and nothing where the body was decoded or put together.
    void bodyLengthComesFromTheMessagesCount_data()
    {
        QTest::addColumn<QByteArray>("message"); // LF line ends, as the SMTP dialogue gives it
        QTest::addColumn<bool>("counted");

        // These are 21 bytes, mixing characters JSON must escape (quote, backslash and those below
        // 0x20) with two it need not, 0x7f and the slash. A count that treats either kind wrongly
        // shows up in the length.
        const QByteArray escapes = "\"q\" \\ \t\b\f \x01\x1f \x7f / \r x\n";
        // The headers hold escaped characters as well, so the count of the whole message is larger
        // than the body's share, and the headers' part has to come off.
        QTest::newRow("escapes in the headers and the body")
            << "Subject: \"a\" \\ \t b\nTo: c@d.test\n\n" + escapes.repeated(3) << true;
        // The blanks trimmed from the ends include tabs, a CR and LFs, which JSON escapes too.
        // They must leave the count together with the text they surround.
        QTest::newRow("blanks around the body")
            << QByteArray("Subject: s\n\n \n\t\r\n body \"x\"\t\n \n\n") << true;
        QTest::newRow("no blank line: all body") << QByteArray("Subject: \"s\"\nTo: t\n") << true;
        QTest::newRow("UTF-8") << QByteArray("Content-Type: text/plain; charset=utf-8\n\n"
                                             "K\xC3\xB6ln \"\xE2\x9C\x89\"\n")
                               << true;
        // The division rounds down: 71680 / 21 gives 3413 repeats, a body of 71673 bytes before
        // its last line end is trimmed.
        QTest::newRow("large, kept in the message's room")
            << "Subject: big\n\n" + escapes.repeated(70 * 1024 / escapes.size()) << true;
        QTest::newRow("quoted-printable is decoded")
            << QByteArray("Content-Transfer-Encoding: quoted-printable\n\na=3Db \"c\"\n") << false;
        QTest::newRow("multipart")
            << QByteArray("Content-Type: multipart/alternative; boundary=x\n\n--x\n"
                          "Content-Type: text/plain\n\n\"plain\"\n--x--\n")
            << false;
        QTest::newRow("HTML") << QByteArray("Content-Type: text/html\n\n<p>\"x\"</p>\n") << false;
    }

    // Gives the reader a count made over the whole message and compares the body length it reports
    // with one measured afresh from the finished record.
    void bodyLengthComesFromTheMessagesCount()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, counted);

        // The cast matters where char is signed: a byte such as 0xC3 would be negative there, pass
        // as below 0x80 and make UTF-8 text count as ASCII.
        const bool ascii = std::all_of(message.begin(), message.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const qsizetype escapes = JsonEscapes::added(message.data(), message.size());
        // Zero would itself pass for a length, so in the rows that expect none the call must write
        // a negative value; leaving the variable alone fails the test.
        qsizetype length = 0;
        const std::optional<Email> email = Email::fromLfMessage(message, {ascii, escapes}, &length);
        QVERIFY(email);
        QCOMPARE(length >= 0, counted);
        if (counted)
            QCOMPARE(length, MailRecordJson::measureBodies(*email).body);
        // Without a count nothing is told, and the record is the same.
        const std::optional<Email> uncounted = Email::fromLfMessage(message, {ascii, -1}, &length);
        // The variable still holds the result of the call before, so in counted rows this also
        // shows that an old length is overwritten.
        QCOMPARE(length, -1);
        QCOMPARE(uncounted->body, email->body);
        QCOMPARE(uncounted->htmlBody, email->htmlBody);
    }

    // The same message takes two ways: fromRawMessage gets the CRLF bytes, while fromLfMessage
    // gets a copy whose line ends were changed beforehand.
    void lineEndsMadeLfInPlaceReadTheSame()
    {
        // A stray CR before a line end stays one CR, however the message reaches the reader.
        const QByteArray raw = "Subject: a\r\r\nTo: b\r\n\r\nfirst\r\r\nsecond\r\n";
        QByteArray inPlace = raw;
        Email::normalizeLineEnds(inPlace);
        const std::optional<Email> direct = Email::fromRawMessage(raw);
        // Line ends must be changed just once. "first\r\r\n" becomes "first\r\n"; a second pass
        // would take the CR that is left for part of a line end and drop it.
        const std::optional<Email> stored = Email::fromLfMessage(inPlace);
        QVERIFY(direct && stored);
        QCOMPARE(stored->subject, direct->subject);
        QCOMPARE(stored->body, direct->body);
        QCOMPARE(stored->rawHeaders, direct->rawHeaders);
        // The checks above only show that both ways agree; this one pins the text itself.
        QCOMPARE(direct->body, u"first\r\nsecond"_s);
    }

    // Only a message of no bytes gives no record. A single character is enough for one, as the
    // first row of record_data shows.
    void emptyMessageGivesNoRecord()
    {
        QVERIFY(!MailStore::parse(QByteArray()));
        QVERIFY(!Email::parse(QByteArrayView()));
    }

    void headerMap()
    {
        // One message holds the odd cases together: repeated and folded headers, a line without a
        // colon, an empty name, an encoded word and raw UTF-8. The literal breaks before "BER"
        // because B and E are hex digits and would extend the escape.
        const std::optional<Email> email = MailStore::parse(
            "X-Mailer: PHP\r\nTO: alpha\r\nto: beta\r\n folded\r\n continuation line\r\n"
            "no colon here\r\n: empty name\r\nSubject: =?utf-8?B?Q2Fmw6k=?= \r\n"
            "X-\xc3\x9c\xc3\x84"
            "BER \t: \xc2\xa0ja\xc2\xa0\r\n\r\nbody");
        QVERIFY(email);
        // Names are lowercased, beyond ASCII too, and trimmed; values lose no-break spaces at
        // their ends. The two To headers share one entry joined by ", ", and the lines without a
        // usable name leave nothing behind.
        const Email::HeaderMap expected {
            {u"x-mailer"_s, u"PHP"_s},
            {u"x-\u00fc\u00e4ber"_s, u"ja"_s},
            {u"to"_s, u"alpha, beta folded continuation line"_s},
            {u"subject"_s, u"Café"_s},
        };
        QCOMPARE(email->rawHeaders, expected);
        // Two records of the same message are separate messages.
        QVERIFY(MailStore::parse("x")->id != MailStore::parse("x")->id);
    }

    void encodedWords_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("decoded");

        QTest::newRow("plain") << u"Hello"_s << u"Hello"_s;
        QTest::newRow("text around a Q word")
            << u"Re: =?utf-8?Q?Caf=C3=A9?= time"_s << u"Re: Café time"_s;
        // White space between two encoded words only separates them, so "Hel" and "lo" join
        // without a blank. Blanks next to ordinary text stay, as the rows around this one show.
        QTest::newRow("blank between words dropped")
            << u"=?UTF-8?B?SGVs?= =?UTF-8?B?bG8=?="_s << u"Hello"_s;
        // In the Q encoding an underscore stands for a space, so "a_b" reads "a b".
        QTest::newRow("leading spaces kept") << u"  =?utf-8?q?a_b?="_s << u"  a b"_s;
        QTest::newRow("latin-1 Q") << u"=?ISO-8859-1?Q?R=E9sum=E9?="_s << u"Résumé"_s;
        QTest::newRow("unknown charset as UTF-8") << u"=?x-made-up?B?w6k=?="_s << u"é"_s;
        QTest::newRow("ISO-8859-2 Q") << u"=?iso-8859-2?Q?=BF=F3=B3w?="_s << u"żółw"_s;
        QTest::newRow("Shift_JIS B") << u"=?Shift_JIS?B?k/qWe4zq?="_s << u"日本語"_s;
        // When the decoder rejects the data the whole word stays, markers and charset included, as
        // it does below for an encoding letter that is neither B nor Q.
        QTest::newRow("rejected base64 stays literal")
            << u"a =?utf-8?B?abc?= b"_s << u"a =?utf-8?B?abc?= b"_s;
        QTest::newRow("not a word") << u"=?utf-8?X?abc?="_s << u"=?utf-8?X?abc?="_s;
    }

    void encodedWords()
    {
        QFETCH(QString, value);
        QFETCH(QString, decoded);
        QCOMPARE(Email::decodeEncodedWords(value), decoded);
    }

    void htmlToText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");

        // Each tag becomes a blank and runs of blanks shrink to one, so words in neighbouring
        // paragraphs do not run together. The ends are not trimmed at this stage.
        QTest::newRow("tags become spaces") << u"<p>a</p><p>b</p>"_s << u" a b "_s;
        // The order shows in the result: "&amp;lt;" becomes "&lt;" and then "<". Tags are removed
        // before entities are decoded, or "<b>" would vanish, and white space shrinks after that,
        // since the blank and "&nbsp;" end as one. "&copy;" is not decoded.
        QTest::newRow("entities, amp first")
            << u"&amp;lt; &lt;b&gt; &nbsp;x &copy;"_s << u"< <b> x &copy;"_s;
        QTest::newRow("white space collapses") << u"a\n\t  b"_s << u"a b"_s;
        QTest::newRow("unclosed tag stays") << u"a < b"_s << u"a < b"_s;
        QTest::newRow("tag spanning lines") << u"x<a\nhref='y'>z"_s << u"x z"_s;
    }

    void htmlToText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(Email::htmlToText(html), text);
    }

    void nestingDepth()
    {
        // The message is depth 0; text 19 multiparts down is the deepest read.
        const std::optional<Email> kept = MailStore::parse(nestedMessage(19));
        QVERIFY(kept);
        QCOMPARE(kept->body, u"deep text"_s);

        // One layer more puts the text at depth 20, past the limit. The record is still made; only
        // the text is missing.
        const std::optional<Email> lost = MailStore::parse(nestedMessage(20));
        QVERIFY(lost);
        QCOMPARE(lost->body, QString()); // a message without text, not its raw parts
    }

    void dates_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QDateTime>("expected"); // invalid: not read

        // A default QDateTime is invalid, which dates() takes to mean that parseDate must return
        // nothing.
        const QDateTime notRead;
        QTest::newRow("with offset") << u"Tue, 1 Jul 2003 10:52:37 +0200"_s
                                     << QDateTime(QDate(2003, 7, 1), QTime(8, 52, 37), Qt::UTC);
        // A negative offset is added to reach UTC: 23:30 plus five hours is 04:30 on the next day.
        QTest::newRow("negative offset, two-digit day")
            << u"Mon, 15 Dec 2025 23:30:00 -0500"_s
            << QDateTime(QDate(2025, 12, 16), QTime(4, 30, 0), Qt::UTC);
        QTest::newRow("names in capitals")
            << u"TUE, 1 JUL 2003 10:52:37 gmt"_s
            << QDateTime(QDate(2003, 7, 1), QTime(10, 52, 37), Qt::UTC);
        QTest::newRow("a name not in ASCII") << u"T\u00fce, 1 Jul 2003 10:52:37 +0200"_s << notRead;
        // A long s is an s in another case only where case is folded, not in ASCII.
        QTest::newRow("a letter outside ASCII folded to one in it")
            << u"\u017Fat, 5 Jul 2003 10:52:37 +0200"_s << notRead;
        // The form is strict: a comment after the zone, a missing weekday, a day the month lacks
        // or a two-digit year makes the whole date unread, with no partial result.
        QTest::newRow("zone comment") << u"Tue, 1 Jul 2003 10:52:37 +0200 (CEST)"_s << notRead;
        QTest::newRow("no weekday") << u"1 Jul 2003 10:52:37 +0200"_s << notRead;
        QTest::newRow("no such day") << u"Mon, 31 Feb 2003 10:52:37 +0000"_s << notRead;
        QTest::newRow("two-digit year") << u"Tue, 1 Jul 03 10:52:37 +0200"_s << notRead;
        QTest::newRow("empty") << QString() << notRead;
    }

    void dates()
    {
        QFETCH(QString, value);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = Email::parseDate(value);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);

        // The same value is now sent through a Date header. One that cannot be read does not cost
        // the message its record: the timestamp falls back to the time of parsing, far later than
        // the 2003 dates in the rows.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const std::optional<Email> email
            = MailStore::parse(QByteArray("Date: " + value.toUtf8() + "\n\nx"));
        if (expected.isValid())
            QCOMPARE(email->timestamp, expected);
        else
            QVERIFY(email->timestamp >= before.addMSecs(-1));
    }

    void nestedFixture()
    {
        const QByteArray raw = TestFiles::read(TestFiles::sourcePath(u"data/mail/nested.eml"_s));
        // Stops here if the file gave nothing, so a missing fixture is not mistaken for a parsing
        // error.
        QVERIFY(!raw.isEmpty());
        const std::optional<Email> email = MailStore::parse(raw);
        QVERIFY(email);
        QCOMPARE(email->from, u"Élodie <elodie@blog.test>"_s);
        QCOMPARE(email->to,
                 (QStringList {u"\"Doe, John\" <john@example.test>"_s, u"jane@example.test"_s}));
        QCOMPARE(email->subject, u"Résumé of the week"_s);
        QCOMPARE(email->timestamp, QDateTime(QDate(2003, 7, 1), QTime(8, 52, 37), Qt::UTC));
        // The body joins the message's own text and that of the forwarded message with one LF,
        // while the HTML version is kept apart in htmlBody.
        QCOMPARE(email->body, u"Grüße aus Köln\nForwarded text."_s);
        QCOMPARE(email->htmlBody, std::optional(u"<p>Grüße aus <b>Köln</b></p>"_s));
        QCOMPARE(email->rawHeaders.value(u"mime-version"_s), u"1.0"_s);
    }

    void jsonForm()
    {
        Email email = *MailStore::parse("From: a@b.test\nTo: c@d.test\nSubject: s\n"
                                        "Date: Mon, 1 Jan 2001 00:00:01 +0000\n\nbody");
        QJsonObject json = email.toJson();
        // QJsonObject returns its keys sorted, hence the alphabetical list. There is no key for
        // the HTML body because this message has none.
        QCOMPARE(json.keys(),
                 (QStringList {u"body"_s, u"from"_s, u"id"_s, u"isRead"_s, u"rawHeaders"_s,
                               u"subject"_s, u"timestamp"_s, u"to"_s}));
        QCOMPARE(json.value(u"id"_s).toString(), email.id.toString(QUuid::WithoutBraces).toUpper());
        // Seconds are counted from the start of 2001 in UTC, not from 1970: the Date header is one
        // second after that moment, which gives 1.0.
        QCOMPARE(json.value(u"timestamp"_s).toDouble(), 1.0);
        QCOMPARE(json.value(u"to"_s).toArray(), QJsonArray {u"c@d.test"_s});
        QCOMPARE(Email::fromJson(json), std::optional(email));

        email.htmlBody = u"<p>x</p>"_s;
        email.isRead = true;
        // A quarter of a second is exact in a binary fraction, so the round trip must return the
        // very same time and not merely one close to it.
        email.timestamp = QDateTime(QDate(2024, 2, 29), QTime(12, 0, 0, 250), Qt::UTC);
        // The same record goes in twice, and both copies must come back: the list does not drop a
        // repeated id.
        const QByteArray list = Email::encodeList({email, email});
        QVERIFY(!list.contains('\n'));
        const std::optional<QList<Email>> decoded = Email::decodeList(list);
        QVERIFY(decoded);
        QCOMPARE(*decoded, (QList<Email> {email, email}));
        // Equal records must hash alike, or a decoded one would not be found in a hash or set that
        // holds the original.
        QCOMPARE(qHash(decoded->first()), qHash(email));
    }

    void unreadableJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        // A record that reads correctly; each bad row but the last alters it in one place. It has
        // no HTML body, so that field may be left out.
        const QByteArray good = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","from":"f",)"
                                R"("to":["t"],"subject":"s","body":"b","timestamp":1.5,)"
                                R"("isRead":false,"rawHeaders":{"a":"b"}})";
        // Without this check the rows below could pass for the wrong reason, as a mistake in the
        // base text would make them unreadable too. The empty array on the next line must give an
        // empty list, which is not the same as no list.
        QVERIFY(Email::decodeList("[" + good + "]"));
        QVERIFY(Email::decodeList("[]"));

        QTest::newRow("object, not array") << good;
        // replace() changes the array it is called on, so each row works on its own copy and
        // leaves the base text as it was for the next.
        QTest::newRow("missing subject")
            << QByteArray("[" + QByteArray(good).replace(R"("subject":"s",)", "") + "]");
        QTest::newRow("to not a list")
            << QByteArray("[" + QByteArray(good).replace(R"(["t"])", R"("t")") + "]");
        QTest::newRow("header not text")
            << QByteArray("[" + QByteArray(good).replace(R"("a":"b")", R"("a":1)") + "]");
        QTest::newRow("bad id") << QByteArray(
            "[" + QByteArray(good).replace("E621E1F8-", "E621E1F8") + "]");
        QTest::newRow("timestamp as text")
            << QByteArray("[" + QByteArray(good).replace("1.5", "\"1.5\"") + "]");
        QTest::newRow("not JSON") << QByteArray("[{");
    }

    void unreadableJson()
    {
        QFETCH(QByteArray, document);
        QVERIFY(!Email::decodeList(document));
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstMimeParser)
#include "tst_mimeparser.moc"
