// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "fixtureserver.h"
#include "provisioning/filedigest.h"
#include "provisioning/phpdownloadmanager.h"
#include "provisioning/phpruntimefiles.h"
#include "testenvironment.h"
#include "webstack/phpfpmmanager.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Drives PhpDownloadManager through whole installs, with a local server handing out the archives
// and small shell scripts taking the place of the system's package managers. A test fills a
// Fixture with archives, digests or a package command, starts the download, then compares the
// recorded states, toasts, requests, command lines and files on disk. That setup has to come
// before the download call, because the route taken depends on it: digests for both archives lead
// to the static route, otherwise the package route runs. Failures of the static route fall through
// to packages as well. The function below gives QCOMPARE a readable text for a state when a
// comparison fails.
char *toString(const DownloadState &state)
{
    // QTest::toString returns a new[] buffer, which QCOMPARE frees after printing. The label and
    // message are filled in last, so a percent sequence inside them can't be mistaken for a
    // placeholder by a later arg().
    return QTest::toString(u"%1(%2, %3)"_s.arg(int(state.kind()))
                               .arg(state.fraction())
                               .arg(state.label() + state.message()));
}

namespace {

using Files = QMap<QString, QByteArray>;

// These paths are served and also used as keys for counting requests. Patch release and processor
// must agree with the manifest keys in publish() and with setProcessor() in Fixture; asking for
// PHP 8.3 is expected to lead to 8.3.32.
const QString cliPath = u"/static-php-cli/bulk/php-8.3.32-cli-linux-x86_64.tar.gz"_s;
const QString fpmPath = u"/static-php-cli/bulk/php-8.3.32-fpm-linux-x86_64.tar.gz"_s;

// Creates missing parent folders first and stops at the first step that fails. The mode ends up as
// 0700, owner only, which differs on purpose from the 0755 that staticInstall() expects of an
// installed program.
bool writeExecutable(const QString &path, const QByteArray &content)
{
    return QDir().mkpath(QFileInfo(path).path()) && TestFiles::write(path, content)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A gzip-compressed tar of the given files (relative path -> content; a content starting with
// "->" makes a symbolic link to the rest).
QByteArray makeArchive(const Files &files)
{
    // The folder is deleted when the function returns, so the archive is handed back as bytes and
    // not as a path.
    QTemporaryDir dir;
    QStringList topLevel;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString path = dir.filePath(u"content/"_s + it.key());
        QDir().mkpath(QFileInfo(path).path());
        // The link text is stored as given and need not point at anything, which lets a test pack
        // a link that leads out of the archive.
        if (it.value().startsWith("->"))
            QFile::link(QString::fromUtf8(it.value().mid(2)), path);
        else
            writeExecutable(path, it.value());
        // tar gets each top folder once: "bin/php" and "bin/php-config" both yield "bin", and
        // naming it twice would pack its files twice. Naming the folders instead of "." also keeps
        // entries as "bin/php" without a leading "./".
        const QString top = it.key().section(u'/', 0, 0);
        if (!topLevel.contains(top))
            topLevel << top;
    }
    const QString archive = dir.filePath(u"archive.tar.gz"_s);
    const ChildRun tar = runChild(
        u"/usr/bin/tar"_s,
        QStringList {u"-czf"_s, archive, u"-C"_s, dir.filePath(u"content"_s)} + topLevel);
    // QVERIFY would not compile here, since it returns without a value on failure, so a tar error
    // is only reported as a warning.
    if (!tar.succeeded())
        qWarning("tar failed: %s", tar.stdErr.constData());
    return TestFiles::read(archive);
}

// Installed files are compared with these bytes. The php-fpm script exits at once, so starting the
// pool after an install leaves no long-running process behind.
const QByteArray cliProgram = "#!/bin/sh\necho 'PHP 8.3.32 (cli)'\n";
const QByteArray fpmProgram = "#!/bin/sh\nexit 1\n";

// php-config is packed beside php so that staticInstall() can check that it is left out of the
// install.
Files cliFiles(const QByteArray &program = cliProgram)
{
    return {{u"bin/php"_s, program}, {u"bin/php-config"_s, "#!/bin/sh\n"}};
}

Files fpmFiles()
{
    return {{u"sbin/php-fpm"_s, fpmProgram}};
}

// A manager on a temporary application-support folder and an empty system root, downloading
// from the fixture server and installing packages with a recording stand-in for apt-get.
class Fixture
{
public:
    Fixture()
        : binary(app.store(), systemRoot.path())
        , fpm(app.store(), binary)
        , manager(app.store(), binary, fpm, errors)
    {
        QVERIFY(server.start());
        // From here on the manager is cut off from the host: archives come from the fixture
        // server, the processor is fixed whatever machine runs the tests, and the manifest is a
        // file in the work folder that doesn't exist until writeManifest() is called.
        manager.setStaticServer(server.url(u"/"_s));
        manager.setProcessor(u"x86_64"_s);
        manager.setChecksumManifestPath(work.filePath(u"checksums.json"_s));
        // Names a program that doesn't exist, so the package route is unavailable until a test
        // calls usePackageManager() or usePackageRoute(). The static failure tests rely on this to
        // see the final state of an attempt without a fallback.
        manager.setPackageInstallCommand({work.filePath(u"missing-apt-get"_s)});
        // Copies the state at each signal, giving tests the full sequence and not only the last
        // value. The dereference relies on the manager having stored an entry for the version
        // before it emits.
        QObject::connect(
            &manager, &PhpDownloadManager::downloadStateChanged, &manager,
            [this](PhpVersion version) { states[version] << *manager.state(version); });
        // The signal carries only the id, so the toast is looked up among the active ones and a
        // copy is kept for the test to inspect later.
        QObject::connect(&errors, &ErrorPresenter::toastAdded, &errors, [this](const QUuid &id) {
            for (const AppToast &toast : errors.activeToasts()) {
                if (toast.id == id)
                    toasts << toast;
            }
        });
    }

    // Runs before any member is destroyed, so pools are stopped while their temporary folders and
    // the configuration store still exist.
    ~Fixture() { fpm.stopAll(); }

    QString binDir() const { return binary.binDir(); }
    QString installFolder(PhpVersion version) const
    {
        return binDir() + u"/php"_s + version.toString();
    }

    // Replaces the whole manifest. A test that needs digests other than those from publish() must
    // therefore call this after publish() and list every key it wants.
    void writeManifest(const QJsonObject &object)
    {
        QVERIFY(TestFiles::write(manager.checksumManifestPath(), QJsonDocument(object).toJson()));
    }

    // Serves both archives and trusts exactly these bytes.
    void publish(const QByteArray &cli, const QByteArray &fpmArchive)
    {
        server.serve(cliPath, cli);
        server.serve(fpmPath, fpmArchive);
        // A key is the patch release, the kind of program, the system and the processor, joined by
        // hyphens. Since the digests are taken from the served bytes, even an archive of garbage
        // passes the checksum step and reaches the later checks.
        writeManifest({{u"8.3.32-cli-linux-x86_64"_s, TestFiles::sha256Hex(cli)},
                       {u"8.3.32-fpm-linux-x86_64"_s, TestFiles::sha256Hex(fpmArchive)}});
    }

    // An apt-get stand-in that records its arguments, prints `errorText` and exits with
    // `exitCode`; with `installs` it puts the version's command-line PHP where Debian does.
    void usePackageManager(bool installs, const QByteArray &errorText = {}, int exitCode = 0)
    {
        const QString script = work.filePath(u"apt-get"_s);
        // "$*" joins the arguments with spaces and ">>" appends, so each run adds exactly one
        // line; packageRuns() depends on that.
        QByteArray text = "#!/bin/sh\necho \"$*\" >> '" + recordPath().toUtf8() + "'\n";
        if (installs) {
            // For "install -y php8.3-cli php8.3-fpm" only php8.3-cli matches the pattern.
            // Stripping "php" and then "-cli" leaves v=8.3, and an executable appears at
            // usr/bin/php8.3 under the system root. $v stands outside the single quotes because
            // the shell would not expand it inside them.
            text += "for p in \"$@\"; do case $p in php*-cli) v=${p#php}; v=${v%-cli};\n"
                    "  mkdir -p '"
                + systemRoot.path().toUtf8() + "/usr/bin'; f='" + systemRoot.path().toUtf8()
                + "/usr/bin/php'$v; printf '#!/bin/sh\\n' > \"$f\"; chmod 755 \"$f\";;\n"
                  "esac; done\n";
        }
        // The text is placed between single quotes in the script, so it must not contain one
        // itself. It is printed after the install step, which allows a run that both installs and
        // complains.
        if (!errorText.isEmpty())
            text += "echo '" + errorText + "' >&2\n";
        text += "exit " + QByteArray::number(exitCode) + "\n";
        QVERIFY(writeExecutable(script, text));
        // The manager appends the package names to this command, so a recorded line reads "install
        // -y php8.3-cli php8.3-fpm", without the script's own path.
        manager.setPackageInstallCommand({script, u"install"_s, u"-y"_s});
    }

    QString recordPath() const { return work.filePath(u"apt-get.log"_s); }
    // Returns one entry per run in the order they happened. Skipping empty parts drops the piece
    // after the last newline and gives an empty list when nothing was recorded.
    QStringList packageRuns() const
    {
        return QString::fromUtf8(TestFiles::read(recordPath())).split(u'\n', Qt::SkipEmptyParts);
    }

    // What a user has after an earlier install and an edit of php.ini.
    void installPrevious(PhpVersion version)
    {
        QVERIFY(writeExecutable(installFolder(version) + u"/bin/php"_s, "old php"));
        QVERIFY(writeExecutable(installFolder(version) + u"/sbin/php-fpm"_s, "old fpm"));
        QVERIFY(
            TestFiles::write(installFolder(version) + u"/etc/php.ini"_s, "memory_limit = 2G\n"));
    }

    // Everything in bin/ besides the install folders: working files that must not outlive an
    // attempt.
    QStringList leftovers() const
    {
        // Anchored at both ends, so "php8.3" counts as an install folder while a name that merely
        // starts like one, such as "php8.3.tmp", is reported as left over.
        static const QRegularExpression installFolder(u"^php[0-9]+\\.[0-9]+$"_s);
        QStringList names = QDir(binDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.removeIf([](const QString &name) { return installFolder.match(name).hasMatch(); });
        return names;
    }

    // A version without an entry yields a default state, so a comparison fails with a message
    // instead of reading an empty optional.
    DownloadState stateOf(PhpVersion version) const
    {
        return manager.state(version).value_or(DownloadState());
    }

    // Waits for the task to end, so callers can check final states and files on the next line.
    void download(PhpVersion version) { Waiting::awaited(manager.download(version)); }

    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The constructor passes app and systemRoot to binary, and then binary, fpm and
    // errors to manager, so each must be declared before the members that use it. The folders are
    // thereby removed only after the managers are gone.
    TempAppSupport app;
    QTemporaryDir systemRoot;
    QTemporaryDir work;
    BinaryManager binary;
    PhpFpmManager fpm;
    ErrorPresenter errors;
    PhpDownloadManager manager;
    FixtureServer server;
    QMap<PhpVersion, QList<DownloadState>> states;
    QList<AppToast> toasts;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the suffix runs once per row. Fixtures and temporary folders are created
// inside the test functions, so rows and tests don't inherit files or states from each other.
class TstPhpDownloads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expectedChecksum_data();
    void expectedChecksum();
    void shippedManifestIsReadable();
    void defaultPhpIni();
    void defaultPhpIniNeverOverwrites();

    void staticInstall();
    void reinstallKeepsUsersPhpIni();
    void staticFailures_data();
    void staticFailures();
    void withoutTrustedDigestGoesToPackages();
    void packageRoute_data();
    void packageRoute();
    void homebrewRoute_data();
    void homebrewRoute();
    void dnfRoute_data();
    void dnfRoute();
    void defaultPackageRoute_data();
    void defaultPackageRoute();
    void versionTextsShareOneEntry();
    void secondRequestWhileRunningIsDropped();
    void differentVersionsAtOnce();
    void installMissingVersions();
};

// A digest counts only if it is 64 hexadecimal digits, and it comes back in lower case. A pinned
// digest takes precedence over the manifest. An expected empty text means that no digest was
// found.
void TstPhpDownloads::expectedChecksum_data()
{
    QTest::addColumn<QByteArray>("manifest"); // empty: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString digest(64, u'a');
    const QString key = u"8.3.32-cli-linux-x86_64"_s;
    const QByteArray upper = "{\"8.3.32-cli-linux-x86_64\": \"" + QByteArray(64, 'B') + "\"}";
    QTest::newRow("pinned wins over manifest")
        << QByteArray("{\"pinned-key\": \"" + QByteArray(64, 'c') + "\"}") << u"pinned-key"_s
        << digest;
    QTest::newRow("manifest, upper case") << upper << key << QString(64, u'b');
    QTest::newRow("63 digits") << QByteArray("{\"" + key.toUtf8() + "\": \"" + QByteArray(63, 'a')
                                             + "\"}")
                               << key << QString();
    // Has the right length, 63 + 1 = 64 characters, so only the "g" can be the reason for refusing
    // it.
    QTest::newRow("not hexadecimal")
        << QByteArray("{\"" + key.toUtf8() + "\": \"" + QByteArray(63, 'a') + "g\"}") << key
        << QString();
    QTest::newRow("top-level array")
        << QByteArray("[\"" + QByteArray(64, 'a') + "\"]") << key << QString();
    // The requested key holds a valid digest here, yet one value of another type makes the whole
    // manifest unusable.
    QTest::newRow("another value not a text")
        << QByteArray("{\"" + key.toUtf8() + "\": \"" + QByteArray(64, 'a') + "\", \"x\": 1}")
        << key << QString();
    QTest::newRow("key missing") << upper << u"8.2.32-cli-linux-x86_64"_s << QString();
    QTest::newRow("no manifest") << QByteArray() << key << QString();
    QTest::newRow("malformed") << QByteArray("{\"") << key << QString();
}

void TstPhpDownloads::expectedChecksum()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"checksums.json"_s);
    // Without the write, path points at a file that doesn't exist, which is the "no manifest"
    // case.
    if (!manifest.isEmpty())
        QVERIFY(TestFiles::write(path, manifest));
    const QHash<QString, QString> pinned = {{u"pinned-key"_s, QString(64, u'a')}};
    QCOMPARE(PhpRuntimeFiles::expectedChecksum(key, path, pinned).value_or(QString()), expected);
}

// Checks the manifest built into the program. Only the top-level shape is tested, because a
// manifest that is not an object yields no digests and would send every download without a pinned
// digest to the package route.
void TstPhpDownloads::shippedManifestIsReadable()
{
    QFile manifest(PhpRuntimeFiles::defaultChecksumManifestPath());
    QVERIFY2(manifest.open(QIODevice::ReadOnly), "the manifest is not in the resources");
    QVERIFY(QJsonDocument::fromJson(manifest.readAll()).isObject());
}

void TstPhpDownloads::defaultPhpIni()
{
    QTemporaryDir dir;
    const QString install = dir.filePath(u"bin/php8.3"_s); // does not exist yet
    PhpDownloadManager::writeDefaultPhpIni(install);
    const QByteArray written = TestFiles::read(install + u"/etc/php.ini"_s);
    // The built-in template must match the source file byte for byte. The test needs the
    // environment variable with the source directory; when the template is edited, the size below
    // has to change with it.
    QCOMPARE(
        written,
        TestFiles::read(qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR") + u"/data/php/php.ini"_s));
    QCOMPARE(written.size(), 862);
    QVERIFY(!written.endsWith('\n'));
}

void TstPhpDownloads::defaultPhpIniNeverOverwrites()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"etc/php.ini"_s);
    // The first call creates the file, the write below plays the user's edit, and the second call
    // has to leave that edit alone.
    PhpDownloadManager::writeDefaultPhpIni(dir.path());
    QVERIFY(TestFiles::write(ini, "memory_limit = 2G\n"));
    PhpDownloadManager::writeDefaultPhpIni(dir.path());
    QCOMPARE(TestFiles::read(ini), QByteArray("memory_limit = 2G\n"));

    // An etc that is a file: nothing is written and nothing breaks.
    QTemporaryDir other;
    QVERIFY(TestFiles::write(other.filePath(u"etc"_s), "x"));
    PhpDownloadManager::writeDefaultPhpIni(other.path());
    QCOMPARE(TestFiles::read(other.filePath(u"etc"_s)), QByteArray("x"));
}

void TstPhpDownloads::staticInstall()
{
    Fixture f;
    f.publish(makeArchive(cliFiles()), makeArchive(fpmFiles()));
    f.download(PhpVersion(8, 3));

    const QList<DownloadState> &states = f.states[PhpVersion(8, 3)];
    // Five is the minimum: preparing, the start of each archive, extracting and completed. How
    // many progress states come in between depends on how the data arrives, so only fixed
    // positions and membership are checked.
    QVERIFY(states.size() >= 5);
    QCOMPARE(states.first(), DownloadState::preparing());
    QCOMPARE(states.at(1), DownloadState::downloading(0.0, u"CLI: Starting..."_s));
    // The two archives share one progress range: CLI fills 0 to 0.5 and FPM 0.5 to 1, so the FPM
    // start is reported at exactly one half.
    QVERIFY(states.contains(DownloadState::downloading(0.5, u"FPM: Starting..."_s)));
    QCOMPARE(states.at(states.size() - 2), DownloadState::extracting());
    QCOMPARE(states.last(), DownloadState::completed());
    // Progress may repeat a value but must not go back, not even at the change from CLI to FPM.
    // States of other kinds are skipped, since they are not part of the download range.
    double last = 0;
    for (const DownloadState &state : states) {
        if (!state.is(DownloadState::Kind::downloading))
            continue;
        QVERIFY2(state.fraction() >= last && state.fraction() <= 1.0, qPrintable(state.label()));
        last = state.fraction();
    }

    const QString install = f.installFolder(PhpVersion(8, 3));
    QCOMPARE(TestFiles::read(install + u"/bin/php"_s), cliProgram);
    QCOMPARE(TestFiles::read(install + u"/sbin/php-fpm"_s), fpmProgram);
    // The struct keyword is needed because a function named stat exists as well. The archive
    // carries mode 0700, so 0755 here shows that the install sets the mode itself. The mask 07777
    // also takes in the set-id and sticky bits, which must be clear.
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(install + u"/bin/php"_s).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0755));
    QCOMPARE(TestFiles::read(install + u"/etc/php.ini"_s), PhpRuntimeFiles::defaultPhpIni());
    // QDir sorts by name by default, which fixes the order of the expected list. php-config was in
    // the archive, so the next check shows that only the php program is taken from it.
    QCOMPARE(QDir(install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList {u"bin"_s, u"etc"_s, u"sbin"_s}));
    QCOMPARE(QDir(install + u"/bin"_s).entryList(QDir::Files), QStringList {u"php"_s});
    QCOMPARE(f.leftovers(), QStringList());
    // The version's pool was asked for: its pool file is written before php-fpm starts.
    QVERIFY(QFileInfo::exists(f.fpm.poolConfigPath(PhpVersion(8, 3), false)));

    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.toasts[0].type, ToastType::success);
    QCOMPARE(f.toasts[0].title, u"PHP 8.3 Installed"_s);
    QCOMPARE(f.toasts[0].message, u"PHP 8.3 runtime is ready for your local sites."_s);
    QCOMPARE(f.server.requestCount(cliPath), 1);
    QCOMPARE(f.server.requestCount(fpmPath), 1);

    // Flushing first makes sure that the lines logged so far are in the file before it is read.
    FileLogger::shared().flush();
    const QString log = QString::fromUtf8(TestFiles::read(FileLogger::shared().logFilePath()));
    // The FPM progress line is matched in two pieces because the text between them is not fixed
    // here. The QString() around the last element keeps all elements one type even when string
    // concatenation yields a builder object, which a braced list in a range-for requires.
    for (const QString &line :
         {u"🚀 Starting downloadPHP for version 8.3..."_s, u"Downloading PHP 8.3 CLI archive..."_s,
          u"Downloading PHP 8.3 FPM: "_s, u" (100%)"_s, u"Extracting PHP 8.3 archives..."_s,
          QString(u"✅ PHP 8.3 extracted & installed successfully at: "_s + install)}) {
        QVERIFY2(log.contains(line), qPrintable(line));
    }
}

void TstPhpDownloads::reinstallKeepsUsersPhpIni()
{
    // The earlier install has its own php and an edited php.ini: the program has to be replaced
    // while the settings survive.
    Fixture f;
    f.installPrevious(PhpVersion(8, 3));
    f.publish(makeArchive(cliFiles("#!/bin/sh\necho new\n")), makeArchive(fpmFiles()));
    f.download(PhpVersion(8, 3));

    QCOMPARE(f.stateOf(PhpVersion(8, 3)), DownloadState::completed());
    const QString install = f.installFolder(PhpVersion(8, 3));
    QCOMPARE(TestFiles::read(install + u"/bin/php"_s), QByteArray("#!/bin/sh\necho new\n"));
    QCOMPARE(TestFiles::read(install + u"/etc/php.ini"_s), QByteArray("memory_limit = 2G\n"));
    QCOMPARE(f.leftovers(), QStringList());
}

void TstPhpDownloads::staticFailures_data()
{
    QTest::addColumn<QByteArray>("cli");
    QTest::addColumn<QByteArray>("fpm");
    QTest::addColumn<int>("serving"); // 0 both, 1 cli 404, 2 fpm 500, 3 cli truncated
    QTest::addColumn<QByteArray>("trustedCli"); // empty: the served bytes
    QTest::addColumn<QString>("message"); // empty: only checked to be non-empty
    // Shows how far an attempt gets. When the CLI transfer itself fails, as with a 404 or a
    // cut-off body, FPM is never requested: 0. Digest and archive contents are checked only after
    // both downloads, so those rows expect 1 even when the CLI archive is at fault.
    QTest::addColumn<int>("fpmRequests");

    const QByteArray cli = makeArchive(cliFiles());
    const QByteArray fpm = makeArchive(fpmFiles());
    QTest::newRow("CLI not found")
        << cli << fpm << 1 << QByteArray() << u"PHP 8.3 CLI download failed (HTTP 404)"_s << 0;
    QTest::newRow("FPM server error")
        << cli << fpm << 2 << QByteArray() << u"PHP 8.3 FPM download failed (HTTP 500)"_s << 1;
    QTest::newRow("CLI truncated") << cli << fpm << 3 << QByteArray() << QString() << 0;
    QTest::newRow("CLI digest differs") << cli << fpm << 0 << QByteArray("other bytes")
                                        << u"PHP 8.3 CLI checksum verification failed."_s << 1;
    QTest::newRow("CLI not an archive") << QByteArray("not gzip at all") << fpm << 0 << QByteArray()
                                        << u"PHP 8.3 CLI archive integrity check failed."_s << 1;
    // The link sits in bin/, so the first ".." reaches the archive's root and the other two leave
    // it. The digest matches in this row, so the link has to be caught by the archive check.
    QTest::newRow("CLI link out of the archive")
        << makeArchive({{u"bin/php"_s, cliProgram}, {u"bin/lib"_s, "->../../../etc"}}) << fpm << 0
        << QByteArray() << u"PHP 8.3 CLI archive integrity check failed."_s << 1;
    QTest::newRow("FPM not an archive") << cli << QByteArray("garbage") << 0 << QByteArray()
                                        << u"PHP 8.3 FPM archive integrity check failed."_s << 1;
    QTest::newRow("no php") << makeArchive({{u"bin/php-config"_s, "x"}}) << fpm << 0 << QByteArray()
                            << u"'php' binary not found inside CLI archive"_s << 1;
    // The file is named exactly "php", but its folder has "fpm" in its name, and such a match must
    // not be taken for the command-line program.
    QTest::newRow("php only under an fpm folder")
        << makeArchive({{u"php-fpm-tools/php"_s, "x"}}) << fpm << 0 << QByteArray()
        << u"'php' binary not found inside CLI archive"_s << 1;
    QTest::newRow("no php-fpm") << cli << makeArchive({{u"sbin/php-fpm.conf"_s, "x"}}) << 0
                                << QByteArray()
                                << u"'php-fpm' binary not found inside FPM archive"_s << 1;
}

// Every failure of the static route: the previous install stays as it was, no working file is
// left, the failure is toasted, and the fallback (absent here) sets the final state.
void TstPhpDownloads::staticFailures()
{
    QFETCH(QByteArray, cli);
    QFETCH(QByteArray, fpm);
    QFETCH(int, serving);
    QFETCH(QByteArray, trustedCli);
    QFETCH(QString, message);
    QFETCH(int, fpmRequests);

    Fixture f;
    f.installPrevious(PhpVersion(8, 3));
    f.publish(cli, fpm);
    // Has to follow publish(), which wrote digests of the served bytes. The FPM digest is repeated
    // because the manifest is replaced as a whole.
    if (!trustedCli.isEmpty())
        f.writeManifest({{u"8.3.32-cli-linux-x86_64"_s, TestFiles::sha256Hex(trustedCli)},
                         {u"8.3.32-fpm-linux-x86_64"_s, TestFiles::sha256Hex(fpm)}});
    // Serving a path again overrides the good archive that publish() put there. The truncated case
    // sends only half of the bytes.
    if (serving == 1)
        f.server.serve(cliPath, "missing", 404);
    else if (serving == 2)
        f.server.serve(fpmPath, "broken", 500);
    else if (serving == 3)
        f.server.serveTruncated(cliPath, cli, cli.size() / 2);

    f.download(PhpVersion(8, 3));

    QCOMPARE(f.server.requestCount(fpmPath), fpmRequests);
    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.toasts[0].type, ToastType::error);
    QCOMPARE(f.toasts[0].title, u"PHP 8.3 Download Failed"_s);
    QCOMPARE(f.toasts[0].actionTitle, std::optional<QString>(u"View Logs"_s));
    if (!message.isEmpty())
        QCOMPARE(f.toasts[0].message, message);
    // The truncated row has no fixed text, as the wording of a broken transfer comes from the
    // network layer; it only has to say something.
    QVERIFY(!f.toasts[0].message.isEmpty());
    // With no package manager available, the final state wraps the reason from the toast. A
    // missing CLI archive gives "Download failed: PHP 8.3 CLI download failed (HTTP 404). Tap
    // Download to retry."
    QCOMPARE(f.stateOf(PhpVersion(8, 3)),
             DownloadState::failed(u"Download failed: "_s + f.toasts[0].message
                                   + u". Tap Download to retry."_s));

    const QString install = f.installFolder(PhpVersion(8, 3));
    QCOMPARE(TestFiles::read(install + u"/bin/php"_s), QByteArray("old php"));
    QCOMPARE(TestFiles::read(install + u"/sbin/php-fpm"_s), QByteArray("old fpm"));
    QCOMPARE(TestFiles::read(install + u"/etc/php.ini"_s), QByteArray("memory_limit = 2G\n"));
    QCOMPARE(f.leftovers(), QStringList());
}

void TstPhpDownloads::withoutTrustedDigestGoesToPackages()
{
    Fixture f;
    f.writeManifest({{u"8.3.32-cli-linux-x86_64"_s, QString(64, u'a')}}); // no FPM digest
    f.server.serve(cliPath, makeArchive(cliFiles()));
    f.usePackageManager(true);
    f.download(PhpVersion(8, 3));

    // The CLI archive is served and has a digest, yet it is not requested: both digests must be
    // known before any download starts. Going to packages for this reason is no failure, hence no
    // toast.
    QCOMPARE(f.server.requestCount(cliPath), 0);
    QVERIFY(f.toasts.isEmpty());
    QCOMPARE(f.packageRuns(), QStringList {u"install -y php8.3-cli php8.3-fpm"_s});
    QCOMPARE(f.states[PhpVersion(8, 3)],
             (QList<DownloadState> {
                 DownloadState::preparing(),
                 DownloadState::downloading(0.3, u"apt: Installing php8.3-cli php8.3-fpm..."_s),
                 DownloadState::completed()}));
}

// Success is judged by whether the version's program exists afterwards, not by the exit code: exit
// 100 with the program in place completes, exit 0 without it fails. The reason shown is the
// command's error output, or a general text when it printed nothing.
void TstPhpDownloads::packageRoute_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QByteArray>("errorText");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalMessage"); // empty: completed

    QTest::newRow("no package manager") << false << false << QByteArray() << 0
                                        << u"PHP 7.4 download failed. Tap Download to retry."_s;
    QTest::newRow("installed") << true << true << QByteArray() << 0 << QString();
    QTest::newRow("installed, non-zero exit")
        << true << true << QByteArray("W: warning") << 100 << QString();
    QTest::newRow("exit 0, program missing")
        << true << false << QByteArray() << 0
        << u"PHP 7.4 installation failed: apt installation failed"_s;
    QTest::newRow("prompt dismissed") << true << false << QByteArray("Not authorized") << 126
                                      << u"PHP 7.4 installation failed: Not authorized"_s;
}

void TstPhpDownloads::packageRoute()
{
    QFETCH(bool, available);
    QFETCH(bool, installs);
    QFETCH(QByteArray, errorText);
    QFETCH(int, exitCode);
    QFETCH(QString, finalMessage);

    Fixture f;
    if (available)
        f.usePackageManager(installs, errorText, exitCode);
    f.download(PhpVersion(7, 4));

    const DownloadState expected
        = finalMessage.isEmpty() ? DownloadState::completed() : DownloadState::failed(finalMessage);
    QCOMPARE(f.stateOf(PhpVersion(7, 4)), expected);
    // Builds the exact expected sequence. With no package manager the attempt goes from preparing
    // straight to failed, with no downloading state in between.
    QList<DownloadState> states {DownloadState::preparing()};
    if (available)
        states << DownloadState::downloading(0.3, u"apt: Installing php7.4-cli php7.4-fpm..."_s);
    states << expected;
    QCOMPARE(f.states[PhpVersion(7, 4)], states);
    QCOMPARE(f.packageRuns(),
             available ? QStringList {u"install -y php7.4-cli php7.4-fpm"_s} : QStringList());
    QVERIFY(f.toasts.isEmpty());
}

void TstPhpDownloads::homebrewRoute_data()
{
    QTest::addColumn<PhpVersion>("version");
    QTest::addColumn<int>("tapExitCode");
    QTest::addColumn<QString>("formula");

    QTest::newRow("PHP 8 through the tap") << PhpVersion(8, 4) << 0 << u"owner/php/php@8.4"_s;
    QTest::newRow("failed tap, install all the same")
        << PhpVersion(8, 4) << 1 << u"owner/php/php@8.4"_s;
    QTest::newRow("PHP 7 from Homebrew's core") << PhpVersion(7, 4) << 0 << u"php@7.4"_s;
}

void TstPhpDownloads::homebrewRoute()
{
    QFETCH(PhpVersion, version);
    QFETCH(int, tapExitCode);
    QFETCH(QString, formula);

    Fixture f;
    const QByteArray brewPhp = QFile::encodeName(f.systemRoot.path())
        + "/home/linuxbrew/.linuxbrew/opt/php@" + version.toString().toUtf8() + "/bin";
    const QString brew = f.work.filePath(u"brew"_s);
    // Records its arguments on every run. A "tap" run then exits with the row's code before
    // creating anything; any other run creates the php program. In the failed-tap row the program
    // can therefore only come from the install that follows.
    QVERIFY(writeExecutable(brew,
                            "#!/bin/sh\necho \"$*\" >> '" + f.recordPath().toUtf8()
                                + "'\nif [ \"$1\" = tap ]; then exit "
                                + QByteArray::number(tapExitCode) + "; fi\nmkdir -p '" + brewPhp
                                + "'\nprintf '#!/bin/sh\\n' > '" + brewPhp + "/php'\nchmod 755 '"
                                + brewPhp + "/php'\n"));
    f.manager.usePackageRoute({u"Homebrew"_s, {brew, u"install"_s}, {u"php@%1"_s}, u"owner/php"_s});
    f.download(version);

    QCOMPARE(f.packageRuns(), (QStringList {u"tap owner/php"_s, u"install "_s + formula}));
    QCOMPARE(f.states[version],
             (QList<DownloadState> {
                 DownloadState::preparing(),
                 DownloadState::downloading(0.1, u"Homebrew: Tapping owner/php..."_s),
                 DownloadState::downloading(
                     0.3, u"Homebrew: Installing php@"_s + version.toString() + u"..."_s),
                 DownloadState::completed()}));
}

// Fedora ships one unversioned PHP: the install counts only when that PHP is the version asked.
void TstPhpDownloads::dnfRoute_data()
{
    QTest::addColumn<PhpVersion>("version");
    QTest::addColumn<QString>("finalMessage"); // empty: completed

    QTest::newRow("the distribution's version") << PhpVersion(8, 3) << QString();
    QTest::newRow("another version")
        << PhpVersion(7, 4) << u"PHP 7.4 installation failed: dnf installation failed"_s;
}

void TstPhpDownloads::dnfRoute()
{
    QFETCH(PhpVersion, version);
    QFETCH(QString, finalMessage);

    Fixture f;
    const QByteArray root = QFile::encodeName(f.systemRoot.path());
    const QString dnf = f.work.filePath(u"dnf"_s);
    // The outer printf turns each "\n" into a line break, so the php it creates is a two-line
    // script that prints 8.3 whatever it is asked. A request for 8.3 is thus satisfied, while one
    // for 7.4 fails even though a php program exists.
    QVERIFY(writeExecutable(dnf, "#!/bin/sh\necho \"$*\" >> '" + f.recordPath().toUtf8()
                                     + "'\nmkdir -p '" + root + "/usr/bin'\nprintf '#!/bin/sh\\n"
                                       "printf 8.3\\n' > '"
                                     + root + "/usr/bin/php'\nchmod 755 '" + root
                                     + "/usr/bin/php'\n"));
    f.manager.usePackageRoute({u"dnf"_s, {dnf, u"install"_s, u"-y"_s},
                               {u"php-cli"_s, u"php-fpm"_s}, QString()});
    f.download(version);

    QCOMPARE(f.packageRuns(), QStringList {u"install -y php-cli php-fpm"_s});
    const DownloadState expected
        = finalMessage.isEmpty() ? DownloadState::completed() : DownloadState::failed(finalMessage);
    QCOMPARE(f.states[version],
             (QList<DownloadState> {
                 DownloadState::preparing(),
                 DownloadState::downloading(0.3, u"dnf: Installing php-cli php-fpm..."_s),
                 expected}));
}

void TstPhpDownloads::defaultPackageRoute_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("packages");

    QTest::newRow("Debian") << QStringList {u"usr/bin/apt-get"_s} << u"apt"_s
                            << QStringList {u"php8.3-cli"_s, u"php8.3-fpm"_s};
    QTest::newRow("Fedora") << QStringList {u"usr/bin/dnf"_s} << u"dnf"_s
                            << QStringList {u"php-cli"_s, u"php-fpm"_s};
    // The expected winner must stand first in the list, because the test compares the command with
    // the first program when it runs as root.
    QTest::newRow("apt wins over dnf")
        << QStringList {u"usr/bin/apt-get"_s, u"usr/bin/dnf"_s} << u"apt"_s
        << QStringList {u"php8.3-cli"_s, u"php8.3-fpm"_s};
}

void TstPhpDownloads::defaultPackageRoute()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, name);
    QFETCH(QStringList, packages);

    Fixture f;
    for (const QString &program : programs)
        QVERIFY(writeExecutable(f.systemRoot.filePath(program), "#!/bin/sh\n"));
    f.manager.usePackageRoute(PhpDownloadManager::defaultPackageRoute(f.systemRoot.path()));
    QCOMPARE(f.manager.packageManagerName(), name);
    QCOMPARE(f.manager.packageNames(PhpVersion(8, 3)), packages);
    QVERIFY(f.manager.homebrewTap().isEmpty());
    // Root runs the package manager directly, by its path under the given root folder. Other users
    // need their rights raised, so the command then starts with pkexec; the expected value depends
    // on who runs the tests.
    QCOMPARE(f.manager.packageInstallCommand().constFirst(),
             ::geteuid() == 0 ? f.systemRoot.filePath(programs.constFirst())
                              : u"/usr/bin/pkexec"_s);
}

void TstPhpDownloads::versionTextsShareOneEntry()
{
    Fixture f;
    // Nothing gets installed, so both attempts fail and the second one runs again. Both texts
    // parse to 8.3, which is why two runs leave a single entry.
    f.usePackageManager(false);
    for (const QString &text : {u" 8.3\n"_s, u"08.03"_s})
        f.download(*PhpVersion::fromPin(text));
    QCOMPARE(f.manager.downloadState().keys(), QList<PhpVersion> {PhpVersion(8, 3)});
    QCOMPARE(f.packageRuns().size(), 2);
}

void TstPhpDownloads::secondRequestWhileRunningIsDropped()
{
    Fixture f;
    f.publish(makeArchive(cliFiles()), makeArchive(fpmFiles()));
    // A QCoro task starts running at once and returns at its first suspension, so the state is
    // already downloading here without the event loop having run.
    QCoro::Task<void> first = f.manager.download(PhpVersion(8, 3));
    QVERIFY(f.manager.state(PhpVersion(8, 3))->is(DownloadState::Kind::downloading));
    QCoro::Task<void> second = f.manager.download(PhpVersion(8, 3));
    // The second task has ended before the first is awaited: it returned without waiting for
    // anything, and a single request and a single toast confirm that it did no work.
    QVERIFY(second.isReady());
    QVERIFY(Waiting::succeeds(std::move(first)));
    QCOMPARE(f.stateOf(PhpVersion(8, 3)), DownloadState::completed());
    QCOMPARE(f.server.requestCount(cliPath), 1);
    QCOMPARE(f.toasts.size(), 1);
}

void TstPhpDownloads::differentVersionsAtOnce()
{
    Fixture f;
    f.usePackageManager(true);
    // Both tasks are started before either is awaited, so their attempts overlap; the guard
    // against a second request applies per version. Only the number of runs is compared, as their
    // order is not fixed.
    QCoro::Task<void> first = f.manager.download(PhpVersion(8, 1));
    QCoro::Task<void> second = f.manager.download(PhpVersion(7, 4));
    QVERIFY(Waiting::succeeds(std::move(first)));
    QVERIFY(Waiting::succeeds(std::move(second)));
    QCOMPARE(f.stateOf(PhpVersion(8, 1)), DownloadState::completed());
    QCOMPARE(f.stateOf(PhpVersion(7, 4)), DownloadState::completed());
    QCOMPARE(f.packageRuns().size(), 2);
}

void TstPhpDownloads::installMissingVersions()
{
    Fixture f;
    AppConfig config = f.app.store().config();
    config.phpVersions = {PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 3)};
    f.app.store().setConfig(config);
    // Makes 8.2 count as present in the system, so of the three configured versions only 8.1 and
    // 8.3 are missing.
    QVERIFY(writeExecutable(f.systemRoot.filePath(u"usr/bin/php8.2"_s), "#!/bin/sh\n"));
    f.usePackageManager(true);

    // The 8.1 attempt must be over before 8.3 starts: the second record follows a completed 8.1.
    QObject::connect(&f.manager, &PhpDownloadManager::downloadStateChanged, &f.manager,
                     [&f](PhpVersion version) {
                         if (version == PhpVersion(8, 3))
                             QCOMPARE(f.stateOf(PhpVersion(8, 1)), DownloadState::completed());
                     });
    QVERIFY(Waiting::succeeds(f.manager.installMissingVersions()));
    QCOMPARE(f.packageRuns(),
             (QStringList {u"install -y php8.1-cli php8.1-fpm"_s,
                           u"install -y php8.3-cli php8.3-fpm"_s}));
    // A version that is already there gets no state entry at all, not even a completed one.
    QVERIFY(!f.manager.state(PhpVersion(8, 2)));

    // Everything present: nothing runs.
    QVERIFY(Waiting::succeeds(f.manager.installMissingVersions()));
    // The first pass left usr/bin/php8.1 and usr/bin/php8.3 under the system root, so the count
    // stays at the two earlier runs.
    QCOMPARE(f.packageRuns().size(), 2);
}

// Creates a QCoreApplication, so the tests have an event loop but need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstPhpDownloads)
#include "tst_phpdownloads.moc"
