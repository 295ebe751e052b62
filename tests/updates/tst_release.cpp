// SPDX-License-Identifier: GPL-3.0-or-later
// A release as it is made and shipped: the install folder holds everything the application runs
// from its own folder, the update feed's settings survive the build in the documented form, and
// a release archive made by scripts/package-release.sh installs and updates itself against a
// loopback feed.
#include "app/desktopentry.h"
#include "capture/views/mailwebengineloader.h"
#include "childprocess.h"
#include "cli/filemanagercall.h"
#include "cli/selftest/selftestcommand.h"
#include "fixtureserver.h"
#include "testenvironment.h"
#include "updatefixture.h"
#include "updates/updatemanager.h"
#include "webstack/privilegedhelpermanager.h"
#include "waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

namespace {

const QString buildFolder = QStringLiteral(CALVORA_BUILD_DIR);

// Every file the application starts or loads from the folder of its executable, named where the
// code looks for it.
QStringList companions()
{
    return {QString::fromLatin1(DesktopEntry::libraryName),
            QString::fromLatin1(SelfTestCommand::libraryName),
            QString::fromLatin1(FileManagerCall::libraryName),
            QFileInfo(PrivilegedHelperManager::defaultHelperPath()).fileName(),
            QFileInfo(MailWebEngineLoader::candidatePaths().value(0)).fileName()};
}

// The companions that are not in bin/ of the install folder, or that are programs that cannot
// be run.
QStringList missingCompanions(const QString &installFolder)
{
    QStringList missing;
    for (const QString &name : companions()) {
        const QFileInfo file(installFolder + QStringLiteral("/bin/") + name);
        if (!file.isFile() || (!name.endsWith(u".so") && !file.isExecutable()))
            missing << name;
    }
    return missing;
}

// The installed program in command-line mode lists the self-test suites, which it loads from
// the library beside it.
ChildRun listSuites(const QString &installFolder)
{
    return runChild(
        installFolder + QStringLiteral("/bin/Calvora"),
        {QStringLiteral("calvora-cli"), QStringLiteral("test"), QStringLiteral("--list")});
}

QByteArray releaseJson(const QString &installFolder)
{
    return TestFiles::read(installFolder + QStringLiteral("/share/calvora/release.json"));
}

} // namespace

class TestRelease : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installFolderHoldsEveryCompanion();
    void updateFeedSettingsSurviveTheBuild();
    void releaseInstallsAndUpdatesItself();
};

void TestRelease::installFolderHoldsEveryCompanion()
{
    QTemporaryDir prefix;
    const QString folder = prefix.filePath(QStringLiteral("Calvora"));
    const ChildRun install
        = runChild(QStringLiteral(CALVORA_CMAKE_COMMAND),
                   {QStringLiteral("--install"), buildFolder, QStringLiteral("--prefix"), folder});
    QVERIFY2(install.succeeded(), install.stdErr.constData());

    QVERIFY(!companions().contains(QString()));
    QCOMPARE(missingCompanions(folder).join(u", "), QString());
    const ChildRun suites = listSuites(folder);
    QVERIFY2(suites.succeeded(), suites.stdErr.constData());
    QVERIFY(!suites.stdOut.isEmpty());
}

void TestRelease::updateFeedSettingsSurviveTheBuild()
{
    // The README's form, -DCALVORA_UPDATE_PUBLIC_KEY="$(cat release.pub)": the key with its
    // line breaks (all but the last). Configured twice, as a build that changed configures again.
    UpdateFixture::Credentials credentials;
    QVERIFY(credentials.make());
    const QByteArray key = credentials.releaseKey.trimmed();
    QVERIFY(key.count('\n') >= 2);
    const QByteArray feed = "https://updates.example/v1/version.json?channel=stable&x=\"a;b\"";

    QTemporaryDir build;
    const QString source = TestFiles::sourcePath(QStringLiteral("updates/updatefeed"));
    const QString cmake = QStringLiteral(CALVORA_CMAKE_COMMAND);
    const QStringList configure = {QStringLiteral("-S"),
                                   source,
                                   QStringLiteral("-B"),
                                   build.path(),
                                   QStringLiteral("-G"),
                                   QStringLiteral("Ninja"),
                                   QStringLiteral("-DCMAKE_CXX_COMPILER=" CALVORA_CXX_COMPILER),
                                   QStringLiteral("-DCALVORA_CMAKE_DIR=")
                                       + TestFiles::sourcePath(QStringLiteral("../cmake"))};
    ChildRun run = runChild(
        cmake,
        configure
            + QStringList {QStringLiteral("-DCALVORA_UPDATE_FEED_URL=") + QString::fromUtf8(feed),
                           QStringLiteral("-DCALVORA_UPDATE_PUBLIC_KEY=") + QString::fromUtf8(key)},
        {}, {}, 120000);
    QVERIFY2(run.succeeded(), run.stdErr.constData());
    QVERIFY2(!run.stdErr.contains("newline"), run.stdErr.constData());
    run = runChild(cmake, {QStringLiteral("-S"), source, QStringLiteral("-B"), build.path()}, {},
                   {}, 120000);
    QVERIFY2(run.succeeded(), run.stdErr.constData());
    run = runChild(cmake, {QStringLiteral("--build"), build.path()}, {}, {}, 120000);
    QVERIFY2(run.succeeded(), run.stdOut.constData());

    run = runChild(build.filePath(QStringLiteral("printfeed")), {});
    QVERIFY(run.succeeded());
    QCOMPARE(run.stdOut, feed + '\0' + key);
}

void TestRelease::releaseInstallsAndUpdatesItself()
{
    if (!requireProgram(QStringLiteral("/usr/bin/zip"))
        || !requireProgram(QStringLiteral("/usr/bin/unzip")))
        QSKIP("zip or unzip is not installed");
    UpdateFixture::Credentials credentials;
    QVERIFY(credentials.make());
    const QString team = UpdateManager::teamIdentifier(credentials.releaseKey);

    // The release, made as its maker makes it, into an output folder named from where the
    // script is started.
    QTemporaryDir work;
    const QString out = work.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const ChildRun package = runChild(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec \"$2\" \"$3\" \"$4\" out"),
         QStringLiteral("sh"), work.path(),
         TestFiles::sourcePath(QStringLiteral("../scripts/package-release.sh")), buildFolder,
         credentials.dir.filePath(QStringLiteral("release.key"))},
        {}, {}, 120000);
    QVERIFY2(package.succeeded(), QByteArray(package.stdOut + package.stdErr).constData());
    const QString version = QStringLiteral(CALVORA_VERSION);
    const QString archive = out + QStringLiteral("/Calvora-") + version + QStringLiteral(".zip");
    const QByteArray archiveBytes = TestFiles::read(archive);
    QVERIFY(!archiveBytes.isEmpty());
    const QString digest = TestFiles::sha256Hex(archiveBytes);
    // What it prints for the manifest is what the updater checks.
    QVERIFY2(package.stdOut.contains(QByteArray("archive_sha256: " + digest.toLatin1() + '\n')),
             package.stdOut.constData());
    QVERIFY2(package.stdOut.contains(QByteArray("team_identifier: " + team.toLatin1() + '\n')),
             package.stdOut.constData());
    QVERIFY2(package.stdOut.contains(QByteArray("archive_size:   "
                                                       + QByteArray::number(archiveBytes.size())
                                                       + '\n')),
             package.stdOut.constData());

    // Installed as a user installs it: the archive unpacked into a folder of their own. The copy
    // is then made to read as an earlier version.
    const QString opt = work.filePath(QStringLiteral("opt"));
    QVERIFY(QDir().mkpath(opt));
    const ChildRun unpack = runChild(QStringLiteral("/usr/bin/unzip"),
                                     {QStringLiteral("-q"), archive, QStringLiteral("-d"), opt});
    QVERIFY2(unpack.succeeded(), unpack.stdErr.constData());
    const QString installed = opt + QStringLiteral("/Calvora");
    QCOMPARE(missingCompanions(installed).join(u", "), QString());
    QJsonObject release = QJsonDocument::fromJson(releaseJson(installed)).object();
    QCOMPARE(release.value(QStringLiteral("version")).toString(), version);
    release.insert(QStringLiteral("version"), QStringLiteral("0.0.1"));
    QVERIFY(TestFiles::write(installed + QStringLiteral("/share/calvora/release.json"),
                             QJsonDocument(release).toJson()));
    QVERIFY(TestFiles::write(installed + QStringLiteral("/share/calvora/earlier"), "old"));

    FixtureServer server;
    server.useTls(credentials.server, credentials.serverKey);
    QVERIFY(server.start());
    const QString download
        = server.url(QStringLiteral("/Calvora-") + version + QStringLiteral(".zip")).toString();
    server.serve(QStringLiteral("/version.json"),
                 UpdateFixture::manifest({{QStringLiteral("version"), version},
                                          {QStringLiteral("download_url"), download},
                                          {QStringLiteral("archive_sha256"), digest},
                                          {QStringLiteral("archive_size"),
                                           qint64(archiveBytes.size())}},
                                         team));
    server.serveFile(QUrl(download).path(), archive);
    server.serve(QUrl(download).path() + QStringLiteral(".sig"),
                 TestFiles::read(archive + QStringLiteral(".sig")));

    UpdaterOptions options;
    options.feedURL = server.url(QStringLiteral("/version.json"));
    options.publicKeyPem = credentials.releaseKey;
    options.extraCertificates = {credentials.authority};
    options.installFolder = installed;
    options.updatesFolder = work.filePath(QStringLiteral("updates"));
    options.currentVersion = QStringLiteral("0.0.1");
    QStringList relaunched;
    options.relaunch = [&relaunched](const QString &program) {
        relaunched << program;
    };
    UpdateManager updater(options);
    QVERIFY(Waiting::succeeds(updater.checkForUpdates()));
    QVERIFY2(updater.updateAvailable(),
             qPrintable(updater.checkError().value_or(updater.statusMessage())));
    QVERIFY(Waiting::succeeds(updater.downloadAndInstall()));
    QVERIFY2(!updater.checkError(), qPrintable(updater.checkError().value_or(QString())));
    QCOMPARE(updater.statusMessage(), QStringLiteral("Updated to ") + version);
    QCOMPARE(relaunched, QStringList {installed + QStringLiteral("/bin/Calvora")});

    // The release is in place, the earlier copy kept aside, and what is started again runs.
    QCOMPARE(QJsonDocument::fromJson(releaseJson(installed))
                 .object()
                 .value(QStringLiteral("version"))
                 .toString(),
             version);
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/share/calvora/earlier")));
    QVERIFY(QFileInfo::exists(*updater.latestRollbackCopy()
                              + QStringLiteral("/share/calvora/earlier")));
    const ChildRun suites = listSuites(installed);
    QVERIFY2(suites.succeeded(), suites.stdErr.constData());
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
