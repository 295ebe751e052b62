// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "fixtureserver.h"
#include "platform/userdefaults.h"
#include "provisioning/nodemanager.h"
#include "provisioning/nodeshellblock.h"
#include "testenvironment.h"
#include "waiting.h"

#include <algorithm>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

bool writeExecutable(const QString &path, const QByteArray &content)
{
    return QDir().mkpath(QFileInfo(path).path()) && TestFiles::write(path, content)
        && QFile::setPermissions(path, TestFiles::mode0755);
}

// The script ignores its arguments and prints one line, so nodeStub("22.11.0") answers "v22.11.0"
// to whatever it is asked. The "v" and the line feed are what normalizedVersion has to strip.
QByteArray nodeStub(const QByteArray &version)
{
    return "#!/bin/sh\necho v" + version + "\n";
}

// A tar.gz built entry by entry, so that it may hold what tar itself refuses to write: absolute
// names, "../" steps, links leaving the folder.
struct Entry
{
    QString name;
    // Goes through a JSON string on its way to Python, so it has to be valid UTF-8 text.
    QByteArray data;
    QString link; // a symbolic link to this target when set
};

// Writes the entries to a JSON file, lets a short Python script turn them into the archive, and
// returns its bytes. They must be read before returning, because the temporary folder goes away
// together with dir.
QByteArray makeArchive(const QList<Entry> &entries)
{
    QTemporaryDir dir;
    QJsonArray spec;
    for (const Entry &entry : entries) {
        // An entry without a link gets an empty "link" string, which Python counts as false, so
        // the script below writes it as a regular file.
        spec.append(QJsonObject {{u"name"_s, entry.name},
                                 {u"data"_s, QString::fromUtf8(entry.data)},
                                 {u"link"_s, entry.link}});
    }
    const QString specPath = dir.filePath(u"spec.json"_s);
    const QString archive = dir.filePath(u"archive.tar.gz"_s);
    TestFiles::write(specPath, QJsonDocument(spec).toJson());
    const ChildRun python = runChild(
        u"/usr/bin/python3"_s,
        {u"-c"_s,
         u"import tarfile,sys,json,io\n"
         "with tarfile.open(sys.argv[2],'w:gz') as t:\n"
         "  for e in json.load(open(sys.argv[1])):\n"
         "    i=tarfile.TarInfo(e['name'])\n"
         "    if e['link']:\n"
         "      i.type=tarfile.SYMTYPE; i.linkname=e['link']; t.addfile(i)\n"
         "    else:\n"
         "      d=e['data'].encode(); i.size=len(d); i.mode=0o755; t.addfile(i,io.BytesIO(d))\n"_s,
         specPath, archive});
    if (!python.succeeded())
        qWarning("python failed: %s", python.stdErr.constData());
    return TestFiles::read(archive);
}

// The folder inside the archive, and with ".tar.gz" added the file name in both archivePath and
// the checksum list. The "linux-x64" part fits the x86_64 processor that Fixture::start() sets.
const QString top = u"node-v22.11.0-linux-x64"_s;
const QString archivePath = u"/dist/v22.11.0/node-v22.11.0-linux-x64.tar.gz"_s;
const QString checksumPath = u"/dist/v22.11.0/SHASUMS256.txt"_s;

// The argument changes only what bin/node prints; the folder name stays at 22.11.0, which is how
// the version mismatch row is made. The order matters too: the "no npm" row removes the entry at
// index 1.
QList<Entry> releaseEntries(const QByteArray &reported = "22.11.0")
{
    return {{top + u"/bin/node"_s, nodeStub(reported), {}},
            {top + u"/bin/npm"_s, "#!/bin/sh\necho 10.9.0\n", {}},
            {top + u"/README.md"_s, "Node.js\n", {}}};
}

QByteArray checksumsFor(const QByteArray &archive)
{
    // The first line belongs to another file, so the manager has to look its archive up by name
    // instead of taking the first digest. The real digest is in capitals, so the comparison must
    // not depend on letter case.
    return "0000000000000000000000000000000000000000000000000000000000000000  node-v22.11.0.pkg\n"
        + TestFiles::sha256Hex(archive).toUpper().toUtf8() + "  node-v22.11.0-linux-x64.tar.gz\n";
}

// A home folder of its own (HOME, XDG_DATA_HOME and PATH point into it), an application folder,
// and a manager on them that has finished its first detection.
class Fixture
{
public:
    // Changes the environment of the whole process, so it has to run before a manager is built or
    // a program started. Only dataHome() is created here; managedRoot is just worked out as a
    // path.
    Fixture()
        : defaults(app.path(u"defaults.ini"_s))
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        // The home's .linuxbrew/bin comes first, so a node placed there is found ahead of one in
        // the system folders.
        qputenv("PATH", (home.path() + u"/.linuxbrew/bin:/usr/bin:/bin"_s).toUtf8());
        managedRoot = app.store().binaryDir() + u"/node"_s;
        QDir().mkpath(dataHome());
    }

    // Without this, PATH would go on naming a temporary home that is about to be deleted. The next
    // Fixture sets all three variables again.
    ~Fixture() { qputenv("PATH", "/usr/bin:/bin"); }

    QString dataHome() const { return home.path() + u"/data"_s; }
    QString homePath(const QString &relative) const { return home.filePath(relative); }

    // Builds the manager and returns once its first detection has ended. Runtimes and stored keys
    // that this detection should see must be in place before the call; later changes need
    // refresh().
    NodeManager &start()
    {
        manager = std::make_unique<NodeManager>(app.store(), defaults, presenter);
        // Long enough for a stand-in on a busy machine, short enough to cut a hanging one.
        manager->setProbeTimeout(5.0);
        // A fixed processor makes the expected file names and release tags the same on whatever
        // machine runs the tests.
        manager->setProcessor(u"x86_64"_s);
        // The scan starts from the event loop and not inside the constructor, so a spy attached
        // now still sees both changes: one when scanning begins and one when it ends.
        QSignalSpy scanning(manager.get(), &NodeManager::isScanningChanged);
        // The macro leaves with a plain "return;" when it fails, which a function returning a
        // reference cannot contain, so it sits in a void lambda. A timeout is recorded as a
        // failure, but start() still goes on and returns the manager.
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(scanning.count(), 2, 20000);
        }();
        return *manager;
    }

    void refresh() { Waiting::awaited(manager->refresh()); }

    // The folder name and the reported version are separate, so a test can place a runtime whose
    // program contradicts its folder. Only bin/node is written, with no npm beside it.
    void placeManaged(const QString &folder, const QByteArray &reported)
    {
        // A failing QVERIFY leaves this helper only: the test is marked as failed, but its
        // function runs on.
        QVERIFY(writeExecutable(managedRoot + u'/' + folder + u"/bin/node"_s, nodeStub(reported)));
    }

    // Hidden entries are included so that a staging folder left behind by an install shows up in
    // the comparison. Sorting by name makes two lists comparable.
    QStringList managedEntries() const
    {
        return QDir(managedRoot)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // The entries without Debian's own node, which every machine here has.
    QList<NodeVersion> fixtureVersions() const
    {
        // A copy, so that filtering does not touch the manager's own list.
        QList<NodeVersion> versions = manager->installedVersions();
        versions.removeIf(
            [](const NodeVersion &v) { return v.executablePath == u"/usr/bin/node"; });
        return versions;
    }

    // Sets both good answers for the release. A test that wants a bad one serves the same path
    // again afterwards.
    void serveRelease(const QByteArray &archive, const QByteArray &checksums)
    {
        server.serve(archivePath, archive);
        server.serve(checksumPath, checksums);
    }

    void install(const QString &version) { Waiting::awaited(manager->install(version)); }

    // Declared before defaults, because members are initialised in this order and the constructor
    // takes the path of defaults.ini from app.
    TempAppSupport app;
    QTemporaryDir home;
    UserDefaults defaults;
    ErrorPresenter presenter;
    FixtureServer server;
    QString managedRoot;
    // Declared last and so destroyed first, while the store, defaults and presenter it was built
    // on still exist.
    std::unique_ptr<NodeManager> manager;
};

} // namespace

// Runs NodeManager against shell scripts posing as node, a local download server and a temporary
// home, and checks the results on disk, in the stored defaults and in real shells. Most tests
// build a Fixture, place runtimes, keys or server answers, call start() for the first detection
// and then act on the manager. Qt Test calls the private slots one after another, and a slot
// ending in _data supplies the rows for the slot of the same name. Running in turn matters because
// each Fixture rewrites environment variables of the process.
class TstNodeManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizesVersions_data();
    void normalizesVersions();
    void freshManagerScansOnce();
    void detectionWaitsUntilStarted();
    void detectsRuntimesInOrder();
    void staleKeysGiveWayToTheFirstOutsideRuntime();
    void decodesTheReleaseIndex();
    void indexFailuresKeepTheReleases();
    void installsAVerifiedRelease();
    void failedInstallsLeaveTheManagedRootAlone_data();
    void failedInstallsLeaveTheManagedRootAlone();
    void busyStatesBlockSilently();
    void rewritesShellText_data();
    void rewritesShellText();
    void activationReachesNewShells();
    void symlinkedStartupFileStaysALink();
    void activationFailuresAndUnknownVersions();
    void removalGoesToTheTrash();
};

// An empty expected text stands for "no version". What passes is three numbers with an optional
// small "v" and a trailing line feed, as a node program prints them.
void TstNodeManager::normalizesVersions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("v and line feed") << u"v22.11.0\n"_s << u"22.11.0"_s;
    QTest::newRow("bare") << u"18.1.0"_s << u"18.1.0"_s;
    QTest::newRow("two numbers") << u"22.11"_s << QString();
    QTest::newRow("suffix") << u"22.11.0-rc.1"_s << QString();
    // Splitting at the dots does give three pieces here, "1", "" and "2", but the middle one is no
    // number.
    QTest::newRow("empty piece") << u"1..2"_s << QString();
    QTest::newRow("capital V") << u"V22.1.0"_s << QString();
    // An accepted version becomes a folder name below the managed root, so a text with a step
    // upwards must not get through.
    QTest::newRow("path") << u"../1.2"_s << QString();
}

void TstNodeManager::normalizesVersions()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(NodeManager::normalizedVersion(text).value_or(QString()), expected);
    // The pieces compare as numbers: as text "20.9.0" would sort after "20.10.0", because 9 is
    // greater than 1.
    QVERIFY(NodeDetection::isNewerVersion(u"20.10.0"_s, u"20.9.0"_s));
    // The missing third piece of "20.9" counts like a zero, so neither a longer text nor ".0"
    // makes a version newer.
    QVERIFY(!NodeDetection::isNewerVersion(u"20.9.0"_s, u"20.9"_s));
}

// Builds the manager directly instead of through start(), to look at its state before the event
// loop has run: nothing found, nothing active and no failure.
void TstNodeManager::freshManagerScansOnce()
{
    Fixture f;
    NodeManager manager(f.app.store(), f.defaults, f.presenter);
    QVERIFY(manager.installedVersions().isEmpty());
    QVERIFY(manager.state().is(NodeManagerState::Kind::idle));
    QCOMPARE(manager.activeVersion(), std::nullopt);
    // The fixture never creates this folder, so it has to exist by the time the manager has been
    // built.
    QVERIFY(QFileInfo(f.managedRoot).isDir());
    QSignalSpy scanning(&manager, &NodeManager::isScanningChanged);
    QTRY_COMPARE_WITH_TIMEOUT(scanning.count(), 2, 20000);
    QVERIFY(!manager.isScanning());
}

// The application's manager detects only once its first window is drawn; until then it reports
// a scan under way, so that no view says Node.js is missing.
void TstNodeManager::detectionWaitsUntilStarted()
{
    Fixture f;
    QVERIFY(writeExecutable(f.homePath(u".linuxbrew/bin/node"_s), nodeStub("23.1.0")));
    NodeManager manager(f.app.store(), f.defaults, f.presenter,
                        NodeManager::Detection::whenStarted);
    manager.setProbeTimeout(5.0);
    QSignalSpy scanning(&manager, &NodeManager::isScanningChanged);
    // Gives a detection that was queued by mistake the chance to run; without these calls the
    // checks below would pass without proving anything.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(manager.isScanning());
    QVERIFY(manager.installedVersions().isEmpty());
    // isScanning() is true from the start in this mode, so there has been no change to signal. For
    // the same reason the count after the scan is 1 here, not the 2 of an ordinary manager.
    QCOMPARE(scanning.count(), 0);

    manager.startDetection();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isScanning(), 20000);
    QCOMPARE(scanning.count(), 1);
    const QList<NodeVersion> found = manager.installedVersions();
    // Searches the list instead of comparing it whole, because the machine's own /usr/bin/node may
    // be in it as well.
    QVERIFY(std::any_of(found.cbegin(), found.cend(),
                        [](const NodeVersion &node) { return node.version == u"23.1.0"_s; }));
    // A second call must do nothing: no new scan and no further signal.
    manager.startDetection();
    QCoreApplication::processEvents();
    QVERIFY(!manager.isScanning());
    QCOMPARE(scanning.count(), 1);
}

void TstNodeManager::detectsRuntimesInOrder()
{
    Fixture f;
    const QString data = f.dataHome();
    f.placeManaged(u"22.11.0"_s, "22.11.0");
    // The folder says 21.0.0 and the program 21.0.1, so this runtime must not be listed under
    // either number.
    f.placeManaged(u"21.0.0"_s, "21.0.1"); // lies about its version
    // The name is not a version but that of a staging folder, so it is skipped even though its
    // node would answer.
    f.placeManaged(u".staging-ABC"_s, "1.0.0");
    QVERIFY(writeExecutable(f.homePath(u".linuxbrew/bin/node"_s), nodeStub("23.1.0")));
    QVERIFY(writeExecutable(f.homePath(u".volta/bin/node"_s), nodeStub("21.0.0")));
    // Sleeps far beyond the 5 second probe limit, so the entry is dropped and the scan still ends.
    // With "exec" the sleep replaces the shell, so ending the probed process leaves no child
    // running.
    QVERIFY(writeExecutable(f.homePath(u".asdf/shims/node"_s), "#!/bin/sh\nexec sleep 30\n"));
    const QString nvm = f.homePath(u".nvm/versions/node/"_s);
    // Together with 20.10.0 below, this shows whether the list is sorted by number: 20.10.0 has to
    // come first.
    QVERIFY(writeExecutable(nvm + u"v20.9.0/bin/node"_s, nodeStub("20.9.0")));
    QVERIFY(writeExecutable(nvm + u"v20.10.0/bin/node"_s, nodeStub("20.10.0")));
    QVERIFY(QDir().mkpath(data + u"/mise/shims"_s));
    QVERIFY(QFile::link(nvm + u"v20.9.0/bin/node"_s, data + u"/mise/shims/node"_s));
    QVERIFY(writeExecutable(data + u"/Dozu/config/nvm/versions/node/v22.0.0/bin/node"_s,
                            nodeStub("22.0.0")));
    QVERIFY(writeExecutable(f.homePath(u".fnm/node-versions/v18.1.0/installation/bin/node"_s),
                            nodeStub("18.1.0")));
    QVERIFY(writeExecutable(data + u"/fnm/node-versions/v19.0.0/installation/bin/node"_s,
                            nodeStub("19.0.0")));
    f.defaults.setValue(NodeManager::activeVersionStorageKey(), u"22.11.0"_s);

    NodeManager &manager = f.start();
    // Each runtime becomes one line of version, source, active flag and path below the home, such
    // as "21.0.0 Volta 0 /.volta/bin/node", so a failed comparison is easy to read.
    QStringList rows;
    for (const NodeVersion &v : f.fixtureVersions())
        rows << v.version + u' ' + NodeVersionSources::displayName(v.source) + u' '
                + QString::number(v.isActive) + u' ' + v.executablePath.mid(f.home.path().size());
    // Checked apart from the other rows because the managed root is not inside the home, so
    // cutting off the length of the home path leaves no meaningful text. That is also why only the
    // start of this row is compared.
    QCOMPARE(f.fixtureVersions().constFirst().executablePath,
             f.managedRoot + u"/22.11.0/bin/node"_s);
    QVERIFY(rows.first().startsWith(u"22.11.0 Calvora 1"_s));
    rows.removeFirst();
    // After the active runtime the rest run from newest to oldest, whatever their source. The
    // runtime with the wrong version, the staging folder and the hanging shim are absent.
    const QStringList expected = {
        u"23.1.0 Homebrew 0 /.linuxbrew/bin/node"_s,
        u"22.0.0 Laravel Dozu 0 /data/Dozu/config/nvm/versions/node/v22.0.0/bin/node"_s,
        u"21.0.0 Volta 0 /.volta/bin/node"_s,
        u"20.10.0 nvm 0 /.nvm/versions/node/v20.10.0/bin/node"_s,
        // The shim leads to nvm's program: listed once, under the path found first.
        u"20.9.0 nvm 0 /data/mise/shims/node"_s,
        u"19.0.0 fnm 0 /data/fnm/node-versions/v19.0.0/installation/bin/node"_s,
        u"18.1.0 fnm 0 /.fnm/node-versions/v18.1.0/installation/bin/node"_s,
    };
    QCOMPARE(rows, expected);
    QCOMPARE(manager.activeVersion(), u"22.11.0"_s);
    // Only 22.11.0 is left of the three folders placed in the managed root.
    QCOMPARE(manager.managedVersions().size(), 1);
    if (QFileInfo(u"/usr/bin/node"_s).isExecutable()) {
        const auto system = std::find_if(
            manager.installedVersions().cbegin(), manager.installedVersions().cend(),
            [](const NodeVersion &v) { return v.executablePath == u"/usr/bin/node"; });
        QVERIFY(system != manager.installedVersions().cend());
        QCOMPARE(system->source, NodeVersionSource::system);
    }

    // JSON round trip of what the panes and the team files hand around.
    const NodeVersion first = manager.installedVersions().constFirst();
    QCOMPARE(NodeVersion::fromJson(first.toJson()), first);
    QJsonObject unknown = first.toJson();
    // A source name that is not known makes the whole object invalid; it is not replaced by some
    // default source.
    unknown[u"source"_s] = u"Brew"_s;
    QCOMPARE(NodeVersion::fromJson(unknown), std::nullopt);
}

// Both stored choices lead nowhere: no version 9.9.9 is installed and the outside path does not
// exist. Detection must delete both keys and fall back to the first outside runtime in the list.
void TstNodeManager::staleKeysGiveWayToTheFirstOutsideRuntime()
{
    Fixture f;
    QVERIFY(writeExecutable(f.homePath(u".linuxbrew/bin/node"_s), nodeStub("23.1.0")));
    QVERIFY(writeExecutable(f.homePath(u".volta/bin/node"_s), nodeStub("21.0.0")));
    f.defaults.setValue(NodeManager::activeVersionStorageKey(), u"9.9.9"_s);
    f.defaults.setValue(NodeManager::activeExternalPathStorageKey(), f.homePath(u"gone/node"_s));
    NodeManager &manager = f.start();
    QVERIFY(!f.defaults.contains(NodeManager::activeVersionStorageKey()));
    QVERIFY(!f.defaults.contains(NodeManager::activeExternalPathStorageKey()));
    QCOMPARE(manager.activeExecutablePath(), f.homePath(u".linuxbrew/bin/node"_s));
    QVERIFY(manager.installedVersions().constFirst().isActive);

    // A stored outside path that still leads to a runtime wins and stays.
    f.defaults.setValue(NodeManager::activeExternalPathStorageKey(),
                        f.homePath(u".volta/bin/node"_s));
    // The key was written behind the manager's back, so it takes effect only with a new detection.
    f.refresh();
    QCOMPARE(manager.activeVersion(), u"21.0.0"_s);
    // The active runtime leads the list even when it is older: 21.0.0 now stands before 23.1.0.
    QCOMPARE(manager.installedVersions().constFirst().executablePath,
             f.homePath(u".volta/bin/node"_s));
    QVERIFY(f.defaults.contains(NodeManager::activeExternalPathStorageKey()));
}

// Each row of the index covers one variation: "lts" as false, as a name or missing, "npm" as a
// text, null or missing, and a release without a file for this processor.
void TstNodeManager::decodesTheReleaseIndex()
{
    Fixture f;
    QVERIFY(f.server.start());
    const QByteArray index = R"([
        {"version":"v23.3.0","date":"2024-12-03","files":["linux-x64","osx-arm64-tar"],
         "npm":"10.9.0","lts":false,"security":false},
        {"version":"v22.11.0","date":"2024-10-29","files":["linux-x64"],"lts":"Jod","npm":null},
        {"version":"v22.10.0","date":"2024-10-16","files":["linux-x64"],"lts":false},
        {"version":"v20.9.0","date":"2023-10-24","files":["linux-x64"],"lts":"Iron","security":true},
        {"version":"v20.10.0","date":"2023-11-22","files":["linux-x64"],"lts":"Iron"},
        {"version":"v21.0.0","date":"2023-10-17","files":["osx-arm64-tar","linux-arm64"]},
        {"version":"v16.20.2","date":"2023-08-08","files":["linux-x64"],"lts":"Gallium"}
    ])";
    f.server.serve(u"/dist/index.json"_s, index);
    NodeManager &manager = f.start();
    manager.setDistributionServer(f.server.url(u"/"_s).toString());
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QVERIFY(manager.state().is(NodeManagerState::Kind::idle));
    QStringList versions;
    for (const NodeRelease &release : manager.availableReleases())
        versions << release.version;
    // The server's order is kept, with v20.9.0 still before v20.10.0. v21.0.0 has no linux-x64
    // file and is left out; v16.20.2 has one and is left out all the same, so the tag alone is not
    // enough.
    QCOMPARE(
        versions,
        QStringList({u"v23.3.0"_s, u"v22.11.0"_s, u"v22.10.0"_s, u"v20.9.0"_s, u"v20.10.0"_s}));
    const NodeRelease &first = manager.availableReleases().constFirst();
    QCOMPARE(first.lts, std::nullopt);
    QCOMPARE(first.npm, u"10.9.0"_s);
    QCOMPARE(manager.availableReleases().at(1).lts, u"Jod"_s);
    // This row has no "security" field, and a missing one reads as false.
    QCOMPARE(manager.availableReleases().at(1).security, false);
    QCOMPARE(manager.availableReleases().at(3).security, true);
    versions.clear();
    for (const NodeRelease &release : manager.latestReleasePerMajor())
        versions << release.version;
    // The newest of each major version is chosen by number, not by position: v20.10.0 wins
    // although v20.9.0 comes earlier in the index.
    QCOMPARE(versions, QStringList({u"v23.3.0"_s, u"v22.11.0"_s, u"v20.10.0"_s}));

    // The processor picks the tag.
    manager.setProcessor(u"aarch64"_s);
    // With aarch64 the wanted tag is linux-arm64, which only v21.0.0 carries. The result replaces
    // the earlier list instead of adding to it.
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QCOMPARE(manager.availableReleases().size(), 1);
    QCOMPARE(manager.availableReleases().constFirst().version, u"v21.0.0"_s);
}

// Loads one release and then makes three loads fail in different ways: an HTTP error, an
// incomplete row and an invalid server address.
void TstNodeManager::indexFailuresKeepTheReleases()
{
    Fixture f;
    QVERIFY(f.server.start());
    f.server.serve(u"/dist/index.json"_s,
                   R"([{"version":"v22.11.0","date":"d","files":["linux-x64"]}])");
    NodeManager &manager = f.start();
    manager.setDistributionServer(f.server.url(u"/"_s).toString());
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QCOMPARE(manager.availableReleases().size(), 1);

    f.server.serve(u"/dist/index.json"_s, "gone", 404);
    // The task itself ends well even when the load fails, so this line only waits for it. The
    // error has to be read from failure().
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QCOMPARE(manager.failure(),
             u"Could not load Node.js releases: The Node.js download server "
             u"returned an invalid response."_s);
    // A successful answer whose row lacks "date" and "files". Only the start of the message is
    // compared, as the rest describes the decoding error.
    f.server.serve(u"/dist/index.json"_s, R"([{"version":"v22.11.0"}])");
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QVERIFY(manager.failure()->startsWith(u"Could not load Node.js releases: "_s));
    manager.setDistributionServer(u"http://exa mple:port"_s);
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QCOMPARE(manager.failure(),
             u"Could not load Node.js releases: The Node.js download server "
             u"address is not a valid URL: http://exa mple:port"_s);
    // The release from the first load has survived all three failures, so a view can go on showing
    // it.
    QCOMPARE(manager.availableReleases().size(), 1);
}

// Follows one good install through its messages, folder, toast and new detection, and then asks
// for the same version again.
void TstNodeManager::installsAVerifiedRelease()
{
    Fixture f;
    QVERIFY(f.server.start());
    const QByteArray archive = makeArchive(releaseEntries());
    f.serveRelease(archive, checksumsFor(archive));
    NodeManager &manager = f.start();
    manager.setDistributionServer(f.server.url(u"/"_s).toString());
    QStringList messages;
    // Connected after start(), so the list holds the messages of the install alone. Their order
    // also proves that the checksum is fetched before the archive, and the archive verified before
    // it is unpacked.
    QObject::connect(&manager, &NodeManager::stateChanged, &manager,
                     [&] { messages << manager.state().message(); });

    f.install(u"v22.11.0"_s);
    QCOMPARE(messages,
             QStringList({u"Fetching the official checksum..."_s,
                          u"Downloading Node.js v22.11.0..."_s, u"Verifying SHA-256 integrity..."_s,
                          u"Validating and extracting the archive..."_s,
                          u"Node.js v22.11.0 was installed and verified successfully."_s}));
    // Hidden entries count here too, so this also shows that no staging folder is left.
    QCOMPARE(f.managedEntries(), QStringList({u"22.11.0"_s}));
    QVERIFY(QFileInfo(f.managedRoot + u"/22.11.0/bin/npm"_s).exists());
    QCOMPARE(f.presenter.activeToasts().constLast().title, u"Node.js Installed"_s);
    QCOMPARE(f.presenter.activeToasts().constLast().message, u"Version 22.11.0 is ready to use."_s);
    // The list changes only when the detection that follows the install has finished, hence the
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(manager.managedVersions().size(), 1, 20000);
    // Installing a version does not activate it.
    QVERIFY(!manager.managedVersions().constFirst().isActive);

    // Asked again, nothing is fetched.
    const int fetched = f.server.requestCount(archivePath);
    f.install(u"22.11.0"_s);
    QCOMPARE(manager.state(),
             NodeManagerState::succeeded(u"Node.js v22.11.0 is already installed by Calvora."_s));
    // The archive's request count is unchanged, so the answer came from the installed folder. The
    // version was also given without its "v" this time; both forms are accepted.
    QCOMPARE(f.server.requestCount(archivePath), fetched);
    f.install(u"22.11"_s);
    QCOMPARE(manager.failure(), u"The selected Node.js version is invalid."_s);
}

// The kind tells the test below what to spoil, and expected is the reason it should report. An
// empty reason means the text is not compared, only the failed state and the title of the toast.
void TstNodeManager::failedInstallsLeaveTheManagedRootAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    const QString unsafe = u"The Node.js archive contains an unsafe filesystem path."_s;
    QTest::newRow("tampered") << u"tampered"_s
                              << u"The downloaded archive failed SHA-256 verification."_s;
    // A SHA-256 digest has 64 hex digits. A line with 63 does not count as an entry, so the
    // archive is reported as not listed and not as failing its verification.
    QTest::newRow("63 digits") << u"short digest"_s
                               << u"The official checksum manifest does not contain "
                                  u"node-v22.11.0-linux-x64.tar.gz."_s;
    QTest::newRow("404") << u"404"_s
                         << u"The Node.js download server returned an invalid response."_s;
    // The wording for a broken transfer is left open, so the expected text is empty.
    QTest::newRow("truncated") << u"truncated"_s << QString();
    QTest::newRow("parent step") << u"parent"_s << unsafe;
    QTest::newRow("absolute") << u"absolute"_s << unsafe;
    QTest::newRow("second top folder") << u"second top"_s << unsafe;
    QTest::newRow("link outside") << u"link"_s << unsafe;
    QTest::newRow("version mismatch")
        << u"mismatch"_s << u"The installed Node.js binary reported an unexpected version."_s;
    QTest::newRow("no npm") << u"no npm"_s
                            << u"The archive does not contain working node and npm executables."_s;
    // The existing folder has no node in it, so detection does not list it, but the install must
    // still not write over it.
    QTest::newRow("final folder exists")
        << u"exists"_s << u"Node.js v22.11.0 is already installed."_s;
    QTest::newRow("malformed server") << u"server"_s
                                      << u"The Node.js download server address is not a valid "
                                         u"URL: ftp://127.0.0.1/"_s;
}

// One run for each row: spoil the entries, the checksums, the server's answer or the managed root,
// then install and compare the managed root with what it held before.
void TstNodeManager::failedInstallsLeaveTheManagedRootAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    Fixture f;
    QVERIFY(f.server.start());
    QList<Entry> entries = releaseEntries();
    if (kind == u"parent")
        entries << Entry {top + u"/../escaped"_s, "x", {}};
    if (kind == u"absolute")
        entries << Entry {u"/tmp/calvora-absolute"_s, "x", {}};
    if (kind == u"second top")
        entries << Entry {u"other/file"_s, "x", {}};
    // Seen from the link's folder, lib, the first ".." is the top folder, the second the folder it
    // was unpacked into, and the third lies outside that.
    if (kind == u"link")
        entries << Entry {top + u"/lib/escape"_s, {}, u"../../.."_s};
    if (kind == u"mismatch")
        entries = releaseEntries("22.11.1");
    // Index 1 is bin/npm in the list from releaseEntries().
    if (kind == u"no npm")
        entries.removeAt(1);
    // Archive and checksums are made after the entries are changed, so the digest fits even a bad
    // archive. Otherwise the SHA-256 check would stop the install before the path and version
    // checks were reached.
    const QByteArray archive = makeArchive(entries);
    QByteArray checksums = checksumsFor(archive);
    // The digest of the archive with one more byte: well formed, but not that of the file being
    // served.
    if (kind == u"tampered")
        checksums = checksumsFor(archive + "x");
    if (kind == u"short digest")
        checksums
            = TestFiles::sha256Hex(archive).left(63).toUtf8() + "  " + top.toUtf8() + ".tar.gz\n";
    f.serveRelease(archive, checksums);
    // Has to come after serveRelease(), as it takes the place of the good answer for the same
    // path. The truncated case below depends on the same order.
    if (kind == u"404")
        f.server.serve(archivePath, "missing", 404);
    if (kind == u"truncated")
        f.server.serveTruncated(archivePath, archive, archive.size() / 2);
    if (kind == u"exists")
        QVERIFY(QDir().mkpath(f.managedRoot + u"/22.11.0/broken"_s));
    // Taken after the "exists" case has made its folder, so that folder belongs to the state that
    // must survive.
    const QStringList before = f.managedEntries();

    NodeManager &manager = f.start();
    manager.setDistributionServer(kind == u"server" ? u"ftp://127.0.0.1/"_s
                                                    : f.server.url(u"/"_s).toString());
    f.install(u"22.11.0"_s);
    QVERIFY(manager.state().is(NodeManagerState::Kind::failed));
    if (!expected.isEmpty()) {
        QCOMPARE(manager.state().message(), u"Node.js v22.11.0 installation failed: "_s + expected);
        QCOMPARE(f.presenter.activeToasts().constLast().message, expected);
    }
    QCOMPARE(f.presenter.activeToasts().constLast().title, u"Node.js Installation Failed"_s);
    QCOMPARE(f.managedEntries(), before);
    // The absolute entry points outside the fixture, so the comparison of the managed root would
    // not notice it.
    QVERIFY(!QFileInfo::exists(u"/tmp/calvora-absolute"_s));
}

// While an install is running, other requests must return without acting and without replacing its
// state by a message of their own.
void TstNodeManager::busyStatesBlockSilently()
{
    Fixture f;
    QVERIFY(f.server.start());
    const QByteArray archive = makeArchive(releaseEntries());
    f.serveRelease(archive, checksumsFor(archive));
    f.server.serve(u"/dist/index.json"_s, "[]");
    f.placeManaged(u"20.1.0"_s, "20.1.0");
    NodeManager &manager = f.start();
    manager.setDistributionServer(f.server.url(u"/"_s).toString());
    // The task runs at once up to its first wait, so the state below is already "installing". It
    // is kept and not awaited yet, which holds the install open while the other calls are tried.
    QCoro::Task<void> install = manager.install(u"22.11.0"_s);
    const NodeManagerState installing = manager.state();
    QVERIFY(installing.is(NodeManagerState::Kind::installing));
    QCOMPARE(installing.version(), u"22.11.0"_s);
    QVERIFY(Waiting::succeeds(manager.loadReleases()));
    QVERIFY(Waiting::succeeds(manager.remove(manager.managedVersions().constFirst())));
    QCOMPARE(manager.state().kind(), NodeManagerState::Kind::installing);
    QVERIFY(QFileInfo(f.managedRoot + u"/20.1.0"_s).isDir());
    // Has to be checked before the install is awaited: an unchanged state alone would not show
    // whether the index had been fetched in silence.
    QCOMPARE(f.server.requestCount(u"/dist/index.json"_s), 0);
    QVERIFY(Waiting::succeeds(std::move(install)));
    QVERIFY(manager.state().is(NodeManagerState::Kind::succeeded));
}

// Each row gives a start-up file, whether a block is wanted, and the full text expected
// afterwards. Whatever the user wrote has to come through unchanged, apart from blank lines at the
// end.
void TstNodeManager::rewritesShellText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withBlock");
    QTest::addColumn<QString>("expected");
    const QString block = NodeShellBlock::forFolder(u"/n/bin"_s);
    QTest::newRow("empty file") << QString() << true << block + u'\n';
    // The blank lines at the end are cut down to exactly one before the block is added, so
    // repeated rewriting cannot pile them up.
    QTest::newRow("after the user's lines, one blank line between")
        << u"alias ll='ls -l'\n\n  \n"_s << true << u"alias ll='ls -l'\n\n"_s + block + u'\n';
    // Writing the same block again changes nothing: the old one is taken out and put back with the
    // same spacing.
    QTest::newRow("the same block twice")
        << u"a\n\n"_s + block + u'\n' << true << u"a\n\n"_s + block + u'\n';
    QTest::newRow("two old blocks go")
        << u"a\n"_s + block + u"\nb\n"_s + block + u"\nc\n"_s << false << u"a\nb\nc\n"_s;
    // With no end marker there is no telling where the block stops, so just the marker line is
    // removed. Cutting to the end of the file would take the user's export line with it.
    QTest::newRow("a lone start marker goes alone")
        << u"a\n# >>> Calvora Node >>>\nexport X=1\n"_s << false << u"a\nexport X=1\n"_s;
    // A line feed remains where the block was; activationReachesNewShells finds the same in a
    // .bashrc that held nothing else.
    QTest::newRow("only the block") << block + u'\n' << false << u"\n"_s;
    // A marker counts only when it starts at the beginning of its line.
    QTest::newRow("indented marker is the user's")
        << u" # >>> Calvora Node >>>\n"_s << false << u" # >>> Calvora Node >>>\n"_s;
}

void TstNodeManager::rewritesShellText()
{
    QFETCH(QString, text);
    QFETCH(bool, withBlock);
    QFETCH(QString, expected);
    // No block means that old ones are removed and nothing is added.
    const std::optional<QString> block
        = withBlock ? std::optional(NodeShellBlock::forFolder(u"/n/bin"_s)) : std::nullopt;
    QCOMPARE(NodeShellBlock::updatedShellText(text, block), expected);
    // Inside single quotes a quote is written as '\'': close, one escaped quote, open again. The
    // folder stands before $PATH so that its node is found first, and $PATH stays in double quotes
    // so that the shell expands it when it starts.
    QCOMPARE(NodeShellBlock::forFolder(u"/a'b"_s),
             u"# >>> Calvora Node >>>\nexport PATH='/a'\\''b':\"$PATH\"\n# <<< Calvora Node <<<"_s);
}

// Goes from a managed version to an outside runtime and back to the system's own, each time asking
// a real shell which node it finds.
void TstNodeManager::activationReachesNewShells()
{
    Fixture f;
    f.placeManaged(u"22.11.0"_s, "22.11.0");
    // The folder name has a quote and a space in it, so the path works only if the block quotes it
    // properly.
    const QString quoted = f.homePath(u"it's here/bin/node"_s);
    QVERIFY(writeExecutable(quoted, nodeStub("19.5.0")));
    QVERIFY(TestFiles::write(f.homePath(u".profile"_s), "# profile\n"));
    NodeManager &manager = f.start();
    // "env -i" drops the PATH of the test process, so whatever the shell finds comes from its
    // start-up files or its built-in default. "-i" makes bash interactive, which is what makes it
    // read .bashrc.
    const auto newShellNode = [&f] {
        const ChildRun bash = runChild(
            u"/usr/bin/env"_s,
            {u"-i"_s, u"HOME="_s + f.home.path(), u"/bin/bash"_s, u"-ic"_s, u"command -v node"_s});
        return QString::fromUtf8(bash.stdOut).trimmed();
    };

    manager.activate(u"22.11.0"_s);
    QCOMPARE(
        manager.state(),
        NodeManagerState::succeeded(u"Node.js v22.11.0 is active for new terminal sessions."_s));
    QCOMPARE(newShellNode(), f.managedRoot + u"/22.11.0/bin/node"_s);
    QCOMPARE(f.defaults.string(NodeManager::activeVersionStorageKey()), u"22.11.0"_s);
    // .bashrc was created, so it has no backup; .profile had one made.
    QVERIFY(!QFileInfo::exists(f.homePath(u".bashrc.calvora-backup"_s)));
    QCOMPARE(TestFiles::read(f.homePath(u".profile.calvora-backup"_s)), "# profile\n");
    // Unlike .bashrc, a .zshrc that does not exist is not created.
    QVERIFY(!QFileInfo::exists(f.homePath(u".zshrc"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(manager.activeVersion(), u"22.11.0"_s, 20000);
    // Lets the detection that follows the activation end before the next choice changes the keys
    // it reads.
    QTRY_VERIFY(!manager.isScanning());

    // An outside runtime in a folder with a single quote.
    const NodeVersion outside {u"19.5.0"_s, true, false, quoted, NodeVersionSource::other};
    manager.useExternal(outside);
    QCOMPARE(manager.state().message(),
             u"Node.js v19.5.0 from Other is active for new terminal sessions."_s);
    QCOMPARE(newShellNode(), quoted);
    // The two keys exclude each other: choosing an outside runtime removes the managed version and
    // stores the path instead.
    QVERIFY(!f.defaults.contains(NodeManager::activeVersionStorageKey()));
    QCOMPARE(f.defaults.string(NodeManager::activeExternalPathStorageKey()), quoted);
    // The backup keeps the file as it was before Calvora ever changed it.
    QCOMPARE(TestFiles::read(f.homePath(u".profile.calvora-backup"_s)), "# profile\n");

    // No runtime at all means going back to the system's node: the blocks are taken out of the
    // start-up files and the stored path is deleted.
    manager.useExternal(std::nullopt);
    QCOMPARE(manager.state().message(),
             u"New terminal sessions will use their normal system Node.js path."_s);
    QCOMPARE(TestFiles::read(f.homePath(u".profile"_s)), "# profile\n");
    // The file that activation created stays behind with a single line feed; it is not deleted.
    QCOMPARE(TestFiles::read(f.homePath(u".bashrc"_s)), "\n");
    QVERIFY(!f.defaults.contains(NodeManager::activeExternalPathStorageKey()));
    // With the block gone only bash's default PATH is left, so the answer is Debian's node or, on
    // a machine without it, nothing.
    QCOMPARE(newShellNode(),
             QFileInfo(u"/usr/bin/node"_s).exists() ? u"/usr/bin/node"_s : QString());
    QTRY_VERIFY(!manager.isScanning());
}

void TstNodeManager::symlinkedStartupFileStaysALink()
{
    Fixture f;
    f.placeManaged(u"22.11.0"_s, "22.11.0");
    const QString target = f.homePath(u"dotfiles/zshrc"_s);
    QVERIFY(QDir().mkpath(f.homePath(u"dotfiles"_s)));
    QVERIFY(TestFiles::write(target, "setopt prompt_subst\n"));
    // Owner read and write plus group read, a mode that a newly created file would not usually
    // get, so the checks below notice when it is lost.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(target, mode));
    QVERIFY(QFile::link(target, f.homePath(u".zshrc"_s)));
    NodeManager &manager = f.start();

    manager.activateManaged(u"22.11.0"_s);
    QVERIFY(manager.state().is(NodeManagerState::Kind::succeeded));
    // Replacing the file by renaming a new one over it would turn the link into a regular file and
    // cut it off from the user's dotfiles folder.
    QVERIFY(QFileInfo(f.homePath(u".zshrc"_s)).isSymLink());
    QVERIFY(TestFiles::read(target).startsWith("setopt prompt_subst\n\n# >>> Calvora Node >>>\n"));
    // The rewritten target keeps its mode, and so does the backup below, so neither becomes
    // readable to more users than before.
    QCOMPARE(TestFiles::mode(target), mode);
    QCOMPARE(TestFiles::read(f.homePath(u".zshrc.calvora-backup"_s)), "setopt prompt_subst\n");
    QCOMPARE(TestFiles::mode(f.homePath(u".zshrc.calvora-backup"_s)), mode);
    QTRY_VERIFY(!manager.isScanning());
}

void TstNodeManager::activationFailuresAndUnknownVersions()
{
    Fixture f;
    f.placeManaged(u"22.11.0"_s, "22.11.0");
    // A managed folder without a node program in it, to be refused as incomplete.
    QVERIFY(QDir().mkpath(f.managedRoot + u"/21.0.0/bin"_s));
    NodeManager &manager = f.start();
    // activate() answers that an unknown version is not installed, while activateManaged() below
    // looks for the program in the folder and reports that as missing.
    manager.activate(u"9.9.9"_s);
    QCOMPARE(manager.failure(), u"Node.js v9.9.9 is not installed."_s);
    manager.activateManaged(u"21.0.0"_s);
    QCOMPARE(manager.failure(), u"Node.js v21.0.0 is incomplete or missing its executable."_s);
    // A text with steps upwards is refused, although it ends in the number of an installed
    // version.
    manager.activateManaged(u"../../22.11.0"_s);
    QVERIFY(manager.failure()->endsWith(u"is incomplete or missing its executable."_s));

    // A start-up file that cannot be backed up stops the activation before the keys change.
    QVERIFY(QDir().mkpath(f.homePath(u".bashrc"_s)));
    manager.activateManaged(u"22.11.0"_s);
    QVERIFY(manager.failure()->startsWith(u"Could not activate Node.js v22.11.0: "_s));
    QVERIFY(!f.defaults.contains(NodeManager::activeVersionStorageKey()));
    // Going back to the system's node succeeds even with that folder still in the way.
    manager.useExternal(std::nullopt);
    QVERIFY(manager.state().is(NodeManagerState::Kind::succeeded));
    manager.useExternal(
        NodeVersion {u"1.0.0"_s, true, false, u"/x/bin/node"_s, NodeVersionSource::other});
    QVERIFY(manager.failure()->startsWith(u"Could not restore the system Node.js path: "_s));
}

void TstNodeManager::removalGoesToTheTrash()
{
    Fixture f;
    f.placeManaged(u"22.11.0"_s, "22.11.0");
    f.placeManaged(u"20.1.0"_s, "20.1.0");
    // Makes 22.11.0 the active version, so it comes first in the list below and 20.1.0 second.
    f.defaults.setValue(NodeManager::activeVersionStorageKey(), u"22.11.0"_s);
    NodeManager &manager = f.start();
    const QList<NodeVersion> managed = manager.managedVersions();
    QCOMPARE(managed.size(), 2);

    // The task ends well for a refused removal too; the reason is in failure().
    QVERIFY(Waiting::succeeds(manager.remove(managed.at(0))));
    QCOMPARE(manager.failure(), u"Switch to another Node.js version before removing v22.11.0."_s);
    // The path still leads into the managed root and only the source differs, which shows that the
    // source decides whether removal is allowed.
    NodeVersion outside = managed.at(1);
    outside.source = NodeVersionSource::nvm;
    QVERIFY(Waiting::succeeds(manager.remove(outside)));
    QCOMPARE(manager.failure(),
             u"Only Node.js versions installed by Calvora can be removed here."_s);

    QVERIFY(Waiting::succeeds(manager.remove(managed.at(1))));
    QCOMPARE(manager.state(),
             NodeManagerState::succeeded(u"Node.js v20.1.0 was moved to the Trash."_s));
    QCOMPARE(f.managedEntries(), QStringList({u"22.11.0"_s}));
    // The desktop trash lies below XDG_DATA_HOME, which the fixture has moved, so the user's real
    // trash is not touched.
    QVERIFY(QFileInfo(f.dataHome() + u"/Trash/files/20.1.0/bin/node"_s).exists());
    QTRY_COMPARE_WITH_TIMEOUT(manager.managedVersions().size(), 1, 20000);

    // The copy taken earlier still describes a version whose folder has now gone, so moving it
    // fails and is reported.
    QVERIFY(Waiting::succeeds(manager.remove(managed.at(1))));
    QVERIFY(manager.failure()->startsWith(u"Could not remove Node.js v20.1.0: "_s));
}

// Creates a QCoreApplication, so the tests have an event loop but need no display. The moc file is
// included below because a Q_OBJECT class declared in a .cpp file needs its generated code in the
// same file.
QTEST_GUILESS_MAIN(TstNodeManager)
#include "tst_nodemanager.moc"
