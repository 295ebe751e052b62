// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/requestinspector.h"
#include "capture/inspector/requestreplay.h"

#include "core/appconfig.h"
#include "core/configstore.h"
#include "core/processrunner.h"
#include "fixtureserver.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Needed for the data columns that hold a status which may be absent.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Builds a request as if read from the log, with neither scheme nor port, so that the address has
// to come from the site or the configuration unless a test sets them.
HttpRequest record(const QString &method, const QString &path, const QString &host = u"blog.test"_s)
{
    HttpRequest r;
    r.id = QUuid::createUuid();
    r.method = method;
    r.path = path;
    r.host = host;
    const qsizetype dot = host.indexOf(u'.');
    r.siteName = dot < 0 ? host : host.left(dot);
    // A dash is how the access log writes a missing value; it must not be sent as a header.
    r.userAgent = u"-"_s;
    r.referer = u"-"_s;
    return r;
}

// Secured or not decides between https and http when the request itself carries no scheme.
Site site(const QString &name, bool secured = false)
{
    Site s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.isSecured = secured;
    return s;
}

// Ends in -X because the method must follow as the next word. -i puts the response headers into
// the output, where the status code is read from.
const QStringList fixedArguments
    = {u"-i"_s, u"--silent"_s, u"--show-error"_s, u"--max-time"_s, u"30"_s, u"-X"_s};
// --globoff stops curl from expanding braces and brackets in the address, and --path-as-is stops
// it from folding "/../". Without them the target could differ from the logged one.
const QStringList tailArguments = {u"--globoff"_s, u"--path-as-is"_s};

// A stand-in for curl that records its arguments and answers as told.
class FakeCurl
{
public:
    // The script it writes first records its arguments, then waits if asked to, then prints the
    // canned output and error text and exits with the given code. Tests depend on that order:
    // ran() is true while the script is still waiting.
    FakeCurl(const QByteArray &stdOut, const QByteArray &stdErr, int exitCode,
             bool waitForRelease = false)
    {
        QByteArray script = "#!/bin/sh\n";
        // Each argument is ended by a NUL, the one byte an argument cannot contain, so blanks,
        // newlines and empty arguments are recorded as they were passed.
        script
            += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + argsPath().toUtf8() + "'\n";
        if (waitForRelease)
            script += "while [ ! -e '" + releasePath().toUtf8() + "' ]; do sleep 0.02; done\n";
        // The answers are kept in files and printed by cat, so their bytes need no quoting inside
        // the script.
        TestFiles::write(m_dir.filePath(u"out"_s), stdOut);
        TestFiles::write(m_dir.filePath(u"err"_s), stdErr);
        script += "cat '" + m_dir.filePath(u"out"_s).toUtf8() + "'\n";
        script += "cat '" + m_dir.filePath(u"err"_s).toUtf8() + "' >&2\n";
        script += "exit " + QByteArray::number(exitCode) + "\n";
        TestFiles::write(path(), script);
        QFile::setPermissions(path(), TestFiles::mode0755);
    }

    QString path() const { return m_dir.filePath(u"curl"_s); }
    QString argsPath() const { return m_dir.filePath(u"args"_s); }
    QString releasePath() const { return m_dir.filePath(u"release"_s); }
    // The shell creates the file when it opens it for the loop, so this can be true a moment
    // before the arguments are complete. Read arguments() once the script has got past that step.
    bool ran() const { return QFile::exists(argsPath()); }
    QStringList arguments() const
    {
        QStringList list = QString::fromUtf8(TestFiles::read(argsPath())).split(u'\0');
        // The NUL after the last argument makes split() return one empty string too many: "a",
        // NUL, "b", NUL gives three parts. An empty argument in its own right is kept.
        list.removeLast();
        return list;
    }
    // The waiting script looks only for the file's existence, so it can be empty.
    void release() { TestFiles::write(releasePath(), {}); }

private:
    // Removed together with the object, so a FakeCurl must live at least as long as the replay
    // that runs its script.
    QTemporaryDir m_dir;
};

} // namespace

// The tests go from the address, over the argument list and the copied command, to whole replays
// run by an inspector. Those use a FakeCurl where the exact arguments or a certain outcome matter,
// and the real curl against a local server at the end.
class TestRequestReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replayURL_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tld");
        QTest::addColumn<QString>("expected");
        const QString t = u"test"_s;
        QTest::newRow("local host")
            << u"blog.test"_s << u"blog"_s << u"/a?b=1"_s << t << u"http://blog.test/a?b=1"_s;
        // "lab" is the configured domain in this row, so the name counts as local with two labels
        // in front of it.
        QTest::newRow("host under another configured domain")
            << u"api.shop.lab"_s << u"api"_s << u"/"_s << u"lab"_s << u"http://api.shop.lab/"_s;
        QTest::newRow("domain compared without case")
            << u"Blog.TEST"_s << u"Blog"_s << u"/"_s << t << u"http://Blog.TEST/"_s;
        QTest::newRow("loopback address")
            << u"127.0.0.1"_s << u"127"_s << u"/x"_s << t << u"http://127.0.0.1/x"_s;
        QTest::newRow("localhost")
            << u"localhost"_s << u"localhost"_s << u"/x"_s << t << u"http://localhost/x"_s;
        // No site answered these: the name asked for, never a site's of the same first label.
        QTest::newRow("outside host stays as asked for")
            << u"intranet.corp"_s << u"intranet"_s << u"/admin"_s << t
            << u"http://intranet.corp/admin"_s;
        QTest::newRow("other address stays as asked for")
            << u"10.1.2.3"_s << u"10"_s << u"/"_s << t << u"http://10.1.2.3/"_s;
        QTest::newRow("bare domain stays as asked for")
            << u"test"_s << u"test"_s << u"/"_s << t << u"http://test/"_s;
        // The site name "blog" is not used to fill in for the missing host: without a matched
        // site, only the logged host counts.
        QTest::newRow("empty host")
            << QString() << u"blog"_s << u"/x"_s << t << u"http://localhost/x"_s;
        // Put into an address, "a/b@evil" would end the host at the slash and turn the rest into a
        // path, so it is not used as a host at all.
        QTest::newRow("invalid host and site name")
            << u"a/b@evil"_s << u"a/b@evil"_s << u"/x"_s << t << u"http://localhost/x"_s;
        QTest::newRow("neither") << QString() << QString() << u"/x"_s << t
                                 << u"http://localhost/x"_s;
        // Decoding would change the request: %2F would become a path separator, %23 would start a
        // fragment and %26 would split a parameter.
        QTest::newRow("escapes kept as logged")
            << u"blog.test"_s << u"blog"_s << u"/a%20b/c%2Fd?q=%23x&e=a%26b"_s << t
            << u"http://blog.test/a%20b/c%2Fd?q=%23x&e=a%26b"_s;
        // The target is not a path, so a slash is put in front to keep it apart from the host.
        QTest::newRow("missing slash")
            << u"blog.test"_s << u"blog"_s << u"*"_s << t << u"http://blog.test/*"_s;
        // A request line may hold a full address. Its host is dropped, so the replay goes to the
        // logged host and not to elsewhere.example.
        QTest::newRow("absolute form keeps the target only")
            << u"blog.test"_s << u"blog"_s << u"http://elsewhere.example/p?q=1"_s << t
            << u"http://blog.test/p?q=1"_s;
        QTest::newRow("absolute form without path")
            << u"blog.test"_s << u"blog"_s << u"https://x.example"_s << t << u"http://blog.test/"_s;
    }

    void replayURL()
    {
        QFETCH(QString, host);
        QFETCH(QString, siteName);
        QFETCH(QString, path);
        QFETCH(QString, tld);
        HttpRequest r = record(u"GET"_s, path, host);
        // Replaces the first label set by record(), so that a row can give a site name that has
        // nothing to do with the host.
        r.siteName = siteName;
        // Only the domain is changed. The web port keeps its default, for which the expected
        // addresses show no port.
        AppConfig config;
        config.tld = LocalDomain::parse(tld).value();
        QTEST(RequestReplay::url(r, std::nullopt, config), "expected");
    }

    // nginx logs the host without the port; without a matching site the replay goes to the
    // port nginx listens on.
    void replayURLUsesTheListenPort_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local host") << u"blog.test"_s << u"blog"_s << u"http://blog.test:8080/x"_s;
        QTest::newRow("loopback address")
            << u"127.0.0.1"_s << u"127"_s << u"http://127.0.0.1:8080/x"_s;
        // The site name here is another than the host's first label, and the host wins.
        QTest::newRow("outside name")
            << u"intranet.corp"_s << u"shop"_s << u"http://intranet.corp:8080/x"_s;
        QTest::newRow("localhost") << QString() << QString() << u"http://localhost:8080/x"_s;
    }

    void replayURLUsesTheListenPort()
    {
        QFETCH(QString, host);
        QFETCH(QString, siteName);
        HttpRequest r = record(u"GET"_s, u"/x"_s, host);
        r.siteName = siteName;
        AppConfig config;
        // 8080 is not the default port of http, so it has to show in every expected address.
        config.nginxPort = 8080;
        QTEST(RequestReplay::url(r, std::nullopt, config), "expected");
    }

    void replayURLPrefersTheSite()
    {
        AppConfig config;
        config.nginxPort = 8080;
        const HttpRequest r = record(u"GET"_s, u"/x"_s, u"other.test"_s);
        // The logged host is other.test, but a given site supplies its own domain, blog.test.
        QCOMPARE(RequestReplay::url(r, site(u"blog"_s), config), u"http://blog.test:8080/x"_s);
        // The secured address takes the SSL port, which is left at its default here, so the 8080
        // of the plain port must not appear.
        QCOMPARE(RequestReplay::url(r, site(u"blog"_s, true), config), u"https://blog.test/x"_s);

        TempAppSupport app;
        RequestInspector inspector(app.store());
        // The inspector takes its configuration from the store, where the web port is still the
        // default, so no 8080 appears.
        QCOMPARE(inspector.replayURL(r, std::nullopt), u"http://other.test/x"_s);
    }

    // The address shown and replayed is the one the request was made to, as the log says: a
    // secured site is also reached over plain HTTP. nginx logs its listen port, which stands for
    // the configured port redirected to it.
    void replayURLIsWhereTheRequestWasMade_data()
    {
        // QTest compares the type of a streamed value with that of its column, hence the qint64
        // casts in the rows.
        QTest::addColumn<qint64>("webPort");
        QTest::addColumn<qint64>("sslPort");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("serverPort");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withSite");
        QTest::addColumn<QString>("expected");
        // The site is secured, yet the logged scheme decides: the request was made over plain HTTP
        // and stays there.
        QTest::newRow("secured site, plain request")
            << qint64(8080) << qint64(8443) << u"http"_s << 8080 << 200 << true
            << u"http://wp.test:8080/x"_s;
        QTest::newRow("secured site, secured request")
            << qint64(8080) << qint64(8443) << u"https"_s << 8443 << 200 << true
            << u"https://wp.test:8443/x"_s;
        // The logged 8080 is traced back to the configured 80, which is the default for http and
        // so is left out of the address.
        QTest::newRow("redirected ports, plain request")
            << qint64(80) << qint64(443) << u"http"_s << 8080 << 200 << true
            << u"http://wp.test/x"_s;
        QTest::newRow("redirected ports, secured request")
            << qint64(80) << qint64(443) << u"https"_s << 8443 << 200 << true
            << u"https://wp.test/x"_s;
        // 9000 belongs to neither configured port, so it is kept as logged.
        QTest::newRow("a port of the user's own block")
            << qint64(8080) << qint64(8443) << u"http"_s << 9000 << 200 << true
            << u"http://wp.test:9000/x"_s;
        // Without a site, scheme and port still come from the log line, and the name from the
        // logged host.
        QTest::newRow("no site, secured request")
            << qint64(8080) << qint64(8443) << u"https"_s << 8443 << 200 << false
            << u"https://wp.test:8443/x"_s;
        QTest::newRow("closed unanswered, secured request")
            << qint64(8080) << qint64(8443) << u"https"_s << 8443 << HttpRequest::closedStatus
            << false << u"https://wp.test:8443/x"_s;
        // An empty scheme and port 0 mean that the line did not say. The site then decides: it is
        // secured, so https and the SSL port are used.
        QTest::newRow("older line: the site's own")
            << qint64(8080) << qint64(8443) << QString() << 0 << 200 << true
            << u"https://wp.test:8443/x"_s;
    }

    void replayURLIsWhereTheRequestWasMade()
    {
        QFETCH(qint64, webPort);
        QFETCH(qint64, sslPort);
        QFETCH(QString, scheme);
        QFETCH(int, serverPort);
        QFETCH(int, status);
        QFETCH(bool, withSite);
        QFETCH(QString, expected);
        AppConfig config;
        config.nginxPort = webPort;
        config.nginxSslPort = sslPort;
        HttpRequest r = record(u"GET"_s, u"/x"_s, u"wp.test"_s);
        r.scheme = scheme;
        r.serverPort = serverPort;
        r.statusCode = status;
        // The site is always a secured one, so every plain address expected above shows that the
        // log outranks the site's setting.
        const std::optional<Site> matched
            = withSite ? std::optional<Site>(site(u"wp"_s, true)) : std::nullopt;
        QCOMPARE(RequestReplay::url(r, matched, config), expected);
        // The address is the last word of the copied command and stands in single quotes, so it
        // must match up to the closing quote.
        QVERIFY(RequestReplay::curlCommand(r, RequestReplay::url(r, matched, config))
                    .endsWith(u"'"_s + expected + u"'"_s));
    }

    // nginx hands a request to the block that names its whole host, and every other host to
    // its catch-all, whatever status that then logs (444 closed, 400 for a header too large,
    // 414 for a target too long, 200 from a block of the user's own). The inspector's model
    // reads the line as nginx wrote it and says which site answered: the one shown, filtered
    // for and replayed to. A request no site answered goes back only to a name of this computer.
    void onlyTheSiteThatAnsweredOwnsTheRequest_data()
    {
        QTest::addColumn<QString>("host"); // as logged
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("site"); // the site that answered, empty for none
        QTest::addColumn<QString>("url");
        // True when the replay must not run: no site answered and the name is not one of this
        // computer.
        QTest::addColumn<bool>("refused");
        const int closed = HttpRequest::closedStatus;
        QTest::newRow("a site's domain")
            << u"shop.test"_s << 200 << u"shop"_s << u"http://shop.test/orders"_s << false;
        // A site called "pin" exists too, so going by the first label would give the request to
        // the wrong site.
        QTest::newRow("a sub-domain alias, not the site of its first label")
            << u"pin.news3.test"_s << 200 << u"news3"_s << u"http://pin.news3.test/orders"_s
            << false;
        QTest::newRow("the site of that first label")
            << u"pin.test"_s << 200 << u"pin"_s << u"http://pin.test/orders"_s << false;
        // news3 lists blog.test among its aliases, but the site whose own domain it is comes
        // first.
        QTest::newRow("an alias naming another site's domain stays that site's")
            << u"blog.test"_s << 200 << u"blog"_s << u"http://blog.test/orders"_s << false;
        // news3 does have this alias, but it does not end in the local domain, so it neither makes
        // news3 the owner nor allows a replay.
        QTest::newRow("an alias outside the local domain is in no block")
            << u"news3.example"_s << 200 << QString() << u"http://news3.example/orders"_s << true;
        QTest::newRow("catch-all closed an outside name sharing a first label")
            << u"shop.example"_s << closed << QString() << u"http://shop.example/orders"_s << true;
        QTest::newRow("catch-all refused a header too large")
            << u"shop.example"_s << 400 << QString() << u"http://shop.example/orders"_s << true;
        QTest::newRow("catch-all refused a target too long")
            << u"shop.example"_s << 414 << QString() << u"http://shop.example/orders"_s << true;
        // A status of 200 is no proof that one of the sites answered; the host has to belong to
        // one.
        QTest::newRow("an outside name a block of the user's own answered")
            << u"shop.example"_s << 200 << QString() << u"http://shop.example/orders"_s << true;
        // The address falls back to localhost for display, yet the replay is refused, because the
        // log names no host at all.
        QTest::newRow("catch-all refused a request without a host")
            << QString() << 400 << QString() << u"http://localhost/orders"_s << true;
        QTest::newRow("catch-all closed a request without a host")
            << QString() << closed << QString() << u"http://localhost/orders"_s << true;
        // The closed status overrules the matching domain: no site owns the request. The name is
        // still a local one, so replaying it is allowed.
        QTest::newRow("catch-all closed a site's domain")
            << u"shop.test"_s << closed << QString() << u"http://shop.test/orders"_s << false;
        // No site is needed for a replay as long as the name lies in the local domain.
        QTest::newRow("a local name no site has")
            << u"nowhere.test"_s << 404 << QString() << u"http://nowhere.test/orders"_s << false;
        QTest::newRow("loopback address")
            << u"127.0.0.1"_s << closed << QString() << u"http://127.0.0.1/orders"_s << false;
    }

    void onlyTheSiteThatAnsweredOwnsTheRequest()
    {
        QFETCH(QString, host);
        QFETCH(int, status);
        QFETCH(QString, site);
        QFETCH(QString, url);
        QFETCH(bool, refused);
        // The fetched column is also called `site` and hides the helper, so the helper is reached
        // through the global scope.
        Site news3 = ::site(u"news3"_s);
        news3.aliases = {u"pin.news3.test"_s, u"blog.test"_s, u"news3.example"_s};
        // blog and pin are rivals for two of news3's aliases: one by its domain, the other by its
        // first label.
        const QList<Site> sites
            = {::site(u"blog"_s), ::site(u"shop"_s), news3, ::site(u"pin"_s)};
        TempAppSupport app;
        RequestInspector inspector(app.store());
        inspector.setSites(sites);
        // A full log line is parsed instead of filling in the fields, so the host and site name
        // are the ones a real delivery would carry. Its port 8080 stands for the default web port,
        // which is why the expected addresses show none.
        const std::optional<HttpRequest> parsed = AccessLogParser::parseLine(
            u"127.0.0.1 - - [17/Dec/2026:10:00:00 +0000] \"GET /orders HTTP/1.1\" %1 150 \"-\" "
            "\"curl/7.88.1\" \"%2\" 0.001 http 8080"_s.arg(status)
                .arg(host));
        QVERIFY(parsed);
        inspector.appendRequests({*parsed});

        const std::optional<Site> answered = inspector.answeringSite(*parsed);
        QCOMPARE(answered ? answered->name : QString(), site);
        QCOMPARE(inspector.replayURL(*parsed, answered), url);
        QCOMPARE(inspector.replayRefusal(*parsed, answered).has_value(), refused);
        // Selecting each site in turn shows the request under the one that answered and nowhere
        // else. Where none did, every site's list stays empty.
        for (const Site &each : sites) {
            inspector.setSelectedSite(each.name);
            QCOMPARE(inspector.visibleRequests().size(), each.name == site ? 1 : 0);
        }
    }

    // The refusal holds in the inspector itself, whoever calls it and with whatever site.
    void aRefusedReplayRunsNothing()
    {
        // This curl would succeed, so a missing result can only come from the refusal.
        FakeCurl curl("HTTP/1.1 200 OK\r\n\r\n", QByteArray(), 0);
        TempAppSupport app;
        RequestInspector inspector(app.store(), {std::chrono::milliseconds(500), curl.path()});
        HttpRequest r = record(u"POST"_s, u"/checkout"_s, u"shop.example"_s);
        r.statusCode = HttpRequest::closedStatus;
        QSignalSpy replaying(&inspector, &RequestInspector::isReplayingChanged);
        // Confirmed and with a site whose own domain is local, so neither argument can talk the
        // inspector out of refusing.
        inspector.replay(r, site(u"shop"_s), true);
        QCOMPARE(inspector.replayError(),
                 std::optional<QString>(u"Not replayed: shop.example is no name of this computer, "
                                        "and no site here answers it."_s));
        // The refusal is settled inside the call, before a replay counts as started, so nothing
        // has to be waited for.
        QVERIFY(replaying.isEmpty());
        QVERIFY(!inspector.replayResult());
        QVERIFY(!curl.ran());
    }

    void curlArguments_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("referer");
        // Name and value alternate in one flat list, which curlArguments() takes apart two at a
        // time.
        QTest::addColumn<QStringList>("headers"); // name, value, name, value...
        // Null and empty differ: a null text leaves the body unset, while an empty one is a
        // captured body of no bytes and must still produce --data-binary with an empty value.
        QTest::addColumn<QString>("body"); // null: none
        QTest::addColumn<QStringList>("expected"); // between the method and the tail
        QTest::newRow("logged record, nothing optional")
            << u"GET"_s << u"-"_s << QString() << QStringList() << QString() << QStringList();
        QTest::newRow("agent and referer") << u"get"_s << u"Mozilla/5.0 'x'"_s
                                           << u"http://blog.test/"_s << QStringList() << QString()
                                           << QStringList {u"--user-agent"_s, u"Mozilla/5.0 'x'"_s,
                                                           u"--referer"_s, u"http://blog.test/"_s};
        // The order ignores case: "cookie" stands between "Accept" and "X-B", where sorting by
        // character code would put it last. The record's agent and referer are dashes, so neither
        // gets an option.
        QTest::newRow("headers sorted, excluded ones left out")
            << u"POST"_s << u"-"_s << u"-"_s
            << QStringList {u"X-B"_s,
                            u"2"_s,
                            u"Host"_s,
                            u"evil"_s,
                            u"CONTENT-LENGTH"_s,
                            u"9"_s,
                            u"cookie"_s,
                            u"a=b"_s,
                            u"Proxy-Authorization"_s,
                            u"p"_s,
                            u"User-Agent"_s,
                            u"dup"_s,
                            u"Accept"_s,
                            u"*/*"_s}
            << u""_s
            << QStringList {u"--header"_s, u"Accept: */*"_s, u"--header"_s,      u"cookie: a=b"_s,
                            u"--header"_s, u"X-B: 2"_s,      u"--data-binary"_s, QString()};
    }

    void curlArguments()
    {
        QFETCH(QString, method);
        QFETCH(QString, userAgent);
        QFETCH(QString, referer);
        QFETCH(QStringList, headers);
        QFETCH(QString, body);
        QFETCH(QStringList, expected);
        HttpRequest r = record(method, u"/x"_s);
        r.userAgent = userAgent;
        r.referer = referer;
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
            r.requestHeaders.insert(headers[i], headers[i + 1]);
        if (!body.isNull())
            r.requestBody = body;
        const QString url = u"http://blog.test/x"_s;
        // The address comes last, after the options, and the optional parts stand between the
        // method and the tail.
        const QStringList all
            = fixedArguments + QStringList {method} + expected + tailArguments + QStringList {url};
        QCOMPARE(RequestReplay::curlArguments(r, url), all);

        QMap<QString, QString> map;
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
            map.insert(headers[i], headers[i + 1]);
        const QMap<QString, QString> kept = RequestInspector::filteredReplayHeaders(map);
        // The exclusion list is kept in lower case, so a name has to be lowered before it is
        // looked up.
        for (const QString &name : kept.keys())
            QVERIFY(!RequestReplay::excludedHeaders().contains(name.toLower()));
        // In the row with Host, seven headers go in and four are kept. Only three of them reach
        // the argument list above, so curlArguments() leaves out one more than this filter does.
        QCOMPARE(kept.size(), map.size() - (headers.contains(u"Host"_s) ? 3 : 0));
    }

    // The copy-as-cURL text survives a POSIX shell word for word, whatever the bytes.
    void curlCommandIsShellSafe()
    {
        // Quote, command substitution, ampersand and backticks would each end the word or run
        // something if the shell saw them outside quotes.
        HttpRequest r = record(u"POST"_s, u"/a'b?$(touch x)&c=`id`"_s);
        r.userAgent = u"it's \"quoted\" \\ $HOME\nnext line"_s;
        r.referer = u"'"_s;
        TempAppSupport app;
        RequestInspector inspector(app.store());
        const QString command = inspector.curlCommand(r, std::nullopt);
        QVERIFY(command.startsWith(u"'curl' '-i' '--silent'"_s));

        // With printf in front, the shell splits and unquotes the command as usual but prints the
        // words instead of starting curl. The NUL after each word keeps the newline in the agent
        // from looking like a word boundary.
        const ProcessResult result = ProcessRunner::run(
            u"/bin/sh"_s, {u"-c"_s, u"printf '%s\\0' "_s + command}, {}, {}, 10.0);
        QCOMPARE(result.exitCode, 0);
        QStringList words = result.stdOut.split(u'\0');
        words.removeLast();
        // curlArguments() does not contain the program's name, which the copied command starts
        // with.
        const QStringList expected = QStringList {u"curl"_s}
            + RequestReplay::curlArguments(r, inspector.replayURL(r, std::nullopt));
        QCOMPARE(words, expected);
    }

    void parseStatusCode_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("status line")
            << u"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n"_s << std::optional<int>(404);
        QTest::newRow("http2") << u"HTTP/2 200\n"_s << std::optional<int>(200);
        QTest::newRow("tab separated") << u"HTTP/1.0\t301\tMoved"_s << std::optional<int>(301);
        QTest::newRow("empty") << QString() << std::optional<int>();
        // Only the first line counts, so a status line further down is not found.
        QTest::newRow("no HTTP") << u"hello world\nHTTP/1.1 200 OK"_s << std::optional<int>();
        QTest::newRow("status not a number") << u"HTTP/1.1 OK"_s << std::optional<int>();
        // The code has to stand on the same line as the version; the 200 on the next line does not
        // count.
        QTest::newRow("one word") << u"HTTP/1.1\n200"_s << std::optional<int>();
    }

    void parseStatusCode()
    {
        QFETCH(QString, output);
        QTEST(RequestInspector::parseStatusCode(output), "expected");
    }

    void replayOutcome_data()
    {
        QTest::addColumn<QByteArray>("stdOut");
        QTest::addColumn<QByteArray>("stdErr");
        QTest::addColumn<int>("exitCode");
        // A null string stands for an absent value, which an empty one could not express.
        QTest::addColumn<QString>("expectedOutput"); // null: absent
        QTest::addColumn<QString>("expectedError"); // null: absent
        QTest::addColumn<std::optional<int>>("expectedStatus"); // checked when there is a result
        QTest::addColumn<bool>("hasResult");
        QTest::newRow("response") << QByteArray("HTTP/1.1 404 Not Found\r\n\r\nnope")
                                  << QByteArray() << 0 << u"HTTP/1.1 404 Not Found\r\n\r\nnope"_s
                                  << QString() << std::optional<int>(404) << true;
        // A successful run without output still gives a result, with a fixed sentence as its text
        // and no status code.
        QTest::newRow("empty output")
            << QByteArray() << QByteArray() << 0 << u"Request completed with no response body."_s
            << QString() << std::optional<int>() << true;
        QTest::newRow("not a status line") << QByteArray("plain") << QByteArray() << 0 << u"plain"_s
                                           << QString() << std::optional<int>() << true;
        // curl's message is kept word for word, including its newline, and there is neither output
        // nor result.
        QTest::newRow("curl error")
            << QByteArray() << QByteArray("curl: (7) Failed to connect\n") << 7 << QString()
            << u"curl: (7) Failed to connect\n"_s << std::optional<int>() << false;
        // When curl fails silently the message is made from its exit code. The part already
        // received stays readable as output, but a failed run gives no result even though a status
        // line had arrived.
        QTest::newRow("error without text, partial output")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray() << 28 << u"HTTP/1.1 200 OK\r\n"_s
            << u"curl exited with code 28"_s << std::optional<int>() << false;
    }

    void replayOutcome()
    {
        QFETCH(QByteArray, stdOut);
        QFETCH(QByteArray, stdErr);
        QFETCH(int, exitCode);
        QFETCH(QString, expectedOutput);
        QFETCH(QString, expectedError);
        QFETCH(std::optional<int>, expectedStatus);
        QFETCH(bool, hasResult);
        FakeCurl curl(stdOut, stdErr, exitCode);
        TempAppSupport app;
        RequestInspector inspector(app.store(), {std::chrono::milliseconds(500), curl.path()});

        HttpRequest r = record(u"GET"_s, u"/p?x=1"_s);
        r.userAgent = u"agent"_s;
        // One header that must be left out and one that must be kept, to see both in the arguments
        // and in the result.
        r.requestHeaders.insert(u"Host"_s, u"h"_s);
        r.requestHeaders.insert(u"Cookie"_s, u"c=1"_s);
        QSignalSpy replaying(&inspector, &RequestInspector::isReplayingChanged);
        inspector.replay(r, std::nullopt, false);
        // True at once after the call, so the wait that follows cannot end before the replay has
        // begun.
        QVERIFY(inspector.isReplaying());
        QTRY_VERIFY(!inspector.isReplaying());
        // One signal for the start and one for the end.
        QCOMPARE(replaying.size(), 2);

        // The replay goes straight to nginx's listen port, as no resolver for the local domain
        // and no port redirect are needed.
        const QStringList expectedArguments
            = QStringList {u"--connect-to"_s, u"blog.test:80:127.0.0.1:8080"_s, u"--noproxy"_s,
                           u"*"_s}
            + fixedArguments
            + QStringList {u"GET"_s, u"--user-agent"_s, u"agent"_s, u"--header"_s, u"Cookie: c=1"_s}
            + tailArguments + QStringList {u"http://blog.test/p?x=1"_s};
        QCOMPARE(curl.arguments(), expectedArguments);
        QCOMPARE(inspector.replayOutput().value_or(QString()), expectedOutput);
        // value_or() above turns absent into an empty string, so absence needs this second check.
        // The same goes for the error below.
        QCOMPARE(inspector.replayOutput().has_value(), !expectedOutput.isNull());
        QCOMPARE(inspector.replayError().value_or(QString()), expectedError);
        QCOMPARE(inspector.replayError().has_value(), !expectedError.isNull());
        QCOMPARE(inspector.replayResult().has_value(), hasResult);
        if (hasResult) {
            const RequestReplayResult &result = *inspector.replayResult();
            QCOMPARE(result.requestURL, u"http://blog.test/p?x=1"_s);
            QCOMPARE(result.requestMethod, u"GET"_s);
            // The result lists the headers as they were sent, without Host, and not as they were
            // logged.
            QCOMPARE(result.requestHeaders, (QMap<QString, QString> {{u"Cookie"_s, u"c=1"_s}}));
            QVERIFY(!result.requestBody);
            QCOMPARE(result.responseText, expectedOutput);
            QCOMPARE(result.statusCode, expectedStatus);
            QVERIFY(result.elapsedMs > 0);
        }
    }

    // A response larger than the cap is cut, and the replay still completes with what was kept.
    void largeResponseIsCapped()
    {
        // Serves only for its folder and its executable file, whose script is replaced below; the
        // answer given here is not used.
        FakeCurl curl({}, {}, 0);
        // Replace the canned answer by 5 MiB after the status line.
        TestFiles::write(curl.path(),
                         "#!/bin/sh\nprintf 'HTTP/1.1 200 OK\\r\\n\\r\\n'\n"
                         "head -c 5242880 /dev/zero | tr '\\0' a\n");
        TempAppSupport app;
        RequestInspector inspector(app.store(), {std::chrono::milliseconds(500), curl.path()});
        inspector.replay(record(u"GET"_s, u"/big"_s), std::nullopt, false);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.isReplaying(), 30000);
        QVERIFY(!inspector.replayError());
        // 5 MiB of letters plus 19 bytes of head exceed the cap of 4 MiB, 4194304. The text is
        // pure ASCII, so its length in characters equals the bytes kept.
        QCOMPARE(inspector.replayOutput()->size(), 4 * 1024 * 1024);
        // The cut takes off the end, so the status line in front survives and can still be read.
        QCOMPARE(inspector.replayResult()->statusCode, 200);
    }

    void replayThatCannotStart()
    {
        TempAppSupport app;
        RequestInspector inspector(app.store(),
                                   {std::chrono::milliseconds(500), app.path(u"no-such-curl"_s)});
        inspector.replay(record(u"GET"_s, u"/"_s), std::nullopt, false);
        // A program that cannot be started must end the replay too, otherwise isReplaying would
        // stay set and later replays would be ignored.
        QTRY_VERIFY(!inspector.isReplaying());
        QVERIFY(inspector.replayError());
        // The message has to name the program that was tried, so that a user can tell what is
        // missing.
        QVERIFY2(inspector.replayError()->contains(u"no-such-curl"_s),
                 qPrintable(*inspector.replayError()));
        QVERIFY(!inspector.replayOutput());
        QVERIFY(!inspector.replayResult());
    }

    // A body method without its body replays only once the user agreed, and never invents one.
    void confirmationGuardsIncompleteReplays()
    {
        FakeCurl curl("HTTP/1.1 200 OK\r\n\r\n", {}, 0);
        TempAppSupport app;
        RequestInspector inspector(app.store(), {std::chrono::milliseconds(500), curl.path()});
        // record() sets no body, which is how a POST read from the access log looks.
        const HttpRequest post = record(u"POST"_s, u"/form"_s);
        QVERIFY(RequestReplay::needsConfirmation(post));
        // The method is compared without case, and a GET has no body to miss.
        QVERIFY(!RequestReplay::needsConfirmation(record(u"get"_s, u"/"_s)));
        QVERIFY(!RequestReplay::needsConfirmation(record(u"OPTIONS"_s, u"/"_s)));
        HttpRequest withBody = post;
        // Once the body is known there is nothing left to confirm, whatever the method.
        withBody.requestBody = u"a=1"_s;
        QVERIFY(!RequestReplay::needsConfirmation(withBody));

        inspector.replay(post, std::nullopt, false);
        QVERIFY(!inspector.isReplaying());
        QCOMPARE(inspector.replayError(),
                 u"Confirmation is required because the original POST body was not captured."_s);
        // Checked without waiting, since the unconfirmed call returns with only a message set.
        QVERIFY(!curl.ran());

        inspector.replay(post, std::nullopt, true);
        // Starting a replay clears the message left by the refused one.
        QVERIFY(!inspector.replayError());
        QTRY_VERIFY(!inspector.isReplaying());
        // The confirmed POST goes out without a body option: sending an empty body would claim
        // something the log never said.
        QVERIFY(!curl.arguments().contains(u"--data-binary"_s));
        QCOMPARE(curl.arguments().at(curl.arguments().indexOf(u"-X"_s) + 1), u"POST"_s);
        QCOMPARE(inspector.replayResult()->statusCode, 200);

        // A refused confirmation keeps the previous outcome next to its message.
        inspector.replay(record(u"delete"_s, u"/x"_s), std::nullopt, false);
        // The message repeats the method as it was logged, here in lower case.
        QCOMPARE(inspector.replayError(),
                 u"Confirmation is required because the original delete body was not captured."_s);
        QVERIFY(inspector.replayResult());
    }

    void secondReplayWhileRunningIsIgnored()
    {
        // Held back until release(), so the first replay is certain to be running when the others
        // are asked for.
        FakeCurl curl("HTTP/1.1 204 No Content\r\n\r\n", {}, 0, true);
        TempAppSupport app;
        RequestInspector inspector(app.store(), {std::chrono::milliseconds(500), curl.path()});
        inspector.replay(record(u"GET"_s, u"/first"_s), std::nullopt, false);
        // Waits for the process itself, not just for isReplaying, so the recorded arguments are
        // the first replay's.
        QTRY_VERIFY(curl.ran());
        QSignalSpy error(&inspector, &RequestInspector::replayErrorChanged);
        // An unconfirmed POST would normally set an error. That none appears shows that a running
        // replay is noticed before the confirmation is looked at.
        inspector.replay(record(u"POST"_s, u"/second"_s), std::nullopt, false);
        inspector.replay(record(u"GET"_s, u"/third"_s), std::nullopt, false);
        QCOMPARE(error.size(), 0);
        curl.release();
        QTRY_VERIFY(!inspector.isReplaying());
        QCOMPARE(inspector.replayResult()->requestURL, u"http://blog.test/first"_s);
        // The arguments file would have been overwritten had either later call started curl as
        // well.
        QCOMPARE(curl.arguments().last(), u"http://blog.test/first"_s);
    }

    // With the real curl: the server receives the path and query exactly as they were logged.
    void realCurlSendsTheTargetAsLogged()
    {
        FixtureServer server;
        QVERIFY(server.start());
        const QString path = u"/files/a%20b%2Fc"_s;
        server.serve(path, "served", 200);
        // Served under the literal path with its dots, so only a request that was not shortened to
        // "/y" is counted there.
        server.serve(u"/x/../y"_s, "dots", 200);

        TempAppSupport app;
        // A site whose domain is the loopback address, so that no resolver is needed.
        AppConfig config = app.store().config();
        // The site's domain is its name, a dot and the configured domain: "127.0.0" and "1" make
        // 127.0.0.1.
        config.tld = LocalDomain::parse(u"1"_s).value();
        config.nginxPort = server.port();
        app.store().setConfig(config);
        RequestInspector inspector(app.store());

        // Without --globoff curl would expand the braces into two requests, one for 1 and one for
        // 2, and a decoded %23 would cut the query short as a fragment.
        const QString target = path + u"?q=%23x&ids[]={1,2}"_s;
        HttpRequest r = record(u"GET"_s, target);
        r.userAgent = u"Agent \"7\""_s;
        inspector.replay(r, site(u"127.0.0"_s), false);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.isReplaying(), 30000);
        QVERIFY2(!inspector.replayError(), qPrintable(inspector.replayError().value_or(QString())));
        QCOMPARE(inspector.replayResult()->statusCode, 200);
        QVERIFY(inspector.replayOutput()->endsWith(u"served"_s));
        // The server counts by path without the query; a single hit also shows that nothing was
        // expanded.
        QCOMPARE(server.requestCount(path), 1);
        const QByteArray head = server.requestHeaders(path).first();
        // The request line is compared as raw bytes up to its line end, so any change to the
        // escapes, braces or brackets would show.
        QVERIFY2(head.startsWith(QByteArray("GET " + target.toUtf8() + " HTTP/1.1\r\n")),
                 head.constData());
        QVERIFY(head.contains("\r\nUser-Agent: Agent \"7\"\r\n"));

        inspector.replay(record(u"GET"_s, u"/x/../y"_s), site(u"127.0.0"_s), false);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector.isReplaying(), 30000);
        // Counted under the dotted path, so curl must have sent it unfolded.
        QCOMPARE(server.requestCount(u"/x/../y"_s), 1);
    }
};

// No widgets or windows are involved, so a QCoreApplication is enough to run the replays' event
// loop.
QTEST_GUILESS_MAIN(TestRequestReplay)
#include "tst_requestreplay.moc"
