// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "fixtureserver.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/filedigest.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Lists hidden entries as well, so a leftover temporary file or folder in the bin folder breaks
// the exact comparisons below. The order is by name, and a folder that does not exist gives an
// empty list.
QStringList binEntries(const QString &binDir)
{
    return QDir(binDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// These are paths only. In init every service base is set to the local fixture server, so the same
// paths are requested there.
const QString releasePath = u"/repos/cloudflare/cloudflared/releases/latest"_s;
// This path is free to choose, because the installer takes the download address from the release
// record that publishRelease serves.
const QString assetPath = u"/assets/cloudflared"_s;
const QString checksumPath = u"/download/latest-stable/composer.phar.sha256"_s;
// The mirrors are tried in this order; the second is asked only when the first did not deliver a
// usable file.
const QString firstMirror = u"/composer-stable.phar"_s;
const QString secondMirror = u"/download/latest-stable/composer.phar"_s;

} // namespace

// Runs the installers for cloudflared, Typesense and Composer against a local HTTP server. A test
// publishes files and digests on the server, runs one install to its end, then checks three
// things: the reported state, the exact content of the bin folder, and which paths were requested.
// The failure tests begin with a valid setup and spoil one part of it per row. Everything but the
// two random payloads is built anew for each row, and the recorded states come from the manager's
// change signal.
class TstToolInstallers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls initTestCase once, and init and cleanup around every test function, for
    // data-driven ones around every row.
    void initTestCase();
    void init();
    void cleanup();

    void releaseRecordDecoding();

    void cloudflaredReplacesThePreviousProgram();
    void cloudflaredFailures_data();
    void cloudflaredFailures();

    void typesenseThroughTheInstallEntry();
    void secondTypesenseInstallWaitsForTheFirst();
    void typesenseFailures_data();
    void typesenseFailures();
    void otherNamesTakeTheBottleRoute();

    void composerInstallsPharAndWrapper();
    void composerFailures_data();
    void composerFailures();
    void composerSkippedWhenPresent();
    void composerNonExecutablePharIsReinstalled();

private:
    // Passing an undefined value as the digest leaves the key out of the record altogether.
    void publishRelease(const QString &assetName, const QJsonValue &digest);
    QString makeTypesenseArchive(const QString &entry);
    QString finalMessage(const QString &key) const;
    // The code and message downloadAndInstall threw; -1 and empty when it returned.
    std::pair<int, QString> installThrowing(const QString &name);
    void recordStates();

    // The order matters: the binary manager uses the store and the download manager uses both, so
    // later fields depend on earlier ones.
    std::unique_ptr<TempAppSupport> m_app;
    // Stays empty and is handed to BinaryManager as its root, which keeps programs installed on
    // the machine out of the results.
    std::unique_ptr<QTemporaryDir> m_emptyRoot;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<BinaryDownloadManager> m_manager;
    // Each state change with its name, in the order of the signals.
    QList<std::pair<QString, DownloadState>> m_states;
    QString m_bin;
    // Made once in initTestCase and only read afterwards, so sharing it between tests does no
    // harm.
    QByteArray m_cloudflared;
    QByteArray m_phar;
};

void TstToolInstallers::initTestCase()
{
    // The machine's own composer must not count as found through `which`.
    // tar still needs gzip from PATH.
    static QTemporaryDir toolsOnly;
    // The program's place differs between systems, so the second link is tried when the first
    // cannot be made.
    QVERIFY(QFile::link(u"/usr/bin/gzip"_s, toolsOnly.filePath(u"gzip"_s))
            || QFile::link(u"/bin/gzip"_s, toolsOnly.filePath(u"gzip"_s)));
    // Replaces the whole PATH for this process and its children. The folder is static because it
    // has to exist for as long as any test may start tar.
    qputenv("PATH", QFile::encodeName(toolsOnly.path()));
    m_cloudflared = TestFiles::randomBytes(300 * 1024, 11);
    // One byte more than the 1000000 bytes that composerFailures expects to be refused as too
    // small, so this payload just passes the size check.
    m_phar = TestFiles::randomBytes(1'000'001, 13);
}

// Builds a fresh environment before each row, with the server first among the steps that need its
// address.
void TstToolInstallers::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_emptyRoot = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FixtureServer>();
    // The server must be listening before its address is read below, as the manager's bases are
    // built from it.
    QVERIFY(m_server->start());
    m_binaries = std::make_unique<BinaryManager>(m_app->store(), m_emptyRoot->path());
    m_manager = std::make_unique<BinaryDownloadManager>(m_app->store(), *m_binaries);
    const QUrl base = m_server->url(QString());
    // All five service bases point at the fixture server, so a test can decide every reply and no
    // request depends on the network.
    m_manager->setFormulaApiBase(base);
    m_manager->setRegistryBase(base);
    m_manager->setTypesenseBase(base);
    m_manager->setGithubApiBase(base);
    m_manager->setComposerBase(base);
    m_bin = m_app->store().binaryDir();
    // The test object lives through all tests, so states recorded for the previous one have to be
    // dropped before the new manager is connected.
    m_states.clear();
    recordStates();
}

// Takes things down in the reverse order of their use: the download manager goes first because it
// still refers to the binary manager and the store, and the application folder goes last.
void TstToolInstallers::cleanup()
{
    m_manager.reset();
    m_binaries.reset();
    m_server.reset();
    m_work.reset();
    m_emptyRoot.reset();
    m_app.reset();
}

void TstToolInstallers::recordStates()
{
    // The signal carries only the name, so the state is read at once and stored as a copy. Read
    // later, it would already show a newer step. The connection ends with the manager, and init
    // therefore makes it again.
    connect(m_manager.get(), &BinaryDownloadManager::downloadStateChanged, this,
            [this](const QString &name) {
                m_states.append({name, m_manager->state(name)});
            });
}

// Gives the failure text when the install did not complete, so a failed comparison with
// "completed" prints the cause.
QString TstToolInstallers::finalMessage(const QString &key) const
{
    const DownloadState state = m_manager->state(key);
    return state.is(DownloadState::Kind::completed) ? u"completed"_s : state.message();
}

std::pair<int, QString> TstToolInstallers::installThrowing(const QString &name)
{
    // No failure expected by these tests has the code -1, so it marks a normal return.
    std::pair<int, QString> thrown {-1, QString()};
    // Caught inside a coroutine: waitFor does not carry an exception out.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await m_manager->downloadAndInstall(name);
        } catch (const BinaryDownloadError &error) {
            // Only this error type is turned into a value; the code and message are copied, since
            // the exception object is gone after the handler.
            thrown = {error.code(), error.message()};
        }
    };
    // Waits here until the coroutine has ended. It reaches `thrown` and the name through the
    // lambda's captures, so the lambda must stay alive until then; as a named local it does.
    Waiting::awaited(run());
    return thrown;
}

// Serves a release record with two assets along with the bytes of the wanted one. Failure tests
// call it first and then replace single replies.
void TstToolInstallers::publishRelease(const QString &assetName, const QJsonValue &digest)
{
    QJsonObject asset {{u"name"_s, assetName},
                       {u"browser_download_url"_s, m_server->url(assetPath).toString()}};
    // A missing key and a JSON null are different inputs for the decoder; this covers the missing
    // one.
    if (!digest.isUndefined())
        asset.insert(u"digest"_s, digest);
    // A second platform's entry, placed first and with a well-formed digest. An installer that
    // took the first asset, or any digest it found, would be caught by it.
    const QJsonObject other {{u"name"_s, u"cloudflared-linux-386"_s},
                             {u"browser_download_url"_s, m_server->url(u"/x"_s).toString()},
                             {u"digest"_s, QString(u"sha256:"_s + QString(64, u'a'))}};
    m_server->serve(releasePath,
                    QJsonDocument(QJsonObject {{u"tag_name"_s, u"2025.1.0"_s},
                                               {u"assets"_s, QJsonArray {other, asset}}})
                        .toJson());
    m_server->serve(assetPath, m_cloudflared);
}

// Checks the decoder alone, without the server: which records are accepted, and that one bad asset
// makes the whole record invalid.
void TstToolInstallers::releaseRecordDecoding()
{
    // The three assets have a null digest, a text digest and none at all. Null and absent both
    // have to come out as no value.
    const QByteArray json
        = R"({"assets":[{"name":"a","browser_download_url":"https://h/a","digest":null},)"
          R"({"name":"b","browser_download_url":"https://h/b","digest":"sha256:00"},)"
          R"({"name":"c","browser_download_url":"https://h/c"}]})";
    const auto release = GitHubReleaseResponse::decode(json);
    QVERIFY(release);
    QCOMPARE(release->assets.size(), 3);
    QVERIFY(!release->assets.at(0).digest);
    QCOMPARE(release->assets.at(1).digest, std::optional<QString>(u"sha256:00"_s));
    QCOMPARE(release->assets.at(1).browserDownloadURL, QUrl(u"https://h/b"_s));
    QVERIFY(!release->assets.at(2).digest);

    // The download address is required, whereas the digest is optional.
    QVERIFY(!GitHubReleaseResponse::decode(R"({"assets":[{"name":"a"}]})"));
    const QByteArray numericDigest
        = R"({"assets":[{"name":"a","digest":5,"browser_download_url":"https://h/a"}]})";
    // An optional field of the wrong type is an error and is not treated as absent.
    QVERIFY(!GitHubReleaseResponse::decode(numericDigest));
    QVERIFY(!GitHubReleaseResponse::decode(
        R"({"assets":[{"name":"a","browser_download_url":"not a url"}]})"));
    QVERIFY(!GitHubReleaseResponse::decode(R"({"name":"no assets"})"));
    QVERIFY(!GitHubReleaseResponse::decode("<html>"));
    // An empty list is a valid record, in contrast to the one above where the list is missing.
    QVERIFY(GitHubReleaseResponse::decode(R"({"assets":[]})"));
}

// Covers the successful path with an older program in place, which must be replaced in content and
// mode.
void TstToolInstallers::cloudflaredReplacesThePreviousProgram()
{
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/cloudflared"_s, "older"));
    // Upper-case digest and prefix: compared without regard to case.
    publishRelease(BinaryDownloadManager::cloudflaredAssetName(),
                   QString(u"SHA256:"_s + TestFiles::sha256Hex(m_cloudflared).toUpper()));

    // installCloudflared reports its outcome through the state, so the end of the task alone says
    // nothing about success; the next check does.
    QVERIFY(Waiting::succeeds(m_manager->installCloudflared()));

    QCOMPARE(finalMessage(u"cloudflared"_s), u"completed"_s);
    QCOMPARE(TestFiles::read(m_bin + u"/cloudflared"_s), m_cloudflared);
    QCOMPARE(TestFiles::mode(m_bin + u"/cloudflared"_s), TestFiles::mode0755);
    // The download must not leave a temporary file beside the program.
    QCOMPARE(binEntries(m_bin), QStringList {u"cloudflared"_s});
    QVERIFY(m_binaries->isCloudflaredInstalled());

    // The number of progress reports in between depends on how the data arrives. The checks are
    // therefore tied to the first two and the last two states, which makes four the least that is
    // needed.
    QVERIFY(m_states.size() >= 4);
    QCOMPARE(m_states.at(0).second, DownloadState::preparing());
    QCOMPARE(m_states.at(1).second, DownloadState::downloading(0.0, u"Starting..."_s));
    QCOMPARE(m_states.at(m_states.size() - 2).second, DownloadState::extracting());
    QCOMPARE(m_states.last().second, DownloadState::completed());
    for (const auto &[name, state] : std::as_const(m_states))
        QCOMPARE(name, u"cloudflared"_s);

    // Header names and values are checked as sent, with the line break in front to make sure that
    // a header line starts there.
    const QByteArray head = m_server->requestHeaders(releasePath).constFirst();
    QVERIFY(head.contains("\r\nAccept: application/vnd.github+json"));
}

// The last column tells whether the asset may be requested. It is false wherever the release
// record already rules the install out, so no program is fetched without a usable digest.
void TstToolInstallers::cloudflaredFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("downloads");
    QTest::newRow("release 404") << u"release404"_s
                                 << u"Could not load trusted cloudflared release metadata."_s
                                 << false;
    QTest::newRow("release not JSON")
        << u"releaseGarbage"_s << u"The cloudflared release metadata could not be read."_s << false;
    // The digest served with this asset is the right one, but it belongs to a different asset
    // name, so it must not be used.
    QTest::newRow("only another platform's asset")
        << u"otherAsset"_s << u"The cloudflared release does not publish a SHA-256 digest."_s
        << false;
    QTest::newRow("no digest") << u"noDigest"_s
                               << u"The cloudflared release does not publish a SHA-256 digest."_s
                               << false;
    // The hex part has 63 digits instead of 64.
    QTest::newRow("digest one digit short")
        << u"shortDigest"_s << u"The cloudflared release does not publish a SHA-256 digest."_s
        << false;
    // The value is as long as a proper one: "md5:" and 67 digits make 71 characters, just like
    // "sha256:" and 64. A check of the length alone would let it through.
    QTest::newRow("md5 digest") << u"md5Digest"_s
                                << u"The cloudflared release does not publish a SHA-256 digest."_s
                                << false;
    QTest::newRow("asset 404") << u"asset404"_s << u"cloudflared download failed."_s << true;
    // The body sent with status 203 is the correct program, which shows that the status itself
    // leads to the refusal.
    QTest::newRow("asset 203") << u"asset203"_s << u"cloudflared download failed."_s << true;
    QTest::newRow("digest mismatch")
        << u"mismatch"_s << u"cloudflared checksum verification failed."_s << true;
    // An empty message means that the text comes from the network layer; the test then requires
    // only that there is one.
    QTest::newRow("connection cut") << u"truncated"_s << QString() << true;
}

void TstToolInstallers::cloudflaredFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, downloads);
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/cloudflared"_s, "older"));
    const QString wanted = BinaryDownloadManager::cloudflaredAssetName();
    const QString good = u"sha256:"_s + TestFiles::sha256Hex(m_cloudflared);
    // The valid release is published for every row. Each branch below then overrides a single
    // reply, so the expected failure can only come from that change.
    publishRelease(wanted, good);
    if (setup == u"release404")
        m_server->serve(releasePath, "{}", 404);
    else if (setup == u"releaseGarbage")
        m_server->serve(releasePath, "<html>");
    else if (setup == u"otherAsset")
        publishRelease(u"cloudflared-darwin-amd64.tgz"_s, good);
    else if (setup == u"noDigest")
        publishRelease(wanted, QJsonValue(QJsonValue::Undefined));
    else if (setup == u"shortDigest")
        publishRelease(wanted, good.chopped(1));
    else if (setup == u"md5Digest")
        publishRelease(wanted, QString(u"md5:"_s + QString(67, u'0')));
    else if (setup == u"asset404")
        m_server->serve(assetPath, "gone", 404);
    else if (setup == u"asset203")
        m_server->serve(assetPath, m_cloudflared, 203);
    else if (setup == u"mismatch")
        m_server->serve(assetPath, m_cloudflared + "x");
    else if (setup == u"truncated")
        m_server->serveTruncated(assetPath, m_cloudflared, 1000);

    // A failure does not escape as an exception here: the task ends normally and the state holds
    // the reason.
    QVERIFY(Waiting::succeeds(m_manager->installCloudflared()));

    const DownloadState state = m_manager->state(u"cloudflared"_s);
    QVERIFY(state.is(DownloadState::Kind::failed));
    QVERIFY(!state.message().isEmpty());
    if (!message.isEmpty())
        QCOMPARE(state.message(), message);
    // Compares as a yes or no, because the number of requests is not what the rows are about.
    QCOMPARE(m_server->requestCount(assetPath) > 0, downloads);
    // The older program has to survive every kind of failure, with no partial download next to it.
    QCOMPARE(TestFiles::read(m_bin + u"/cloudflared"_s), "older");
    QCOMPARE(binEntries(m_bin), QStringList {u"cloudflared"_s});
}

// Packs a small script under the given path and returns the archive's path. With a folder in
// `entry`, the program ends up below the archive's top level.
QString TstToolInstallers::makeTypesenseArchive(const QString &entry)
{
    const QString tree = m_work->filePath(u"tree"_s);
    const QString program = tree + u'/' + entry;
    QDir().mkpath(QFileInfo(program).path());
    TestFiles::write(program, "#!/bin/sh\necho typesense\n");
    const QString archive = m_work->filePath(u"typesense.tar.gz"_s);
    // Only the first path component is given to tar, which then takes in what lies beneath it:
    // "typesense-30.2/typesense-server" packs "typesense-30.2", and a plain name packs the file
    // itself.
    runChild(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, tree, entry.section(u'/', 0, 0)});
    return archive;
}

// Goes through the general install entry with the full formula name, and checks that it leads to
// the special Typesense installer.
void TstToolInstallers::typesenseThroughTheInstallEntry()
{
    const QString archive = makeTypesenseArchive(u"typesense-server"_s);
    const QString path = u"/releases/30.2/"_s + BinaryDownloadManager::typesenseArchiveName();
    m_server->serveFile(path, archive);
    // The archive is made on the spot, so its digest has to be set here; the installer compares
    // the download with this value.
    m_manager->setTypesenseDigest(FileDigest::sha256OfFile(archive).value());
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/typesense-server"_s, "older"));

    // A first value of -1 means that nothing was thrown.
    QCOMPARE(installThrowing(u"typesense/tap/typesense-server"_s).first, -1);

    // The state is kept under the short key, not under the name that was asked for. The next check
    // makes sure that no second entry appears for the long name.
    QCOMPARE(finalMessage(u"typesense"_s), u"completed"_s);
    QVERIFY(!m_manager->downloadState().contains(u"typesense/tap/typesense-server"_s));
    QCOMPARE(TestFiles::read(m_bin + u"/typesense-server"_s), "#!/bin/sh\necho typesense\n");
    QCOMPARE(TestFiles::mode(m_bin + u"/typesense-server"_s), TestFiles::mode0755);
    QCOMPARE(binEntries(m_bin), QStringList {u"typesense-server"_s});
    QVERIFY(m_manager->isInstalled(u"typesense"_s));

    QCOMPARE(m_states.at(0).second, DownloadState::preparing());
    QCOMPARE(m_states.at(1).second,
             DownloadState::downloading(0.0, u"Starting Typesense download..."_s));
    QCOMPARE(m_states.at(m_states.size() - 2).second, DownloadState::extracting());
    QCOMPARE(m_states.last().second, DownloadState::completed());
    QVERIFY(m_server->requestHeaders(path).constFirst().contains("\r\nUser-Agent: Calvora-Linux/"));
    // The rest of the name depends on the processor architecture, so only the fixed part is
    // compared.
    QVERIFY(BinaryDownloadManager::typesenseArchiveName().startsWith(
        u"typesense-server-30.2-linux-"_s));
}

void TstToolInstallers::secondTypesenseInstallWaitsForTheFirst()
{
    const QString archive = makeTypesenseArchive(u"typesense-server"_s);
    const QString path = u"/releases/30.2/"_s + BinaryDownloadManager::typesenseArchiveName();
    m_server->serveFile(path, archive);
    m_manager->setTypesenseDigest(FileDigest::sha256OfFile(archive).value());

    // Both share the archive and extraction folder: the second must not start its own.
    int failures = 0;
    // The reference captures make both runs count into the same variable. Catching inside the
    // coroutine keeps an error from being lost in the wait.
    auto install = [&]() -> QCoro::Task<> {
        try {
            co_await m_manager->installTypesense();
        } catch (const BinaryDownloadError &) {
            ++failures;
        }
    };
    // Both calls are made before the test waits for either, so the second begins while the first
    // is still in progress.
    QCoro::Task<> first = install();
    QCoro::Task<> second = install();
    QVERIFY(Waiting::succeeds(std::move(first)));
    QVERIFY(Waiting::succeeds(std::move(second)));

    // The second caller has to end without an error too, and not be refused because an install is
    // running.
    QCOMPARE(failures, 0);
    // A second download would raise this to 2; the later caller shares the result of the first.
    QCOMPARE(m_server->requestCount(path), 1);
    QCOMPARE(finalMessage(u"typesense"_s), u"completed"_s);
    QCOMPARE(binEntries(m_bin), QStringList {u"typesense-server"_s});
}

// Each row names the spoiled part with the code and text of the exception it must cause.
void TstToolInstallers::typesenseFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Without a digest to compare with, the installer must stop before it downloads.
    QTest::newRow("no pinned digest") << u"unpinned"_s << 12
                                      << u"No pinned SHA-256 digest for "_s
            + BinaryDownloadManager::typesenseArchiveName() + u"; Typesense cannot be verified."_s;
    QTest::newRow("digest mismatch")
        << u"mismatch"_s << 10 << u"SHA-256 verification failed for Typesense."_s;
    // Here the code is the HTTP status itself.
    QTest::newRow("404") << u"404"_s << 404 << u"Typesense download failed."_s;
    // The archive is valid and its digest matches; the program is merely not at the top level, the
    // only place where it is accepted.
    QTest::newRow("program in a sub-folder")
        << u"subfolder"_s << 2 << u"typesense-server binary not found in archive"_s;
    QTest::newRow("not an archive")
        << u"garbage"_s << 8 << u"Typesense archive extraction failed."_s;
}

void TstToolInstallers::typesenseFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString path = u"/releases/30.2/"_s + BinaryDownloadManager::typesenseArchiveName();
    const QString archive = makeTypesenseArchive(
        setup == u"subfolder" ? u"typesense-30.2/typesense-server"_s : u"typesense-server"_s);
    m_server->serveFile(path, archive);
    // Sets up a matching archive and digest first; the branches below change one of them.
    m_manager->setTypesenseDigest(FileDigest::sha256OfFile(archive).value());
    if (setup == u"unpinned")
        m_manager->setTypesenseDigest(QString());
    else if (setup == u"mismatch")
        m_manager->setTypesenseDigest(QString(64, u'0'));
    else if (setup == u"404")
        m_server->serve(path, "gone", 404);
    else if (setup == u"garbage") {
        m_server->serve(path, "not gzip");
        // The digest is made to fit the garbage, so that verification passes and the failure comes
        // from the extraction.
        m_manager->setTypesenseDigest(TestFiles::sha256Hex("not gzip"));
    }
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/typesense-server"_s, "older"));

    const auto [thrownCode, thrownMessage] = installThrowing(u"typesense-server"_s);
    QCOMPARE(thrownCode, code);
    QCOMPARE(thrownMessage, message);
    // The same message must reach both the caller, as an exception, and the state that others
    // observe.
    QCOMPARE(m_manager->state(u"typesense"_s), DownloadState::failed(message));
    // Of all rows only the one without a digest may leave the server unasked.
    QCOMPARE(m_server->requestCount(path) > 0, setup != u"unpinned");
    QCOMPARE(TestFiles::read(m_bin + u"/typesense-server"_s), "older");
    QCOMPARE(binEntries(m_bin), QStringList {u"typesense-server"_s});
}

void TstToolInstallers::otherNamesTakeTheBottleRoute()
{
    // Case matters: "Typesense" is a formula name like any other. No formula is served, so the
    // bottle install fails and its message comes back as code 1.
    const auto [code, message] = installThrowing(u"Typesense"_s);
    // The code and message come from the bottle installer's failed state, which downloadAndInstall
    // turns into an exception.
    QCOMPARE(code, 1);
    QCOMPARE(message, u"Formula metadata request failed for Typesense."_s);
    QCOMPARE(m_manager->state(u"Typesense"_s), DownloadState::failed(message));
    // The special installer must not have been touched, so its key is still idle.
    QCOMPARE(m_manager->state(u"typesense"_s), DownloadState::idle());
    // The request holds the name exactly as given, with its capital letter.
    QCOMPARE(m_server->requestCount(u"/api/formula/Typesense.json"_s), 1);
}

// Covers the successful path: the digest is fetched, the first mirror delivers, and both the PHAR
// and the script that starts it are written.
void TstToolInstallers::composerInstallsPharAndWrapper()
{
    // The digest is followed by two spaces and a file name, as sha256sum prints it, so the
    // installer has to take the digest from the front of the line.
    m_server->serve(checksumPath, TestFiles::sha256Hex(m_phar).toUtf8() + "  composer.phar\n");
    m_server->serve(firstMirror, m_phar);

    QVERIFY(Waiting::succeeds(m_manager->downloadAndInstallComposer()));

    QCOMPARE(finalMessage(u"composer"_s), u"completed"_s);
    QCOMPARE(TestFiles::read(m_bin + u"/composer.phar"_s), m_phar);
    // The installed script has to match the one kept in the source tree byte for byte.
    QCOMPARE(TestFiles::read(m_bin + u"/composer"_s),
             TestFiles::read(TestFiles::sourcePath(u"data/provisioning/composer-wrapper.sh"_s)));
    QCOMPARE(TestFiles::mode(m_bin + u"/composer.phar"_s), TestFiles::mode0755);
    QCOMPARE(TestFiles::mode(m_bin + u"/composer"_s), TestFiles::mode0755);
    QCOMPARE(binEntries(m_bin), (QStringList {u"composer"_s, u"composer.phar"_s}));
    // Once the first mirror's file is accepted, the second is not asked.
    QCOMPARE(m_server->requestCount(secondMirror), 0);
    QVERIFY(m_server->requestHeaders(firstMirror)
                .constFirst()
                .contains("\r\nUser-Agent: Calvora-Linux/"));

    QCOMPARE(m_states.at(0).second, DownloadState::preparing());
    QCOMPARE(m_states.at(1).second,
             DownloadState::downloading(0.0, u"Starting Composer download..."_s));
    QCOMPARE(m_states.last().second, DownloadState::completed());
    // Leaves out the first and last state: everything between them must be a download step, as
    // there is no archive to extract. With five states, the loop checks indexes 1 to 3.
    for (qsizetype i = 1; i < m_states.size() - 1; ++i)
        QVERIFY(m_states.at(i).second.is(DownloadState::Kind::downloading));

    // The wrapper runs the PHAR with the application's own PHP first, passing arguments on.
    const QString php = m_bin + u"/php8.2/bin/php"_s;
    // Creates a small script as the application's PHP that prints its arguments. The PHAR holds
    // random bytes that a real PHP could not run usefully, so the expected line shows that this
    // script was chosen.
    QDir().mkpath(QFileInfo(php).path());
    QVERIFY(TestFiles::write(php, "#!/bin/sh\necho \"ran $*\"\n"));
    QVERIFY(QFile::setPermissions(php, TestFiles::mode0755));
    // The test's own PATH holds only gzip, so the child gets a usual one for the commands its
    // script may call.
    const ChildRun run
        = runChild(m_bin + u"/composer"_s, {u"--version"_s}, {}, {{u"PATH"_s, u"/usr/bin:/bin"_s}});
    QCOMPARE(run.exitCode, 0);
    // The PHAR's full path comes first, then the caller's arguments.
    QCOMPARE(run.stdOut.trimmed(), "ran " + QFile::encodeName(m_bin) + "/composer.phar --version");
}

// The last column gives the number of mirrors that must be tried: 0 when the digest cannot be had,
// 2 when the first mirror fails and the second is asked as well.
void TstToolInstallers::composerFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("mirrorRequests");
    const QString noDigest = u"Composer SHA-256 digest could not be read."_s;
    QTest::newRow("checksum 404") << u"checksum404"_s << noDigest << 0;
    // The body has 64 characters, "<html>" and 58 letters, so it has a digest's length but not its
    // alphabet.
    QTest::newRow("checksum not a digest") << u"checksumGarbage"_s << noDigest << 0;
    QTest::newRow("checksum one digit short") << u"checksumShort"_s << noDigest << 0;
    QTest::newRow("digest mismatch")
        << u"mismatch"_s << u"Composer SHA-256 integrity mismatch."_s << 2;
    // The shortened file would fail the digest as well. Expecting the size message settles that
    // the size is checked first.
    QTest::newRow("first 404, second too small")
        << u"secondSmall"_s << u"Downloaded Composer payload is too small (1000000 bytes)."_s << 2;
    QTest::newRow("both 404") << u"both404"_s << u"Composer download HTTP failed."_s << 2;
    QTest::newRow("connection cut") << u"truncated"_s << QString() << 2;
}

void TstToolInstallers::composerFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(int, mirrorRequests);
    // The starting point would succeed: a valid digest in capitals, a first mirror that fails, and
    // a second one with the right file. Each branch below breaks one more part.
    m_server->serve(checksumPath, TestFiles::sha256Hex(m_phar).toUpper().toUtf8() + "\n");
    m_server->serve(firstMirror, "gone", 404);
    m_server->serve(secondMirror, m_phar);
    if (setup == u"checksum404")
        m_server->serve(checksumPath, "gone", 404);
    else if (setup == u"checksumGarbage")
        m_server->serve(checksumPath, "<html>" + QByteArray(58, 'a'));
    else if (setup == u"checksumShort")
        m_server->serve(checksumPath, TestFiles::sha256Hex(m_phar).chopped(1).toUtf8());
    else if (setup == u"mismatch")
        m_server->serve(secondMirror, m_phar + "x");
    else if (setup == u"secondSmall")
        m_server->serve(secondMirror, m_phar.left(1'000'000));
    else if (setup == u"both404")
        m_server->serve(secondMirror, "gone", 404);
    else if (setup == u"truncated")
        m_server->serveTruncated(secondMirror, m_phar, 5000);

    QVERIFY(Waiting::succeeds(m_manager->downloadAndInstallComposer()));

    // As with cloudflared, the reason is read from the state, because the task ends normally.
    const DownloadState state = m_manager->state(u"composer"_s);
    QVERIFY(state.is(DownloadState::Kind::failed));
    QVERIFY(!state.message().isEmpty());
    if (!message.isEmpty())
        QCOMPARE(state.message(), message);
    // Qt may retry a cut connection once, so only whether each mirror was tried counts.
    QCOMPARE(m_server->requestCount(firstMirror) > 0, mirrorRequests > 0);
    // With 0 neither mirror may be asked, and with 2 both must be.
    QCOMPARE(m_server->requestCount(secondMirror) > 0, mirrorRequests > 1);
    // Neither the PHAR nor the starter script may remain. The list is also empty when the bin
    // folder was not created at all.
    QCOMPARE(binEntries(m_bin), QStringList());
}

// An executable `composer` in the bin folder is enough for the installer to finish without
// downloading, even though no PHAR lies beside it.
void TstToolInstallers::composerSkippedWhenPresent()
{
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/composer"_s, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(m_bin + u"/composer"_s, TestFiles::mode0755));

    QVERIFY(Waiting::succeeds(m_manager->downloadAndInstallComposer()));

    // The single state shows that the preparing step is skipped too, not only the download.
    QCOMPARE(m_states.size(), 1);
    QCOMPARE(m_states.constFirst().second, DownloadState::completed());
    QCOMPARE(m_server->requestCount(checksumPath), 0);
    QCOMPARE(m_server->requestCount(firstMirror), 0);
}

// A PHAR without execute permission does not count as an installed Composer: it is downloaded
// again and replaced.
void TstToolInstallers::composerNonExecutablePharIsReinstalled()
{
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/composer.phar"_s, "older"));
    // Sets read and write for the owner and nothing else, so that no execute bit is left from the
    // way the file was created.
    QVERIFY(
        QFile::setPermissions(m_bin + u"/composer.phar"_s, QFile::ReadOwner | QFile::WriteOwner));
    // A bare digest in upper case matches the computed lower-case one.
    m_server->serve(checksumPath, TestFiles::sha256Hex(m_phar).toUpper().toUtf8());
    m_server->serve(firstMirror, m_phar);

    QVERIFY(Waiting::succeeds(m_manager->downloadAndInstallComposer()));

    QCOMPARE(finalMessage(u"composer"_s), u"completed"_s);
    QCOMPARE(TestFiles::read(m_bin + u"/composer.phar"_s), m_phar);
    // The new file must get its own mode and not take over that of the file it replaces.
    QCOMPARE(TestFiles::mode(m_bin + u"/composer.phar"_s), TestFiles::mode0755);
}

// The server, downloads and coroutines depend on an event loop, which this main provides without a
// GUI.
QTEST_GUILESS_MAIN(TstToolInstallers)
#include "tst_toolinstallers.moc"
