// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailstore.h"
#include "capture/mail/mailtext.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TstMailText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A body is held in UTF-8 and reads back as the very text it was made from, whatever part
    // of it is asked for; text UTF-8 cannot carry is kept as it is.
    void keepsTheTextExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << u"Thank you for your order"_s << true;
        QTest::newRow("two, three and four bytes")
            << u"caf\u00e9 \u2709 \U0001F600 \u65e5\u672c \U0001F600"_s << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("lone surrogates") << u"a\xd800 b\xdc00"_s << false;
    }

    void keepsTheTextExactly()
    {
        QFETCH(QString, text);
        const MailText held(text);
        QTEST(held.isUtf8(), "utf8");
        if (held.isUtf8())
            QCOMPARE(held.utf8(), text.toUtf8());
        QCOMPARE(held.toString(), text);
        QCOMPARE(held.isEmpty(), text.isEmpty());
        QVERIFY(held == MailText(QString(text)));
        QCOMPARE(qHash(held), qHash(MailText(QString(text))));
        QVERIFY(!(held == MailText(text + u'.')));
        for (qsizetype length = 0; length <= text.size() + 1; ++length)
            QCOMPARE(held.left(length), text.left(length));
        // Every piece that holds whole characters is found; UTF-8 has no half characters.
        for (qsizetype at = 0; at < text.size(); ++at) {
            const QStringView piece
                = QStringView(text).sliced(at, qMin<qsizetype>(3, text.size() - at));
            const QStringView start = QStringView(text).first(at);
            if (piece.isValidUtf16() || !held.isUtf8())
                QVERIFY(held.contains(piece));
            if (start.isValidUtf16() || !held.isUtf8())
                QVERIFY(held.startsWith(start));
        }
        QVERIFY(!held.contains(u"missing"));
    }

    // The probe: a 1 MB text body took 2 MB as UTF-16 in the record the views read; it is held
    // as the bytes that came, and in UTF-8 when its charset was another.
    void bodiesAreHeldAsReceived_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = QByteArray("Gr\xc3\xbc\xc3\x9f"
                                           "e\n")
                                    .repeated(1000)
                                    .trimmed();
        QTest::newRow("UTF-8") << QByteArray("Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                             + text)
                               << text;
        QTest::newRow("windows-1252")
            << QByteArray("Content-Type: text/plain; charset=windows-1252\r\n\r\nGr\xfc\xdf"
                          "e \x80")
            << QByteArray("Gr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac");
    }

    void bodiesAreHeldAsReceived()
    {
        QFETCH(QByteArray, message);
        const std::optional<Email> email = MailStore::parse(message);
        QVERIFY(email);
        QVERIFY(email->body.isUtf8());
        QTEST(email->body.utf8(), "body");
    }

    // A message read as it arrives, whose body is kept as its bytes where they need no decoding,
    // reads as the general reading of the same message reads it, whatever its headers say and
    // whatever white space its body starts or ends with.
    void bodiesKeptAsTheyStandReadAsDecoded_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QByteArray utf8 = "Gr\xc3\xbc\xc3\x9f"
                                "e \xe2\x9c\x89 line\n";
        QTest::newRow("no headers about the body") << "Subject: s\n\n " + utf8 + "\n\n";
        // A large body keeps the message's own bytes, with the headers and blanks cut off.
        QTest::newRow("a large body with blanks at the ends")
            << "Subject: large\n\n \t\n" + utf8.repeated(8 * 1024) + " \n\n";
        QTest::newRow("a large body without blanks")
            << "Subject: large\n\n" + utf8.repeated(8 * 1024).trimmed();
        QTest::newRow("declared UTF-8") << "Content-Type: text/plain; charset=\"UTF-8\"\n\n" + utf8;
        QTest::newRow("declared ASCII with 8-bit text")
            << "Content-Type: text/plain; charset=us-ascii\n\n" + utf8;
        QTest::newRow("not UTF-8") << QByteArray("Subject: s\n\nGr\xfc\xdf"
                                                 "e");
        QTest::newRow("declared Latin-1")
            << QByteArray("Content-Type: text/plain; charset=iso-8859-1\n\n") + utf8;
        QTest::newRow("no-break spaces at the ends")
            << "Subject: s\n\n\xc2\xa0\t" + utf8 + "\xe2\x80\xa8";
        QTest::newRow("a byte-order mark") << "Subject: s\n\n\xef\xbb\xbf" + utf8;
        QTest::newRow("control characters at the ends")
            << QByteArray("Subject: s\n\n\x1f text \x0b\x0c\x1c");
        QTest::newRow("quoted-printable")
            << QByteArray("Content-Transfer-Encoding: Quoted-Printable\n\na=3Db");
        QTest::newRow("base64") << QByteArray("Content-Transfer-Encoding: base64\n\naGk=");
        QTest::newRow("8bit") << "Content-Transfer-Encoding: 8bit\n\n" + utf8;
        QTest::newRow("HTML") << QByteArray("Content-Type: text/html\n\n<p>Hi</p>");
        QTest::newRow("an attachment")
            << "Content-Disposition: attachment\nContent-Type: image/png\n\n" + utf8;
        QTest::newRow("multipart")
            << QByteArray("Content-Type: multipart/alternative; boundary=b\n\n--b\n"
                          "Content-Type: text/plain\n\nplain\n--b--\n");
        QTest::newRow("multipart without a boundary") << "Content-Type: multipart/mixed\n\n" + utf8;
        QTest::newRow("forwarded")
            << QByteArray("Content-Type: message/rfc822\n\nSubject: inner\n\ninner body");
        QTest::newRow("no body") << QByteArray("Subject: s\n\n \n");
        QTest::newRow("no blank line") << QByteArray("just text");
    }

    void bodiesKeptAsTheyStandReadAsDecoded()
    {
        QFETCH(QByteArray, message);
        const std::optional<Email> arrived = Email::fromLfMessage(message);
        const std::optional<Email> decoded = Email::recordOf(Email::parse(message));
        QVERIFY(arrived && decoded);
        QCOMPARE(arrived->body, decoded->body);
        QCOMPARE(arrived->body.toString(), decoded->body.toString());
        QCOMPARE(arrived->htmlBody, decoded->htmlBody);
        QCOMPARE(arrived->rawHeaders, decoded->rawHeaders);
        QCOMPARE(arrived->subject, decoded->subject);
    }
};

QTEST_GUILESS_MAIN(TstMailText)
#include "tst_mailtext.moc"
