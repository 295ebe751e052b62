// SPDX-License-Identifier: GPL-3.0-or-later
// Web Adminer: the download from a loopback fixture server, the launcher, the db site served by
// a real nginx and PHP-FPM, the probe and the login to a real MariaDB.
#include "browserfixture.h"
#include "fixtureserver.h"
#include "sites/databaseservers.h"
#include "missingtools.h"

#include "core/processrunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Debian's adminer package ships the release as one file; without it a stand-in of the same
// size does for everything but the login.
const QString debianAdminer = u"/usr/share/adminer/adminer.php"_s;

QByteArray engineFile()
{
    QFile file(debianAdminer);
    if (file.open(QIODevice::ReadOnly))
        return file.readAll();
    return "<?php // stand-in\n" + QByteArray(200'000, ' ');
}

// Returns the path so that the result can go straight to setCurlProgram(). The mode is set after
// writing, because the script must be executable to be started as a program.
QString writeScript(const QString &path, const QByteArray &body)
{
    TestFiles::write(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, TestFiles::mode0755);
    return path;
}

} // namespace

// Provisioning downloads an engine, checks it against a pinned digest and writes a launcher beside
// it in the folder "db". The early tests drive this through a fixture server alone and compare
// files, status texts, errors and request counts. The last two also start a web stack, because
// opening Web Adminer probes the site before the desktop is asked to show it. Each test builds its
// own BrowserFixture, but the fixture server and its counters are shared by the whole run.
class TstWebAdminer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void downloadsVerifiesAndReuses();
    void failedDownloads_data();
    void failedDownloads();
    void refusesWithoutADigestOrInAForeignFolder();
    void aSecondPressIsIgnored();
    void servesTheSiteAndLogsIn();
    void aSiteThatNeverAnswersIsReported();

private:
    // The digest is always that of m_engine, whatever the path. A path that serves other bytes
    // therefore gives a release that fails its verification.
    AdminerRelease release(const QString &path) const
    {
        return {m_server.url(path), TestFiles::sha256Hex(m_engine)};
    }
    QString folder(BrowserFixture &f) const { return f.stack.sitesDir() + u"/db"_s; }
    // Builds the full message around a description. It contains the fixture's own folder, so it
    // can't be written into the data table.
    QString failure(BrowserFixture &f, const QString &description) const
    {
        return u"Could not prepare Web Adminer in "_s + folder(f) + u": "_s + description;
    }

    // Shared by all tests, so its request counts add up over the run.
    FixtureServer m_server;
    QByteArray m_engine;
    // The launcher expected for the domain db.test, byte for byte.
    QByteArray m_golden;
};

void TstWebAdminer::initTestCase()
{
    // If a check in this function fails, none of the tests run.
    QVERIFY(requireProgram(u"/usr/bin/curl"_s));
    m_engine = engineFile();
    m_golden = TestFiles::read(TestFiles::sourcePath(u"data/dbbrowser/adminer-index.php"_s));
    // A golden file that was changed or not found is noticed here, before a comparison of
    // launchers fails for a less obvious reason.
    QCOMPARE(m_golden.size(), 1396);
    QVERIFY(m_server.start());
    m_server.serve(u"/adminer.php"_s, m_engine);
    // Neither this file nor the next has the digest that release() pins. /missing.php is
    // deliberately not served, so that it gives a 404.
    m_server.serve(u"/error-page.php"_s, QByteArray(500, 'e'));
    m_server.serve(u"/other.php"_s, QByteArray(150'000, 'o'));
}

void TstWebAdminer::downloadsVerifiesAndReuses()
{
    BrowserFixture f(release(u"/adminer.php"_s));
    DatabaseBrowser &browser = f.browser();
    QStringList statuses;
    // A cleared status is recorded as "(none)", so a moment without a status between two steps
    // would show up in the list.
    connect(&browser, &DatabaseBrowser::adminerStatusChanged, this,
            [&] { statuses << browser.adminerStatus().value_or(u"(none)"_s); });

    std::optional<QUrl> url = awaitResult(browser.provisionAdminer());
    // No web server runs in this test: provisioning succeeds once the files are in place, and its
    // address carries no port.
    QCOMPARE(url, QUrl(u"http://db.test"_s));
    QCOMPARE(statuses,
             (QStringList {u"Preparing Adminer directory…"_s, u"Downloading the Adminer engine…"_s,
                           u"Writing the local Adminer launcher…"_s,
                           u"Adminer is ready at http://db.test"_s}));
    QVERIFY(!browser.isProvisioningAdminer());
    QCOMPARE(browser.adminerError(), std::nullopt);
    QCOMPARE(TestFiles::read(folder(f) + u"/adminer.php"_s), m_engine);
    QCOMPARE(TestFiles::read(folder(f) + u"/index.php"_s), m_golden);
    QVERIFY(!QFile::exists(folder(f) + u"/adminer.php.download"_s));
    // The counter covers the whole run, so this number holds only while no earlier test asks for
    // this path. Qt runs the slots in the order they are declared.
    QCOMPARE(m_server.requestCount(u"/adminer.php"_s), 1);

    // A verified engine is reused; the launcher is written anew, for the current domain.
    QVERIFY(
        TestFiles::write(folder(f) + u"/index.php"_s, DatabaseBrowser::adminerMarker().toUtf8()));
    AppConfig config = f.stack.config();
    config.tld = LocalDomain::parse(u"lan"_s).value();
    f.stack.setConfig(config);
    statuses.clear();
    // The launcher now holds nothing but the marker. That is enough for the folder to count as the
    // application's own, so provisioning goes ahead and replaces the file.
    url = awaitResult(browser.provisionAdminer());
    QCOMPARE(url, QUrl(u"http://db.lan"_s));
    QVERIFY(!statuses.contains(u"Downloading the Adminer engine…"_s));
    QCOMPARE(m_server.requestCount(u"/adminer.php"_s), 1);
    // The two launchers differ only in the domain. The replacement works on a copy because
    // replace() changes the array in place and m_golden is needed unchanged.
    QCOMPARE(TestFiles::read(folder(f) + u"/index.php"_s),
             QByteArray(m_golden).replace("(db.test)", "(db.lan)"));
}

void TstWebAdminer::failedDownloads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("curl"); // a script standing in for curl, or the real one
    QTest::addColumn<QString>("description");

    // This file and the next are far apart in size, 500 and 150000 bytes, yet both are reported as
    // incomplete, with the size that arrived.
    QTest::newRow("an error page") << u"/error-page.php"_s << QByteArray()
                                   << u"The downloaded Adminer file was incomplete (500 bytes). "
                                      "Nothing was installed."_s;
    QTest::newRow("a file of another digest")
        << u"/other.php"_s << QByteArray()
        << u"The downloaded Adminer file was incomplete (150000 bytes). Nothing was installed."_s;
    // What curl wrote to its error output is passed on as it is, including the line break at the
    // end.
    QTest::newRow("not found") << u"/missing.php"_s << QByteArray()
                               << u"Adminer download failed: curl: (22) The requested URL "
                                  "returned error: 404\n"_s;
    // The path is one that works, but the script fetches nothing. With no error text to show, the
    // message falls back on the exit code.
    QTest::newRow("exit 22 without a word") << u"/adminer.php"_s << QByteArray("exit 22\n")
                                            << u"Adminer download failed: curl exited with code "
                                               "22."_s;
    // The format prints one x for each of the 800 numbers and the number itself with no width, so
    // 800 characters are written and 500 must remain.
    QTest::newRow("a long error is cut")
        << u"/adminer.php"_s << QByteArray("printf 'x%.0s' $(seq 1 800) >&2; exit 7\n")
        << u"Adminer download failed: "_s + QString(500, u'x');
    // "missing" is a mark for the test and not a script. The %1 is filled in there, once the
    // fixture's path is known.
    QTest::newRow("curl cannot start") << u"/adminer.php"_s << QByteArray("missing")
                                       << u"Adminer download failed: Unable to launch %1."_s;
}

void TstWebAdminer::failedDownloads()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, curl);
    QFETCH(QString, description);
    BrowserFixture f(release(path));
    // An engine from before stays as it was.
    QDir().mkpath(folder(f));
    // "old" doesn't match the digest, so it can't be reused and the download has to be tried.
    // There is no index.php, so the folder isn't taken for someone else's project.
    QVERIFY(TestFiles::write(folder(f) + u"/adminer.php"_s, "old"));
    // Three cases: a path where no program exists, a script in place of curl, and an empty value
    // that leaves the real curl in use.
    if (curl == "missing") {
        const QString program = f.path(u"nowhere/curl"_s);
        f.browser().setCurlProgram(program);
        description = description.arg(program);
    } else if (!curl.isEmpty()) {
        f.browser().setCurlProgram(writeScript(f.path(u"curl"_s), curl));
    }
    QCOMPARE(awaitResult(f.browser().provisionAdminer()), std::nullopt);
    const QString message = failure(f, description);
    QCOMPARE(f.browser().adminerError(), message);
    // A failure must also clear the progress text, or the last step would still be shown beside
    // the error.
    QCOMPARE(f.browser().adminerStatus(), std::nullopt);
    QVERIFY(!f.browser().isProvisioningAdminer());
    QCOMPARE(f.stack.presenter.activeToasts().constLast().title, u"Web Adminer Failed"_s);
    QCOMPARE(f.stack.presenter.activeToasts().constLast().message, message);
    // A failed download may neither replace the engine that was there nor leave its partial file
    // behind.
    QCOMPARE(TestFiles::read(folder(f) + u"/adminer.php"_s), QByteArray("old"));
    QVERIFY(!QFile::exists(folder(f) + u"/adminer.php.download"_s));
}

void TstWebAdminer::refusesWithoutADigestOrInAForeignFolder()
{
    // The address works, so it is the empty digest alone that stops this attempt.
    BrowserFixture unpinned(AdminerRelease {m_server.url(u"/adminer.php"_s), QString()});
    QCOMPARE(awaitResult(unpinned.browser().provisionAdminer()), std::nullopt);
    QCOMPARE(unpinned.browser().adminerError(),
             failure(unpinned,
                     u"No SHA-256 digest of adminer-4.8.1-en.php is pinned in this "
                     "build, so the Adminer engine cannot be verified."_s));
    // The refusal comes before anything is written: not even the folder is created.
    QVERIFY(!QFileInfo::exists(folder(unpinned)));

    // A project of the user's own that happens to be called db is left alone.
    BrowserFixture f(release(u"/adminer.php"_s));
    QDir().mkpath(folder(f));
    QVERIFY(TestFiles::write(folder(f) + u"/index.php"_s, "<?php echo 'mine';"));
    // Earlier tests have already asked for this path, so the count is compared with its value from
    // before the attempt and not with zero.
    const int requests = m_server.requestCount(u"/adminer.php"_s);
    QCOMPARE(awaitResult(f.browser().provisionAdminer()), std::nullopt);
    QCOMPARE(f.browser().adminerError(),
             failure(f,
                     u"The folder already holds a project of its own (its index.php was not "
                     "written by Calvora). Move or rename it, then retry."_s));
    QCOMPARE(TestFiles::read(folder(f) + u"/index.php"_s), QByteArray("<?php echo 'mine';"));
    QVERIFY(!QFile::exists(folder(f) + u"/adminer.php"_s));
    QCOMPARE(m_server.requestCount(u"/adminer.php"_s), requests);
}

void TstWebAdminer::aSecondPressIsIgnored()
{
    BrowserFixture f(release(u"/adminer.php"_s));
    DatabaseBrowser &browser = f.browser();
    // The outer optional says whether the first press has finished, and the inner one holds its
    // result. With a single optional, a failure would look the same as a press still running.
    std::optional<std::optional<QUrl>> first;
    // The lambda needs a name that lives on: after each suspension the coroutine still reaches its
    // captures through this object, which a temporary would not survive.
    auto running = [&]() -> QCoro::Task<void> {
        first = co_await browser.provisionAdminer();
    };
    // Runs up to the first point where the coroutine has to wait and then returns, so the first
    // press is under way when the second is made.
    running();
    QVERIFY(browser.isProvisioningAdminer());
    // The spies are set up after the start, so they see only what happens from the second press
    // on.
    QSignalSpy status(&browser, &DatabaseBrowser::adminerStatusChanged);
    QSignalSpy error(&browser, &DatabaseBrowser::adminerErrorChanged);
    QSignalSpy provisioning(&browser, &DatabaseBrowser::isProvisioningAdminerChanged);
    QCOMPARE(awaitResult(browser.provisionAdminer()), std::nullopt);
    // The second press ends without a result but also without an error, so it can't disturb what
    // the first one shows.
    QCOMPARE(error.size(), 0);
    QTRY_VERIFY(first.has_value());
    QCOMPARE(*first, QUrl(u"http://db.test"_s));
    // The one change is the first press switching the state off at its end. Had the second press
    // started work of its own, there would be more.
    QCOMPARE(provisioning.size(), 1);
}

void TstWebAdminer::servesTheSiteAndLogsIn()
{
    BrowserFixture f(release(u"/adminer.php"_s));
    if (!BrowserFixture::hasWebStackPrograms())
        SKIP_OR_FAIL_MISSING_TOOL("nginx or php-fpm8.2 is not installed");
    const QString stackFailure = f.startWebStack();
    QVERIFY2(stackFailure.isEmpty(), qPrintable(stackFailure));
    DatabaseBrowser &browser = f.browser();
    // The first press ever: the folder is new, so the scan that finds it must come first.
    QVERIFY(!f.stack.site(u"db"_s));
    awaitTask(browser.openWebAdminer());
    // The test's nginx has a port of its own, so the address that is opened and announced carries
    // it. The status text checked below names the site without a port.
    const QString port = QString::number(f.stack.nginx.httpListenPort());
    const QUrl address(u"http://db.test:"_s + port);
    QCOMPARE(browser.adminerError(), std::nullopt);
    // Comparing the whole list also makes sure that the page was opened only once.
    QCOMPARE(f.desktop.opened, QList<QUrl> {address});
    QCOMPARE(f.stack.presenter.activeToasts().constLast().title, u"Web Adminer Ready"_s);
    QCOMPARE(f.stack.presenter.activeToasts().constLast().message, address.toString());
    QCOMPARE(browser.adminerStatus(), u"Adminer is ready at http://db.test"_s);
    QVERIFY(awaitResult(browser.isAdminerReachable()));

    if (!QFileInfo::exists(debianAdminer))
        SKIP_OR_FAIL_MISSING_TOOL("Debian's adminer package is not installed: no login");
    TestMariaDbServer mariadb;
    QString error;
    bool missing = false;
    // A server that isn't installed skips the rest, unless missing tools are set to fail. One that
    // is installed but doesn't start is a failure.
    if (!mariadb.start(&error, &missing)) {
        QVERIFY2(missing && !missingToolsFail(), qPrintable(error));
        QSKIP(qPrintable(error));
    }
    // Adminer refuses a login without a password.
    QVERIFY(mariadb.query(u"CREATE DATABASE shop; CREATE TABLE shop.orders (id INT); "
                          "CREATE USER 'tester'@'%' IDENTIFIED BY 'secret'; "
                          "GRANT ALL ON shop.* TO 'tester'@'%';"_s));
    // Posts the fields of the login form. The server field carries the port, because this MariaDB
    // runs on one of its own.
    const ProcessResult login = f.requestAdminer(
        u"/"_s,
        {u"auth[driver]=server"_s, u"auth[server]=127.0.0.1:"_s + QString::number(mariadb.port()),
         u"auth[username]=tester"_s, u"auth[password]=secret"_s, u"auth[db]=shop"_s});
    // The exit code only says that the request went through. Whether the login worked is decided
    // by the page below.
    QCOMPARE(login.exitCode, 0);
    QVERIFY2(login.stdOut.contains(u"Calvora Database Manager"_s),
             qPrintable(login.stdOut.left(2000)));
    // The table name can only come from the database, so it proves a session and not merely a page
    // that was served.
    QVERIFY2(login.stdOut.contains(u"orders"_s) && login.stdOut.contains(u"Logout"_s),
             qPrintable(login.stdOut.left(4000)));
}

void TstWebAdminer::aSiteThatNeverAnswersIsReported()
{
    // An engine that fails every request: the launcher answers 500.
    const QByteArray broken = "<?php http_response_code(500); exit;\n" + QByteArray(120'000, ' ');
    m_server.serve(u"/broken.php"_s, broken);
    // The digest is taken from the broken file itself. The download therefore passes verification,
    // and the failure appears only when the site is probed.
    BrowserFixture f(AdminerRelease {m_server.url(u"/broken.php"_s), TestFiles::sha256Hex(broken)});
    if (!BrowserFixture::hasWebStackPrograms())
        SKIP_OR_FAIL_MISSING_TOOL("nginx or php-fpm8.2 is not installed");
    const QString stackFailure = f.startWebStack();
    QVERIFY2(stackFailure.isEmpty(), qPrintable(stackFailure));
    // The time covers the whole press, downloads and requests included, so the pauses give a lower
    // bound only: 7 times 250 is 1750 milliseconds.
    QElapsedTimer elapsed;
    elapsed.start();
    awaitTask(f.browser().openWebAdminer());
    const QString address = u"http://db.test:"_s + QString::number(f.stack.nginx.httpListenPort());
    QCOMPARE(f.browser().adminerError(),
             u"Adminer was configured, but "_s + address
                 + u" did not become reachable. Check Nginx and PHP-FPM, then retry."_s);
    // Provisioning itself succeeded here, so its "ready" text has to be taken back once the probe
    // gives up.
    QCOMPARE(f.browser().adminerStatus(), std::nullopt);
    QCOMPARE(f.stack.presenter.activeToasts().constLast().title, u"Web Adminer Is Not Reachable"_s);
    // A site that didn't answer must not be opened on the desktop.
    QVERIFY(f.desktop.opened.isEmpty());
    // Eight attempts with seven pauses between them.
    QVERIFY2(elapsed.elapsed() >= 7 * 250, qPrintable(QString::number(elapsed.elapsed())));
}

QTEST_GUILESS_MAIN(TstWebAdminer)
#include "tst_webadminer.moc"
