// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/requestinspector.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

using QueryItems = QList<std::pair<QString, QString>>;
// Lets the list be the type of a column in a test's data table.
Q_DECLARE_METATYPE(QueryItems)

namespace {

// The duration is in seconds, and the line ends after it, without the scheme and port that newer
// lines carry.
const QString sampleLine
    = u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"POST "
      "/api/users?page=2 HTTP/1.1\" 201 512 \"-\" \"curl/8.7.1\" \"blog.test\" 0.042"_s;

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Parses a line that must be accepted. A rejected one ends the whole test program, as the check
// macros cannot leave a function that returns a value; tests of rejection therefore call parseLine
// themselves.
HttpRequest parsed(const QString &line)
{
    const std::optional<HttpRequest> request = AccessLogParser::parseLine(line);
    if (!request)
        qFatal("line rejected: %s", qPrintable(line));
    return *request;
}

} // namespace

// Tests the parser on written lines, without nginx, and the request record's own methods. Where a
// function has a partner ending in _data, that one runs first and fills a table, and the test then
// runs once for each row. QFETCH and QTEST find a column by its name, so name and type must agree
// in both.
class TestAccessLogParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesEveryField()
    {
        const HttpRequest r = parsed(sampleLine);
        QCOMPARE(r.remoteAddr, u"127.0.0.1"_s);
        QCOMPARE(r.method, u"POST"_s);
        QCOMPARE(r.path, u"/api/users?page=2"_s);
        QCOMPARE(r.statusCode, 201);
        QCOMPARE(r.responseSize, 512);
        // A dash is kept as logged, not turned into an empty text.
        QCOMPARE(r.referer, u"-"_s);
        QCOMPARE(r.userAgent, u"curl/8.7.1"_s);
        QCOMPARE(r.host, u"blog.test"_s);
        // The host up to its first dot.
        QCOMPARE(r.siteName, u"blog"_s);
        // 0.042 seconds, times 1000.
        QCOMPARE(r.durationMs, 42.0);
        QCOMPARE(r.timestamp, utc(2026, 12, 11, 19, 30, 0));
        QVERIFY(r.requestHeaders.isEmpty());
        QVERIFY(!r.requestBody);
        QVERIFY(!r.id.isNull());
        // The id is not derived from the line: parsing the same text twice gives two requests that
        // differ by it.
        QVERIFY(parsed(sampleLine).id != r.id);
    }

    void rejectsLinesOutOfFormat_data()
    {
        QTest::addColumn<QString>("line");
        // The rows break the structure that parseLine insists on: eight quotes, five words before
        // the request, and a status with a size after it.
        QTest::newRow("empty") << QString();
        // Six quotes, as only the request, the referer and the user agent are quoted.
        QTest::newRow("combined format, no host and time")
            << u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
               "200 5 \"-\" \"curl/8\""_s;
        // The host's closing quote is left out.
        QTest::newRow("seven quotes")
            << u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
               "200 5 \"-\" \"curl\" \"blog.test 0.1"_s;
        // One of the two dashes is left out. The time counts as two words, as a blank stands
        // before its offset.
        QTest::newRow("four words before the request")
            << u"127.0.0.1 - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
               "200 5 \"-\" \"curl\" \"blog.test\" 0.1"_s;
        QTest::newRow("status without size")
            << u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
               "200 \"-\" \"curl\" \"blog.test\" 0.1"_s;
        // The piece between the quotes is there but holds no word, so neither a status nor a size
        // can be taken from it.
        QTest::newRow("only blanks in the status piece")
            << u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
               "   \"-\" \"curl\" \"blog.test\" 0.1"_s;
        QTest::newRow("no quotes at all") << QString(2000, u'x');
    }

    void rejectsLinesOutOfFormat()
    {
        QFETCH(QString, line);
        QVERIFY(!AccessLogParser::parseLine(line));
    }

    // Every field but the three structural ones falls back to a default instead of rejecting.
    void fallsBackPerField_data()
    {
        QTest::addColumn<QString>("requestLine");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("expectedMethod");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QString>("expectedSite");
        QTest::addColumn<double>("expectedMs");

        const QString get = u"GET /x HTTP/1.1"_s;
        // The defaults: status 200, size 0 and duration 0.
        QTest::newRow("dashes for status, size, time")
            << get << u"-"_s << u"-"_s << u"blog.test"_s << u"-"_s << u"GET"_s << u"/x"_s << 200
            << qint64(0) << u"blog"_s << 0.0;
        QTest::newRow("zero time") << get << u"404"_s << u"0"_s << u"a.b"_s << u"0.000"_s
                                   << u"GET"_s << u"/x"_s << 404 << qint64(0) << u"a"_s << 0.0;
        // A line that ended in CR LF keeps its CR after a split at LF; it must not spoil the last
        // number, here 0.250 seconds or 250 ms.
        QTest::newRow("trailing carriage return")
            << get << u"200"_s << u"7"_s << u"blog.test"_s << u"0.250\r"_s << u"GET"_s << u"/x"_s
            << 200 << qint64(7) << u"blog"_s << 250.0;
        // 1e-1 is 0.1 seconds, so 100 ms.
        QTest::newRow("exponent time")
            << get << u"200"_s << u"7"_s << u"x"_s << u"1e-1"_s << u"GET"_s << u"/x"_s << 200
            << qint64(7) << u"x"_s << 100.0;
        // "nan" can be read as a floating-point number, yet it must give 0: NaN equals nothing,
        // not even itself, and would break comparing and sorting.
        QTest::newRow("nan time") << get << u"200"_s << u"7"_s << u"x"_s << u"nan"_s << u"GET"_s
                                  << u"/x"_s << 200 << qint64(7) << u"x"_s << 0.0;
        // The status is beyond a 32-bit int and falls back to 200, while the sign in "+12" is
        // accepted.
        QTest::newRow("status overflows")
            << get << u"99999999999"_s << u"+12"_s << u"x"_s << u"0.001"_s << u"GET"_s << u"/x"_s
            << 200 << qint64(12) << u"x"_s << 1.0;
        // More than 32 bits hold, so the size has to stay 64 bits wide all the way.
        QTest::newRow("large size")
            << get << u"200"_s << u"9000000000"_s << u"x"_s << u"1"_s << u"GET"_s << u"/x"_s << 200
            << qint64(9000000000LL) << u"x"_s << 1000.0;
        // An address gets no special treatment: its first part becomes the site's name.
        QTest::newRow("ip host") << get << u"200"_s << u"1"_s << u"127.0.0.1"_s << u"0.001"_s
                                 << u"GET"_s << u"/x"_s << 200 << qint64(1) << u"127"_s << 1.0;
        QTest::newRow("localhost")
            << get << u"200"_s << u"1"_s << u"localhost"_s << u"0.001"_s << u"GET"_s << u"/x"_s
            << 200 << qint64(1) << u"localhost"_s << 1.0;
        QTest::newRow("subdomain") << get << u"200"_s << u"1"_s << u"api.blog.test"_s << u"0.001"_s
                                   << u"GET"_s << u"/x"_s << 200 << qint64(1) << u"api"_s << 1.0;
        // An empty host is no error and gives an empty site.
        QTest::newRow("empty host") << get << u"200"_s << u"1"_s << QString() << u"0.001"_s
                                    << u"GET"_s << u"/x"_s << 200 << qint64(1) << QString() << 1.0;
        // Without a second word the path is "/".
        QTest::newRow("method only") << u"GET"_s << u"200"_s << u"1"_s << u"x"_s << u"0"_s
                                     << u"GET"_s << u"/"_s << 200 << qint64(1) << u"x"_s << 0.0;
        // The method keeps its case as logged.
        QTest::newRow("two words, no protocol")
            << u"get /a"_s << u"200"_s << u"1"_s << u"x"_s << u"0"_s << u"get"_s << u"/a"_s << 200
            << qint64(1) << u"x"_s << 0.0;
        // Neither a method nor a path can be read, so the method stays empty and the path becomes
        // "/".
        QTest::newRow("empty request line (nginx 400)")
            << QString() << u"400"_s << u"0"_s << u"x"_s << u"0"_s << QString() << u"/"_s << 400
            << qint64(0) << u"x"_s << 0.0;
        // The doubled backslash of the source puts the four characters \x22 into the line. Read
        // back as a quote, it would no longer be what nginx logged.
        QTest::newRow("escaped quote stays escaped")
            << u"GET /a\\x22b HTTP/1.1"_s << u"200"_s << u"1"_s << u"x"_s << u"0"_s << u"GET"_s
            << u"/a\\x22b"_s << 200 << qint64(1) << u"x"_s << 0.0;
    }

    void fallsBackPerField()
    {
        QFETCH(QString, requestLine);
        QFETCH(QString, status);
        QFETCH(QString, size);
        QFETCH(QString, host);
        QFETCH(QString, time);
        // One arg call with all values fills the places in a single pass, so a percent sign inside
        // a value is not taken for a place.
        const QString line = u"10.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"%1\" %2 %3 \"-\" \"ua\" "
                             "\"%4\" %5"_s.arg(requestLine, status, size, host, time);
        const HttpRequest r = parsed(line);
        QTEST(r.method, "expectedMethod");
        QTEST(r.path, "expectedPath");
        QTEST(r.statusCode, "expectedStatus");
        QTEST(r.responseSize, "expectedSize");
        QTEST(r.siteName, "expectedSite");
        QTEST(r.durationMs, "expectedMs");
        // The host is compared with what went in, as the site's name is derived from it without
        // changing it.
        QCOMPARE(r.host, host);
    }

    // The scheme and the port end the line; a line logged before they were still reads, and
    // one that does not carry both readably says nothing of either.
    void readsWhereTheRequestWasMade_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port");
        QTest::addColumn<double>("ms");
        // The duration is checked in these rows too: whatever follows it, 0.042 must still read as
        // 42 ms.
        QTest::newRow("plain") << u" 0.042 http 8080"_s << u"http"_s << 8080 << 42.0;
        QTest::newRow("secured") << u" 0.042 https 8443"_s << u"https"_s << 8443 << 42.0;
        // The CR now follows the port instead of the duration and must not make it unreadable.
        QTest::newRow("carriage return") << u" 0.042 https 443\r"_s << u"https"_s << 443 << 42.0;
        QTest::newRow("older line") << u" 0.042"_s << QString() << 0 << 42.0;
        // Half of the pair counts as none: the scheme is dropped as well, although it is readable.
        QTest::newRow("scheme without port") << u" 0.042 https"_s << QString() << 0 << 42.0;
        QTest::newRow("other scheme") << u" 0.042 ftp 21"_s << QString() << 0 << 42.0;
        // Ports end at 65535.
        QTest::newRow("port out of range") << u" 0.042 http 70000"_s << QString() << 0 << 42.0;
        // 0 is what the record holds when no port is known, so it cannot also be a port that was
        // read.
        QTest::newRow("port zero") << u" 0.042 http 0"_s << QString() << 0 << 42.0;
        QTest::newRow("port not a number") << u" 0.042 http -"_s << QString() << 0 << 42.0;
    }

    void readsWhereTheRequestWasMade()
    {
        QFETCH(QString, ending);
        // `ending` starts with its own blank, as it comes right after the host's closing quote.
        const QString line = u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET / HTTP/1.1\" "
                             "200 5 \"-\" \"ua\" \"blog.test\""_s
            + ending;
        const HttpRequest r = parsed(line);
        QTEST(r.scheme, "scheme");
        QTEST(r.serverPort, "port");
        QTEST(r.durationMs, "ms");
        // Holds for the rows without scheme and port as well: what is left out of the JSON reads
        // back as empty and 0.
        QCOMPARE(HttpRequest::fromJson(r.toJson()), r);
    }

    // nginx writes what is not printable ASCII as \xHH. Escapes spelling UTF-8 characters are
    // read back in the host, its site and the path; the rest stay as written.
    void readsNginxEscapesOfUtf8_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedSite");
        QTest::addColumn<QString>("expectedPath");
        // C3 A9 is the UTF-8 form of é. The path spells it with small hex digits, which are
        // accepted too.
        QTest::newRow("two-byte letter") << u"caf\\xC3\\xA9.test"_s << u"/caf\\xc3\\xa9"_s
                                         << u"café.test"_s << u"café"_s << u"/café"_s;
        // E2 82 AC gives the euro sign. F0 9F 98 80 gives U+1F600, which takes two UTF-16 units in
        // a QString.
        QTest::newRow("three and four bytes")
            << u"\\xE2\\x82\\xAC.test"_s << u"/\\xF0\\x9F\\x98\\x80?q=\\xE6\\x97\\xA5"_s
            << u"€.test"_s << u"€"_s << u"/\U0001F600?q=日"_s;
        // 22, 5C and 09 are valid UTF-8 by themselves, but below 80 they stay escaped; a plain
        // quote or backslash could not be told from an escaped one.
        QTest::newRow("ascii escapes stay") << u"blog.test"_s << u"/a\\x22b\\x5C\\x09"_s
                                            << u"blog.test"_s << u"blog"_s
                                            << u"/a\\x22b\\x5C\\x09"_s;
        // FF occurs nowhere in UTF-8. In the path, C3 is followed by a bracket instead of a
        // continuation byte, E9 80 lacks its third byte, C0 80 is an overlong form, and ED A0 80
        // would be a surrogate.
        QTest::newRow("no utf-8 stays")
            << u"x\\xFF.test"_s << u"/\\xC3(\\xE9\\x80\\xC0\\x80\\xED\\xA0\\x80"_s
            << u"x\\xFF.test"_s << u"x\\xFF"_s << u"/\\xC3(\\xE9\\x80\\xC0\\x80\\xED\\xA0\\x80"_s;
        // The host ends after the first byte of a character and the path in the middle of an
        // escape; neither may be read past its end.
        QTest::newRow("cut short at the end") << u"caf\\xC3"_s << u"/\\xC3\\xA"_s
                                              << u"caf\\xC3"_s << u"caf\\xC3"_s << u"/\\xC3\\xA"_s;
        // C3 A9 is read as é and the second A9, which belongs to no character, stays escaped.
        // Percent escapes in the path are not the parser's to decode.
        QTest::newRow("valid beside invalid") << u"a\\xC3\\xA9\\xA9.test"_s << u"/%C3%A9"_s
                                              << u"aé\\xA9.test"_s << u"aé\\xA9"_s << u"/%C3%A9"_s;
    }

    void readsNginxEscapesOfUtf8()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        const QString line = u"10.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET %1 HTTP/1.1\" 200 "
                             "1 \"-\" \"ua\" \"%2\" 0.1"_s.arg(path, host);
        AccessLogParser::TextPool pool;
        // Three passes over the same line: without a pool, with an empty one, and with one that
        // has already served this line. The pool must not change the result.
        for (AccessLogParser::TextPool *texts : {static_cast<AccessLogParser::TextPool *>(nullptr),
                                                 &pool, &pool}) {
            // This form takes the bytes of the line, not a QString.
            const std::optional<HttpRequest> r = AccessLogParser::parseLine(line.toUtf8(), texts);
            QVERIFY(r);
            QTEST(r->host, "expectedHost");
            QTEST(r->siteName, "expectedSite");
            QTEST(r->path, "expectedPath");
        }
    }

    void readsTheLogTime_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QDateTime>("expected"); // invalid: the time of parsing

        QTest::newRow("utc") << u"[11/Dec/2026:19:30:00 +0000]"_s << utc(2026, 12, 11, 19, 30, 0);
        // Local time minus the offset: 00:15:59 less 1:30 is 22:45:59 of the day before, which is
        // 29 February as 2024 is a leap year.
        QTest::newRow("east of utc")
            << u"[01/Mar/2024:00:15:59 +0130]"_s << utc(2024, 2, 29, 22, 45, 59);
        // A negative offset is added: 23:00 plus 8 hours is 07:00 on the next day, here in the
        // next year.
        QTest::newRow("west of utc")
            << u"[31/Dec/2025:23:00:00 -0800]"_s << utc(2026, 1, 1, 7, 0, 0);
        // Month names are the English ones, whatever the locale.
        QTest::newRow("foreign month") << u"[11/Dez/2026:19:30:00 +0000]"_s << QDateTime();
        QTest::newRow("iso layout") << u"[2026-12-11T19:30:00 +0000]"_s << QDateTime();
        // Well formed, but no such day; it must not roll over into March.
        QTest::newRow("impossible date") << u"[31/Feb/2026:19:30:00 +0000]"_s << QDateTime();
        QTest::newRow("hour 24") << u"[11/Dec/2026:24:00:00 +0000]"_s << QDateTime();
        // The extra word keeps the count before the request at five, so that the line is accepted
        // and only its time is unreadable.
        QTest::newRow("missing offset word") << u"[11/Dec/2026:19:30:00] x"_s << QDateTime();
    }

    void readsTheLogTime()
    {
        QFETCH(QString, prefix);
        QFETCH(QDateTime, expected);
        // Taken before parsing, so that a time that fell back to the clock lies between this and
        // the moment of the check.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const HttpRequest r = parsed(u"127.0.0.1 - - "_s + prefix
                                     + u" \"GET / HTTP/1.1\" 200 1 \"-\" \"ua\" \"x\" 0.1"_s);
        if (expected.isValid()) {
            QCOMPARE(r.timestamp, expected);
        } else {
            // A millisecond to spare on either side, as the clock is read in whole milliseconds.
            QVERIFY(r.timestamp >= before.addMSecs(-1));
            QVERIFY(r.timestamp <= QDateTime::currentDateTimeUtc().addMSecs(1));
        }
    }

    void queryItems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QueryItems>("expected");
        // %20 becomes a blank, and an item without "=" is listed with an empty value.
        QTest::newRow("decoded, item without value")
            << u"/search?q=a%20b&flag"_s << QueryItems {{u"q"_s, u"a b"_s}, {u"flag"_s, {}}};
        // A plus is not read as a blank, though HTML forms send blanks that way.
        QTest::newRow("plus stays")
            << u"/s?q=a+b&x=%E2%82%AC"_s << QueryItems {{u"q"_s, u"a+b"_s}, {u"x"_s, u"€"_s}};
        // The first "=" separates name and value; later ones belong to the value.
        QTest::newRow("value with equals") << u"/s?a=b=c"_s << QueryItems {{u"a"_s, u"b=c"_s}};
        QTest::newRow("no query") << u"/search"_s << QueryItems {};
        QTest::newRow("empty query") << u"/search?"_s << QueryItems {};
        QTest::newRow("fragment ignored") << u"/s?a=1#b=2"_s << QueryItems {{u"a"_s, u"1"_s}};
        // One bad escape makes the whole path no URL, so no items are given at all, rather than
        // some of them half decoded.
        QTest::newRow("malformed escape") << u"/s?a=%zz"_s << QueryItems {};
        // A backslash is not allowed in a URL, so an escape that the parser left in place has the
        // same effect.
        QTest::newRow("nginx escape is not a url") << u"/s?a=\\x22"_s << QueryItems {};
    }

    void queryItems()
    {
        QFETCH(QString, path);
        // The items are worked out from the path when asked for, so a record with nothing else set
        // will do.
        HttpRequest r;
        r.path = path;
        QTEST(r.queryItems(), "expected");
    }

    // Names in their ASCII form read as a browser showed them; anything else as logged.
    void shownHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"blog.test"_s << u"blog.test"_s;
        // "xn--" marks a label in Punycode: "caf" are its plain letters, and "dma" says which
        // letter to add and where.
        QTest::newRow("one label encoded") << u"xn--caf-dma.test"_s << u"café.test"_s;
        // Works label by label, so the plain ones around an encoded one stay.
        QTest::newRow("under a site") << u"api.xn--caf-dma.test"_s << u"api.café.test"_s;
        QTest::newRow("outside name") << u"xn--mnchen-3ya.example"_s << u"münchen.example"_s;
        QTest::newRow("blanks around") << u" xn--caf-dma.test "_s << u"café.test"_s;
        // shownHost reads no nginx escapes; that is done when the line is parsed, and what is
        // still escaped here is shown so.
        QTest::newRow("escaped bytes stay") << u"caf\\xC3\\xA9.test"_s << u"caf\\xC3\\xA9.test"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void shownHost()
    {
        QFETCH(QString, host);
        HttpRequest r;
        r.host = host;
        QTEST(r.shownHost(), "expected");
    }

    void captureNotes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<bool>("hasHeaders");
        QTest::addColumn<QStringList>("expected");
        // The texts are compared word for word, and the note on the body comes before the one on
        // the headers.
        const QString body = u"The Nginx access log did not capture the request body."_s;
        const QString headers = u"Only User-Agent and Referer were captured; cookies, "
                                "authorization, and custom headers are unavailable."_s;
        // A GET is not expected to have a body, so the lack of one is not worth a note. The next
        // two rows show that the method's case does not matter here.
        QTest::newRow("GET") << u"GET"_s << false << false << QStringList {headers};
        QTest::newRow("lower-case get") << u"get"_s << false << false << QStringList {headers};
        QTest::newRow("options") << u"Options"_s << false << false << QStringList {headers};
        QTest::newRow("POST") << u"POST"_s << false << false << QStringList {body, headers};
        QTest::newRow("POST with body and headers") << u"POST"_s << true << true << QStringList {};
    }

    void captureNotes()
    {
        QFETCH(QString, method);
        QFETCH(bool, hasBody);
        QFETCH(bool, hasHeaders);
        HttpRequest r;
        r.method = method;
        // What counts is that a body is set, not what it holds.
        if (hasBody)
            r.requestBody = u"{}"_s;
        if (hasHeaders)
            r.requestHeaders.insert(u"Cookie"_s, u"a=b"_s);
        QTEST(r.captureNotes(), "expected");
    }

    void jsonRoundTrip()
    {
        HttpRequest r = parsed(sampleLine);
        // A line without scheme and port leaves both keys out, instead of writing an empty text
        // and a 0.
        QVERIFY(!r.toJson().contains(u"scheme"_s));
        QVERIFY(!r.toJson().contains(u"serverPort"_s));
        QCOMPARE(HttpRequest::fromJson(r.toJson()), r);
        QVERIFY(!r.toJson().contains(u"requestBody"_s));
        r.requestBody = u"a=1"_s;
        // This is 2 to the power of 53 plus 1; passed through a double it would come back as
        // 9007199254740992 and fail the comparison below.
        r.responseSize = 9007199254740993; // not representable as a double
        r.requestHeaders.insert(u"X-Test"_s, u"yes"_s);
        // Goes through JSON text and not just the object, so that writing and reading the large
        // number are tested too.
        const QByteArray bytes = QJsonDocument(r.toJson()).toJson();
        QCOMPARE(HttpRequest::fromJson(QJsonDocument::fromJson(bytes).object()), r);
        // Equal records must have equal hashes, or a set or hash table would not find them again.
        QCOMPARE(qHash(r), qHash(*HttpRequest::fromJson(r.toJson())));

        QJsonObject missing = r.toJson();
        // The host is required, unlike the scheme and port: without it there is no request, not
        // one with an empty host.
        missing.remove(u"host"_s);
        QVERIFY(!HttpRequest::fromJson(missing));
    }

    void inspectorParsesTheSame()
    {
        std::optional<HttpRequest> viaInspector = RequestInspector::parseLine(sampleLine);
        QVERIFY(viaInspector);
        HttpRequest direct = parsed(sampleLine);
        // Each parse makes a new id, so it is copied over before the rest is compared.
        direct.id = viaInspector->id;
        QCOMPARE(*viaInspector, direct);
    }
};

QTEST_GUILESS_MAIN(TestAccessLogParser)
#include "tst_accesslogparser.moc"
