// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "mailfiletestdata.h"
#include "platform/largeallocations.h"
#include "support/testenvironment.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

using Dropped = MailFile::LoadResult::Dropped;
using namespace MailFileTestData;

namespace {

QByteArray viaDocument(const Email &email)
{
    return QJsonDocument(email.toJson()).toJson(QJsonDocument::Compact);
}

const QByteArray good = R"({"body":"b","from":"f","id":"6F1D2C3B-4A59-4E8D-9C7B-2A1F0E3D4C5B",)"
                        R"("isRead":false,"rawHeaders":{},"subject":"s","timestamp":1,"to":[]})";

} // namespace

class TstMailFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Written as QJsonDocument writes it, byte for byte, and read back unchanged.
    void recordsAreWrittenAsBefore_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << u"Hello"_s;
        QTest::newRow("escapes") << u"\"quoted\" \\ back\r\n\ttab \b\f \u0001\u001f \u007f /"_s;
        QTest::newRow("non-ASCII") << u"caf\u00e9 \u2709 \u65e5\u672c \U0001F600"_s;
        QTest::newRow("lone surrogates") << u"a\xd800 b\xdc00"_s;
        QTest::newRow("empty") << QString();
        // Long enough that every byte is counted in wide steps, at every offset within them.
        QTest::newRow("long, with escapes and non-ASCII at every offset")
            << u"\"q\" \\ \r\n\t \b\f \u0001\u001f caf\u00e9 \u007f /"_s.repeated(97);
        // Runs of plain text longer than a wide step, ending at every offset within one.
        QString runs;
        for (int length = 0; length < 70; ++length)
            runs += QString(length, u'a') + (length % 2 ? u"\n"_s : u"\u00e9\"\\"_s);
        QTest::newRow("runs of every length between escapes") << runs;
    }

    void recordsAreWrittenAsBefore()
    {
        QFETCH(QString, text);
        Email email = record(text, text);
        email.htmlBody = text;
        email.to = {text, QString()};
        email.rawHeaders.insert(text, text);
        QCOMPARE(MailRecordJson::encode(email), viaDocument(email));
        QCOMPARE(MailRecordJson::decode(MailRecordJson::encode(email)), std::optional(email));
        // A save makes room for a record from its size before writing it.
        QCOMPARE(MailRecordJson::encodedSize(email), MailRecordJson::encode(email).size());
        Email plainOnly = email;
        plainOnly.htmlBody.reset();
        QCOMPARE(MailRecordJson::encodedSize(plainOnly), MailRecordJson::encode(plainOnly).size());
        // Lengths counted elsewhere that do not hold (too short or too long) make no other
        // record, and nothing is written past the room they made.
        const MailRecordJson::BodyLengths right = MailRecordJson::measureBodies(email);
        for (const qsizetype off : {-6, -1, 1, 6}) {
            const MailRecordJson::BodyLengths wrong {std::max<qsizetype>(0, right.body + off),
                                                     std::max<qsizetype>(0, right.htmlBody + off)};
            QByteArray written;
            MailRecordJson::append(written, email, &wrong);
            QCOMPARE(written, MailRecordJson::encode(email));
        }

        // Times with and without a fraction, before and after the file's epoch.
        for (const qint64 ms : {0LL, 250LL, -1500LL, 1'765'000'000'123LL}) {
            email.timestamp = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
            QCOMPARE(MailRecordJson::encode(email), viaDocument(email));
            QCOMPARE(MailRecordJson::decode(MailRecordJson::encode(email))->timestamp,
                     email.timestamp);
        }
    }

    // What JSON allows reads as QJsonDocument would read it; what it does not, or a record that
    // lacks a field, reads as nothing.
    void readsWhatJsonAllows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("body"); // null: no record
        const auto with = [](const char *from, const char *to) {
            return QByteArray(good).replace(from, to);
        };
        QTest::newRow("compact") << good << u"b"_s;
        QTest::newRow("white space everywhere")
            << QByteArray(" {\n \"body\" :\t\"b\" ,\r\n" + good.mid(12) + "\n") << u"b"_s;
        QTest::newRow("unknown keys of every kind")
            << with("\"from\"", "\"x\":[1,{\"y\":[true,null,-2.5e3]},\"]\"],\"from\"") << u"b"_s;
        QTest::newRow("escapes") << with("\"body\":\"b\"",
                                         R"("body":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")")
                                 << u"\"\\/\b\f\n\r\t\u00e9\U0001F600"_s;
        QTest::newRow("the last of a repeated key")
            << with("\"body\":\"b\"", "\"body\":\"a\",\"body\":\"b\"") << u"b"_s;
        QTest::newRow("html null") << with("\"from\"", "\"htmlBody\":null,\"from\"") << u"b"_s;
        QTest::newRow("not an object") << QByteArray("[1]") << QString();
        QTest::newRow("missing subject") << with("\"subject\":\"s\",", "") << QString();
        QTest::newRow("number as text")
            << with("\"timestamp\":1", "\"timestamp\":\"1\"") << QString();
        QTest::newRow("html as number") << with("\"from\"", "\"htmlBody\":1,\"from\"") << QString();
        // Leniencies of the earlier reader, which a hand-edited file may rely on.
        QTest::newRow("unknown escape") << with("\"body\":\"b\"", "\"body\":\"\\x41\"") << u"x41"_s;
        QTest::newRow("escaped byte above ASCII")
            << with("\"body\":\"b\"", "\"body\":\"\\\xb3\"") << u"\u00b3"_s;
        QTest::newRow("number without digits after the point")
            << with("\"timestamp\":1", "\"timestamp\":1.") << u"b"_s;
        QTest::newRow("invalid UTF-8")
            << with("\"body\":\"b\"", "\"body\":\"\xc3\x28\"") << QString();
        QTest::newRow("short unicode escape")
            << with("\"body\":\"b\"", "\"body\":\"\\u00\"") << QString();
        QTest::newRow("leading zero") << with("\"timestamp\":1", "\"timestamp\":01") << QString();
        QTest::newRow("out of range")
            << with("\"timestamp\":1", "\"timestamp\":1e400") << QString();
        QTest::newRow("trailing comma") << with("\"to\":[]", "\"to\":[],") << QString();
        QTest::newRow("something after the object") << QByteArray(good + " x") << QString();
        QTest::newRow("cut short") << good.first(good.size() - 2) << QString();
    }

    void readsWhatJsonAllows()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, body);
        const std::optional<Email> direct = MailRecordJson::decode(json);
        QCOMPARE(direct.has_value(), !body.isNull());
        if (direct)
            QCOMPARE(direct->body, body);
        // The same verdict as the general reader.
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        const std::optional<Email> general
            = error.error == QJsonParseError::NoError && document.isObject()
            ? Email::fromJson(document.object())
            : std::nullopt;
        QCOMPARE(direct, general);
    }

    // The file's writer escapes every control character, so one standing raw in a string is
    // damage, which the general reader would take as text: zeros a crash left in a body, or two
    // records run into one by zeros over the end of one and the start of the next.
    void rawControlCharactersAreDamage_data()
    {
        QTest::addColumn<QByteArray>("json");
        const auto with = [](QByteArrayView from, QByteArrayView to) {
            return QByteArray(good).replace(from, to);
        };
        QTest::newRow("a tab in a body") << with("\"body\":\"b\"", "\"body\":\"a\tb\"");
        QTest::newRow("a zero in a subject")
            << with("\"subject\":\"s\"", QByteArrayView("\"subject\":\"s\0t\"", 15));
        QTest::newRow("an escaped zero")
            << with("\"body\":\"b\"", QByteArrayView("\"body\":\"\\\0\"", 11));
        QTest::newRow("a zero deep in a large body")
            << with("\"body\":\"b\"",
                    QByteArray("\"body\":\"" + QByteArray(300'000, 'x') + '\0' + QByteArray(10, 'x')
                               + '"'));
    }

    void rawControlCharactersAreDamage()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(MailRecordJson::decode(json), std::nullopt);
        QCOMPARE(MailRecordJson::decodeListed(json, 16 * 1024), std::nullopt);
        QCOMPARE(MailRecordJson::decodeLeading(json).email, std::nullopt);
    }

    // A record read for the list, whose large bodies are only partly read, is what the whole
    // record gives the list, and unreadable exactly when the whole record is.
    void listedRecordIsTheWholeOnesSummary_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("html"); // null: none
        const QByteArray large
            = QByteArray("Thank you \\\"for\\\" your order.\\n").repeated(12'000);
        const QByteArray deep = large + large;
        QTest::newRow("small bodies") << QByteArray("hello\\n") << QByteArray("<p>hello</p>");
        QTest::newRow("large plain") << large << QByteArray();
        QTest::newRow("large plain, small HTML") << large << QByteArray("<p>hi</p>");
        QTest::newRow("HTML whose head starts the text")
            << "Shop order\\n" + large
            << "<html><head><title>Shop order</title></head><body>" + large + "</body></html>";
        QTest::newRow("non-ASCII and escapes at the start")
            << "caf\xc3\xa9 \\u2709 \\ud83d\\ude00 \\u0001" + large << QByteArray();
        QTest::newRow("small plain, large HTML") << QByteArray("hi") << "<p>" + large + "</p>";
        QTest::newRow("a bad escape deep in the body") << deep + "\\u12x4" + large << QByteArray();
        QTest::newRow("an escape cut at the end") << deep + "\\u12" << QByteArray();
        QTest::newRow("invalid UTF-8 deep in the body") << deep + "\xc3(" + large << QByteArray();
        QTest::newRow("an encoded surrogate deep in the body")
            << deep + "\xed\xa0\x80" << QByteArray();
        QTest::newRow("a lone escaped surrogate deep in the body")
            << deep + "\\udc00" << QByteArray();
        QTest::newRow("valid UTF-8 deep in the body")
            << deep + "\xe2\x9c\x89\xf0\x9f\x98\x80" + large << "<p>" + deep + "</p>";
    }

    void listedRecordIsTheWholeOnesSummary()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, html);
        constexpr qsizetype keep = 16 * 1024;
        const QByteArray json = "{\"body\":\"" + body + "\",\"from\":\"f\","
            + (html.isNull() ? QByteArray() : "\"htmlBody\":\"" + html + "\",")
            + "\"id\":\"6F1D2C3B-4A59-4E8D-9C7B-2A1F0E3D4C5B\",\"isRead\":false,"
              "\"rawHeaders\":{},\"subject\":\"s\",\"timestamp\":1,\"to\":[]}";
        std::optional<Email> whole = MailRecordJson::decode(json);
        if (whole && whole->bodyBytes() > keep)
            whole = whole->withoutBodies();
        QCOMPARE(MailRecordJson::decodeListed(json, keep), whole);
    }

    // Records far larger than one read, with quotes and backslashes at every offset around the
    // read boundaries, come back whole.
    void largeRecordsAcrossReads()
    {
        QList<Email> emails;
        for (int shift = 0; shift < 6; ++shift) {
            QString body(1024 * 1024 - 40 + shift, u'x');
            for (qsizetype at = body.size() - 24; at < body.size(); at += 3)
                body[at] = shift % 2 ? u'"' : u'\\';
            body += u"\\\"\\\\\"\n"_s.repeated(1000);
            emails.append(record(body, QString::number(shift)));
        }
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        QCOMPARE(MailFile::write(emails, folder, file), MailFile::WriteResult::written);
        const MailFile::LoadResult loaded = MailFile::read(file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, emails);

        // The limit stops the reading: later records are not looked at.
        QByteArray bytes = TestFiles::read(file);
        bytes.chop(1);
        bytes += ",{broken]";
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const MailFile::LoadResult limited = MailFile::read(buffer, 6);
        QVERIFY(!limited.damaged);
        QCOMPARE(limited.emails.size(), 6);
    }

    // The application has the allocator hand every large block to the system when freed
    // (LargeAllocations): a file of large records still reads without fresh memory for each of
    // them, which the system would map and clear page by page, record after record.
    void largeRecordsReadWithoutFreshMemoryEach()
    {
        LargeAllocations::returnToTheSystem();
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        constexpr int records = 40;
        QList<Email> emails;
        for (int i = 0; i < records; ++i) {
            emails.append(record(QString(300'000, QChar(u'a' + i % 26)), QString::number(i)));
            emails.last().id = QUuid::createUuid();
        }
        QCOMPARE(MailFile::write(emails, folder, file), MailFile::WriteResult::written);
        const auto faults = [] {
            rusage usage {};
            ::getrusage(RUSAGE_THREAD, &usage);
            return usage.ru_minflt;
        };
        constexpr qsizetype keep = 16 * 1024;
        // The first read may make the room the next ones keep.
        QCOMPARE(MailFile::read(file, 500, {}, keep).emails.size(), records);
        const long before = faults();
        const MailFile::LoadResult loaded = MailFile::read(file, 500, {}, keep);
        const long taken = faults() - before;
        QCOMPARE(loaded.emails.size(), records);
        for (qsizetype i = 0; i < records; ++i)
            QCOMPARE(loaded.emails.at(i), emails.at(i).withoutBodies());
        // A 300,000-character body alone spans 150 pages in UTF-16.
        QVERIFY2(taken < records * 40, QByteArray::number(qlonglong(taken)).constData());
    }

    // Damage costs the records it touches and no more, however it upsets the quotes and
    // brackets, and the count of records lost is told, with where each lay (what separated it
    // from the next included). The first row is the probe: 7 bytes of record 100 of 202
    // overwritten once hid all 102 records after it, with "0 unreadable".
    void damageCostsOnlyTheRecordsItTouches_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QList<Dropped>>("dropped");

        const Mailbox box = mailbox(202);
        const auto without = [&](std::initializer_list<int> lost) {
            QStringList kept = box.subjects;
            for (auto it = std::rbegin(lost); it != std::rend(lost); ++it)
                kept.removeAt(*it);
            return kept;
        };
        // The record's own "isRead" key: its quotes are what the splitter goes by.
        const auto keyOf = [&](int index) {
            return box.bytes.indexOf("\"isRead\"", box.starts[index]);
        };
        const auto overwritten = [&](qsizetype at, const QByteArray &with) {
            return QByteArray(box.bytes).replace(at, with.size(), with);
        };

        // Record `index` lost, from its start to the next record's.
        const auto lost = [&](int index, int records = 1) {
            const qint64 end = index + records < box.starts.size() ? box.starts[index + records]
                                                                   : box.bytes.size();
            return QList<Dropped> {{box.starts[index], end - box.starts[index], records}};
        };

        QTest::newRow("7 bytes of record 100 of 202")
            << overwritten(keyOf(99), "XXXXXXX") << without({99}) << 1 << lost(99);
        QTest::newRow("the end of a body lost")
            << overwritten(box.bytes.indexOf("\",\"from\"", box.starts[50]), "x") << without({50})
            << 1 << lost(50);
        QTest::newRow("the end of a record lost")
            << overwritten(box.starts[121] - 2, " ") << without({120}) << 1 << lost(120);
        QTest::newRow("the start of a record zeroed")
            << overwritten(box.starts[99], QByteArray(7, '\0')) << without({99}) << 1 << lost(99);
        QTest::newRow("across two records") << overwritten(box.starts[151] - 3, "XXXXXXX")
                                            << without({150, 151}) << 2 << lost(150, 2);
        QTest::newRow("the first record")
            << overwritten(keyOf(0), "XXXXXXX") << without({0}) << 1 << lost(0);
        QTest::newRow("the last record")
            << overwritten(keyOf(201), "XXXXXXX") << without({201}) << 1 << lost(201);
        QTest::newRow("cut short in the last record")
            << box.bytes.first(box.starts[201] + 40) << without({201}) << 1
            << QList<Dropped> {{box.starts[201], 40, 1}};
    }

    void damageCostsOnlyTheRecordsItTouches()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, kept);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const MailFile::LoadResult loaded = MailFile::read(buffer, 500);
        QVERIFY(loaded.damaged);
        QCOMPARE(subjects(loaded.emails), kept);
        QTEST(loaded.skipped, "skipped");
        QTEST(loaded.dropped, "dropped");
    }

    // A write given up leaves the file as it was.
    void abandonedWriteKeepsTheOldFile()
    {
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        const QList<Email> first {record(u"first"_s)};
        QCOMPARE(MailFile::write(first, folder, file), MailFile::WriteResult::written);
        int asked = 0;
        const QList<Email> second {record(u"a"_s), record(u"b"_s), record(u"c"_s)};
        QCOMPARE(MailFile::write(second, folder, file, [&] { return ++asked == 2; }),
                 MailFile::WriteResult::abandoned);
        QCOMPARE(MailFile::read(file, 500).emails, first);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList {u"mail.db"_s});
    }
};

QTEST_GUILESS_MAIN(TstMailFile)
#include "tst_mailfile.moc"
