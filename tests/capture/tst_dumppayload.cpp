// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/dumps/dumpentry.h"
#include "capture/dumps/dumppayload.h"

#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

// Makes the enum known to the meta-type system, which the data tables use to store and check a
// column of this type.
Q_DECLARE_METATYPE(DumpCategory)

namespace {

// Has a value in every field: the time carries 123 milliseconds and the content a line break, so
// coding that drops either shows up. The id is new on each call, so two samples are never equal.
DumpEntry sampleEntry()
{
    return DumpEntry(QUuid::createUuid(),
                     QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC), DumpCategory::view,
                     u"/srv/shop/resources/views/home.blade.php"_s, 12, u"rendered\nhome"_s,
                     u"shop"_s);
}

} // namespace

// The tests go from the parts to the whole: the category names, the JSON form of an entry, the
// parser for the text payload, the header line and the reader that collects received bytes, then
// finish(), which turns a collected request into an entry and a reply status, and last the reply
// bytes. They share no state and can run alone or in any order.
class TstDumpPayload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs the slots by name: a function ending in _data fills the table, and its partner
    // runs once per row. Renaming one means renaming both.
    void categoryNames_data();
    void categoryNames();
    void categoryOrder();
    void entryCoding();
    void entryDecodingIsStrict_data();
    void entryDecodingIsStrict();
    void entryEquality();
    void parsePayload_data();
    void parsePayload();
    void contentLength_data();
    void contentLength();
    void readerFindsHeadAcrossReceives();
    void readerLimits_data();
    void readerLimits();
    void finish_data();
    void finish();
    void replies();
};

// Names match exactly: case, plural and spaces all count. In rows with known set to false the
// category is a filler that is not compared.
void TstDumpPayload::categoryNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addColumn<DumpCategory>("category");
    QTest::newRow("Dumps") << u"Dumps"_s << true << DumpCategory::dump;
    QTest::newRow("Queries") << u"Queries"_s << true << DumpCategory::query;
    QTest::newRow("Logs") << u"Logs"_s << true << DumpCategory::log;
    QTest::newRow("Jobs") << u"Jobs"_s << true << DumpCategory::job;
    QTest::newRow("Views") << u"Views"_s << true << DumpCategory::view;
    QTest::newRow("Requests") << u"Requests"_s << true << DumpCategory::request;
    QTest::newRow("lower case") << u"requests"_s << false << DumpCategory::dump;
    QTest::newRow("singular") << u"Request"_s << false << DumpCategory::dump;
    QTest::newRow("trailing space") << u"Requests "_s << false << DumpCategory::dump;
    // The enumerator is called log, but its text is Logs; the enumerator's name is not accepted.
    QTest::newRow("case name") << u"log"_s << false << DumpCategory::dump;
}

void TstDumpPayload::categoryNames()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(DumpCategory, category);
    // Known names are checked in both directions, so text to category and back must give the same
    // text.
    const std::optional<DumpCategory> parsed = DumpCategories::fromRawValue(text);
    QCOMPARE(parsed.has_value(), known);
    if (known) {
        QCOMPARE(*parsed, category);
        QCOMPARE(DumpCategories::rawValue(category), text);
    }
}

// Compares order as well as content. A new category has to be added here at its place in the
// order.
void TstDumpPayload::categoryOrder()
{
    const QList<DumpCategory> expected
        = {DumpCategory::dump, DumpCategory::query, DumpCategory::log,
           DumpCategory::job,  DumpCategory::view,  DumpCategory::request};
    QCOMPARE(DumpCategories::allCases(), expected);
}

void TstDumpPayload::entryCoding()
{
    const DumpEntry entry = sampleEntry();
    const QJsonObject json = entry.toJson();
    QCOMPARE(json.value(u"category"_s).toString(), u"Views"_s);
    QCOMPARE(json.value(u"line"_s).toInteger(), 12);
    // The id is written in upper case and without braces, so the plain toString() form would not
    // match.
    QCOMPARE(json.value(u"id"_s).toString(), entry.id().toString(QUuid::WithoutBraces).toUpper());
    // QJsonObject returns its keys sorted, so this list is alphabetical. An extra or missing key
    // fails the comparison, which guards the stored form.
    QCOMPARE(json.keys(),
             (QStringList {u"category"_s, u"content"_s, u"file"_s, u"id"_s, u"line"_s,
                           u"siteName"_s, u"timestamp"_s}));
    const std::optional<DumpEntry> decoded = DumpEntry::fromJson(json);
    QVERIFY(decoded);
    // Equality covers the id and the fields, so the round trip must keep the milliseconds and the
    // line break too.
    QCOMPARE(*decoded, entry);
    QCOMPARE(decoded->id(), entry.id());
}

// Each row spoils one key of an otherwise valid entry. The decoder must refuse it, not convert or
// fill in: "12" is no line number, 1.5 is not rounded, and null is not taken as empty content.
void TstDumpPayload::entryDecodingIsStrict_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
    QTest::newRow("category as case name") << u"category"_s << QJsonValue(u"view"_s);
    QTest::newRow("no siteName") << u"siteName"_s << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("no id") << u"id"_s << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("id not a UUID") << u"id"_s << QJsonValue(u"shop"_s);
    QTest::newRow("line as text") << u"line"_s << QJsonValue(u"12"_s);
    QTest::newRow("line with fraction") << u"line"_s << QJsonValue(1.5);
    QTest::newRow("timestamp as text") << u"timestamp"_s << QJsonValue(u"today"_s);
    QTest::newRow("content null") << u"content"_s << QJsonValue(QJsonValue::Null);
}

void TstDumpPayload::entryDecodingIsStrict()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QJsonObject json = sampleEntry().toJson();
    // Undefined stands for a missing key; null is inserted as a value and tests a different case.
    if (value.isUndefined())
        json.remove(key);
    else
        json.insert(key, value);
    QString error;
    QVERIFY(!DumpEntry::fromJson(json, &error));
    // The error must begin with the name of the spoiled key. This also proves that the entry was
    // refused for that key and not for something else in the sample.
    QVERIFY2(error.startsWith(key), qPrintable(error));
}

void TstDumpPayload::entryEquality()
{
    const DumpEntry entry = sampleEntry();
    // A copy keeps the id, so it starts out equal to its source, and equal entries must have equal
    // hashes.
    DumpEntry other = entry;
    QCOMPARE(other, entry);
    QCOMPARE(qHash(other), qHash(entry));
    // The id alone does not decide: the same id with another line is a different entry.
    other.line = 13;
    QVERIFY(!(other == entry));
    // Nor do the fields alone: the same content under a new id is a different entry.
    DumpEntry sameContent(QUuid::createUuid(), entry.timestamp, entry.category, entry.file,
                          entry.line, entry.content, entry.siteName);
    QVERIFY(!(sameContent == entry));
}

void TstDumpPayload::parsePayload_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("filed");
    QTest::addColumn<DumpCategory>("category");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("content");

    const QString unknown = u"unknown"_s;
    const QString example = u"CATEGORY:Queries\nFILE:/srv/shop/app/Models/User.php:42\n"_s
        + u"SITE:shop\nselect * from users"_s;
    QTest::newRow("full example") << example << true << DumpCategory::query
                                  << u"/srv/shop/app/Models/User.php"_s << 42LL << u"shop"_s
                                  << u"select * from users"_s;
    // Without any line break the text is refused. "hello" followed by a line feed is accepted, and
    // the line feed stays in the content.
    QTest::newRow("one line is refused")
        << u"hello"_s << false << DumpCategory::dump << unknown << 0LL << unknown << QString();
    QTest::newRow("empty") << QString() << false << DumpCategory::dump << unknown << 0LL << unknown
                           << QString();
    QTest::newRow("hello and LF") << u"hello\n"_s << true << DumpCategory::dump << unknown << 0LL
                                  << unknown << u"hello\n"_s;
    // A stray blank line (a port probe, a keep-alive) is no dump.
    QTest::newRow("single LF") << u"\n"_s << false << DumpCategory::dump << unknown << 0LL
                               << unknown << QString();
    QTest::newRow("blank lines") << u"\r\n \t\n"_s << false << DumpCategory::dump << unknown << 0LL
                                 << unknown << QString();
    // A header followed only by blank lines leaves no content, so nothing is filed even though the
    // site was given.
    QTest::newRow("header and a blank line") << u"SITE:shop\n\n"_s << false << DumpCategory::dump
                                             << unknown << 0LL << u"shop"_s << QString();
    QTest::newRow("only headers") << u"CATEGORY:Logs\nSITE:shop"_s << false << DumpCategory::log
                                  << unknown << 0LL << u"shop"_s << QString();
    // At most three header lines are read. The third SITE line overrides the first two, and the
    // fourth is content though it looks like a header.
    QTest::newRow("fourth header is content")
        << u"SITE:a\nSITE:b\nSITE:c\nSITE:d"_s << true << DumpCategory::dump << unknown << 0LL
        << u"c"_s << u"SITE:d"_s;
    // The first line that is no header ends the headers; everything from there on is content.
    QTest::newRow("header after content is content")
        << u"text\nCATEGORY:Logs"_s << true << DumpCategory::dump << unknown << 0LL << unknown
        << u"text\nCATEGORY:Logs"_s;
    // CR and LF each count as a line break, so an empty line follows the first header and ends the
    // headers. The SITE line becomes content, and each remaining CR LF turns into two line feeds.
    QTest::newRow("CR LF takes one header")
        << u"CATEGORY:Logs\r\nSITE:shop\r\nhi"_s << true << DumpCategory::log << unknown << 0LL
        << unknown << u"\nSITE:shop\n\nhi"_s;
    // Vertical tab, form feed, NEL and the Unicode line and paragraph separators are breaks as
    // well, and each becomes a line feed in the content.
    QTest::newRow("other line breaks")
        << u"x\u000by\u000cz\u0085a\u2028b\u2029c"_s << true << DumpCategory::dump << unknown << 0LL
        << unknown << u"x\ny\nz\na\nb\nc"_s;
    // Without a colon after the path the whole value is ignored and the file stays unknown, yet
    // the line is still used up as a header.
    QTest::newRow("file without line") << u"FILE:/a/b.php\nx"_s << true << DumpCategory::dump
                                       << unknown << 0LL << unknown << u"x"_s;
    QTest::newRow("file with bad line") << u"FILE:/a/b.php:x\nx"_s << true << DumpCategory::dump
                                        << u"/a/b.php"_s << 0LL << unknown << u"x"_s;
    // Nothing is trimmed: the path keeps its leading space, and " 7" does not count as a number.
    QTest::newRow("file with spaces") << u"FILE: /a/b.php: 7\nx"_s << true << DumpCategory::dump
                                      << u" /a/b.php"_s << 0LL << unknown << u"x"_s;
    // A line number the stored form cannot keep exactly would make the entry unreadable later.
    QTest::newRow("file with a huge line")
        << u"FILE:/a/b.php:11111111111111111\nx"_s << true << DumpCategory::dump << u"/a/b.php"_s
        << 0LL << unknown << u"x"_s;
    // This value lies just under 2^53 = 9007199254740992, up to which a double holds every whole
    // number exactly; the row above lies beyond it.
    QTest::newRow("file with the largest line")
        << u"FILE:/a/b.php:9000000000000000\nx"_s << true << DumpCategory::dump << u"/a/b.php"_s
        << 9000000000000000LL << unknown << u"x"_s;
    // Only the first two parts, path and line, are used; the ":3" is dropped.
    QTest::newRow("file with more colons") << u"FILE:/a.php:9:3\nx"_s << true << DumpCategory::dump
                                           << u"/a.php"_s << 9LL << unknown << u"x"_s;
    // A category that is not known falls back to dump, but the line still counts as a header and
    // does not reach the content. The two rows below do the same for a leading space and an
    // unlisted name.
    QTest::newRow("category lower case") << u"CATEGORY:views\nx"_s << true << DumpCategory::dump
                                         << unknown << 0LL << unknown << u"x"_s;
    QTest::newRow("category with space") << u"CATEGORY: Queries\nx"_s << true << DumpCategory::dump
                                         << unknown << 0LL << unknown << u"x"_s;
    QTest::newRow("category other") << u"CATEGORY:Other\nx"_s << true << DumpCategory::dump
                                    << unknown << 0LL << unknown << u"x"_s;
    QTest::newRow("later header wins") << u"CATEGORY:Logs\nCATEGORY:Jobs\nx"_s << true
                                       << DumpCategory::job << unknown << 0LL << unknown << u"x"_s;
    // A header with no value sets an empty site, which is not the same as the default "unknown".
    QTest::newRow("empty site") << u"SITE:\nx"_s << true << DumpCategory::dump << unknown << 0LL
                                << QString() << u"x"_s;
    // Every occurrence of the prefix is taken out of the line, not just the leading one:
    // "SITE:aSITE:b" gives "ab".
    QTest::newRow("prefix removed everywhere") << u"SITE:aSITE:b\nx"_s << true << DumpCategory::dump
                                               << unknown << 0LL << u"ab"_s << u"x"_s;
}

void TstDumpPayload::parsePayload()
{
    QFETCH(QString, text);
    QFETCH(bool, filed);
    const std::optional<DumpEntry> entry = DumpPayload::parsePayload(text);
    QCOMPARE(entry.has_value(), filed);
    if (!filed)
        return;
    QTEST(entry->category, "category");
    QTEST(entry->file, "file");
    QTEST(entry->line, "line");
    QTEST(entry->siteName, "site");
    QTEST(entry->content, "content");
    QVERIFY(!entry->id().isNull());
    // The entry gets the time of parsing. A minute of tolerance allows for a slow machine.
    QVERIFY(qAbs(entry->timestamp.msecsTo(QDateTime::currentDateTimeUtc())) < 60'000);
}

// The function takes a whole header line. The name matches in any case, and spaces and tabs around
// the number are ignored, but not inside it. A negative number is valid here; what it means is
// left to the reader.
void TstDumpPayload::contentLength_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("plain") << u"Content-Length: 42"_s << true << 42LL;
    QTest::newRow("tabs") << u"content-length:\t 7 \t"_s << true << 7LL;
    QTest::newRow("plus") << u"Content-Length: +5"_s << true << 5LL;
    QTest::newRow("negative") << u"Content-Length: -3"_s << true << -3LL;
    QTest::newRow("largest") << u"Content-Length: 9223372036854775807"_s << true
                             << std::numeric_limits<qint64>::max();
    // One more than the largest qint64 must give no value, not a wrapped or clamped one.
    QTest::newRow("overflow") << u"Content-Length: 9223372036854775808"_s << false << 0LL;
    QTest::newRow("empty") << u"Content-Length:"_s << false << 0LL;
    QTest::newRow("letters") << u"Content-Length: 4x"_s << false << 0LL;
    QTest::newRow("inner space") << u"Content-Length: 4 2"_s << false << 0LL;
    QTest::newRow("sign only") << u"Content-Length: -"_s << false << 0LL;
}

void TstDumpPayload::contentLength()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    const std::optional<qint64> value = DumpPayload::contentLength(line);
    QCOMPARE(value.has_value(), valid);
    if (valid)
        QTEST(*value, "value");
}

void TstDumpPayload::readerFindsHeadAcrossReceives()
{
    // One byte per receive: the head's end straddles every possible cut.
    const QByteArray request = "POST /dump HTTP/1.1\r\nContent-Length: 10\r\n\r\nCATEGORY:L\nEXTRA";
    DumpPayload::RequestReader reader;
    // The head ends at offset 39; with 4 bytes for the blank line and 10 for the body
    // "CATEGORY:L", the request is complete at 53 bytes. The rest of the text lies beyond the
    // declared length.
    const qsizetype complete = request.indexOf("\r\n\r\n") + 4 + 10;
    for (qsizetype i = 0; i < request.size(); ++i) {
        const auto step = reader.append(request.constData() + i, 1);
        // i + 1 is the number of bytes handed over so far. Complete must come with byte 53,
        // neither earlier nor later, and the loop stops there, so the reader then holds exactly 53
        // bytes.
        if (i + 1 < complete) {
            QCOMPARE(step, DumpPayload::RequestReader::Step::more);
        } else {
            QCOMPARE(step, DumpPayload::RequestReader::Step::complete);
            break;
        }
    }
    QVERIFY(reader.isHttp());
    QCOMPARE(reader.bytes().size(), complete);
}

// The limit is 10 * 1024 * 1024 = 10485760 bytes and is itself still allowed. Steps pass through
// the table as int, and readerLimits() casts its result to match.
void TstDumpPayload::readerLimits_data()
{
    QTest::addColumn<QByteArrayList>("receives");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("http");

    using Step = DumpPayload::RequestReader::Step;
    const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: ";
    QTest::newRow("declared at the limit")
        << QByteArrayList {head + "10485760\r\n\r\n"} << int(Step::more) << true;
    // Refused on the declared length alone, before any of the body has arrived.
    QTest::newRow("declared above the limit")
        << QByteArrayList {head + "10485761\r\n\r\n"} << int(Step::tooLarge) << true;
    // A negative length leaves nothing to wait for, so the request is complete with its head.
    QTest::newRow("negative completes at once")
        << QByteArrayList {head + "-1\r\n\r\n"} << int(Step::complete) << true;
    // With no usable length the reader can't know where the body ends and keeps asking for more,
    // even when a body has arrived. An unreadable length is treated the same way in the next row.
    QTest::newRow("no length waits for the end")
        << QByteArrayList {"POST / HTTP/1.1\r\nHost: x\r\n\r\n", "CATEGORY:Logs\nhi"}
        << int(Step::more) << true;
    QTest::newRow("bad length waits for the end")
        << QByteArrayList {head + "ten\r\n\r\nbody\n"} << int(Step::more) << true;
    // The length is obeyed for a method that isHttp() does not count as HTTP: the two answers are
    // independent.
    QTest::newRow("length without a method counts")
        << QByteArrayList {"DELETE / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"}
        << int(Step::complete) << false;
    // Without a head the limit applies to the bytes received. The last single byte crosses it.
    QTest::newRow("plain text over the limit")
        << QByteArrayList {QByteArray(10'485'760, 'x'), "y"} << int(Step::tooLarge) << false;
    QTest::newRow("plain text at the limit")
        << QByteArrayList {QByteArray(10'485'760, 'x')} << int(Step::more) << false;
}

void TstDumpPayload::readerLimits()
{
    QFETCH(QByteArrayList, receives);
    QFETCH(int, step);
    DumpPayload::RequestReader reader;
    DumpPayload::RequestReader::Step last = DumpPayload::RequestReader::Step::more;
    // Only the step after the last receive is compared; earlier ones are passed over.
    for (const QByteArray &bytes : receives)
        last = reader.append(bytes);
    QCOMPARE(int(last), step);
    QTEST(reader.isHttp(), "http");
}

// The http column is the flag handed to finish(), not something it works out. Status 0 means that
// there is no HTTP reply to send, which is the case in all rows with http set to false.
void TstDumpPayload::finish_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("http");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("content"); // null: nothing filed

    // 28 bytes: 14 for the category line with its line feed and 14 for the text. The rows that
    // write Content-Length: 28 by hand depend on this, so changing the body means changing them
    // too.
    const QByteArray body = "CATEGORY:Logs\nUser logged in";
    const QByteArray post = "POST /dump HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    QTest::newRow("http post") << post + body << true << 202 << u"User logged in"_s;
    QTest::newRow("http empty body") << post << true << 400 << QString();
    QTest::newRow("patch like post") << "PATCH / HTTP/1.1\r\nContent-Length: 28\r\n\r\n" + body
                                     << true << 202 << u"User logged in"_s;
    // Bytes that are not UTF-8 are never filed. Only the HTTP sender is told, with 400; the plain
    // one gets no reply.
    QTest::newRow("not utf-8 over http") << post + "\xff\xfe\nx" << true << 400 << QString();
    QTest::newRow("not utf-8 plain") << QByteArray("\xff\xfe\nx") << false << 0 << QString();
    QTest::newRow("plain text") << QByteArray("SITE:shop\nhello") << false << 0 << u"hello"_s;
    // Not treated as HTTP, so the head is not cut off and becomes content. Its CR LF pairs each
    // turn into two line feeds, as in the parser.
    QTest::newRow("delete is filed whole")
        << QByteArray("DELETE /x HTTP/1.1\r\nHost: localhost\r\n\r\nhi") << false << 0
        << u"DELETE /x HTTP/1.1\n\nHost: localhost\n\n\n\nhi"_s;
    // Two bare line feeds also end a head that starts with a known method, even with http set to
    // false. If "POST x" stayed, it would be content, and the CATEGORY line after it as well.
    QTest::newRow("method line with LF LF")
        << QByteArray("POST x\n\nCATEGORY:Jobs\nrun") << false << 0 << u"run"_s;
    // finish() does not cut at Content-Length: 28 bytes are declared and 33 sent, and all 33 are
    // used.
    QTest::newRow("body beyond the length is kept")
        << post + body + "\nmore" << true << 202 << u"User logged in\nmore"_s;
    QTest::newRow("localhost host") << "POST / HTTP/1.1\r\nHost: localhost:9912\r\n\r\n" + body
                                    << true << 202 << u"User logged in"_s;
    QTest::newRow("ipv6 loopback host") << "POST / HTTP/1.1\r\nHost: [::1]:9912\r\n\r\n" + body
                                        << true << 202 << u"User logged in"_s;
    // A missing Host is accepted; one that is present must name the local machine, with or without
    // a port.
    QTest::newRow("no host") << "POST / HTTP/1.0\r\n\r\n" + body << true << 202
                             << u"User logged in"_s;
    QTest::newRow("web page origin")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nOrigin: https://evil.example\r\n\r\n" + body
        << true << 400 << QString();
    // The header name matches in any case, and the value "null" is refused like a web address.
    QTest::newRow("origin null") << "POST / HTTP/1.1\r\nHost: localhost\r\norigin: null\r\n\r\n"
            + body << true << 400 << QString();
    // The signs of a browser count even with http set to false. Without that check this text would
    // be filed whole, as the DELETE row is.
    QTest::newRow("browser preflight")
        << QByteArray("OPTIONS /x HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nOrigin: http://a.example\r\n"
                      "Access-Control-Request-Method: PUT\r\n\r\n")
        << false << 0 << QString();
    QTest::newRow("browser head request")
        << QByteArray("HEAD /injected%0Atext HTTP/1.1\r\nHost: 127.0.0.1:9912\r\n"
                      "Origin: http://a.example\r\n\r\n")
        << false << 0 << QString();
    // The name in Host decides, even though the connection itself has reached this machine.
    QTest::newRow("foreign host") << "POST / HTTP/1.1\r\nHost: rebound.example:9912\r\n\r\n" + body
                                  << true << 400 << QString();
    // The whole host name is compared: beginning like the loopback address is not enough.
    QTest::newRow("loopback look-alike host")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1.example\r\n\r\n" + body << true << 400 << QString();
    // A page's fetch(..., {mode: 'no-cors'}) carries no Origin, but the browser still says
    // where it comes from.
    QTest::newRow("no-cors fetch from a web page")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nContent-Type: text/plain\r\n"
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
           "Referer: https://evil.example/page\r\n\r\n"
            + body
        << true << 400 << QString();
    // Has neither Origin nor Referer, so Sec-Fetch-Site alone must lead to the refusal. The next
    // row does the same for Referer.
    QTest::newRow("same-site is not same-origin")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nSec-Fetch-Site: same-site\r\n\r\n" + body
        << true << 400 << QString();
    QTest::newRow("referer of a web page")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nReferer: http://blog.test/\r\n\r\n" + body
        << true << 400 << QString();
    // A page on this machine may send, even from another port: 8000 in the referer against 9912 in
    // Host.
    QTest::newRow("loopback referer")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1:9912\r\nReferer: http://localhost:8000/x\r\n"
           "Sec-Fetch-Site: same-origin\r\n\r\n"
            + body
        << true << 202 << u"User logged in"_s;
    // The value "none" means that no page started the request, so it is accepted. The row also
    // shows that the body of a GET is filed.
    QTest::newRow("typed into the address bar")
        << "GET /x HTTP/1.1\r\nHost: localhost:9912\r\nSec-Fetch-Site: none\r\n"
           "Content-Length: 28\r\n\r\n"
            + body
        << true << 202 << u"User logged in"_s;
    QTest::newRow("a lone blank line") << QByteArray("\r\n") << false << 0 << QString();
    QTest::newRow("blank body over http")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n\n") << true << 400 << QString();
}

void TstDumpPayload::finish()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, http);
    QFETCH(QString, content);
    const DumpPayload::Outcome outcome = DumpPayload::finish(request, http);
    QTEST(outcome.replyStatus, "status");
    // isNull() and not isEmpty(): a null content column says that nothing may be filed, while an
    // empty text would still expect an entry.
    QCOMPARE(outcome.entry.has_value(), !content.isNull());
    if (outcome.entry)
        QCOMPARE(outcome.entry->content, content);
}

// Compared byte for byte, so the order of the headers counts too. Content-Length must fit the
// body: {"accepted":true} has 17 bytes, the false form 18. Of these four statuses only 202 reports
// acceptance.
void TstDumpPayload::replies()
{
    QCOMPARE(DumpPayload::httpResponse(202),
             QByteArray("HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                        "Content-Length: 17\r\nConnection: close\r\n\r\n{\"accepted\":true}"));
    QCOMPARE(DumpPayload::httpResponse(400),
             QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                        "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}"));
    QCOMPARE(DumpPayload::httpResponse(408),
             QByteArray("HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\n"
                        "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}"));
    QCOMPARE(DumpPayload::httpResponse(413),
             QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                        "Content-Length: 18\r\nConnection: close\r\n\r\n{\"accepted\":false}"));
}

QTEST_GUILESS_MAIN(TstDumpPayload)
#include "tst_dumppayload.moc"
