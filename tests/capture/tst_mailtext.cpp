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
};

QTEST_GUILESS_MAIN(TstMailText)
#include "tst_mailtext.moc"
