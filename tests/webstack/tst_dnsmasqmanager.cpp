// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "missingtools.h"
#include "processidentity.h"
#include "testenvironment.h"

#include "core/appconfig.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/processrunner.h"
#include "platform/processinfo.h"
#include "webstack/dnsmasqmanager.h"
#include "waiting.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <QCoroTask>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Runs a DnsmasqManager inside a temporary support directory and checks its configuration file,
// its pid file and the outcome of its starts. The failure tests install small shell scripts under
// the name dnsmasq, while the last four tests run the real program, query it with dig, and skip
// where either tool is absent. A fresh store, binary manager and manager on a free port are built
// before a test or data row and taken down afterwards. Starts are coroutines, so the tests go
// through startAndWait, which blocks for the result and turns a thrown error into values that can
// be compared.
struct StartOutcome
{
    bool succeeded = false;
    std::optional<int> code;
    QString message;
};

// The error is caught inside and handed back, for the test to compare.
StartOutcome startAndWait(DnsmasqManager &manager)
{
    // The coroutine reaches outcome and the closure by reference, so both are named locals that
    // outlive the wait below.
    StartOutcome outcome;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await manager.start();
            outcome.succeeded = true;
        } catch (const DnsmasqError &e) {
            // Only a DnsmasqError fills the code. Another exception leaves it empty, so a test
            // that compares the code with a number also checks the kind of error.
            outcome.code = e.code();
            outcome.message = e.message();
        } catch (const std::exception &e) {
            outcome.message = QString::fromUtf8(e.what());
        }
    };
    Waiting::awaited(run());
    return outcome;
}

// A port free for both UDP and TCP on 127.0.0.1, as dnsmasq binds both.
quint16 freeDnsPort()
{
    // Port 0 lets the system choose a free UDP port, and the same number is then tried for TCP. If
    // UDP gets 40123 but TCP 40123 is taken, both sockets close at the end of the pass and the
    // next pass asks for a new number. On success they close on return, which frees the port for
    // dnsmasq.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0))
            continue;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost, udp.localPort()))
            return udp.localPort();
    }
    // Zero stands for no port found, and init() fails the test on it.
    return 0;
}

struct DigAnswer
{
    // Stays empty when dig prints no reply header, for instance after a timeout.
    QString status;
    QStringList answers;
};

DigAnswer dig(quint16 port, const QString &name, const QString &type)
{
    const ChildRun run
        = runChild(u"/usr/bin/dig"_s,
                   {u"@127.0.0.1"_s, u"-p"_s, QString::number(port), u"+time=2"_s, u"+tries=2"_s,
                    u"+noall"_s, u"+comments"_s, u"+answer"_s, name, type});
    DigAnswer answer;
    const QString text = QString::fromUtf8(run.stdOut);
    static const QRegularExpression status(u"status: ([A-Z]+)"_s);
    if (const auto match = status.match(text); match.hasMatch())
        answer.status = match.captured(1);
    for (const QString &line : text.split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        const QStringList fields = line.simplified().split(u' ');
        // The type is compared as text, so callers pass it in upper case, the way dig prints it. A
        // record of another type in the same answer is left out.
        if (fields.size() >= 5 && fields.at(3) == type)
            answer.answers << fields.at(4);
    }
    return answer;
}

// A missing file ends the whole run through qFatal, because QVERIFY expands to a plain return and
// cannot stand in a function that returns a value.
QByteArray golden(const QString &name)
{
    const QString path
        = qEnvironmentVariable("CALVORA_TEST_SOURCE_DIR") + u"/data/dnsmasq/"_s + name;
    if (!QFile::exists(path))
        qFatal("golden file %s is missing (is CALVORA_TEST_SOURCE_DIR set?)", qPrintable(path));
    return TestFiles::read(path);
}

// Adds the owner's execute bit to the permissions the file already has. A failed QVERIFY here
// marks the test as failed but returns only from this helper, so the caller goes on.
void writeExecutable(const QString &path, const QByteArray &script)
{
    QVERIFY(TestFiles::write(path, script));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. The plain private methods are helpers and are not run by themselves.
class TstDnsmasqManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every row of a data-driven test too, so rows do
    // not see one another's files.
    void init();
    void cleanup();

    void configurationIsTheSevenLines();
    void configurationIsRewrittenOnlyWhenItDiffers_data();
    void configurationIsRewrittenOnlyWhenItDiffers();
    void storedDomainIsWrittenAsTheRuleReadsIt_data();
    void storedDomainIsWrittenAsTheRuleReadsIt();
    void pidFileParsing_data();
    void pidFileParsing();
    void missingProgramIsReported();
    void earlyExitReportsStandardError_data();
    void earlyExitReportsStandardError();
    void eachLineOfItsOutputIsALogLine();
    void stalePidFileIsRemovedWithoutSignals();
    void unlaunchableProgramIsTheSystemsError();

    void answersTheLocalDomainOnly();
    void takenPortFailsWithDnsmasqsMessage();
    void laterRunAdoptsTheRunningInstance();
    void ownLeftoverIsEndedForeignOneIsNot();

private:
    // QSKIP leaves only the function it stands in, so this reports false and the test skips
    // itself.
    bool requireDnsmasq();
    void setTld(const QString &tld);
    // The manager again, on a store that reads `settings` as its settings file.
    void reloadWithSettings(const QByteArray &settings);

    // The order matters: the binary manager is built on the store, and the manager on both. They
    // are released from the bottom up.
    std::unique_ptr<TempAppSupport> m_support;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<DnsmasqManager> m_manager;
};

void TstDnsmasqManager::init()
{
    m_support = std::make_unique<TempAppSupport>();
    QVERIFY(m_support->isValid());
    m_support->store().ensureDirectories();
    m_binaries = std::make_unique<BinaryManager>(m_support->store());
    m_manager = std::make_unique<DnsmasqManager>(m_support->store(), *m_binaries);
    // A free port instead of the default keeps the tests clear of a dnsmasq that already runs on
    // the machine.
    const quint16 port = freeDnsPort();
    QVERIFY(port != 0);
    m_manager->setPort(port);
}

// Also runs after a failed check, which returns from the test early. The explicit stop is needed
// because destroying the manager leaves its dnsmasq running, as laterRunAdoptsTheRunningInstance
// relies on.
void TstDnsmasqManager::cleanup()
{
    // The pointer is null when a test gave up between resetting the manager and building the next
    // one.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    m_binaries.reset();
    m_support.reset();
}

bool TstDnsmasqManager::requireDnsmasq()
{
    if (QFileInfo(u"/usr/sbin/dnsmasq"_s).isExecutable() && QFileInfo(u"/usr/bin/dig"_s).exists())
        return true;
    // Where missing tools count as failures, the run ends here, so that skipped tests are not
    // taken for passed ones.
    if (missingToolsFail())
        qFatal("dnsmasq (dnsmasq-base) and dig (dnsutils) are required");
    return false;
}

// Changes one field in a copy of the settings and stores the copy, so the other settings stay as
// they were. The text must be one that LocalDomain::parse accepts. A dnsmasq already started takes
// the new domain at its next start.
void TstDnsmasqManager::setTld(const QString &tld)
{
    AppConfig config = m_support->store().config();
    config.tld = LocalDomain::parse(tld).value();
    m_support->store().setConfig(config);
}

void TstDnsmasqManager::configurationIsTheSevenLines()
{
    // init() chose a random port, but the golden file is written for the default one.
    m_manager->setPort(DnsmasqManager::defaultPort);
    m_manager->writeConfig();
    QCOMPARE(TestFiles::read(m_manager->configPath()), golden(u"dnsmasq.conf"_s));
    QCOMPARE(m_manager->configPath(), m_support->store().configDir() + u"/dnsmasq.conf"_s);
    QCOMPARE(m_manager->pidFilePath(), m_support->store().appSupportDir() + u"/dnsmasq.pid"_s);
}

// A start writes the configuration again; one that already holds the text is left as it is
// (the atomic write would wait for the disk), anything else is replaced.
void TstDnsmasqManager::configurationIsRewrittenOnlyWhenItDiffers_data()
{
    QTest::addColumn<QByteArray>("before"); // what the file holds; "=" for the very text
    QTest::addColumn<bool>("kept");
    QTest::newRow("the same text") << QByteArray("=") << true;
    // Catches a comparison that looks at the length alone.
    QTest::newRow("same length, other bytes") << QByteArray("~") << false;
    QTest::newRow("shorter") << QByteArray("port=53535\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// Tells a rewrite from an untouched file by the inode number, since the content is the expected
// text in both cases afterwards.
void TstDnsmasqManager::configurationIsRewrittenOnlyWhenItDiffers()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, kept);
    m_manager->setPort(DnsmasqManager::defaultPort);
    const QString path = m_manager->configPath();
    const QByteArray expected = golden(u"dnsmasq.conf"_s);
    // The placeholders are resolved here against the golden text: "=" becomes the text itself, and
    // "~" as many letters x as the text has bytes.
    if (before == "=")
        before = expected;
    else if (before == "~")
        before = QByteArray(expected.size(), 'x');
    QVERIFY(TestFiles::write(path, before));
    // The word struct is required, because the function stat hides the type of the same name.
    struct stat written {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &written), 0);

    m_manager->writeConfig();
    QCOMPARE(TestFiles::read(path), expected);
    struct stat now {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
    // The atomic write renames a new file into place: a new inode.
    QCOMPARE(now.st_ino == written.st_ino, kept);
}

// Writes the file directly, because setTld() goes through LocalDomain::parse and could not store a
// domain the rule refuses. The manager and binary manager go first, as they were built on the
// store before its reload. The new manager does not inherit the port from init(), so the caller
// sets it.
void TstDnsmasqManager::reloadWithSettings(const QByteArray &settings)
{
    m_manager.reset();
    m_binaries.reset();
    QVERIFY(TestFiles::write(m_support->store().configPath(), settings));
    m_support->reload();
    m_binaries = std::make_unique<BinaryManager>(m_support->store());
    m_manager = std::make_unique<DnsmasqManager>(m_support->store(), *m_binaries);
}

// Whatever the settings file says, dnsmasq answers for a domain the rule permits: the stored one
// as the rule reads it, or the default in place of one it refuses.
void TstDnsmasqManager::storedDomainIsWrittenAsTheRuleReadsIt_data()
{
    // There is no column for the expected result: " Test\n" is read as test, and the refused
    // values fall back to the default, which is also test. All rows therefore end in the same
    // golden file.
    QTest::addColumn<QString>("tld");
    QTest::newRow("written loosely") << u" Test\n"_s;
    QTest::newRow("reserved com") << u"com"_s;
    QTest::newRow("reserved local") << u"local"_s;
    QTest::newRow("reserved dev") << u"dev"_s;
    QTest::newRow("on the public suffix list") << u"de"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("two labels") << u"bad..tld"_s;
    // A DNS label holds at most 63 characters, so this is one too many.
    QTest::newRow("64 characters") << QString(64, u'a');
    QTest::newRow("leading hyphen") << u"-test"_s;
    QTest::newRow("trailing hyphen") << u"test-"_s;
    QTest::newRow("path") << u"../test"_s;
}

void TstDnsmasqManager::storedDomainIsWrittenAsTheRuleReadsIt()
{
    QFETCH(QString, tld);
    reloadWithSettings(QJsonDocument(QJsonObject {{u"tld"_s, tld}}).toJson());
    m_manager->setPort(DnsmasqManager::defaultPort);
    m_manager->writeConfig();
    QCOMPARE(TestFiles::read(m_manager->configPath()), golden(u"dnsmasq.conf"_s));
}

void TstDnsmasqManager::pidFileParsing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<qint32>>("expected");
    QTest::newRow("blanks and line feed") << QByteArray("  4242 \n") << std::optional<qint32>(4242);
    QTest::newRow("plus sign") << QByteArray("+17") << std::optional<qint32>(17);
    // Parsing and judging are separate: readPid() hands back a negative number as it stands.
    QTest::newRow("minus sign") << QByteArray("-5") << std::optional<qint32>(-5);
    QTest::newRow("letters") << QByteArray("dnsmasq") << std::optional<qint32>();
    // The whole text must be a number, so the leading 12 is not accepted on its own.
    QTest::newRow("digits then letters") << QByteArray("12ab") << std::optional<qint32>();
    QTest::newRow("empty") << QByteArray() << std::optional<qint32>();
    QTest::newRow("blanks only") << QByteArray(" \n\t") << std::optional<qint32>();
    QTest::newRow("sign only") << QByteArray("-") << std::optional<qint32>();
    // One more than 2147483647, the largest value of qint32. The row named smallest checks the
    // other end, which still fits.
    QTest::newRow("beyond 32 bits") << QByteArray("2147483648") << std::optional<qint32>();
    QTest::newRow("far beyond") << QByteArray("99999999999999999999999") << std::optional<qint32>();
    QTest::newRow("smallest") << QByteArray("-2147483648")
                              << std::optional<qint32>(std::numeric_limits<qint32>::min());
    QTest::newRow("not UTF-8") << QByteArray("42\xff") << std::optional<qint32>();
}

void TstDnsmasqManager::pidFileParsing()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<qint32>, expected);
    // Before the file is written there is no pid file, and that reads as no pid rather than as an
    // error.
    QVERIFY(!m_manager->readPid());
    QVERIFY(TestFiles::write(m_manager->pidFilePath(), content));
    QCOMPARE(m_manager->readPid(), expected);
}

void TstDnsmasqManager::missingProgramIsReported()
{
    // The empty root keeps a dnsmasq installed on this machine from being found, which would let
    // the start go ahead.
    const QString root = m_support->path(u"empty-root"_s);
    QVERIFY(QDir().mkpath(root));
    BinaryManager nothingInstalled(m_support->store(), root);
    DnsmasqManager manager(m_support->store(), nothingInstalled);
    const StartOutcome outcome = startAndWait(manager);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.code, 1);
    QCOMPARE(outcome.message, u"Dnsmasq binary not found at "_s + nothingInstalled.dnsmasqPath());
    // The configuration is rewritten before the program is looked for.
    QVERIFY(QFile::exists(manager.configPath()));
}

// Standard error is trimmed and becomes the message; when nothing is left, the exit code is named
// instead. In the flood row the script writes 6 + 20000 + 6 = 20012 bytes. The last 16384 are
// 16378 letters x followed by " LAST" and its line feed, and trimming removes the line feed.
void TstDnsmasqManager::earlyExitReportsStandardError_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("silent") << QByteArray("#!/bin/sh\nexit 3\n") << 3
                            << u"Dnsmasq failed to start: Process exited immediately with code 3"_s;
    QTest::newRow("blanks only")
        << QByteArray("#!/bin/sh\nprintf '  \\n\\t' >&2\nexit 5\n") << 5
        << u"Dnsmasq failed to start: Process exited immediately with code 5"_s;
    QTest::newRow("message") << QByteArray("#!/bin/sh\necho '  bad option here ' >&2\nexit 1\n")
                             << 1 << u"Dnsmasq failed to start: bad option here"_s;
    // Only the last 16 KiB survive: the leading marker is dropped, the end is kept.
    QTest::newRow("flood") << QByteArray(
        "#!/bin/sh\necho FIRST >&2\nhead -c 20000 /dev/zero | tr '\\0' x >&2\n"
        "echo ' LAST' >&2\nexit 4\n")
                           << 4
                           << u"Dnsmasq failed to start: "_s + QString(16384 - 6, u'x')
            + u" LAST"_s;
}

void TstDnsmasqManager::earlyExitReportsStandardError()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The script goes into the store's own bin directory, where the manager finds it in place of a
    // system dnsmasq.
    writeExecutable(m_binaries->binDir() + u"/dnsmasq"_s, script);
    const StartOutcome outcome = startAndWait(*m_manager);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);
    QVERIFY(m_manager->capturedStandardError().size() <= DnsmasqManager::capturedErrorLimit);
    // Output of blanks only is no log line.
    FileLogger::shared().flush();
    const QByteArray log = TestFiles::read(FileLogger::shared().logFilePath());
    QVERIFY(!log.contains("[dnsmasq] \n") && !log.contains("[dnsmasq]\n"));
}

// Lines written at once reach the log as lines of their own, not joined by a shown "\n"; one
// written in two parts is one line.
void TstDnsmasqManager::eachLineOfItsOutputIsALogLine()
{
    // The first write ends after "third " without a line feed, so that piece has to be held until
    // the second write completes it. The last line never gets a line feed and has to be logged
    // when the output ends.
    writeExecutable(m_binaries->binDir() + u"/dnsmasq"_s,
                    "#!/bin/sh\nprintf 'first line\\nsecond line\\nthird ' >&2\n"
                    "printf 'in two parts\\nlast without a feed' >&2\nexit 2\n");
    QVERIFY(!startAndWait(*m_manager).succeeded);
    FileLogger::shared().flush();
    const QByteArray log = TestFiles::read(FileLogger::shared().logFilePath());
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(!line.contains("[dnsmasq]") || !line.contains("\\n"), line.constData());
    // The closing bracket before the tag and the line feed at the end pin down a whole entry, so a
    // joined or cut line would not match.
    for (const QByteArray &line : {"] [dnsmasq] first line\n"_ba, "] [dnsmasq] second line\n"_ba,
                                  "] [dnsmasq] third in two parts\n"_ba,
                                  "] [dnsmasq] last without a feed\n"_ba})
        QVERIFY2(log.contains(line), log.constData());
}

// Plays the case of a pid that now belongs to another program: the file names a living process,
// but one that is not this manager's dnsmasq.
void TstDnsmasqManager::stalePidFileIsRemovedWithoutSignals()
{
    QProcess other;
    other.start(testChildProgram(), {u"sleep"_s, u"30"_s});
    QVERIFY(other.waitForStarted());
    QVERIFY(TestFiles::write(m_manager->pidFilePath(), QByteArray::number(other.processId())));

    // readPid() would return the number here. ownPid() also looks at the process behind it and
    // reports none.
    QVERIFY(!m_manager->ownPid());
    m_manager->stop();
    QVERIFY(!QFile::exists(m_manager->pidFilePath()));
    QVERIFY(ProcessInfo::isAlive(pid_t(other.processId())));
    other.kill();
    other.waitForFinished();
}

// The script's text is split after \x7f because E is a hexadecimal digit and would otherwise be
// read as part of the escape.
void TstDnsmasqManager::unlaunchableProgramIsTheSystemsError()
{
    // Executable, but nothing the kernel can run.
    writeExecutable(m_binaries->binDir() + u"/dnsmasq"_s,
                    QByteArray("\x7f"
                               "ELF garbage"));
    int error = 0;
    // startAndWait() would keep only the text of this error, so the test catches
    // ProcessLaunchError itself to get at the system's error number. Other exceptions are not
    // caught here and end the coroutine.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await m_manager->start();
        } catch (const ProcessLaunchError &e) {
            error = e.systemError();
        }
    };
    QVERIFY(Waiting::succeeds(run()));
    QVERIFY(error != 0);
    // Nothing half-started is left owned: the next start tries again.
    QFile::remove(m_binaries->binDir() + u"/dnsmasq"_s);
    writeExecutable(m_binaries->binDir() + u"/dnsmasq"_s, QByteArray("#!/bin/sh\nexit 7\n"));
    // Code 7 comes from the new script, so the second start really launched a program.
    QCOMPARE(startAndWait(*m_manager).code, 7);
}

void TstDnsmasqManager::answersTheLocalDomainOnly()
{
    if (!requireDnsmasq())
        QSKIP("dnsmasq or dig is not installed");
    // A domain other than the default shows that the stored setting reaches dnsmasq.
    setTld(u"calvoratest"_s);
    const StartOutcome outcome = startAndWait(*m_manager);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));

    const std::optional<qint32> pid = m_manager->readPid();
    QVERIFY(pid);
    QCOMPARE(m_manager->ownPid(), pid);
    QCOMPARE(m_manager->launchArguments().first(), u"--conf-file="_s + m_manager->configPath());

    const quint16 port = m_manager->port();
    DigAnswer a = dig(port, u"anything.calvoratest"_s, u"A"_s);
    QCOMPARE(a.status, u"NOERROR"_s);
    QCOMPARE(a.answers, QStringList {u"127.0.0.1"_s});
    a = dig(port, u"anything.calvoratest"_s, u"AAAA"_s);
    QCOMPARE(a.answers, QStringList {u"::1"_s});
    // Names of any depth below the domain get the same address, not just direct children.
    a = dig(port, u"deep.sub.site.calvoratest"_s, u"A"_s);
    QCOMPARE(a.answers, QStringList {u"127.0.0.1"_s});
    // No upstream at all: anything else is refused, never forwarded.
    a = dig(port, u"example.com"_s, u"A"_s);
    QCOMPARE(a.status, u"REFUSED"_s);
    QVERIFY(a.answers.isEmpty());

    // Its log reaches the debug log through standard error.
    FileLogger::shared().flush();
    // The output of the child arrives while the event loop runs, so the check is repeated until
    // the line is there. The second dnsmasq is the program's own prefix, followed by its pid in
    // brackets.
    QTRY_VERIFY(TestFiles::read(FileLogger::shared().logFilePath()).contains("[dnsmasq] dnsmasq["));

    // A restart (changed settings) stops and starts at once, on the same port.
    setTld(u"other"_s);
    m_manager->stop();
    QVERIFY(!QFile::exists(m_manager->pidFilePath()));
    const StartOutcome restart = startAndWait(*m_manager);
    QVERIFY2(restart.succeeded, qPrintable(restart.message));
    QCOMPARE(dig(port, u"blog.other"_s, u"A"_s).answers, QStringList {u"127.0.0.1"_s});
    QVERIFY(dig(port, u"blog.calvoratest"_s, u"A"_s).answers.isEmpty());
    // The pid file is gone as soon as stop() returns, but the process may take a moment longer to
    // end, so its end is polled.
    QTRY_VERIFY(!m_manager->isOwnProcess(*pid));

    const std::optional<qint32> second = m_manager->readPid();
    QVERIFY(second && *second != *pid);
    m_manager->stop();
    QVERIFY(!QFile::exists(m_manager->pidFilePath()));
    QTRY_VERIFY(!m_manager->isOwnProcess(*second));
}

void TstDnsmasqManager::takenPortFailsWithDnsmasqsMessage()
{
    if (!requireDnsmasq())
        QSKIP("dnsmasq or dig is not installed");
    QUdpSocket holder;
    // Holding the UDP side is enough, as dnsmasq needs both UDP and TCP on this port.
    QVERIFY(holder.bind(QHostAddress::LocalHost, m_manager->port()));

    const StartOutcome outcome = startAndWait(*m_manager);
    QVERIFY(!outcome.succeeded);
    // The code is dnsmasq's own exit code, so the test asks only that it is there and not zero.
    QVERIFY(outcome.code.has_value() && *outcome.code != 0);
    QVERIFY2(outcome.message.startsWith(u"Dnsmasq failed to start: "_s),
             qPrintable(outcome.message));
    QVERIFY2(outcome.message.contains(u"Address already in use"_s), qPrintable(outcome.message));
    QVERIFY(!m_manager->readPid());
}

void TstDnsmasqManager::laterRunAdoptsTheRunningInstance()
{
    if (!requireDnsmasq())
        QSKIP("dnsmasq or dig is not installed");
    const StartOutcome first = startAndWait(*m_manager);
    QVERIFY2(first.succeeded, qPrintable(first.message));
    const std::optional<qint32> pid = m_manager->readPid();
    QVERIFY(pid);

    // The application quits without a service stop: dnsmasq keeps serving.
    const quint16 port = m_manager->port();
    // Destroyed without stop(), which must leave the process and its pid file in place.
    m_manager.reset();
    QVERIFY(ProcessInfo::isAlive(pid_t(*pid)));
    QCOMPARE(dig(port, u"blog.test"_s, u"A"_s).answers, QStringList {u"127.0.0.1"_s});

    // The next run adopts it: no second dnsmasq, the configuration untouched.
    QVERIFY(QFile::remove(m_support->store().configDir() + u"/dnsmasq.conf"_s));
    m_manager = std::make_unique<DnsmasqManager>(m_support->store(), *m_binaries);
    // The port is not taken over from the earlier manager and has to be set again.
    m_manager->setPort(port);
    const StartOutcome second = startAndWait(*m_manager);
    QVERIFY2(second.succeeded, qPrintable(second.message));
    QCOMPARE(m_manager->readPid(), pid);
    // The file was removed above, so its absence shows that adopting skipped the rewrite that an
    // ordinary start does.
    QVERIFY(!QFile::exists(m_manager->configPath()));

    // An adopted process can be stopped as well, though this manager did not launch it.
    m_manager->stop();
    QTRY_VERIFY(!m_manager->isOwnProcess(*pid));
    QVERIFY(!QFile::exists(m_manager->pidFilePath()));
}

void TstDnsmasqManager::ownLeftoverIsEndedForeignOneIsNot()
{
    if (!requireDnsmasq())
        QSKIP("dnsmasq or dig is not installed");
    const StartOutcome first = startAndWait(*m_manager);
    QVERIFY2(first.succeeded, qPrintable(first.message));
    const std::optional<qint32> old = m_manager->readPid();
    QVERIFY(old);
    // Taken while the old process still runs, so that the test can ask about that very process
    // after the second start.
    const std::optional<ProcessIdentity> oldProcess = ProcessIdentity::of(pid_t(*old));
    QVERIFY(oldProcess);
    // Its pid file is lost: only the port tells that it is still there.
    const quint16 port = m_manager->port();
    m_manager.reset();
    QVERIFY(QFile::remove(m_support->store().appSupportDir() + u"/dnsmasq.pid"_s));
    m_manager = std::make_unique<DnsmasqManager>(m_support->store(), *m_binaries);
    m_manager->setPort(port);
    const StartOutcome second = startAndWait(*m_manager);
    QVERIFY2(second.succeeded, qPrintable(second.message));
    // No polling is needed: the new dnsmasq could bind the port only after the old one had let go
    // of it.
    QVERIFY(!oldProcess->isRunning());
    const std::optional<qint32> current = m_manager->readPid();
    QVERIFY(current && *current != *old);
    QCOMPARE(dig(port, u"blog.test"_s, u"A"_s).answers, QStringList {u"127.0.0.1"_s});
    m_manager->stop();
    QTRY_VERIFY(!m_manager->isOwnProcess(*current));

    // Another dnsmasq on that port is not ours to end, even though it is the same program.
    QTemporaryDir elsewhere;
    QProcess foreign;
    // Uses the same program and port, but an empty configuration and a pid file outside the
    // support directory.
    foreign.start(u"/usr/sbin/dnsmasq"_s,
                  {u"--keep-in-foreground"_s, u"--conf-file=/dev/null"_s,
                   u"--port="_s + QString::number(port), u"--listen-address=127.0.0.1"_s,
                   u"--bind-interfaces"_s, u"--no-resolv"_s, u"--log-facility=-"_s,
                   u"--pid-file="_s + elsewhere.filePath(u"dnsmasq.pid"_s)});
    QVERIFY(foreign.waitForStarted());
    // dnsmasq writes its pid file after binding its sockets, so once the file exists the port is
    // taken. A started process alone would not show that.
    QTRY_VERIFY(QFile::exists(elsewhere.filePath(u"dnsmasq.pid"_s)));
    const StartOutcome refused = startAndWait(*m_manager);
    QVERIFY(!refused.succeeded);
    QVERIFY2(refused.message.contains(u"Address already in use"_s), qPrintable(refused.message));
    QCOMPARE(foreign.state(), QProcess::Running);
    foreign.terminate();
    QVERIFY(foreign.waitForFinished());
}

// Supplies a QCoreApplication, whose event loop the processes and coroutines need, without asking
// for a display.
QTEST_GUILESS_MAIN(TstDnsmasqManager)
#include "tst_dnsmasqmanager.moc"
