// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "fixtureserver.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/downloader.h"
#include "provisioning/downloadstate.h"
#include "provisioning/filedigest.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// One call of the progress callback. Reports are kept in arrival order, so a test can look at the
// last one and compare neighbours.
struct Report
{
    double fraction;
    QString label;
};

// What one download left behind. An empty error means that no DownloadError was thrown; reports
// received before a failure stay in the list beside the error.
struct Outcome
{
    std::optional<DownloadError> error;
    QList<Report> reports;
};

// Turns the asynchronous download into a plain call: it starts the coroutine, waits for it and
// returns the collected outcome. Only DownloadError is turned into a value, other exception types
// are not caught here.
Outcome runDownload(Downloader &downloader, const QUrl &url, const QString &file,
                    NoTotalPolicy policy = NoTotalPolicy::silent, HttpHeaders headers = {})
{
    Outcome outcome;
    // The error is caught inside and kept, for the test to compare.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await downloader.download(
                url, file, policy,
                [&](double fraction, const QString &label) {
                    outcome.reports.append({fraction, label});
                },
                headers);
        } catch (const DownloadError &error) {
            outcome.error = error;
        }
    };
    // The closure has to be a named local that outlives the coroutine, because a lambda coroutine
    // reaches its captures through the closure object and not through its own frame.
    Waiting::awaited(run());
    return outcome;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls the matching _data slot before a
// data-driven test. Since Q_OBJECT sits in a .cpp file, the generated .moc has to be included at
// the end.
class TstDownloads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void stateDescription_data();
    void stateDescription();
    void stateEquality();

    void progressReport_data();
    void progressReport();

    void digestOfFiles();
    void digestOffMainThread();

    void downloadWritesFileAndThrottlesProgress();
    void downloadSendsHeaders();
    void downloadFailuresRemoveThePartialFile_data();
    void downloadFailuresRemoveThePartialFile();
    void downloadWithoutAnnouncedSize();
    void downloadIntoFullDisk();

    void listingSafety_data();
    void listingSafety();
    void extractionOfRealArchives();

    void libraryEnvironment();

private:
    // The server and the directory are shared by all tests and keep their contents between them,
    // so a new test needs its own route and file names.
    FixtureServer m_server;
    QTemporaryDir m_dir;
};

// Runs once before everything else. If a check fails here, Qt Test skips the remaining tests,
// which could not work without the server and the directory.
void TstDownloads::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_dir.isValid());
}

void TstDownloads::stateDescription_data()
{
    QTest::addColumn<DownloadState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << DownloadState::idle() << u"Download"_s;
    QTest::newRow("default") << DownloadState() << u"Download"_s;
    QTest::newRow("preparing") << DownloadState::preparing() << u"Preparing..."_s;
    // 0.999 gives 99.9 percent and is cut to 99, so 100% does not show before the end. An empty
    // label drops the parentheses as well.
    QTest::newRow("cut toward zero") << DownloadState::downloading(0.999, {}) << u"99%"_s;
    QTest::newRow("whole") << DownloadState::downloading(1.0, u"5 MB / 5 MB"_s)
                           << u"100% (5 MB / 5 MB)"_s;
    QTest::newRow("label") << DownloadState::downloading(0.42, u"12.3 MB / 29.1 MB"_s)
                           << u"42% (12.3 MB / 29.1 MB)"_s;
    QTest::newRow("zero") << DownloadState::downloading(0.0, u"Starting..."_s)
                          << u"0% (Starting...)"_s;
    // Converting NaN to an integer is undefined in C++, so this value needs handling before the
    // percentage is computed.
    QTest::newRow("not a number") << DownloadState::downloading(qQNaN(), {}) << u"0%"_s;
    QTest::newRow("extracting") << DownloadState::extracting() << u"Extracting..."_s;
    QTest::newRow("completed") << DownloadState::completed() << u"Installed \u2713"_s;
    // The reason stays out of the description; it is read through message(), which stateEquality()
    // checks.
    QTest::newRow("failed") << DownloadState::failed(u"No compatible verified bottle"_s)
                            << u"Failed"_s;
}

void TstDownloads::stateDescription()
{
    QFETCH(DownloadState, state);
    QFETCH(QString, text);
    QCOMPARE(state.description(), text);
}

// Two states are equal only if their kind and their payload match: fraction and label while
// downloading, the message after a failure.
void TstDownloads::stateEquality()
{
    QCOMPARE(DownloadState::downloading(0.5, u"a"_s), DownloadState::downloading(0.5, u"a"_s));
    QVERIFY(DownloadState::downloading(0.5, u"a"_s) != DownloadState::downloading(0.5, u"b"_s));
    QVERIFY(DownloadState::downloading(0.5, u"a"_s) != DownloadState::downloading(0.6, u"a"_s));
    QVERIFY(DownloadState::failed(u"x"_s) != DownloadState::failed(u"y"_s));
    QCOMPARE(DownloadState::failed(u"x"_s).message(), u"x"_s);
    QVERIFY(DownloadState::completed() != DownloadState::extracting());
    QCOMPARE(DownloadState::downloading(0.25, u"l"_s).fraction(), 0.25);
}

void TstDownloads::progressReport_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("total");
    // The policy travels through the table as an int and is cast back in progressReport().
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("totalText");
    const int silent = int(NoTotalPolicy::silent);
    const int php = int(NoTotalPolicy::assumePhpBuildSize);
    QTest::newRow("quarter") << 1'048'576LL << 4'194'304LL << silent << true << 0.25
                             << Downloader::formatBytes(4'194'304);
    // More bytes arrived than announced: 5000 / 4000 would be 1.25, and the fraction is capped at
    // 1.0. The label still shows the true 5000 bytes.
    QTest::newRow("under-announced")
        << 5000LL << 4000LL << silent << true << 1.0 << Downloader::formatBytes(4000);
    // Without a usable total, be it -1 or 0, the silent policy yields no report at all. The last
    // two columns are then never compared.
    QTest::newRow("no total, general") << 5000LL << -1LL << silent << false << 0.0 << QString();
    QTest::newRow("empty total, general") << 5000LL << 0LL << silent << false << 0.0 << QString();
    // The PHP policy replaces the missing total with 37,700,000 bytes: 3,770,000 / 37,700,000 is
    // 0.1. The tilde in the text marks the total as an estimate.
    QTest::newRow("no total, php") << 3'770'000LL << -1LL << php << true << 0.1 << u"~38 MB"_s;
    QTest::newRow("no total, php, past")
        << 50'000'000LL << -1LL << php << true << 1.0 << u"~38 MB"_s;
    // A real total wins over the assumed one, even under the PHP policy: 10 / 40 is 0.25 and the
    // text has no tilde.
    QTest::newRow("total, php") << 10LL << 40LL << php << true << 0.25
                                << Downloader::formatBytes(40);
}

void TstDownloads::progressReport()
{
    QFETCH(qint64, written);
    QFETCH(qint64, total);
    QFETCH(int, policy);
    QFETCH(bool, reported);
    QFETCH(double, fraction);
    QFETCH(QString, totalText);
    const auto report = Downloader::progressReport(written, total, NoTotalPolicy(policy));
    QCOMPARE(report.has_value(), reported);
    // The optional is empty here, so reading the pair below would be undefined.
    if (!reported)
        return;
    // QCOMPARE compares doubles with a small tolerance, so quotients such as 0.1 need not match
    // bit for bit.
    QCOMPARE(report->first, fraction);
    QCOMPARE(report->second, Downloader::formatBytes(written) + u" / "_s + totalText);
}

void TstDownloads::digestOfFiles()
{
    const QString empty = m_dir.filePath(u"empty"_s);
    QVERIFY(TestFiles::write(empty, {}));
    QCOMPARE(FileDigest::sha256OfFile(empty),
             u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);

    // Larger than a few blocks, and not a multiple of the block size.
    const QString big = m_dir.filePath(u"big"_s);
    QVERIFY(TestFiles::write(big, TestFiles::randomBytes(3 * 1024 * 1024 + 17)));
    // The content is random, so no fixed digest can be written down; the system tool supplies the
    // expected value.
    const ChildRun reference = runChild(u"/usr/bin/sha256sum"_s, {big});
    QVERIFY(reference.succeeded());
    // sha256sum prints 64 hex digits followed by the file name, hence the cut.
    QCOMPARE(FileDigest::sha256OfFile(big), QString::fromLatin1(reference.stdOut.left(64)));

    // A file that cannot be read gives nullopt instead of a digest, and so does a directory. An
    // empty file, by contrast, has a digest.
    QCOMPARE(FileDigest::sha256OfFile(m_dir.filePath(u"missing"_s)), std::nullopt);
    QCOMPARE(FileDigest::sha256OfFile(m_dir.path()), std::nullopt);
    // Each byte becomes two lower-case digits, so leading zeros must survive.
    QCOMPARE(FileDigest::hexDigest(QByteArray::fromHex("00ff0a")), u"00ff0a"_s);
}

void TstDownloads::digestOffMainThread()
{
    const QString file = m_dir.filePath(u"abc"_s);
    QVERIFY(TestFiles::write(file, "abc"));
    const std::optional<QString> digest = Waiting::awaited(FileDigest::sha256OfFileAsync(file));
    QCOMPARE(digest, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

void TstDownloads::downloadWritesFileAndThrottlesProgress()
{
    const QByteArray body = TestFiles::randomBytes(4 * 1024 * 1024);
    const QString source = m_dir.filePath(u"source.bin"_s);
    QVERIFY(TestFiles::write(source, body));
    m_server.serveFile(u"/throttled.bin"_s, source);
    const QString target = m_dir.filePath(u"throttled.bin"_s);

    // Published updates stay within about ten a second, and the last one is never dropped.
    Downloader downloader;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runDownload(downloader, m_server.url(u"/throttled.bin"_s), target);
    // Read straight after the download, so that the checks below do not loosen the limit they
    // depend on.
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(!outcome.error);
    QVERIFY(!outcome.reports.isEmpty());
    // One update per 100 ms, plus two for the first and the final one. A run of 250 ms may publish
    // 2 + 250 / 100 = 4, as the division drops the remainder.
    QVERIFY2(outcome.reports.size() <= 2 + elapsedMs / 100,
             qPrintable(u"%1 updates in %2 ms"_s.arg(outcome.reports.size()).arg(elapsedMs)));
    QCOMPARE(outcome.reports.last().fraction, 1.0);
    QCOMPARE(outcome.reports.last().label,
             Downloader::formatBytes(body.size()) + u" / "_s
                 + Downloader::formatBytes(body.size()));
    for (qsizetype i = 1; i < outcome.reports.size(); ++i)
        QVERIFY(outcome.reports.at(i).fraction >= outcome.reports.at(i - 1).fraction);

    // However long the interval, the final report still arrives.
    Downloader throttled;
    // One hour in milliseconds, far longer than the download, so at most an early update and the
    // final one can appear.
    throttled.setMinimumProgressInterval(3'600'000);
    const Outcome few = runDownload(throttled, m_server.url(u"/throttled.bin"_s), target);
    QVERIFY(!few.error);
    QVERIFY(few.reports.size() <= 2);
    QCOMPARE(few.reports.last().fraction, 1.0);
    QCOMPARE(TestFiles::read(target), body);
}

void TstDownloads::downloadSendsHeaders()
{
    m_server.serve(u"/auth.bin"_s, "payload");
    Downloader downloader;
    const Outcome outcome
        = runDownload(downloader, m_server.url(u"/auth.bin"_s), m_dir.filePath(u"auth.bin"_s),
                      NoTotalPolicy::silent, {{"Authorization", "Bearer secret-token"}});
    QVERIFY(!outcome.error);
    // Exactly one request, with no probe or retry. It also guarantees that the list of headers
    // below has a first entry.
    QCOMPARE(m_server.requestCount(u"/auth.bin"_s), 1);
    // The leading line break ties the match to the start of a header line, so a longer name ending
    // in the same word does not count.
    QVERIFY(m_server.requestHeaders(u"/auth.bin"_s)
                .constFirst()
                .contains("\r\nAuthorization: Bearer secret-token"));
}

// Status 0 stands for failures not decided by an HTTP status, such as a connection closed early or
// refused. The routes are registered here, before the first row runs.
void TstDownloads::downloadFailuresRemoveThePartialFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    m_server.serve(u"/missing.bin"_s, "not here", 404);
    // 206 belongs to the success range, yet it must fail, since a partial body is not the whole
    // file.
    m_server.serve(u"/partial.bin"_s, "part", 206);
    m_server.serveTruncated(u"/truncated.bin"_s, TestFiles::randomBytes(512 * 1024), 100 * 1024);
    QTest::newRow("404") << u"/missing.bin"_s << 404;
    QTest::newRow("206 is not 200") << u"/partial.bin"_s << 206;
    QTest::newRow("closed early") << u"/truncated.bin"_s << 0;
    QTest::newRow("unknown host port")
        << u"http://127.0.0.1:1/none"_s << 0; // nothing listens on port 1
}

void TstDownloads::downloadFailuresRemoveThePartialFile()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    const QUrl url = path.startsWith(u"http"_s) ? QUrl(path) : m_server.url(path);
    const QString target = m_dir.filePath(u"failed.bin"_s);
    // The target exists beforehand, so its absence afterwards proves a removal even where no byte
    // ever arrived.
    QVERIFY(TestFiles::write(target, "older content"));
    Downloader downloader;
    const Outcome outcome = runDownload(downloader, url, target);
    // Has to come before the error is dereferenced; a failing check leaves the function.
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->httpStatus(), status);
    QVERIFY(!outcome.error->message().isEmpty());
    QVERIFY(!QFileInfo::exists(target));
}

void TstDownloads::downloadWithoutAnnouncedSize()
{
    const QByteArray body = TestFiles::randomBytes(200 * 1024);
    m_server.serveWithoutLength(u"/unsized.bin"_s, body);
    const QString target = m_dir.filePath(u"unsized.bin"_s);

    Downloader downloader;
    const Outcome silent = runDownload(downloader, m_server.url(u"/unsized.bin"_s), target);
    QVERIFY(!silent.error);
    QVERIFY(silent.reports.isEmpty());
    QCOMPARE(TestFiles::read(target), body);

    // The same downloader runs again, so nothing from the first transfer may hold back the reports
    // of the second.
    const Outcome php = runDownload(downloader, m_server.url(u"/unsized.bin"_s), target,
                                    NoTotalPolicy::assumePhpBuildSize);
    QVERIFY(!php.error);
    QVERIFY(!php.reports.isEmpty());
    QVERIFY(php.reports.last().label.endsWith(u" / ~38 MB"_s));
    // The final report keeps the estimate and does not jump to 1.0: 204,800 / 37,700,000 is about
    // 0.0054.
    QCOMPARE(php.reports.last().fraction, double(body.size()) / 37'700'000.0);
}

// A full disk, without mounting anything: a file-size limit makes writes past 1 MiB fail the way
// a full file system does.
void TstDownloads::downloadIntoFullDisk()
{
    // The source is written before the limit is set, because the limit holds for the whole process
    // and would stop this 3 MiB write too.
    const QString source = m_dir.filePath(u"large.bin"_s);
    QVERIFY(TestFiles::write(source, TestFiles::randomBytes(3 * 1024 * 1024)));
    m_server.serveFile(u"/large.bin"_s, source);
    const QString target = m_dir.filePath(u"full.bin"_s);

    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. Once ignored, the write past the limit fails with an
    // error that the downloader can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = previous;
    // Only the soft limit goes down. The hard limit stays, so an unprivileged process can raise
    // the soft one again.
    tight.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    Downloader downloader;
    const Outcome outcome = runDownload(downloader, m_server.url(u"/large.bin"_s), target);
    // Limit and handler are restored before any check of the outcome, since a failing QVERIFY
    // returns at once and would leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->httpStatus(), 0);
    QVERIFY(!QFileInfo::exists(target));
}

void TstDownloads::listingSafety_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("safe");
    // The prefixes imitate lines of a verbose tar listing. The first character gives the kind of
    // entry: a regular file, a symbolic link or a hard link.
    const QString head = u"-rwxr-xr-x root/root      1024 2024-05-01 10:00 "_s;
    const QString link = u"lrwxrwxrwx root/root         0 2024-05-01 10:00 "_s;
    const QString hard = u"hrw-r--r-- root/root         0 2024-05-01 10:00 "_s;
    QTest::newRow("plain tree") << head + u"nginx/1.27/bin/nginx\n"_s + head
            + u"nginx/1.27/with space.txt\n"_s
                                << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("absolute") << head + u"/etc/passwd\n"_s << false;
    // Counting depth shows the problem: nginx is 1, the first step up 0, the second -1, outside
    // the destination.
    QTest::newRow("parent step") << head + u"nginx/../../x\n"_s << false;
    QTest::newRow("link inside") << link + u"pcre2/10/lib/libpcre2-8.so -> libpcre2-8.so.0\n"_s
                                 << true;
    // The target is resolved from the link's own directory: two steps up from pcre2/10/lib lead to
    // pcre2, so it ends at pcre2/share/y under the same top directory.
    QTest::newRow("link up within top") << link + u"pcre2/10/lib/x -> ../../share/y\n"_s << true;
    QTest::newRow("link out of top")
        << link + u"pcre2/10/lib/x -> ../../../../etc/passwd\n"_s << false;
    // Two steps up from pcre2/lib reach the extraction root, and other/y lies beneath it. It is
    // still refused, because a link may not leave its own top directory.
    QTest::newRow("link to other top") << link + u"pcre2/lib/x -> ../../other/y\n"_s << false;
    QTest::newRow("absolute link") << link + u"pcre2/10/lib/x -> /etc/passwd\n"_s << false;
    // With two arrows it cannot be told where the name ends and the target begins, so the line is
    // refused.
    QTest::newRow("ambiguous arrow") << link + u"a/b -> c -> d\n"_s << false;
    QTest::newRow("hard link") << hard + u"a/b link to a/c\n"_s << true;
    QTest::newRow("hard link out") << hard + u"a/b link to ../c\n"_s << false;
    // A line that does not parse as an entry makes the whole listing fail, whereas an empty
    // listing passes.
    QTest::newRow("garbage") << u"tar: something odd\n"_s << false;
}

void TstDownloads::listingSafety()
{
    QFETCH(QString, listing);
    QFETCH(bool, safe);
    QCOMPARE(BinaryDownloadManager::isListingSafe(listing), safe);
}

void TstDownloads::extractionOfRealArchives()
{
    const QString tree = m_dir.filePath(u"tree"_s);
    QVERIFY(QDir().mkpath(tree + u"/pkg/1.0/bin"_s));
    QVERIFY(TestFiles::write(tree + u"/pkg/1.0/bin/tool"_s, "#!/bin/sh\n"));
    // Five steps up from pkg/1.0/bin pass the tree's root after three. The link may dangle, as
    // creating it does not require a target.
    QVERIFY(QFile::link(u"../../../../../etc/passwd"_s, tree + u"/pkg/1.0/bin/escape"_s));
    const QString good = m_dir.filePath(u"good.tar.gz"_s);
    const QString evil = m_dir.filePath(u"evil.tar.gz"_s);
    // This archive names the single file, while the next one packs all of pkg and so takes in the
    // escaping link. Both come from the same tree.
    QVERIFY(runChild(u"/usr/bin/tar"_s, {u"-czf"_s, good, u"-C"_s, tree, u"pkg/1.0/bin/tool"_s})
                .succeeded());
    QVERIFY(runChild(u"/usr/bin/tar"_s, {u"-czf"_s, evil, u"-C"_s, tree, u"pkg"_s}).succeeded());
    const QString garbage = m_dir.filePath(u"garbage.tar.gz"_s);
    QVERIFY(TestFiles::write(garbage, "this is not gzip"));

    QVERIFY(Waiting::awaited(BinaryDownloadManager::isArchiveSafe(good)));
    QVERIFY(!Waiting::awaited(BinaryDownloadManager::isArchiveSafe(evil)));
    // An archive that tar cannot list counts as refused; the caller gets false.
    QVERIFY(!Waiting::awaited(BinaryDownloadManager::isArchiveSafe(garbage)));

    const QString out = m_dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    const ProcessResult ok = Waiting::awaited(BinaryDownloadManager::extractArchive(good, out));
    QCOMPARE(ok.exitCode, 0);
    QVERIFY(QFileInfo::exists(out + u"/pkg/1.0/bin/tool"_s));
    // A failing tar is a result, not an error.
    const ProcessResult bad = Waiting::awaited(BinaryDownloadManager::extractArchive(garbage, out));
    QVERIFY(bad.exitCode != 0);
    QVERIFY(!bad.stdErr.isEmpty());
}

// A program below the given directory gets that directory's lib folder as its library path. Other
// programs get an empty map, so nothing is added to their environment.
void TstDownloads::libraryEnvironment()
{
    const QMap<QString, QString> own = BinaryDownloadManager::libraryEnvironment(
        u"/data/Calvora/bin"_s, u"/data/Calvora/bin/nginx"_s);
    QCOMPARE(own.value(u"LD_LIBRARY_PATH"_s), u"/data/Calvora/bin/lib"_s);
    QVERIFY(BinaryDownloadManager::libraryEnvironment(u"/data/Calvora/bin"_s, u"/usr/sbin/nginx"_s)
                .isEmpty());
    // The path starts with the same characters but names a different directory, so a bare string
    // prefix test would accept it wrongly.
    QVERIFY(BinaryDownloadManager::libraryEnvironment(u"/data/Calvora/bin"_s,
                                                      u"/data/Calvora/binary/x"_s)
                .isEmpty());
}

// Creates a QCoreApplication without any GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TstDownloads)
#include "tst_downloads.moc"
