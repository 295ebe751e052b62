// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "fixtureserver.h"
#include "provisioning/binarydownloadmanager.h"
#include "provisioning/bottleinstaller.h"
#include "provisioning/filedigest.h"
#include "missingtools.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>
#include <memory>
#include <utility>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Tests the download and installation of Homebrew bottles against a local HTTP server.
// makeBottle() packs a small tree as tar.gz, publish() serves it with the formula JSON that points
// to it, and install() runs the BinaryDownloadManager and reduces the result to one string. A
// normal install asks for the formula, then a token, then the archive, checks the digest, unpacks
// it and puts the files in the bin folder. The tests break single steps of this chain, run
// installs side by side, or call deployBottle() directly to skip the download. The manager's
// system root is an empty folder unless a test builds its own, so programs of the machine do not
// count.
QString formulaPath(const QString &name)
{
    QString encoded = name;
    encoded.replace(u'@', u"%40"_s);
    return u"/api/formula/"_s + encoded + u".json"_s;
}

// Lists temporary files and archives, hidden ones included, that an install should have removed.
// An empty list means the folder was tidied up.
QStringList leftovers(const QString &binDir)
{
    return QDir(binDir).entryList({u"*.tmp-*"_s, u"*.tar.gz*"_s}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class TstBottles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestUrls();
    void installPublishesStagesAndDeploys();
    void failuresKeepThePreviousInstall_data();
    void failuresKeepThePreviousInstall();
    void fullDiskKeepsThePreviousInstall();
    void secondInstallOfTheSameNameWaits();
    void aWaitingInstallHearsTwoEndsInOnePassOnce();
    void aWaitingInstallEndsWithItsManager();
    void nginxMimeTypes_data();
    void nginxMimeTypes();
    void deployEdgeCases();
    void redisBringsOpenSslFirst();
    void coreBinariesFromBottlesOnAnEmptySystem();
    void coreCheckStopsAtTheFirstFailure();
    void coreCheckUsesTheSystemPrograms();

private:
    // A bottle tree <name>/<version>/... packed as tar.gz; `files` maps relative paths to content.
    QString makeBottle(const QString &name, const QMap<QString, QByteArray> &files,
                       const QStringList &links = {});
    void publish(const QString &name, const QString &archive, const QString &digest = {});
    QString install(const QString &name);

    std::unique_ptr<TempAppSupport> m_app;
    // Stands in for the root of the file system, so that BinaryManager finds no nginx or dnsmasq
    // of the machine.
    std::unique_ptr<QTemporaryDir> m_emptyRoot;
    // Holds the trees and archives made by the tests, apart from the bin folder they are installed
    // into.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<BinaryDownloadManager> m_manager;
    // The folder programs are installed into. init() only notes the path, so tests that write
    // there before an install create it first.
    QString m_bin;
};

void TstBottles::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_emptyRoot = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FixtureServer>();
    QVERIFY(m_server->start());
    // The second argument is the root where system programs are looked up.
    m_binaries = std::make_unique<BinaryManager>(m_app->store(), m_emptyRoot->path());
    m_manager = std::make_unique<BinaryDownloadManager>(m_app->store(), *m_binaries);
    // Both base addresses lead to the local server, so the formula and token requests of a test
    // can be answered and counted there.
    m_manager->setFormulaApiBase(m_server->url(QString()));
    m_manager->setRegistryBase(m_server->url(QString()));
    m_bin = m_app->store().binaryDir();
    // A valid token for tests that do not care about it. The value comes back in the Authorization
    // header of the bottle request.
    m_server->serve(u"/token"_s, R"({"token":"abc"})");
}

void TstBottles::cleanup()
{
    // Reverse order of init(): the download manager refers to the binary manager and the store, so
    // those have to outlive it.
    m_manager.reset();
    m_binaries.reset();
    m_server.reset();
    m_work.reset();
    m_emptyRoot.reset();
    m_app.reset();
}

QString TstBottles::makeBottle(const QString &name, const QMap<QString, QByteArray> &files,
                               const QStringList &links)
{
    // Static, so the number keeps growing from call to call. A test that makes two bottles of the
    // same name gets two trees and two archives.
    static int counter = 0;
    const QString tree = m_work->filePath(u"tree%1"_s.arg(++counter));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = tree + u'/' + it.key();
        QDir().mkpath(QFileInfo(path).path());
        TestFiles::write(path, it.value());
    }
    // "link=target" pairs.
    for (const QString &link : links) {
        // Only the first "=" separates: the part before it is the path of the link, and the rest
        // is its target, written as given and not checked for existence.
        const QString path = tree + u'/' + link.section(u'=', 0, 0);
        QDir().mkpath(QFileInfo(path).path());
        QFile::link(link.section(u'=', 1), path);
    }
    const QString archive = m_work->filePath(u"%1-%2.tar.gz"_s.arg(counter).arg(name));
    // Hidden entries are asked for explicitly, as one test packs a bottle that has nothing else at
    // its top level.
    const QStringList top
        = QDir(tree).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Passing the top names instead of "." makes the paths in the archive start with the formula's
    // name, as in dnsmasq/2.90/sbin/dnsmasq.
    runChild(u"/usr/bin/tar"_s, QStringList {u"-czf"_s, archive, u"-C"_s, tree} + top);
    return archive;
}

// Makes a bottle available: the archive under its blob path and the formula JSON that names its
// address and digest. An empty digest means the true one; a test passes its own to provoke a
// mismatch. Calling it again for a name replaces what was served.
void TstBottles::publish(const QString &name, const QString &archive, const QString &digest)
{
    const QString bottlePath = u"/v2/homebrew/core/%1/blobs/sha256"_s.arg(name);
    m_server->serveFile(bottlePath, archive);
    // The true digest is written in capitals, so a successful install also shows that the
    // comparison ignores case.
    const QJsonObject entry {
        {u"url"_s, m_server->url(bottlePath).toString()},
        {u"sha256"_s,
         digest.isEmpty() ? FileDigest::sha256OfFile(archive).value().toUpper() : digest}};
    // The entry for this machine sits next to an empty one for another system, so the right tag
    // has to be picked from several.
    const QJsonObject formula {
        {u"bottle"_s,
         QJsonObject {{u"stable"_s,
                       QJsonObject {{u"files"_s,
                                     QJsonObject {{Bottle::systemTag(), entry},
                                                  {u"arm64_sonoma"_s, QJsonObject()}}}}}}}};
    m_server->serve(formulaPath(name), QJsonDocument(formula).toJson());
}

// Waits for the install to end and returns "completed" or the message of the final state. Failures
// are read from that state, so callers need no try block.
QString TstBottles::install(const QString &name)
{
    Waiting::awaited(m_manager->installBottle(name));
    const DownloadState state = m_manager->state(name);
    return state.is(DownloadState::Kind::completed) ? u"completed"_s : state.message();
}

void TstBottles::requestUrls()
{
    const QUrl base(u"https://formulae.example"_s);
    QCOMPARE(Bottle::formulaUrl(base, u"openssl@3"_s).toString(QUrl::FullyEncoded),
             u"https://formulae.example/api/formula/openssl%403.json"_s);
    // In the scope the "@" of a formula name becomes a slash: openssl@3 is asked for as openssl/3.
    // The service is the host of the registry.
    const QUrl token = Bottle::tokenUrl(QUrl(u"https://registry.example"_s), u"openssl@3"_s);
    QCOMPARE(token.path(), u"/token"_s);
    const QUrlQuery query(token);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded),
             (QList<std::pair<QString, QString>> {
                 {u"service"_s, u"registry.example"_s},
                 {u"scope"_s, u"repository:homebrew/core/openssl/3:pull"_s}}));
    QVERIFY(Bottle::systemTag() == u"x86_64_linux" || Bottle::systemTag() == u"arm64_linux");
    // A slash or a leading dot is refused, because the name becomes part of paths and addresses.
    // The "@" of versioned formulae has to stay allowed.
    QVERIFY(!Bottle::isValidFormulaName(u"../x"_s));
    QVERIFY(!Bottle::isValidFormulaName(u"a/b"_s));
    QVERIFY(!Bottle::isValidFormulaName(u".hidden"_s));
    QVERIFY(Bottle::isValidFormulaName(u"openssl@3"_s));
    // A name that was never installed has a state as well, idle, so callers need not check for a
    // missing one.
    QCOMPARE(m_manager->state(u"never"_s), DownloadState::idle());
    QVERIFY(!m_manager->isInstalled(u"redis"_s));
}

void TstBottles::installPublishesStagesAndDeploys()
{
    // Large enough for several progress reports.
    publish(u"dnsmasq"_s,
            makeBottle(u"dnsmasq"_s,
                       {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "new"},
                        {u"dnsmasq/2.90/share/blob"_s, TestFiles::randomBytes(2 * 1024 * 1024)}}));
    // The signal carries only the name, so the state is read inside the handler, while it is the
    // one just announced.
    QList<DownloadState> states;
    connect(m_manager.get(), &BinaryDownloadManager::downloadStateChanged, this,
            [&](const QString &name) { states.append(m_manager->state(name)); });

    QCOMPARE(install(u"dnsmasq"_s), u"completed"_s);

    // The least possible sequence is preparing, downloading at 0.0, extracting and completed,
    // which makes four.
    QVERIFY(states.size() >= 4);
    QCOMPARE(states.at(0), DownloadState::preparing());
    QCOMPARE(states.at(1), DownloadState::downloading(0.0, u"Starting..."_s));
    QCOMPARE(states.at(states.size() - 2), DownloadState::extracting());
    QCOMPARE(states.last(), DownloadState::completed());
    // What lies between the first two and the last two states must be progress reports. With seven
    // states, those are the indexes 2, 3 and 4.
    for (qsizetype i = 2; i < states.size() - 2; ++i)
        QVERIFY(states.at(i).is(DownloadState::Kind::downloading));

    QCOMPARE(TestFiles::read(m_bin + u"/dnsmasq"_s), "new");
    QCOMPARE(TestFiles::mode(m_bin + u"/dnsmasq"_s), TestFiles::mode0755);
    QCOMPARE(leftovers(m_bin), QStringList());
    // The folder the archive was unpacked into must be gone too; leftovers() does not look for
    // that name.
    QVERIFY(!QFileInfo::exists(m_bin + u"/dnsmasq_extracted"_s));
    QVERIFY(m_manager->isInstalled(u"dnsmasq"_s));

    // Checks the request as it was sent: the host stands as service without its port, and the
    // scope names the formula.
    const QByteArray token = m_server->requestHeaders(u"/token"_s).constFirst();
    QVERIFY(token.startsWith(
        "GET /token?service=127.0.0.1&scope=repository:homebrew/core/dnsmasq:pull HTTP/1.1"));
    QVERIFY(m_server->requestHeaders(u"/v2/homebrew/core/dnsmasq/blobs/sha256"_s)
                .constFirst()
                .contains("\r\nAuthorization: Bearer abc"));
}

void TstBottles::failuresKeepThePreviousInstall_data()
{
    // "setup" selects the branch in the test that breaks one step. An empty "message" leaves the
    // exact wording open and only asks for some text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("formula 404") << u"dnsmasq"_s << u"formula404"_s
                                 << u"Formula metadata request failed for dnsmasq."_s;
    QTest::newRow("formula not JSON")
        << u"dnsmasq"_s << u"formulaGarbage"_s << u"Failed to parse formula JSON for dnsmasq"_s;
    QTest::newRow("no bottle for this machine")
        << u"dnsmasq"_s << u"otherTagsOnly"_s
        << u"No compatible verified bottle found for dnsmasq"_s;
    QTest::newRow("token refused")
        << u"dnsmasq"_s << u"token401"_s << u"GHCR token request failed for dnsmasq"_s;
    QTest::newRow("token not JSON")
        << u"dnsmasq"_s << u"tokenGarbage"_s << u"Failed to get GHCR token"_s;
    QTest::newRow("bottle 404") << u"dnsmasq"_s << u"bottle404"_s
                                << u"Download failed for dnsmasq (HTTP status 404)"_s;
    QTest::newRow("digest mismatch")
        << u"dnsmasq"_s << u"wrongDigest"_s << u"SHA-256 verification failed for dnsmasq bottle."_s;
    QTest::newRow("truncated archive") << u"dnsmasq"_s << u"truncated"_s << QString();
    QTest::newRow("unsafe archive")
        << u"dnsmasq"_s << u"unsafe"_s << u"Archive extraction failed."_s;
    QTest::newRow("nothing in the archive")
        << u"dnsmasq"_s << u"hiddenOnly"_s << u"Extraction empty"_s;
    QTest::newRow("program missing from the bottle") << u"dnsmasq"_s << u"noProgram"_s << QString();
    // Nothing is broken on the server here; the name alone must be refused before it can lead out
    // of the bin folder.
    QTest::newRow("name leaving bin")
        << u"../dnsmasq"_s << u"none"_s << u"Invalid API URL for ../dnsmasq"_s;
}

void TstBottles::failuresKeepThePreviousInstall()
{
    QFETCH(QString, name);
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QDir().mkpath(m_bin);
    // This older program must survive the failed install unchanged.
    QVERIFY(TestFiles::write(m_bin + u"/dnsmasq"_s, "previous"));
    const QString good = makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "new"}});
    // A complete, valid bottle is published first and then one part of it is replaced, so a
    // failure can only come from that part.
    publish(u"dnsmasq"_s, good);
    // Must be the same path as in publish(), since some cases overwrite the archive served there.
    const QString bottlePath = u"/v2/homebrew/core/dnsmasq/blobs/sha256"_s;
    if (setup == u"formula404")
        m_server->serve(formulaPath(u"dnsmasq"_s), "{}", 404);
    else if (setup == u"formulaGarbage")
        m_server->serve(formulaPath(u"dnsmasq"_s), "<html>");
    else if (setup == u"otherTagsOnly")
        m_server->serve(
            formulaPath(u"dnsmasq"_s),
            R"({"bottle":{"stable":{"files":{"arm64_sonoma":{"url":"http://x/","sha256":"00"}}}}})");
    else if (setup == u"token401")
        m_server->serve(u"/token"_s, "{}", 401);
    else if (setup == u"tokenGarbage")
        m_server->serve(u"/token"_s, R"({"token":5})");
    else if (setup == u"bottle404")
        m_server->serve(bottlePath, "gone", 404);
    else if (setup == u"wrongDigest")
        publish(u"dnsmasq"_s, good, QString(64, u'0'));
    else if (setup == u"truncated")
        m_server->serveTruncated(bottlePath, TestFiles::read(good), 20);
    else if (setup == u"unsafe")
        publish(u"dnsmasq"_s,
                makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "evil"}},
                           {u"dnsmasq/2.90/sbin/escape=../../../../etc/passwd"_s}));
    else if (setup == u"hiddenOnly")
        publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u".hidden/x"_s, "x"}}));
    else if (setup == u"noProgram")
        publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/README"_s, "x"}}));

    // The message comparison needs the failed state's text; "completed" would mean that the broken
    // step went unnoticed.
    const QString outcome = install(name);
    QVERIFY(outcome != u"completed");
    if (!message.isEmpty())
        QCOMPARE(outcome, message);
    QVERIFY(!outcome.isEmpty());
    QCOMPARE(TestFiles::read(m_bin + u"/dnsmasq"_s), "previous");
    // Neither a partial download nor a staged copy may stay behind after a failure.
    QCOMPARE(leftovers(m_bin).filter(u".download"_s), QStringList());
    QCOMPARE(leftovers(m_bin).filter(u".tmp-"_s), QStringList());
    QVERIFY(!QFileInfo::exists(m_emptyRoot->path() + u"/dnsmasq"_s));
}

// A full disk, without mounting anything: a file-size limit makes writes past 1 MiB fail the way
// a full file system does.
void TstBottles::fullDiskKeepsThePreviousInstall()
{
    // The bin folder is made here because the previous program has to be in place before any
    // install has run.
    QDir().mkpath(m_bin);
    QVERIFY(TestFiles::write(m_bin + u"/dnsmasq"_s, "previous"));
    // Published before the limit is set, as tar would inherit the limit and could not write the
    // archive. Random bytes hardly compress, so the download itself stays well above 1 MiB.
    publish(
        u"dnsmasq"_s,
        makeBottle(u"dnsmasq"_s,
                   {{u"dnsmasq/2.90/sbin/dnsmasq"_s, TestFiles::randomBytes(3 * 1024 * 1024)}}));
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the install can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = previous;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards.
    tight.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const QString outcome = install(u"dnsmasq"_s);
    // Limit and handler are restored before the result is checked, because a failing check leaves
    // the function at once and the later tests would then run under the limit.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(outcome != u"completed");
    QVERIFY(!outcome.isEmpty());
    QVERIFY(m_manager->state(u"dnsmasq"_s).is(DownloadState::Kind::failed));
    QCOMPARE(TestFiles::read(m_bin + u"/dnsmasq"_s), "previous");
    QCOMPARE(leftovers(m_bin), QStringList());
}

void TstBottles::secondInstallOfTheSameNameWaits()
{
    publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "new"}}));
    DownloadState seenBySecond;
    auto both = [&]() -> QCoro::Task<> {
        // Both installs are started before either is awaited, so the second call finds the first
        // one still running.
        QCoro::Task<> first = m_manager->installBottle(u"dnsmasq"_s);
        QCoro::Task<> second = m_manager->installBottle(u"dnsmasq"_s);
        // Awaiting the second first shows that its end depends on the running install, and not on
        // the order of the awaits.
        co_await std::move(second);
        // The second caller resumes only once the running install has finished.
        seenBySecond = m_manager->state(u"dnsmasq"_s);
        co_await std::move(first);
    };
    QVERIFY(Waiting::succeeds(both()));
    QCOMPARE(seenBySecond, DownloadState::completed());
    // One request for the formula and one for the archive: the second call joined the first and
    // downloaded nothing itself.
    QCOMPARE(m_server->requestCount(formulaPath(u"dnsmasq"_s)), 1);
    QCOMPARE(m_server->requestCount(u"/v2/homebrew/core/dnsmasq/blobs/sha256"_s), 1);
    QCOMPARE(TestFiles::read(m_bin + u"/dnsmasq"_s), "new");

    // Once finished, the name can be installed again.
    QCOMPARE(install(u"dnsmasq"_s), u"completed"_s);
    // The count rises to 2, so joining applies only while an install is running and a finished one
    // is not reused.
    QCOMPARE(m_server->requestCount(formulaPath(u"dnsmasq"_s)), 2);
}

void TstBottles::aWaitingInstallHearsTwoEndsInOnePassOnce()
{
    publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "new"}}));
    // Another install ends in the same pass as the running one, before the caller that waits for
    // the running one has heard of either.
    bool another = true;
    BinaryDownloadManager &manager = *m_manager;
    connect(&manager, &BinaryDownloadManager::installFinished, &manager, [&manager, &another] {
        // The handler emits the very signal it is connected to. The exchange lets that happen
        // once; otherwise it would call itself without end.
        if (std::exchange(another, false))
            Q_EMIT manager.installFinished(u"pcre2"_s);
    });
    QCoro::Task<> first = manager.installBottle(u"dnsmasq"_s);
    QCoro::Task<> second = manager.installBottle(u"dnsmasq"_s);
    QVERIFY(Waiting::succeeds(std::move(first)));
    // Proves that the extra announcement was made, without which the rest would test nothing.
    QVERIFY(!another);
    // The first announcement ends the wait; the second's delivery finds nothing waiting.
    QVERIFY(Waiting::succeeds(std::move(second)));
    // Gives deliveries that are still queued a chance to arrive, so that a late second wake-up
    // would happen inside this test.
    QCoreApplication::processEvents();
    QCOMPARE(manager.state(u"dnsmasq"_s), DownloadState::completed());
    QCOMPARE(m_server->requestCount(formulaPath(u"dnsmasq"_s)), 1);
}

void TstBottles::aWaitingInstallEndsWithItsManager()
{
    publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "new"}}));
    // The tasks belong to the test and not to the manager, so they still exist when the manager is
    // destroyed below.
    QCoro::Task<> first = m_manager->installBottle(u"dnsmasq"_s);
    QCoro::Task<> second = m_manager->installBottle(u"dnsmasq"_s);
    // Its transfers go with it: neither the running install nor the waiting one has anything
    // left to wait for, and neither touches the manager again.
    m_manager.reset();
    // Asks only that the tasks end, not that they succeed, since the install was cut short.
    QVERIFY(Waiting::ends(std::move(second)));
    QVERIFY(Waiting::ends(std::move(first)));
    // The interrupted install must not have put its program in place.
    QVERIFY(!QFileInfo::exists(m_bin + u"/dnsmasq"_s));
}

void TstBottles::nginxMimeTypes_data()
{
    // "sources" are the mime.types files in the bottle and "expected" the one that must win; empty
    // stands for the built-in table.
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("expected");
    QTest::newRow("etc only") << QStringList {u"etc/nginx/mime.types"_s}
                              << u"etc/nginx/mime.types"_s;
    QTest::newRow(".bottle wins") << QStringList {u"etc/nginx/mime.types"_s,
                                                  u".bottle/mime.types"_s}
                                  << u".bottle/mime.types"_s;
    QTest::newRow("conf") << QStringList {u"conf/mime.types"_s} << u"conf/mime.types"_s;
    QTest::newRow("built-in") << QStringList() << QString();
}

void TstBottles::nginxMimeTypes()
{
    QFETCH(QStringList, sources);
    QFETCH(QString, expected);
    QMap<QString, QByteArray> files {{u"nginx/1.27.0/bin/nginx"_s, "#!/bin/sh\n"}};
    // Each file contains its own path, so the text found in the bin folder later tells which one
    // was copied.
    for (const QString &source : sources)
        files.insert(u"nginx/1.27.0/"_s + source, source.toUtf8());
    const QString extracted = m_work->filePath(u"extracted"_s);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QDir().mkpath(QFileInfo(extracted + u'/' + it.key()).path());
        TestFiles::write(extracted + u'/' + it.key(), it.value());
    }
    QDir().mkpath(m_bin);
    QVERIFY(!m_manager->isInstalled(u"nginx"_s));
    // Called directly on an unpacked tree, which leaves out server, digest and extraction.
    m_manager->deployBottle(u"nginx"_s, extracted);

    QCOMPARE(TestFiles::mode(m_bin + u"/nginx"_s), TestFiles::mode0755);
    const QByteArray written = TestFiles::read(m_bin + u"/mime.types"_s);
    if (expected.isEmpty()) {
        const QByteArray golden
            = TestFiles::read(TestFiles::sourcePath(u"data/provisioning/builtin-mime.types"_s));
        // The size is checked first to make sure the reference file was found and is whole; two
        // empty reads would compare as equal.
        QCOMPARE(golden.size(), 1685);
        QCOMPARE(written, golden);
    } else {
        QCOMPARE(written, expected.toUtf8());
    }
    QVERIFY(m_manager->isInstalled(u"nginx"_s));
    QCOMPARE(leftovers(m_bin), QStringList());
}

void TstBottles::deployEdgeCases()
{
    // Turns the exception into its message, so that an empty string means the deployment
    // succeeded.
    const auto deployError = [&](const QString &name, const QString &folder) -> QString {
        try {
            m_manager->deployBottle(name, folder);
        } catch (const BinaryDownloadError &error) {
            return error.message();
        }
        return {};
    };
    const QString root = m_work->path();
    // Hidden entries do not count, so a folder that holds only .only is as good as empty.
    QDir().mkpath(root + u"/hidden/.only"_s);
    QCOMPARE(deployError(u"dnsmasq"_s, root + u"/hidden"_s), u"Extraction empty"_s);
    // The same rule one level down: .git is not taken for a version folder.
    QDir().mkpath(root + u"/noversion/dnsmasq/.git"_s);
    QCOMPARE(deployError(u"dnsmasq"_s, root + u"/noversion"_s), u"Version folder missing"_s);

    // Other formulae: every program of bin, executable; no bin is no error.
    QDir().mkpath(m_bin);
    QDir().mkpath(root + u"/redis/redis/7.2/bin"_s);
    // The files are put straight into the tree, without an archive, and the mode is checked after
    // the copy.
    TestFiles::write(root + u"/redis/redis/7.2/bin/redis-server"_s, "server");
    TestFiles::write(root + u"/redis/redis/7.2/bin/redis-cli"_s, "cli");
    QCOMPARE(deployError(u"redis"_s, root + u"/redis"_s), QString());
    QCOMPARE(TestFiles::read(m_bin + u"/redis-cli"_s), "cli");
    QCOMPARE(TestFiles::mode(m_bin + u"/redis-server"_s), TestFiles::mode0755);
    QDir().mkpath(root + u"/nobin/tool/1.0/share"_s);
    QCOMPARE(deployError(u"tool"_s, root + u"/nobin"_s), QString());

    // Libraries are copies in bin/lib, replacing older ones.
    QDir().mkpath(root + u"/ssl/openssl@3/3.3.0/lib"_s);
    TestFiles::write(root + u"/ssl/openssl@3/3.3.0/lib/libssl.so.3"_s, "ssl");
    TestFiles::write(root + u"/ssl/openssl@3/3.3.0/lib/libcrypto.so.3"_s, "crypto");
    QVERIFY(!m_manager->isInstalled(u"openssl@3"_s));
    QCOMPARE(deployError(u"openssl@3"_s, root + u"/ssl"_s), QString());
    QCOMPARE(TestFiles::read(m_bin + u"/lib/libcrypto.so.3"_s), "crypto");
    QVERIFY(QFileInfo::exists(root + u"/ssl/openssl@3/3.3.0/lib/libssl.so.3"_s));
    QVERIFY(m_manager->isInstalled(u"openssl@3"_s));

    // A library missing from the bottle fails and leaves the installed one alone.
    QDir().mkpath(root + u"/pcre/pcre2/10.44/lib"_s);
    // bin/lib exists by now, because the OpenSSL step above has filled it. The bottle has a lib
    // folder, but not the library that is needed.
    TestFiles::write(m_bin + u"/lib/libpcre2-8.so.0"_s, "older");
    QVERIFY(!deployError(u"pcre2"_s, root + u"/pcre"_s).isEmpty());
    QCOMPARE(TestFiles::read(m_bin + u"/lib/libpcre2-8.so.0"_s), "older");
    QCOMPARE(leftovers(m_bin), QStringList());
}

void TstBottles::redisBringsOpenSslFirst()
{
    // Published under its own name, although the test asks only for redis; the manager has to
    // request it by itself.
    publish(u"openssl@3"_s,
            makeBottle(u"openssl@3"_s,
                       {{u"openssl@3/3.3.0/lib/libssl.so.3"_s, "s"},
                        {u"openssl@3/3.3.0/lib/libcrypto.so.3"_s, "c"}}));
    publish(u"redis"_s,
            makeBottle(u"redis"_s,
                       {{u"redis/7.2.5/bin/redis-server"_s, "server"},
                        {u"redis/7.2.5/bin/redis-cli"_s, "cli"}}));
    QStringList order;
    connect(m_manager.get(), &BinaryDownloadManager::downloadStateChanged, this,
            [&](const QString &name) {
                // Preparing is the first state of an install, so noting the names at that moment
                // gives the order in which the installs began.
                if (m_manager->state(name) == DownloadState::preparing())
                    order.append(name);
            });
    QCOMPARE(install(u"redis"_s), u"completed"_s);
    QCOMPARE(order, (QStringList {u"openssl@3"_s, u"redis"_s}));
    QVERIFY(m_manager->isInstalled(u"openssl@3"_s));
    QCOMPARE(TestFiles::mode(m_bin + u"/redis-server"_s), TestFiles::mode0755);
    // redis itself never counts as installed: it is not one of the formulae the check knows.
    QVERIFY(!m_manager->isInstalled(u"redis"_s));

    // With OpenSSL present, redis goes straight to its own install.
    order.clear();
    QCOMPARE(install(u"redis"_s), u"completed"_s);
    QCOMPARE(order, QStringList {u"redis"_s});
    // Still the one request from the first round, so the installed OpenSSL was recognised and not
    // fetched again.
    QCOMPARE(m_server->requestCount(formulaPath(u"openssl@3"_s)), 1);
}

void TstBottles::coreBinariesFromBottlesOnAnEmptySystem()
{
    // One small bottle for each of the four formulae that the core check installs when the system
    // has nothing.
    publish(u"dnsmasq"_s, makeBottle(u"dnsmasq"_s, {{u"dnsmasq/2.90/sbin/dnsmasq"_s, "d"}}));
    publish(u"openssl@3"_s,
            makeBottle(u"openssl@3"_s,
                       {{u"openssl@3/3.3.0/lib/libssl.so.3"_s, "s"},
                        {u"openssl@3/3.3.0/lib/libcrypto.so.3"_s, "c"}}));
    publish(u"pcre2"_s, makeBottle(u"pcre2"_s, {{u"pcre2/10.44/lib/libpcre2-8.so.0"_s, "p"}}));
    publish(u"nginx"_s, makeBottle(u"nginx"_s, {{u"nginx/1.27.0/bin/nginx"_s, "n"}}));

    bool threw = false;
    auto run = [&]() -> QCoro::Task<> {
        // The exception is caught inside the coroutine and kept as a flag, so the test can tell a
        // thrown error from a check that never finished.
        try {
            co_await m_manager->ensureCoreBinaries();
        } catch (const BinaryDownloadError &) {
            threw = true;
        }
    };
    QVERIFY(Waiting::succeeds(run()));
    QVERIFY(!threw);
    for (const QString &name : {u"dnsmasq"_s, u"openssl@3"_s, u"pcre2"_s, u"nginx"_s}) {
        QVERIFY2(m_manager->isInstalled(name), qPrintable(name));
        QCOMPARE(m_server->requestCount(formulaPath(name)), 1);
    }
    // BinaryManager now finds the installed copy, as its system root has no nginx to offer.
    QCOMPARE(m_binaries->nginxPath(), m_bin + u"/nginx"_s);

    // Everything present: a second check asks nothing.
    QVERIFY(Waiting::succeeds(run()));
    // The lambda is run a second time and the count stays at 1, so what is already installed is
    // not requested again.
    QCOMPARE(m_server->requestCount(formulaPath(u"nginx"_s)), 1);
}

void TstBottles::coreCheckStopsAtTheFirstFailure()
{
    // Valid JSON with an empty list of files: the metadata can be read, but there is no bottle for
    // this or any other machine.
    m_server->serve(formulaPath(u"dnsmasq"_s), R"({"bottle":{"stable":{"files":{}}}})");
    QString message;
    int code = 0;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await m_manager->ensureCoreBinaries();
        } catch (const BinaryDownloadError &error) {
            message = error.message();
            code = error.code();
        }
    };
    QVERIFY(Waiting::succeeds(run()));
    QCOMPARE(code, 1);
    // The outer error names the formula and keeps the inner message after the colon, so the cause
    // is not lost.
    QCOMPARE(message,
             u"Failed to download and install dnsmasq: No compatible verified bottle "
             u"found for dnsmasq"_s);
    // dnsmasq comes first, and its failure ends the check before OpenSSL is even asked for.
    QCOMPARE(m_server->requestCount(formulaPath(u"openssl@3"_s)), 0);
}

// On a machine with the distribution's nginx and dnsmasq, nothing is downloaded.
void TstBottles::coreCheckUsesTheSystemPrograms()
{
    // The check can only pass with both programs present, so a machine without one of them cannot
    // run this test.
    for (const QString &program : {u"/usr/sbin/nginx"_s, u"/usr/sbin/dnsmasq"_s}) {
        if (!QFileInfo(program).isExecutable())
            SKIP_OR_FAIL_MISSING_TOOL(qPrintable(program + u" is not installed"_s));
    }
    if (!QFileInfo::exists(u"/etc/nginx/mime.types"_s))
        SKIP_OR_FAIL_MISSING_TOOL("nginx's mime.types is not installed");
    // The real root "/" replaces the empty one of init(), so this test needs managers of its own.
    BinaryManager system(m_app->store(), u"/"_s);
    BinaryDownloadManager manager(m_app->store(), system);
    // Still pointed at the local server, so that an unwanted download would show up in its request
    // counts.
    manager.setFormulaApiBase(m_server->url(QString()));
    manager.setRegistryBase(m_server->url(QString()));
    bool threw = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await manager.ensureCoreBinaries();
        } catch (const BinaryDownloadError &) {
            threw = true;
        }
    };
    QVERIFY(Waiting::succeeds(run()));
    QVERIFY(!threw);
    // OpenSSL and PCRE2 are included: with the system's nginx in use, their bottles are not
    // fetched either.
    for (const QString &name : {u"dnsmasq"_s, u"openssl@3"_s, u"pcre2"_s, u"nginx"_s})
        QCOMPARE(m_server->requestCount(formulaPath(name)), 0);
    QCOMPARE(m_server->requestCount(u"/token"_s), 0);
}

QTEST_GUILESS_MAIN(TstBottles)
#include "tst_bottles.moc"
