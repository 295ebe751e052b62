// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/processrunner.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"
#include "missingtools.h"
#include "processidentity.h"
#include "testenvironment.h"
#include "waiting.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Checks PhpFpmManager on temporary folders, from the text of its pool files up to real php-fpm
// masters that answer FastCGI requests. A test of the manager's objects builds its own Fixture,
// whose destructor stops the pools the test left running. Starts are coroutines: finish() drives
// one on the test's thread and turns an exception into an Outcome, so that errors can be compared
// as values. Tests that need the installed PHP begin with REQUIRE_SYSTEM_PHP_FPM; the others use a
// shell script or no program. After a start, the tests judge the pool by its pid file, its socket
// and the tracked QProcess, which must agree on one master.
const QString systemPhpFpm = u"/usr/sbin/php-fpm8.2"_s;
const QString systemPhp = u"/usr/bin/php8.2"_s;

// A manager on a temporary application-support folder. The system root is an empty folder, so
// only the programs a test links into bin/php<version> exist.
class Fixture
{
public:
    Fixture()
        : binary(app.store(), systemRoot.path())
        , m_manager(std::make_unique<PhpFpmManager>(app.store(), binary))
    { }

    ~Fixture()
    {
        // Pools outlive their manager by design; a test must not leave any behind.
        for (const PhpVersion version : {PhpVersion(8, 2), PhpVersion(8, 3)}) {
            // The two versions listed are those the tests here start with success; 8.4 appears
            // only where a start must fail. A test that starts a further version has to add it to
            // the list, or its master stays behind. A version can have a regular and a debugger
            // master at the same time, so both are stopped.
            for (const bool xdebug : {false, true})
                stopAndWait(version, xdebug);
        }
    }

    // The reference holds only until relaunch(), which destroys this manager, so tests call fpm()
    // afresh each time.
    PhpFpmManager &fpm() { return *m_manager; }
    ConfigStore &store() { return app.store(); }

    // A new manager on the same folders, as after a relaunch of the application.
    void relaunch()
    {
        // The old manager is destroyed before the new one is built; make_unique alone would build
        // the new one first and leave two managers on the same folders for a moment.
        m_manager.reset();
        m_manager = std::make_unique<PhpFpmManager>(app.store(), binary);
    }

    // Serves `version` with the system's PHP 8.2 programs.
    bool linkSystemPhp(PhpVersion version)
    {
        // The folder name decides the version: the 8.2 programs linked into bin/php8.3 are served
        // as PHP 8.3, with file names to match. QFile::link fails where the name is already taken,
        // so call this once per version and fixture.
        const QString dir = binary.binDir() + u"/php"_s + version.toString();
        return QDir().mkpath(dir + u"/bin"_s) && QDir().mkpath(dir + u"/sbin"_s)
            && QFile::link(systemPhp, dir + u"/bin/php"_s)
            && QFile::link(systemPhpFpm, dir + u"/sbin/php-fpm"_s);
    }

    // Stops one pool and gives its master up to ten seconds to end. A master that lasts longer
    // only causes a warning, since this runs from the destructor, where a test can no longer
    // return early.
    void stopAndWait(PhpVersion version, bool xdebug)
    {
        // Read before the stop, because stop() removes the pid file and the number would be lost
        // with it.
        const std::optional<qint32> pid
            = PhpFpmManager::readPid(fpm().pidFilePath(version, xdebug));
        fpm().stop(version, xdebug);
        // Waits only for a process that is the pool's own. A pid file can name something else that
        // lives on, such as the 1 written in missingProgramsStartNothing, and waiting for that
        // would use up the full ten seconds.
        if (pid && fpm().isOwnProcess(version, xdebug, *pid))
            if (!QTest::qWaitFor([&] { return !ProcessInfo::isAlive(*pid); }, 10000))
                qWarning("php-fpm %d outlived its test", int(*pid));
    }

    // The order of the members matters: binary is built from app and systemRoot, and the manager
    // from app and binary. Members are destroyed in reverse, so the manager goes first and the
    // folders last.
    TempAppSupport app;
    QTemporaryDir systemRoot;
    BinaryManager binary;

private:
    std::unique_ptr<PhpFpmManager> m_manager;
};

// How a coroutine ended. Success is both members empty, so a test that expects success has to
// check both; a test that expects a PhpFpmError checks `error` before it reads from it.
struct Outcome
{
    std::optional<PhpFpmError> error;
    // The text of an exception of another type, or the note from finish() that the deadline
    // passed.
    QString otherError;
};

// Runs a coroutine of the manager, keeping its error in `outcome` for the test to compare.
template<typename MakeTask>
QCoro::Task<> catching(MakeTask makeTask, Outcome &outcome)
{
    // makeTask is called inside the try block, so an exception from the call itself is kept as
    // well as one from the awaited task. makeTask is a by-value parameter and lives in the
    // coroutine's frame, but `outcome` is a reference: the caller must keep it alive until the
    // coroutine ends.
    try {
        co_await makeTask();
    } catch (const PhpFpmError &e) {
        // This handler comes first so that domain and code are kept; the one below saves only a
        // text.
        outcome.error = e;
    } catch (const std::exception &e) {
        outcome.otherError = QString::fromUtf8(e.what());
    }
}

// Every operation of the manager is bounded (configuration test, readiness, the wait for an
// earlier start); one that outlasts this hangs.
constexpr auto operationDeadline = std::chrono::minutes(2);

// Drives a coroutine of the manager to its end on this thread; one that does not end within the
// deadline is an error of its own.
template<typename MakeTask>
Outcome finish(MakeTask makeTask)
{
    // Shared: a coroutine that outlasts the deadline still writes into it.
    const auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and takes what it needs as parameters. Parameters are stored in
    // the coroutine's frame, while captures would stay in the lambda object, which is gone once
    // finish() returns after a missed deadline.
    auto run = [](MakeTask makeTask, std::shared_ptr<Outcome> kept) -> QCoro::Task<> {
        co_await catching(std::move(makeTask), *kept);
    };
    // On a missed deadline a fresh Outcome is returned and not the shared one, which the coroutine
    // may still change.
    if (!Waiting::ends(run(std::move(makeTask), outcome), operationDeadline))
        return Outcome {std::nullopt, u"did not end within two minutes"_s};
    return *outcome;
}

// The text for a failed check: domain, code and message for a PhpFpmError, as in "Calvora.PHPFPM 2
// PHP 8.3 FPM exited ...", else the other error's text. It is empty for a success.
QString describe(const Outcome &outcome)
{
    if (outcome.error)
        return outcome.error->domain() + u' ' + QString::number(outcome.error->code()) + u' '
            + outcome.error->message();
    return outcome.otherError;
}

// Builds one FastCGI record: a header of eight bytes, then the content. The length has only two
// bytes, so the content must not exceed 65535 bytes. Empty content is valid and marks the end of a
// stream.
QByteArray fastCgiRecord(char type, const QByteArray &content)
{
    QByteArray record;
    record += char(1); // version
    record += type;
    record += char(0);
    record += char(1); // request id 1
    // High byte first: 300 bytes of content give 1 and 44, as 1 * 256 + 44 = 300.
    record += char((content.size() >> 8) & 0xff);
    record += char(content.size() & 0xff);
    record += char(0); // no padding
    record += char(0);
    return record + content;
}

// Encodes a name and a value with one length byte each, which FastCGI allows up to 127 bytes; a
// longer text would need the form with four bytes. "REQUEST_METHOD" with "GET" begins with the
// bytes 14 and 3. The script path passed below has to keep to this limit too.
QByteArray fastCgiParam(const QByteArray &name, const QByteArray &value)
{
    // The parentheses are needed: without them the two char values would be added as integers,
    // giving one wrong byte in place of two lengths.
    return char(name.size()) + (char(value.size()) + name) + value;
}

// One GET request for `script` through the pool's socket; the response body, or an empty text
// when the pool does not answer.
QByteArray fastCgiGet(const QString &socketPath, const QString &script)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return {};
    // The body of a begin-request record: two bytes for the role, one for flags and five reserved.
    // With the flags left at 0, the server closes the connection once it has answered.
    QByteArray begin(8, 0);
    begin[1] = 1; // responder
    // SCRIPT_FILENAME alone picks the file PHP runs. The script name and the URI can therefore
    // stay the same for every page a test asks for.
    const QByteArray params = fastCgiParam("SCRIPT_FILENAME", script.toUtf8())
        + fastCgiParam("SCRIPT_NAME", "/index.php") + fastCgiParam("REQUEST_URI", "/index.php")
        + fastCgiParam("REQUEST_METHOD", "GET") + fastCgiParam("QUERY_STRING", "")
        + fastCgiParam("SERVER_PROTOCOL", "HTTP/1.1")
        + fastCgiParam("GATEWAY_INTERFACE", "CGI/1.1");
    // Record type 1 begins the request, 4 carries parameters and 5 the request body. The empty
    // record of type 4 ends the parameters and the empty one of type 5 ends the body; without them
    // the pool would go on waiting for input.
    socket.write(fastCgiRecord(1, begin) + fastCgiRecord(4, params) + fastCgiRecord(4, {})
                 + fastCgiRecord(5, {}));

    // The answer arrives in pieces that need not match the records. `input` holds bytes not yet
    // taken apart, and `output` gathers the content of the output records.
    QByteArray input;
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        input += socket.readAll();
        while (input.size() >= 8) {
            // The uchar casts matter where char is signed: a length byte of 0x90 would otherwise
            // become -112 and spoil the sum.
            const int length = (uchar(input.at(4)) << 8) | uchar(input.at(5));
            const int padding = uchar(input.at(6));
            // The record is not complete yet. Its bytes stay in `input` until more have been read.
            if (input.size() < 8 + length + padding)
                break;
            const char type = input.at(1);
            // Type 6 is the script's standard output, which may be spread over several records.
            // Other types, such as error output, are dropped, except for the end record below.
            if (type == 6)
                output += input.mid(8, length);
            // Type 3 ends the request, and only now is the output known to be complete. It starts
            // with CGI headers, and the body follows the first blank line: "Content-type:
            // text/html\r\n\r\n123M 1234" becomes "123M 1234".
            if (type == 3) {
                const qsizetype body = output.indexOf("\r\n\r\n");
                return body < 0 ? output : output.mid(body + 4);
            }
            input.remove(0, 8 + length + padding);
        }
        // The pool closed the connection without an end record. Bytes still in the buffer keep the
        // loop going, as the end record may be among them.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        // The deadline can pass between the check of the loop and this call, so the wait is at
        // least one millisecond.
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Reached after a lost connection or a missed deadline. Output gathered so far is dropped, so
    // a test never compares half an answer.
    return {};
}

// Tells a real socket from a plain file at the same path, which QFileInfo::exists() cannot do. A
// test that plants an ordinary file there relies on this to see that it was replaced. A missing
// path gives false.
bool isSocket(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

QString currentUserName()
{
    // getpwuid() returns null for a user id without an account entry, hence the fallback. Its
    // result lies in memory that later calls may overwrite, so the name is copied at once.
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : u"root"_s;
}

} // namespace

// The real php-fpm is part of the stack this application runs.
#define REQUIRE_SYSTEM_PHP_FPM()                                                                   \
    do {                                                                                           \
        if (!QFileInfo(systemPhpFpm).isExecutable() || !QFileInfo(systemPhp).isExecutable())       \
            SKIP_OR_FAIL_MISSING_TOOL(                                                             \
                "php-fpm 8.2 or php 8.2 is not installed (packages php-fpm, php-cli)");            \
    } while (false)

// Qt Test runs the private slots in the order of their declaration, and a slot with a partner
// ending in _data once for each row of it. The first group works without an installed PHP; the
// second needs the real programs.
class TstPhpFpmManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void poolFileMatchesGoldenFile_data();
    void poolFileMatchesGoldenFile();
    void writeConfigFailures();
    void parseIniScanDirectory_data();
    void parseIniScanDirectory();
    void systemScanDirectoryIsCached_data();
    void systemScanDirectoryIsCached();
    void readPid_data();
    void readPid();
    void missingProgramsStartNothing();

    void poolsServeWithTheirOwnScanFolders();
    void sessionsStayInTheApplicationsFolder();
    void configurationErrorsCarryPhpFpmsMessage_data();
    void configurationErrorsCarryPhpFpmsMessage();
    void masterDyingAtStartupIsReported();
    void aStartEndsOnceThePidFileNamesTheMaster();
    void poolsOfAnotherRunAreRecognisedByPidFile();
    void ensureRunningRewritesThePoolFile();
    void concurrentStartsLaunchOneMaster();
    void stopSupersedesAWaitingStart();
    void stopDuringAStartLaunchesNothing();
    void killedMasterLeavesNoWorkerBehind();
    void aRestartWaitsForTheStoppedMaster();
};

void TstPhpFpmManager::poolFileMatchesGoldenFile_data()
{
    QTest::addColumn<bool>("xdebug");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("socketName");
    QTest::addColumn<QString>("pidName");
    // The debugger pool has "-xdebug" before the extension in all three names. That keeps the two
    // pools of one version from sharing a pool file, a socket or a pid file.
    QTest::newRow("regular") << false << u"php8.3.conf"_s << u"8.3.sock"_s << u"php-8.3.pid"_s;
    QTest::newRow("debugger") << true << u"php8.3-xdebug.conf"_s << u"8.3-xdebug.sock"_s
                              << u"php-8.3-xdebug.pid"_s;
}

void TstPhpFpmManager::poolFileMatchesGoldenFile()
{
    QFETCH(bool, xdebug);
    QFETCH(QString, fileName);
    QFETCH(QString, socketName);
    QFETCH(QString, pidName);
    Fixture f;
    const QString fpmDir = f.store().fpmDir();
    QCOMPARE(f.fpm().poolConfigPath(PhpVersion(8, 3), xdebug), fpmDir + u'/' + fileName);
    QCOMPARE(f.fpm().socketPath(PhpVersion(8, 3), xdebug), fpmDir + u'/' + socketName);
    QCOMPARE(f.fpm().pidFilePath(PhpVersion(8, 3), xdebug), fpmDir + u'/' + pidName);

    // An existing file is replaced as a whole.
    QVERIFY(TestFiles::write(fpmDir + u'/' + fileName, QByteArray(5000, 'x')));
    f.fpm().writeConfig(PhpVersion(8, 3), xdebug);

    // The folder of the expected files comes from the environment, so the variable must be set for
    // this test. If nothing could be read, the check below prints the path that was tried.
    const QString golden
        = qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR") + u"/data/php-fpm/"_s + fileName;
    QByteArray expected = TestFiles::read(golden);
    QVERIFY2(!expected.isEmpty(), qPrintable(golden));
    // The folders are temporary and differ from run to run, so the expected file has placeholders
    // that are filled from the same store the manager uses.
    expected.replace("@LOG_DIR@", f.store().logDir().toUtf8())
        .replace("@FPM_DIR@", fpmDir.toUtf8())
        .replace("@BIN_DIR@", f.store().binaryDir().toUtf8());
    // Compares whole files, so a single x left over from the earlier content fails the test just
    // as a wrong line would.
    QCOMPARE(TestFiles::read(fpmDir + u'/' + fileName), expected);
}

void TstPhpFpmManager::writeConfigFailures()
{
    Fixture f;
    // A plain file where the folder belongs stops the write for any user. Removed permissions
    // would not do, since root passes over them.
    QVERIFY(TestFiles::write(f.store().fpmDir(), "not a folder"));
    try {
        f.fpm().writeConfig(PhpVersion(8, 3), false);
        QFAIL("writeConfig succeeded");
    } catch (const PhpFpmError &e) {
        QCOMPARE(e.domain(), u"FileSystem"_s);
        QCOMPARE(e.code(), EACCES);
    }
}

void TstPhpFpmManager::parseIniScanDirectory_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::newRow("debian cli") << u"Configuration File (php.ini) Path: /etc/php/8.2/cli\n"
                                   "Loaded Configuration File:         /etc/php/8.2/cli/php.ini\n"
                                   "Scan for additional .ini files in: /etc/php/8.2/cli/conf.d\n"
                                   "Additional .ini files parsed:      (none)\n"_s
                                << u"/etc/php/8.2/cli/conf.d"_s;
    // The blanks, tabs and carriage return around the path are cut off, but the blank inside
    // "/opt/php ini/conf.d" belongs to the path and stays.
    QTest::newRow("blanks and tabs around")
        << u"x\n \t Scan for additional .ini files in: \t /opt/php ini/conf.d \t\r\n"_s
        << u"/opt/php ini/conf.d"_s;
    // "(none)" is how PHP prints a missing folder. It has to come back as no value, not as a path
    // of that name.
    QTest::newRow("none") << u"Scan for additional .ini files in: (none)\n"_s << QString();
    QTest::newRow("empty value") << u"Scan for additional .ini files in:   \n"_s << QString();
    QTest::newRow("no such line") << u"Loaded Configuration File: (none)\n"_s << QString();
    QTest::newRow("empty output") << QString() << QString();
    QTest::newRow("first of two counts") << u"Scan for additional .ini files in: /first\n"
                                            "Scan for additional .ini files in: /second\n"_s
                                         << u"/first"_s;
    // Only blanks may come before the label on its line; here "Note:" does, so the line does not
    // count.
    QTest::newRow("text not at the line start")
        << u"Note: Scan for additional .ini files in: /x\n"_s << QString();
    // A lone carriage return ends a line too: the text splits into "a", the label with "/cr", and
    // "b".
    QTest::newRow("carriage returns")
        << u"a\rScan for additional .ini files in: /cr\rb"_s << u"/cr"_s;
}

void TstPhpFpmManager::parseIniScanDirectory()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    const std::optional<QString> parsed = PhpFpmManager::parseIniScanDirectory(output);
    // value_or() makes no value and an empty string look alike. The second comparison tells them
    // apart: where nothing is expected, the optional itself must be empty.
    QCOMPARE(parsed.value_or(QString()), expected);
    QCOMPARE(parsed.has_value(), !expected.isEmpty());
}

void TstPhpFpmManager::systemScanDirectoryIsCached_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // empty: none
    // How often the program has run after two equal calls: 1 means the second answer came from the
    // cache, 2 that the program was asked again.
    QTest::addColumn<int>("runsForTwoCalls");
    QTest::newRow("folder") << u"/etc/php/8.3/cli/conf.d"_s << 0 << u"/etc/php/8.3/cli/conf.d"_s
                            << 1;
    // "No folder" is an answer like any other and is kept, so this version is not asked again
    // either.
    QTest::newRow("none is cached too") << u"(none)"_s << 0 << QString() << 1;
    // With exit code 1 the printed folder is not used, and the failure is not kept: the second
    // call runs the program once more.
    QTest::newRow("failure is asked again") << u"/ignored"_s << 1 << QString() << 2;
}

void TstPhpFpmManager::systemScanDirectoryIsCached()
{
    QFETCH(QString, reported);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QFETCH(int, runsForTwoCalls);
    Fixture f;
    const QString runs = f.app.path(u"runs"_s);
    const QString php = f.binary.binDir() + u"/php8.3/bin/php"_s;
    // The script plays the part of php. It adds a line to a log on each run, so the runs can be
    // counted from outside the manager, then prints the two lines php would print and ends with
    // the row's exit code.
    const QString script = u"#!/bin/sh\necho run >> '%1'\n"
                           "echo 'Loaded Configuration File: (none)'\n"
                           "echo 'Scan for additional .ini files in: %2'\nexit %3\n"_s.arg(
                               runs, reported, QString::number(exitCode));
    QVERIFY(TestFiles::write(php, script.toUtf8()));
    QVERIFY(QFile::setPermissions(php, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto runCount = [&] {
        return int(TestFiles::read(runs).count("run"));
    };

    const std::optional<QString> first = f.fpm().systemScanDirectory(PhpVersion(8, 3), false);
    QCOMPARE(first.value_or(QString()), expected);
    // The value alone cannot show whether the cache was used, as the script gives the same answer
    // each time. The count on the next line does.
    QCOMPARE(f.fpm().systemScanDirectory(PhpVersion(8, 3), false), first);
    QCOMPARE(runCount(), runsForTwoCalls);

    // The regular pool of the application's own build scans the build's folder, conf.d and spx.
    QVERIFY(TestFiles::write(f.binary.binDir() + u"/php8.3/sbin/php-fpm"_s, "#!/bin/sh\n"));
    // PHP reads the folders of PHP_INI_SCAN_DIR from left to right, and a later file overrides an
    // earlier one, so the order is part of what is checked. The "folder" row expects the reported
    // folder, conf.d and spx joined by colons. The other rows expect only the last two, without an
    // empty entry in front, which PHP would take as its built-in folder.
    const QString versionDir = f.store().phpConfigDir() + u"/8.3"_s;
    QStringList folders;
    if (!expected.isEmpty())
        folders << expected;
    folders << versionDir + u"/conf.d"_s << versionDir + u"/spx"_s;
    QCOMPARE(f.fpm().spxEnvironment(PhpVersion(8, 3)),
             (QMap<QString, QString> {{u"PHP_INI_SCAN_DIR"_s, folders.join(u':')}}));
    // The test never creates this folder, so it must be there by the manager's doing.
    QVERIFY(QFileInfo(versionDir + u"/spx"_s).isDir());

    // The debugger pool keeps a cache of its own.
    const int before = runCount();
    f.fpm().systemScanDirectory(PhpVersion(8, 3), true);
    QCOMPARE(runCount(), before + 1);
    // Only the last folder differs between the two pools; the reported one and conf.d are the
    // same.
    folders.last() = versionDir + u"/xdebug"_s;
    QCOMPARE(f.fpm().xdebugEnvironment(PhpVersion(8, 3)).value(u"PHP_INI_SCAN_DIR"_s),
             folders.join(u':'));
}

void TstPhpFpmManager::readPid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArray("4242\n") << true << 4242;
    QTest::newRow("blanks and plus") << QByteArray(" \t+17 \r\n") << true << 17;
    // readPid() reads a number and does not judge it: -3 is returned as it is. Whether a number
    // belongs to a pool's master is a separate question, put to isOwnProcess() or ownMasterPid().
    QTest::newRow("negative") << QByteArray("-3") << true << -3;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("text") << QByteArray("php-fpm") << false << 0;
    QTest::newRow("two numbers") << QByteArray("12 34") << false << 0;
    // 2147483648 is one more than the largest qint32. It has to be refused, not wrapped round to a
    // negative number.
    QTest::newRow("beyond 32 bits") << QByteArray("2147483648") << false << 0;
    // The length is given because the text starts with a zero byte, where the literal would
    // otherwise end.
    QTest::newRow("binary") << QByteArray("\0\xff\xfe", 3) << false << 0;
    QTest::newRow("huge file") << QByteArray(100000, '7') << false << 0;
}

void TstPhpFpmManager::readPid()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"x.pid"_s);
    QVERIFY(TestFiles::write(path, content));
    const std::optional<qint32> pid = PhpFpmManager::readPid(path);
    QCOMPARE(pid.has_value(), valid);
    if (valid)
        QCOMPARE(*pid, expected);
    // A missing file gives no value, just as an unreadable number does, so callers need not check
    // for the file first.
    QVERIFY(!PhpFpmManager::readPid(dir.filePath(u"missing.pid"_s)));
}

void TstPhpFpmManager::missingProgramsStartNothing()
{
    Fixture f;
    // Another version's files must survive a stop of a version that never ran.
    const QString otherPid = f.fpm().pidFilePath(PhpVersion(8, 2), false);
    // Process 1 is alive but is no php-fpm, so the file names a process that the manager must
    // neither stop nor tidy up after here.
    QVERIFY(TestFiles::write(otherPid, "1\n"));

    // No program is linked for 8.4 and the system root is empty, so the manager cannot find one
    // anywhere.
    Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 4), false); });
    // A failed QVERIFY2 returns from the test, which is what makes the use of outcome.error below
    // valid.
    QVERIFY2(outcome.error, qPrintable(outcome.otherError));
    QCOMPARE(outcome.error->domain(), u"Calvora"_s);
    QCOMPARE(outcome.error->code(), 1);
    QCOMPARE(outcome.error->message(),
             u"PHP 8.4 not found. Place php8.4 binary in "_s + f.store().binaryDir());

    outcome = finish([&] { return f.fpm().ensureDebugRunning(PhpVersion(8, 4)); });
    QVERIFY2(outcome.error, qPrintable(outcome.otherError));
    QCOMPARE(outcome.error->domain(), u"Calvora.PHPFPM"_s);
    QCOMPARE(outcome.error->code(), 4);
    QCOMPARE(outcome.error->message(), u"PHP 8.4 is not installed."_s);

    // Unlike the two calls above, ensureRunning() takes a version that is not installed as nothing
    // to do and ends without an error.
    outcome = finish([&] { return f.fpm().ensureRunning(PhpVersion(8, 4)); });
    QVERIFY(!outcome.error && outcome.otherError.isEmpty());

    f.fpm().stop(PhpVersion(8, 4), false);
    f.fpm().stop(PhpVersion(8, 4), true);
    f.fpm().stopAll();
    QVERIFY(QFileInfo::exists(otherPid));
    // The planted pid file is the only one left, so the failed starts wrote no pool file and no
    // pid file of their own.
    QCOMPARE(QDir(f.store().fpmDir()).entryList(QDir::Files), QStringList {u"php-8.2.pid"_s});
    QVERIFY(f.fpm().isStopped(PhpVersion(8, 4)));
    QVERIFY(f.fpm().isDebugStopped(PhpVersion(8, 4)));
}

void TstPhpFpmManager::poolsServeWithTheirOwnScanFolders()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // conf.d reaches both pools; spx only the regular one, xdebug only the debugger pool.
    QVERIFY(TestFiles::write(f.fpm().confdIniDirectory(PhpVersion(8, 3)) + u"/50-test.ini"_s,
                             "memory_limit = 123M\n"));
    // The same setting gets a different value in each of the two folders, so the page's answer
    // shows which one a pool has read.
    QVERIFY(TestFiles::write(f.fpm().spxIniDirectory(PhpVersion(8, 3)) + u"/50-test.ini"_s,
                             "max_input_vars = 1234\n"));
    QVERIFY(TestFiles::write(f.fpm().xdebugIniDirectory(PhpVersion(8, 3)) + u"/50-test.ini"_s,
                             "max_input_vars = 4321\n"));
    const QString page = f.app.path(u"www/index.php"_s);
    QVERIFY(TestFiles::write(
        page, "<?php echo ini_get('memory_limit'), ' ', ini_get('max_input_vars');"));
    // The distribution's PHP reads its production php.ini; the pools serve with the values of
    // local development all the same, short of what an ini folder sets.
    const QString limits = f.app.path(u"www/limits.php"_s);
    QVERIFY(TestFiles::write(limits,
                             "<?php foreach (['upload_max_filesize', 'post_max_size',"
                             " 'display_errors', 'max_execution_time'] as $key)"
                             " echo ini_get($key), ' ';"));

    QVERIFY(f.fpm().isStopped(PhpVersion(8, 3)));
    Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    const QString socket = f.fpm().socketPath(PhpVersion(8, 3), false);
    const QString pidFile = f.fpm().pidFilePath(PhpVersion(8, 3), false);
    QVERIFY(QFileInfo::exists(socket));
    const std::optional<qint32> pid = PhpFpmManager::readPid(pidFile);
    QVERIFY(pid);
    QCOMPARE(f.fpm().ownMasterPid(PhpVersion(8, 3), false), pid);
    // The identity is taken while the master runs. After stop() the pid file is gone, and the test
    // could no longer find the process whose end it waits for.
    const std::optional<ProcessIdentity> pool = ProcessIdentity::of(pid_t(*pid));
    QVERIFY(pool);
    // Kept to compare later: the same QProcess object after further starts means that no second
    // master was launched.
    QProcess *master = f.fpm().trackedProcess(PhpVersion(8, 3), false);
    QVERIFY(master);
    QCOMPARE(master->processId(), qint64(*pid));
    QVERIFY(!f.fpm().isStopped(PhpVersion(8, 3)));
    QVERIFY(f.fpm().isDebugStopped(PhpVersion(8, 3)));
    // 123M comes from conf.d and 1234 from the spx folder.
    QCOMPARE(fastCgiGet(socket, page), QByteArray("123M 1234"));
    // The page prints a blank after each value, hence the one at the end. True is shown as 1 for
    // display_errors.
    QCOMPARE(fastCgiGet(socket, limits), QByteArray("128M 128M 1 300 "));

    // Already running: nothing is rewritten, tested or launched.
    const QDateTime written
        = QFileInfo(f.fpm().poolConfigPath(PhpVersion(8, 3), false)).lastModified();
    outcome = finish([&] { return f.fpm().ensureRunning(PhpVersion(8, 3)); });
    QVERIFY(!outcome.error && outcome.otherError.isEmpty());
    outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), false); });
    QVERIFY(!outcome.error && outcome.otherError.isEmpty());
    // The same object, the same number in the pid file and an unchanged time on the pool file
    // together show that both calls left the pool alone. ensureRunning() does replace the pool
    // file when it has to start a master, so the time is a real test.
    QCOMPARE(f.fpm().trackedProcess(PhpVersion(8, 3), false), master);
    QCOMPARE(PhpFpmManager::readPid(pidFile), pid);
    QCOMPARE(QFileInfo(f.fpm().poolConfigPath(PhpVersion(8, 3), false)).lastModified(), written);

    // The debugger pool is a master of its own beside the regular one.
    outcome = finish([&] { return f.fpm().ensureDebugRunning(PhpVersion(8, 3)); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    const QString debugSocket = f.fpm().socketPath(PhpVersion(8, 3), true);
    const std::optional<qint32> debugPid
        = PhpFpmManager::readPid(f.fpm().pidFilePath(PhpVersion(8, 3), true));
    QVERIFY(debugPid && *debugPid != *pid);
    const std::optional<ProcessIdentity> debugPool = ProcessIdentity::of(pid_t(*debugPid));
    QVERIFY(debugPool);
    QVERIFY(!f.fpm().isDebugStopped(PhpVersion(8, 3)));
    // 123M again, as conf.d is shared, but now 4321 from the xdebug folder: the spx folder was not
    // read.
    QCOMPARE(fastCgiGet(debugSocket, page), QByteArray("123M 4321"));
    QCOMPARE(fastCgiGet(debugSocket, limits), QByteArray("128M 128M 1 300 "));
    QVERIFY(QFileInfo::exists(f.store().logDir() + u"/php8.3-xdebug-fpm-global.log"_s));

    f.fpm().stop(PhpVersion(8, 3), false);
    // Both files must be gone as soon as stop() returns. The process may take a little longer to
    // end, so only its end is polled for below.
    QVERIFY(!QFileInfo::exists(socket));
    QVERIFY(!QFileInfo::exists(pidFile));
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), false));
    QTRY_VERIFY(!pool->isRunning());
    QVERIFY(f.fpm().isStopped(PhpVersion(8, 3)));
    QVERIFY(!f.fpm().isDebugStopped(PhpVersion(8, 3)));

    // stopAll() reaches the debugger pool because this manager launched it. A pool it did not
    // launch is left alone, as poolsOfAnotherRunAreRecognisedByPidFile checks.
    f.fpm().stopAll();
    QVERIFY(!QFileInfo::exists(debugSocket));
    QTRY_VERIFY(!debugPool->isRunning());
    QVERIFY(f.fpm().isDebugStopped(PhpVersion(8, 3)));
}

// A login kept by a site stays in the application's folder, where only the user may read it:
// never in the distribution's folder, shared by every PHP on the machine and left behind.
void TstPhpFpmManager::sessionsStayInTheApplicationsFolder()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    const QString sessions = f.store().fpmDir() + u"/sessions"_s;
    // An earlier run's folder, open to all: the pool's start closes it.
    QVERIFY(QDir().mkpath(sessions));
    // Qt's permission flags use one hexadecimal digit each for owner, user, group and others, so
    // 0x7777 lets everybody read, write and enter. The 07777 further down is an octal mask for the
    // system's own mode bits.
    QVERIFY(QFile::setPermissions(sessions, QFileDevice::Permissions(0x7777)));
    // Nothing is written unless the session would go to the right place.
    const QString page = f.app.path(u"www/login.php"_s);
    // The page prints only the session's id on success and a text starting with "elsewhere"
    // otherwise, so the test can tell the two apart. Closing the session before the id is printed
    // means the file is written by the time the answer arrives.
    QVERIFY(TestFiles::write(page,
                             "<?php if (session_save_path() !== '" + sessions.toUtf8()
                                 + "') { echo 'elsewhere: ', session_save_path(); exit; }"
                                   " session_start(); $_SESSION['password'] = 'hunter2';"
                                   " session_write_close(); echo session_id();"));

    // The debugger pool starts while the regular one still runs, and both must use the same
    // folder.
    for (const bool xdebug : {false, true}) {
        const Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), xdebug); });
        QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
        const QByteArray id = fastCgiGet(f.fpm().socketPath(PhpVersion(8, 3), xdebug), page);
        QVERIFY2(!id.isEmpty() && !id.startsWith("elsewhere"), id.constData());
        // PHP's file storage names a session's file "sess_" followed by its id.
        const QByteArray stored = TestFiles::read(sessions + u"/sess_"_s + QString::fromLatin1(id));
        QVERIFY2(stored.contains("hunter2"), stored.constData());
    }
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(sessions).constData(), &status), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly 0700, with
    // nothing left of the open one set above.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
}

void TstPhpFpmManager::configurationErrorsCarryPhpFpmsMessage_data()
{
    QTest::addColumn<bool>("xdebug");
    QTest::addColumn<QByteArray>("poolFile"); // empty: the written one
    QTest::addColumn<QByteArray>("confdIni");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("phpFpmSays");

    // The section header lacks its closing bracket, so php-fpm cannot read the file at all and
    // never gets as far as the listen line.
    const QByteArray brokenPool = "[global]\ndaemonize = no\n[broken\nlisten = /nowhere.sock\n";
    QTest::newRow("pool syntax") << false << brokenPool << QByteArray()
                                 << u"PHP 8.3 FPM configuration is invalid: "_s
                                 << u"failed to load configuration file"_s;
    // The message names the debugger pool "8.3-xdebug", so a reader can tell which of the two
    // pools failed.
    QTest::newRow("debugger pool syntax")
        << true << brokenPool << QByteArray() << u"PHP 8.3-xdebug FPM configuration is invalid: "_s
        << u"failed to load configuration file"_s;
    // Preloading a missing file is fatal for PHP itself, not just a warning.
    const QByteArray badIni = "opcache.preload = /nonexistent/preload.php\nopcache.preload_user = "
        + currentUserName().toUtf8() + '\n';
    // The pool file is the manager's own here, and the fault lies in PHP's settings. The ini text
    // names a preload user because PHP run as root does not preload without one and would give
    // another message than the one expected.
    QTest::newRow("bad ini in conf.d")
        << false << QByteArray() << badIni << u"PHP 8.3 FPM configuration is invalid: "_s
        << u"Failed opening required '/nonexistent/preload.php'"_s;
}

void TstPhpFpmManager::configurationErrorsCarryPhpFpmsMessage()
{
    REQUIRE_SYSTEM_PHP_FPM();
    QFETCH(bool, xdebug);
    QFETCH(QByteArray, poolFile);
    QFETCH(QByteArray, confdIni);
    QFETCH(QString, prefix);
    QFETCH(QString, phpFpmSays);
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // start() uses an existing pool file as it is.
    if (!poolFile.isEmpty())
        QVERIFY(TestFiles::write(f.fpm().poolConfigPath(PhpVersion(8, 3), xdebug), poolFile));
    if (!confdIni.isEmpty())
        QVERIFY(TestFiles::write(f.fpm().confdIniDirectory(PhpVersion(8, 3)) + u"/90-bad.ini"_s,
                                 confdIni));

    const Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), xdebug); });
    QVERIFY2(outcome.error, qPrintable(outcome.otherError));
    QCOMPARE(outcome.error->domain(), u"Calvora.PHPFPM"_s);
    // The code only has to differ from 0; no fixed number is expected, unlike the 2 for a master
    // that dies at startup.
    QVERIFY(outcome.error->code() != 0);
    QVERIFY2(outcome.error->message().startsWith(prefix), qPrintable(outcome.error->message()));
    QVERIFY2(outcome.error->message().contains(phpFpmSays), qPrintable(outcome.error->message()));
    // The error has to come before a master is launched: no process is tracked, no pid file
    // exists, and the pool counts as stopped.
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), xdebug));
    QVERIFY(!QFileInfo::exists(f.fpm().pidFilePath(PhpVersion(8, 3), xdebug)));
    QVERIFY(xdebug ? f.fpm().isDebugStopped(PhpVersion(8, 3))
                   : f.fpm().isStopped(PhpVersion(8, 3)));
}

void TstPhpFpmManager::masterDyingAtStartupIsReported()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // The configuration test passes, but the master cannot bind its socket and exits at once.
    f.fpm().writeConfig(PhpVersion(8, 3), false);
    QString pool
        = QString::fromUtf8(TestFiles::read(f.fpm().poolConfigPath(PhpVersion(8, 3), false)));
    // The new path lies in a folder that does not exist. The file stays well formed, and the
    // failure comes only when the master tries to create the socket. The test then calls start(),
    // as ensureRunning() would write the file anew and undo the change.
    pool.replace(f.fpm().socketPath(PhpVersion(8, 3), false), f.app.path(u"missing/8.3.sock"_s));
    QVERIFY(TestFiles::write(f.fpm().poolConfigPath(PhpVersion(8, 3), false), pool.toUtf8()));

    const Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), false); });
    QVERIFY2(outcome.error, qPrintable(outcome.otherError));
    QCOMPARE(outcome.error->domain(), u"Calvora.PHPFPM"_s);
    QCOMPARE(outcome.error->code(), 2);
    const QString message = outcome.error->message();
    // The message starts with a fixed sentence that names the log, and php-fpm's own words,
    // checked below, are somewhere after it.
    QVERIFY2(
        message.startsWith(u"PHP 8.3 FPM exited during startup. Check php8.3-fpm-global.log."_s),
        qPrintable(message));
    QVERIFY2(message.contains(u"unable to bind listening socket"_s), qPrintable(message));
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), false));
    QVERIFY(f.fpm().isStopped(PhpVersion(8, 3)));
}

// php-fpm binds its socket, then creates its pid file and writes its number into it: a start
// ends once the pid file names the master, not as soon as the file is there. This master takes
// a second between the two.
void TstPhpFpmManager::aStartEndsOnceThePidFileNamesTheMaster()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    // Set up by hand, not with linkSystemPhp(), because only php is the real program here; php-fpm
    // is the script below.
    const QString dir = f.binary.binDir() + u"/php8.3"_s;
    QVERIFY(QDir().mkpath(dir + u"/bin"_s) && QDir().mkpath(dir + u"/sbin"_s)
            && QFile::link(systemPhp, dir + u"/bin/php"_s));
    const QString fpm = dir + u"/sbin/php-fpm"_s;
    // The script takes the paths of the pid file and the socket from the pool file, its second
    // argument. It creates both files empty, waits a second and only then writes its number.
    // `exec` replaces the shell without changing the process id, so the number in the file stays
    // that of the process the manager launched.
    QVERIFY(TestFiles::write(fpm,
                             "#!/bin/sh\n"
                             "pidfile=$(sed -n 's/^pid = \"\\(.*\\)\"$/\\1/p' \"$2\")\n"
                             "socket=$(sed -n 's/^listen = //p' \"$2\")\n"
                             ": > \"$socket\"\n"
                             ": > \"$pidfile\"\n"
                             "sleep 1\n"
                             "echo $$ > \"$pidfile\"\n"
                             "exec sleep 100000\n"));
    QVERIFY(QFile::setPermissions(fpm, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 3), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    QProcess *master = f.fpm().trackedProcess(PhpVersion(8, 3), false);
    QVERIFY(master);
    const qint64 masterPid = master->processId();
    // Read once, without polling. A start that ended when the file appeared would find it still
    // empty here, and readPid() would give no value.
    QCOMPARE(PhpFpmManager::readPid(f.fpm().pidFilePath(PhpVersion(8, 3), false)),
             std::optional<qint32>(qint32(masterPid)));
    f.fpm().stop(PhpVersion(8, 3), false);
    QTRY_VERIFY(!ProcessInfo::isAlive(masterPid));
}

void TstPhpFpmManager::poolsOfAnotherRunAreRecognisedByPidFile()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 2)));
    // A pid file naming a live process that is not php-fpm (this test) counts for nothing: it
    // and the stale socket go, and a new master starts.
    const QString pidFile = f.fpm().pidFilePath(PhpVersion(8, 2), false);
    const QString socket = f.fpm().socketPath(PhpVersion(8, 2), false);
    // This test's own process id is certain to be alive, so only a check of what the process is
    // can reject it.
    QVERIFY(TestFiles::write(pidFile, QByteArray::number(QCoreApplication::applicationPid())));
    QVERIFY(TestFiles::write(socket, "stale"));
    QVERIFY(f.fpm().isStopped(PhpVersion(8, 2)));
    Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 2), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    const std::optional<qint32> pid = PhpFpmManager::readPid(pidFile);
    QVERIFY(pid && *pid != QCoreApplication::applicationPid());
    QCOMPARE(f.fpm().ownMasterPid(PhpVersion(8, 2), false), pid);
    const std::optional<ProcessIdentity> pool = ProcessIdentity::of(pid_t(*pid));
    QVERIFY(pool);
    // The planted file was an ordinary one, so this also shows that the new master made its own
    // socket in its place.
    QVERIFY(isSocket(socket));

    // The application quits and comes back: the pool still runs, untracked.
    f.relaunch();
    QCOMPARE(f.fpm().ownMasterPid(PhpVersion(8, 2), false), pid);
    QVERIFY(!f.fpm().isStopped(PhpVersion(8, 2)));
    outcome = finish([&] { return f.fpm().start(PhpVersion(8, 2), false); });
    QVERIFY(!outcome.error && outcome.otherError.isEmpty());
    // start() found the living master through the pid file and launched nothing, so there is still
    // no QProcess to track.
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 2), false));
    QCOMPARE(PhpFpmManager::readPid(pidFile), pid);

    // stopAll() leaves pools alone that this manager did not launch. stop() with the version, used
    // next, does end them, which is why the fixture's destructor calls stop() for each pool.
    f.fpm().stopAll();
    QCOMPARE(f.fpm().ownMasterPid(PhpVersion(8, 2), false), pid);
    QVERIFY(QFileInfo::exists(pidFile));

    f.fpm().stop(PhpVersion(8, 2), false);
    QTRY_VERIFY(!pool->isRunning());
    QVERIFY(!QFileInfo::exists(pidFile));
    QVERIFY(!QFileInfo::exists(socket));
}

void TstPhpFpmManager::ensureRunningRewritesThePoolFile()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // A pool file that would fail: ensureRunning replaces it before it starts.
    const QString poolFile = f.fpm().poolConfigPath(PhpVersion(8, 3), false);
    QVERIFY(TestFiles::write(poolFile, "[broken\n"));

    const Outcome outcome = finish([&] { return f.fpm().ensureRunning(PhpVersion(8, 3)); });
    QVERIFY(!outcome.error && outcome.otherError.isEmpty());
    // The pool file must hold exactly the text poolConfig() gives. start() alone would have used
    // the broken file as it found it.
    QCOMPARE(QString::fromUtf8(TestFiles::read(poolFile)),
             f.fpm().poolConfig(PhpVersion(8, 3), false));
    QVERIFY(!f.fpm().isStopped(PhpVersion(8, 3)));
    QVERIFY(f.fpm().trackedProcess(PhpVersion(8, 3), false));
}

void TstPhpFpmManager::concurrentStartsLaunchOneMaster()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    Outcome first;
    Outcome second;
    auto both = [&]() -> QCoro::Task<> {
        // Each start keeps its own error, so a failure of the second cannot hide behind the first.
        auto startOnce = [&](Outcome &outcome) -> QCoro::Task<> {
            try {
                co_await f.fpm().start(PhpVersion(8, 3), false);
            } catch (const std::exception &e) {
                outcome.otherError = QString::fromUtf8(e.what());
            }
        };
        // A QCoro task begins to run when it is called, up to its first wait. The second start
        // therefore begins while the first is under way; awaiting the first before calling the
        // second would test nothing.
        QCoro::Task<> a = startOnce(first);
        QCoro::Task<> b = startOnce(second);
        co_await a;
        co_await b;
    };
    QVERIFY2(Waiting::ends(both(), operationDeadline), "the two starts did not end");
    QVERIFY2(first.otherError.isEmpty(), qPrintable(first.otherError));
    QVERIFY2(second.otherError.isEmpty(), qPrintable(second.otherError));

    QProcess *master = f.fpm().trackedProcess(PhpVersion(8, 3), false);
    QVERIFY(master);
    QVERIFY(master->state() == QProcess::Running);
    // One number in the pid file and in the tracked process means that no second master took over
    // the file. A missing number becomes 0, which no running master has.
    QCOMPARE(PhpFpmManager::readPid(f.fpm().pidFilePath(PhpVersion(8, 3), false)).value_or(0),
             qint32(master->processId()));
    QVERIFY(QFileInfo::exists(f.fpm().socketPath(PhpVersion(8, 3), false)));
}

void TstPhpFpmManager::stopSupersedesAWaitingStart()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // A restart asked for while another start runs waits behind it; a stop that comes while it
    // waits is the user's last word, so no master may be left running afterwards.
    Outcome first;
    Outcome queued;
    auto run = [&]() -> QCoro::Task<> {
        const auto start = [&] { return f.fpm().start(PhpVersion(8, 3), false); };
        // The first start has to be called first, so that `queued` is the one that waits behind
        // it.
        QCoro::Task<> a = catching(start, first);
        QCoro::Task<> b = catching(start, queued);
        // Stop as soon as the first start has launched its master.
        const QDeadlineTimer launching(operationDeadline);
        // Gives the event loop short turns until the first start has a master. The deadline ends
        // the loop if that never happens.
        while (!f.fpm().trackedProcess(PhpVersion(8, 3), false) && !launching.hasExpired()) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(pause);
        }
        f.fpm().stop(PhpVersion(8, 3), false);
        co_await a;
        co_await b;
    };
    QVERIFY2(Waiting::ends(run(), operationDeadline), "the starts and the stop did not end");
    // Only the queued start is checked for an error. How the first one ends depends on how far it
    // had come when the stop arrived.
    QVERIFY(queued.error);
    QVERIFY2(queued.error->message().contains(u"abandoned"_s), qPrintable(describe(queued)));
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), false));
    // The master needs time to end after the stop, so its state is polled for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(f.fpm().isStopped(PhpVersion(8, 3)), 10000);
}

void TstPhpFpmManager::stopDuringAStartLaunchesNothing()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 3)));
    // The start runs up to its first wait (at the latest the configuration test) and returns;
    // the stop comes while it waits, as a test's or the application's shutdown does.
    Outcome outcome;
    // The call runs the start to its first wait and comes back. No event is handled between this
    // line and stop(), so the start cannot move on in the meantime.
    QCoro::Task<> starting
        = catching([&] { return f.fpm().start(PhpVersion(8, 3), false); }, outcome);
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), false));
    f.fpm().stop(PhpVersion(8, 3), false);
    QVERIFY(Waiting::ends(std::move(starting)));
    // An abandoned start has to end with an error. Ending without one would tell its caller that a
    // pool is running.
    QVERIFY2(outcome.error && outcome.error->message().contains(u"abandoned"_s),
             qPrintable(describe(outcome)));
    QVERIFY(!f.fpm().trackedProcess(PhpVersion(8, 3), false));
    QVERIFY(!QFileInfo::exists(f.fpm().pidFilePath(PhpVersion(8, 3), false)));
}

void TstPhpFpmManager::killedMasterLeavesNoWorkerBehind()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 2)));
    Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 2), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    const std::optional<qint32> master
        = PhpFpmManager::readPid(f.fpm().pidFilePath(PhpVersion(8, 2), false));
    QVERIFY(master);
    // Describes the processes of this pool, so that the group lookup can tell them from others.
    const LeftoverProcesses::Identity identity = f.fpm().processIdentity(PhpVersion(8, 2), false);
    QList<pid_t> group;
    // The assignment inside the check keeps the last list that was polled. Two or more members
    // mean the master and at least one worker, without which the test would prove nothing.
    QTRY_VERIFY((group = LeftoverProcesses::inProcessGroup(*master, identity)).size() >= 2);
    const std::optional<ProcessIdentity> masterProcess = ProcessIdentity::of(pid_t(*master));
    QVERIFY(masterProcess);
    QList<pid_t> workerIds = group;
    workerIds.removeAll(pid_t(*master));
    // The workers' identities are taken before the kill, while they are certain to be this pool's.
    // The size check makes sure that none was missed.
    const QList<ProcessIdentity> workers = ProcessIdentity::ofAll(workerIds);
    QCOMPARE(workers.size(), workerIds.size());
    // SIGKILL cannot be caught, so the master has no chance to end its workers.
    QCOMPARE(::kill(*master, SIGKILL), 0);
    QTRY_VERIFY(!masterProcess->isRunning());
    // Confirms the situation the test is about: the master is gone and its workers live on.
    for (const ProcessIdentity &worker : workers)
        QVERIFY(worker.isRunning());

    outcome = finish([&] { return f.fpm().start(PhpVersion(8, 2), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    // Checked without polling: the old workers must be gone by the time the start has ended.
    for (const ProcessIdentity &worker : workers)
        QVERIFY(!worker.isRunning());
    QVERIFY(!f.fpm().isStopped(PhpVersion(8, 2)));
}

void TstPhpFpmManager::aRestartWaitsForTheStoppedMaster()
{
    REQUIRE_SYSTEM_PHP_FPM();
    Fixture f;
    QVERIFY(f.linkSystemPhp(PhpVersion(8, 2)));
    Outcome outcome = finish([&] { return f.fpm().start(PhpVersion(8, 2), false); });
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));
    const QString pidFile = f.fpm().pidFilePath(PhpVersion(8, 2), false);
    const QString socket = f.fpm().socketPath(PhpVersion(8, 2), false);
    const std::optional<qint32> old = PhpFpmManager::readPid(pidFile);
    QVERIFY(old);
    const std::optional<ProcessIdentity> oldMaster = ProcessIdentity::of(pid_t(*old));
    QVERIFY(oldMaster);

    // The old master is slow to go, as on a loaded machine: it holds its stop until the new
    // start has ended, or until it has waited long enough for the old one.
    QCOMPARE(::kill(*old, SIGSTOP), 0);
    // Continues the old master even if a check returns early. The guard is declared after the
    // fixture, so it acts before the fixture's destructor waits for pools to end.
    const auto resume = qScopeGuard([&] { ::kill(*old, SIGCONT); });
    f.fpm().stop(PhpVersion(8, 2), false);
    auto restart = [&]() -> QCoro::Task<> {
        bool ended = false;
        auto startAgain = [&]() -> QCoro::Task<> {
            co_await catching([&] { return f.fpm().start(PhpVersion(8, 2), false); }, outcome);
            ended = true;
        };
        QCoro::Task<> starting = startAgain();
        // A start that does not wait for the old master sets `ended` at once, and the old one is
        // then woken to clean up behind it. A start that does wait cannot end while the old one is
        // halted, so after three seconds that one is continued to let the start go on.
        const QDeadlineTimer held(3000);
        while (!ended && !held.hasExpired()) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await std::move(pause);
        }
        ::kill(*old, SIGCONT);
        co_await starting;
    };
    QVERIFY2(Waiting::ends(restart(), operationDeadline), "the restart did not end");
    QVERIFY2(!outcome.error && outcome.otherError.isEmpty(), qPrintable(describe(outcome)));

    // Once the old master is gone, what it removed on its way out must not be the new one's.
    QTRY_VERIFY_WITH_TIMEOUT(!oldMaster->isRunning(), 15000);
    // Read again only after the old master has ended. Had it removed the files by name on its way
    // out, the new master's pid file or socket would be missing now.
    const std::optional<qint32> current = PhpFpmManager::readPid(pidFile);
    QVERIFY2(current, "the new master's pid file is gone");
    QVERIFY(*current != *old);
    QVERIFY(f.fpm().isOwnProcess(PhpVersion(8, 2), false, *current));
    QVERIFY2(isSocket(socket), "the new master's socket is gone");
    QVERIFY(!f.fpm().isStopped(PhpVersion(8, 2)));
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TstPhpFpmManager)
#include "tst_phpfpmmanager.moc"
