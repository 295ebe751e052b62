// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "core/processrunner.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <numeric>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Initialised before main, so testChildProgram() runs before the application object exists. The
// arguments this program gets form a small script, worked off from left to right: print hello exit
// 3 writes a line and then ends with status 3.
const QString testChild = testChildProgram();
constexpr qint64 mebibyte = 1024 * 1024;

// What the test child's flood command writes: byte i is first + i % 26.
QString floodText(qint64 size, char first)
{
    // Left uninitialised because the loop below writes each byte. A size of zero gives an empty
    // text.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(first + i % 26);
    // The bytes are plain ASCII letters, so one byte becomes one character and the sizes of texts
    // can be compared with caps given in bytes.
    return QString::fromLatin1(bytes);
}

// The last size bytes of a flood of written bytes.
QString floodTail(qint64 written, qint64 size, char first)
{
    // Needs size <= written, or the index of the first byte turns negative. With written 300000
    // and size 1 the byte has index 299999, and 299999 % 26 is 11, so a flood that starts at 'a'
    // ends in 'l'.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(first + (written - size + i) % 26);
    return QString::fromLatin1(bytes);
}

// Counts the entries of /proc/self/fd. The descriptor opened to read that folder can be among
// them, so the number serves for comparing two calls, not as an exact count. QDir::System is
// needed because links to pipes and sockets have no ordinary file as target and would be left out.
int openDescriptorCount()
{
    return int(QDir(u"/proc/self/fd"_s)
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Whether a process whose command line holds the tag runs.
bool tagRunning(const QString &tag)
{
    // pgrep -f matches the whole command line, leaves itself out, and exits with 0 only when
    // something matched.
    return runChild(u"/usr/bin/pgrep"_s, {u"-f"_s, tag}).exitCode == 0;
}

// A fresh UUID keeps one test row, or a second run of the tests at the same time, from finding or
// killing the processes of another.
QString uniqueTag()
{
    return u"calvora-tag-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Drives ProcessRunner against a real child program and checks what comes back: exit code, both
// output streams, launch errors, caps, time-outs, stop requests and use from threads and
// coroutines. Tests whose processes may outlive a call put a unique tag on the child's command
// line and store it in m_tags; they then look for the tag with pgrep, and cleanup() kills what is
// left. initTestCase() has to succeed first, since data rows use the temporary folder and the file
// made there.
class TstProcessRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this after each data row, also when the row failed, which is why tags are
    // stored before the child starts.
    void cleanup();

    void exitStatusAndOutput_data();
    void exitStatusAndOutput();
    void launchFailureThrows_data();
    void launchFailureThrows();
    void whichFindsPrograms();
    void environmentIsMergedOverTheApplications();
    void workingDirectory();
    void childSeesOnlyStandardStreams();

    void floodOnBothStreamsIsCappedWithoutDeadlock();
    void outputCap_data();
    void outputCap();
    void invalidUtf8IsDecodedLossily_data();
    void invalidUtf8IsDecodedLossily();
    void lastOutputKept_data();
    void lastOutputKept();

    void timeout_data();
    void timeout();
    void timeoutEndsTheWholeProcessGroup_data();
    void timeoutEndsTheWholeProcessGroup();
    void lingeringDescendantDoesNotHang();
    void stopRequestEndsTheProcessGroup();

    void manyThreadsAtOnce();
    void noDescriptorLeaks();

    void runAsyncResumesOnTheAwaitingThread();
    void runAsyncRethrowsTheLaunchError();

    void childRunHelper();

private:
    // Kills, by process id, whatever still carries one of the tags this test handed out.
    void killTagged(const QString &tag);

    // Holds the non-executable file and the pid file of the stop test; the folder is removed with
    // the test object.
    QTemporaryDir m_dir;
    QString m_notExecutable;
    // Tags handed out since the last cleanup().
    QStringList m_tags;
};

void TstProcessRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Checked up front, so that a child that was not built shows as one clear failure and not as a
    // launch error in nearly each test.
    QVERIFY2(QFileInfo(testChild).isExecutable(), qPrintable(testChild));
    m_notExecutable = m_dir.filePath(u"plain.txt"_s);
    QFile file(m_notExecutable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A well-formed script, so that only the missing execute permission set below can be the
    // reason for the expected EACCES.
    file.write("#!/bin/sh\necho hi\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

void TstProcessRunner::cleanup()
{
    for (const QString &tag : std::as_const(m_tags))
        killTagged(tag);
    // Without this each later row would search again for tags already dealt with.
    m_tags.clear();
}

void TstProcessRunner::killTagged(const QString &tag)
{
    // When nothing matches, pgrep prints nothing and the loop below does not run.
    const ProcessResult found = ProcessRunner::run(u"/usr/bin/pgrep"_s, {u"-f"_s, tag});
    // Skipping empty parts matters: the piece after the last newline would turn into the number 0,
    // and kill(0, SIGKILL) would end the test's own process group.
    for (const QString &pid : found.stdOut.split(u'\n', Qt::SkipEmptyParts))
        ::kill(pid_t(pid.toInt()), SIGKILL);
}

// A child ended by a signal is expected to report the bare signal number as its exit code, 9 or
// 15, not the 128 + n a shell would give. What it printed before the signal must still arrive.
void TstProcessRunner::exitStatusAndOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stdOut");
    QTest::addColumn<QString>("stdErr");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("line and status 3") << QStringList {u"print"_s, u"hello"_s, u"exit"_s, u"3"_s}
                                       << u"hello\n"_s << QString() << 3;
    QTest::newRow("both streams") << QStringList {u"print"_s, u"out"_s, u"stderr"_s, u"err"_s}
                                  << u"out\n"_s << u"err\n"_s << 0;
    QTest::newRow("no output") << QStringList {u"exit"_s, u"0"_s} << QString() << QString() << 0;
    // The null QString has to reach the child as an argument of length zero. If it were dropped,
    // print would have no operand; kept, it gives just the newline.
    QTest::newRow("empty argument kept")
        << QStringList {u"print"_s, QString()} << u"\n"_s << QString() << 0;
    // Double spaces, quotes, $HOME, backticks and the pipe must come back unchanged, which they
    // would not if a shell had read the command line.
    QTest::newRow("no shell interpretation")
        << QStringList {u"print"_s, u"a  b; echo $HOME 'q' \"d\" * `x` | y"_s}
        << u"a  b; echo $HOME 'q' \"d\" * `x` | y\n"_s << QString() << 0;
    QTest::newRow("non-ASCII argument")
        << QStringList {u"print"_s, u"grüße ✓ 日本"_s} << u"grüße ✓ 日本\n"_s << QString() << 0;
    QTest::newRow("ended by SIGKILL")
        << QStringList {u"print"_s, u"x"_s, u"signal"_s, u"9"_s} << u"x\n"_s << QString() << 9;
    QTest::newRow("ended by SIGTERM")
        << QStringList {u"signal"_s, u"15"_s} << QString() << QString() << 15;
    // The largest status a process can hand to its parent, as only eight bits are passed on.
    QTest::newRow("status 255") << QStringList {u"exit"_s, u"255"_s} << QString() << QString()
                                << 255;
}

void TstProcessRunner::exitStatusAndOutput()
{
    QFETCH(QStringList, arguments);
    const ProcessResult result = ProcessRunner::run(testChild, arguments);
    QTEST(result.stdOut, "stdOut");
    QTEST(result.stdErr, "stdErr");
    QTEST(result.exitCode, "exitCode");
}

// Each row fails before the program runs, and expectedError is the errno value the exception must
// carry. The names in variables all get the same value, as only the names matter here.
void TstProcessRunner::launchFailureThrows_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<int>("expectedError");

    const QStringList print {u"print"_s, u"x"_s};
    QTest::newRow("missing file") << u"/nonexistent/calvora-missing"_s << QStringList()
                                  << QStringList() << QString() << ENOENT;
    QTest::newRow("empty path") << QString() << QStringList() << QStringList() << QString()
                                << ENOENT;
    // The path is used as it stands: no search through PATH.
    QTest::newRow("bare name") << u"true"_s << QStringList() << QStringList() << QString()
                               << ENOENT;
    // Executing a folder is refused with EACCES, not ENOENT, because the path does exist.
    QTest::newRow("folder") << m_dir.path() << QStringList() << QStringList() << QString()
                            << EACCES;
    QTest::newRow("not executable")
        << m_notExecutable << QStringList() << QStringList() << QString() << EACCES;
    // The program is fine here; ENOENT comes from the folder. The exception still names the
    // program, as the test compares executablePath() with it.
    QTest::newRow("missing working folder")
        << testChild << print << QStringList() << u"/nonexistent/calvora-folder"_s << ENOENT;
    // The _s literal keeps its full length, so the NUL is really in the string. A C argument
    // string would end at it and silently become "a", hence EINVAL.
    QTest::newRow("NUL in an argument")
        << testChild << QStringList {u"print"_s, u"a\0b"_s} << QStringList() << QString() << EINVAL;
    // Environment entries are passed as name=value. A=B=value would be read as the variable A with
    // the value B=value, so such a name has to be refused.
    QTest::newRow("= in a variable name")
        << testChild << print << QStringList {u"A=B"_s} << QString() << EINVAL;
    QTest::newRow("empty variable name")
        << testChild << print << QStringList {QString()} << QString() << EINVAL;
}

void TstProcessRunner::launchFailureThrows()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, variables);
    QFETCH(QString, directory);
    QFETCH(int, expectedError);

    QMap<QString, QString> environment;
    for (const QString &name : std::as_const(variables))
        environment.insert(name, u"value"_s);
    // If run() returns, QFAIL reports what came back and leaves the test. An exception of another
    // type is not caught here and fails the test too.
    try {
        const ProcessResult result = ProcessRunner::run(program, arguments, environment, directory);
        QFAIL(qPrintable(
            u"no error; exit code %1, output %2"_s.arg(result.exitCode).arg(result.stdOut)));
    } catch (const ProcessLaunchError &error) {
        QCOMPARE(error.systemError(), expectedError);
        QCOMPARE(error.executablePath(), program);
        QVERIFY(!error.message().isEmpty());
    }
}

// which() gives an empty optional for a program it can't find, so the first check has to come
// before the optional is dereferenced.
void TstProcessRunner::whichFindsPrograms()
{
    const std::optional<QString> shell = ProcessRunner::which(u"sh"_s);
    QVERIFY(shell);
    QVERIFY2(QFileInfo(*shell).isAbsolute() && QFileInfo(*shell).fileName() == u"sh"_s,
             qPrintable(*shell));
    QVERIFY(!ProcessRunner::which(u"calvora-no-such-program-7f3a"_s));
}

// Sets variables in the test's own process, overrides some for the child, and lets the child print
// each by name. This covers the cases inherited, replaced, added, set to empty and left alone.
void TstProcessRunner::environmentIsMergedOverTheApplications()
{
    qputenv("CALVORA_TEST_INHERITED", "kept");
    qputenv("CALVORA_TEST_REPLACED", "old");
    // Shares the replaced name as a prefix: must survive the replacement.
    qputenv("CALVORA_TEST_REPLACED_TOO", "untouched");
    const QMap<QString, QString> environment {
        {u"PATH"_s, u"/calvora/bin"_s},
        {u"CALVORA_TEST_REPLACED"_s, u"new"_s},
        {u"CALVORA_TEST_ADDED"_s, u"a=b c"_s},
        {u"CALVORA_TEST_EMPTY"_s, QString()},
    };
    const ProcessResult result = ProcessRunner::run(
        testChild,
        {u"env"_s, u"PATH"_s, u"env"_s, u"CALVORA_TEST_INHERITED"_s, u"env"_s,
         u"CALVORA_TEST_REPLACED"_s, u"env"_s, u"CALVORA_TEST_REPLACED_TOO"_s, u"env"_s,
         u"CALVORA_TEST_ADDED"_s, u"env"_s, u"CALVORA_TEST_EMPTY"_s, u"env"_s, u"HOME"_s},
        environment);
    // Removed before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the variables set for the tests that follow.
    qunsetenv("CALVORA_TEST_INHERITED");
    qunsetenv("CALVORA_TEST_REPLACED");
    qunsetenv("CALVORA_TEST_REPLACED_TOO");

    QCOMPARE(result.exitCode, 0);
    // One entry per env command, in the order asked. The empty variable gives a blank line, and
    // the last empty entry is what split() yields after the final newline.
    const QStringList expected {u"/calvora/bin"_s,
                                u"kept"_s,
                                u"new"_s,
                                u"untouched"_s,
                                u"a=b c"_s,
                                QString(),
                                qEnvironmentVariable("HOME"),
                                QString()};
    QCOMPARE(result.stdOut.split(u'\n'), expected);
}

void TstProcessRunner::workingDirectory()
{
    // The child is expected to print the resolved path of its folder. The temporary folder may be
    // reached through a symbolic link, so the expected text is resolved as well.
    const QString folder = QDir(m_dir.path()).canonicalPath();
    QCOMPARE(ProcessRunner::run(testChild, {u"pwd"_s}, {}, folder).stdOut, folder + u'\n');
    // Without a folder the child starts in the application's current one.
    QCOMPARE(ProcessRunner::run(testChild, {u"pwd"_s}).stdOut, QDir::currentPath() + u'\n');
}

void TstProcessRunner::childSeesOnlyStandardStreams()
{
    // Left open on purpose, as a careless library would.
    const int stray = ::open("/dev/null", O_RDONLY);
    // A lower number would mean that one of the standard streams was closed and this descriptor
    // had taken its place, and the listing below would prove nothing.
    QVERIFY(stray > 2);
    // The stray descriptor was opened without O_CLOEXEC, so it would pass through exec into the
    // child unless the runner keeps it out.
    const ProcessResult result = ProcessRunner::run(testChild, {u"fds"_s});
    ::close(stray);
    QCOMPARE(result.stdOut, u"0\n1\n2\n"_s);

    // Standard input is empty: a command that reads it ends at once instead
    // of waiting on (or being stopped by) the application's terminal.
    const ProcessResult reader = ProcessRunner::run(testChild, {u"cat"_s, u"print"_s, u"done"_s});
    QCOMPARE(reader.stdOut, u"done\n"_s);
    QCOMPARE(reader.exitCode, 0);
}

// The status 7 comes from the command after the flood, so the child got through all its writing
// although only part was kept. A reader that stopped at the cap would leave it blocked on a full
// pipe, and one that read the streams in turn could block on the other.
void TstProcessRunner::floodOnBothStreamsIsCappedWithoutDeadlock()
{
    const ProcessResult result = ProcessRunner::run(
        testChild, {u"flood"_s, QString::number(20 * mebibyte), u"both"_s, u"exit"_s, u"7"_s});
    QCOMPARE(result.exitCode, 7);
    // Written out as a number, 8 * 1024 * 1024, so that a change of the default cap is noticed
    // here; the lines below follow the constant.
    QCOMPARE(result.stdOut.size(), qsizetype(8388608));
    QCOMPARE(result.stdErr.size(), qsizetype(8388608));
    QVERIFY(result.stdOut == floodText(ProcessRunner::defaultMaxOutputBytes, 'a'));
    QVERIFY(result.stdErr == floodText(ProcessRunner::defaultMaxOutputBytes, 'A'));
}

// In each row kept is the cap, raised to zero if negative and limited to what was written.
void TstProcessRunner::outputCap_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("kept");

    QTest::newRow("zero") << qint64(0) << qint64(300000) << qint64(0);
    QTest::newRow("negative counts as zero") << qint64(-5) << qint64(300000) << qint64(0);
    QTest::newRow("one byte") << qint64(1) << qint64(300000) << qint64(1);
    QTest::newRow("one read's worth") << qint64(65536) << qint64(300000) << qint64(65536);
    // 100001 is 65536 + 34465, so with reads of 64 KiB the cap falls inside one and only a part of
    // it may be kept.
    QTest::newRow("not a read boundary") << qint64(100001) << qint64(300000) << qint64(100001);
    // A cap that is just reached loses nothing, so stdOutCut has to stay false: 300000 < 300000
    // does not hold.
    QTest::newRow("exactly the output") << qint64(300000) << qint64(300000) << qint64(300000);
    QTest::newRow("more than the output") << qint64(400000) << qint64(300000) << qint64(300000);
}

void TstProcessRunner::outputCap()
{
    QFETCH(qint64, cap);
    QFETCH(qint64, written);
    QFETCH(qint64, kept);
    // The cap counts for each stream by itself: both get the full flood and both must keep the
    // same number of bytes.
    const ProcessResult result = ProcessRunner::run(
        testChild, {u"flood"_s, QString::number(written), u"both"_s}, {}, {}, std::nullopt, cap);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.stdOut, floodText(kept, 'a'));
    QCOMPARE(result.stdErr, floodText(kept, 'A'));
    // A caller that must see all of the output (an archive listing) learns that it did not.
    QCOMPARE(result.stdOutCut, kept < written);
}

// The hex digits name the raw bytes the child writes. A null expected text marks the row that is
// checked loosely.
void TstProcessRunner::invalidUtf8IsDecodedLossily_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("stdOut");

    const qint64 noCap = ProcessRunner::defaultMaxOutputBytes;
    QTest::newRow("invalid byte in the middle") << u"41ff42"_s << noCap << u"A\uFFFDB"_s;
    QTest::newRow("overlong encoding") << u"41c0af42"_s << noCap << QString();
    QTest::newRow("valid multi-byte") << u"e282ac"_s << noCap << u"€"_s;
    // The cap of 3 leaves 41 e2 82: the letter A and two bytes of a three-byte character, which
    // together become one replacement character.
    QTest::newRow("character cut by the cap") << u"41e282ac"_s << qint64(3) << u"A\uFFFD"_s;
    // Here the child itself stops after three of four bytes, so the end of the stream is what cuts
    // the character.
    QTest::newRow("four-byte character cut after three") << u"41f09f98"_s << noCap << u"A\uFFFD"_s;
    QTest::newRow("emoji intact") << u"f09f9880"_s << noCap << u"\U0001F600"_s;
    QTest::newRow("invalid byte at the end") << u"41ff"_s << noCap << u"A\uFFFD"_s;
    QTest::newRow("NUL bytes kept") << u"410042"_s << noCap << QString(u"A\0B"_s);
}

void TstProcessRunner::invalidUtf8IsDecodedLossily()
{
    QFETCH(QString, hex);
    QFETCH(qint64, cap);
    QFETCH(QString, stdOut);
    // The short line on standard error shows that bad bytes on one stream leave the other alone.
    // "ok\n" is three bytes long and so just fits the smallest cap used, 3.
    const ProcessResult result = ProcessRunner::run(
        testChild, {u"bytes"_s, hex, u"stderr"_s, u"ok"_s}, {}, {}, std::nullopt, cap);
    QCOMPARE(result.exitCode, 0);
    // Tests for null, not for empty, so a row could still expect an empty text exactly.
    if (stdOut.isNull()) {
        // How many replacement characters an overlong form yields is the decoder's business;
        // the text around it must survive.
        QVERIFY(result.stdOut.startsWith(u'A') && result.stdOut.endsWith(u'B'));
        QVERIFY(result.stdOut.contains(QChar::ReplacementCharacter));
    } else {
        QCOMPARE(result.stdOut, stdOut);
    }
    QCOMPARE(result.stdErr, u"ok\n"_s);
}

// Rows for KeptOutput::last, where the end of the output is kept in place of its start. The later
// rows fix how a cut inside a UTF-8 character is treated: up to three continuation bytes at the
// front are dropped, but only if something was really cut off.
void TstProcessRunner::lastOutputKept_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("stdOut");
    QTest::addColumn<QString>("stdErr");

    const auto flood = [](qint64 bytes) {
        return QStringList {u"flood"_s, QString::number(bytes), u"both"_s};
    };
    const qint64 defaultCap = ProcessRunner::defaultMaxOutputBytes;
    QTest::newRow("below the cap")
        << flood(300000) << qint64(400000) << floodText(300000, 'a') << floodText(300000, 'A');
    QTest::newRow("exactly the cap")
        << flood(300000) << qint64(300000) << floodText(300000, 'a') << floodText(300000, 'A');
    // Of 20971520 bytes the first 12582912 are dropped and the last 8388608 stay.
    QTest::newRow("far over the default cap")
        << flood(20 * mebibyte) << defaultCap << floodTail(20 * mebibyte, defaultCap, 'a')
        << floodTail(20 * mebibyte, defaultCap, 'A');
    // The ring wraps at a point no read ends on, many times over.
    QTest::newRow("not a read boundary")
        << flood(3 * mebibyte) << qint64(100001) << floodTail(3 * mebibyte, 100001, 'a')
        << floodTail(3 * mebibyte, 100001, 'A');
    QTest::newRow("one read's worth")
        << flood(300000) << qint64(65536) << floodTail(300000, 65536, 'a')
        << floodTail(300000, 65536, 'A');
    QTest::newRow("one byte") << flood(300000) << qint64(1) << floodTail(300000, 1, 'a')
                              << floodTail(300000, 1, 'A');
    QTest::newRow("zero") << flood(300000) << qint64(0) << QString() << QString();
    // The cap covers all that was written, not just the flood: "END\n" takes 4 of the 100 bytes
    // and leaves 96 for the flood, while "FAILED\n" takes 7 and leaves 93.
    QTest::newRow("the end after a flood")
        << (flood(mebibyte) + QStringList {u"print"_s, u"END"_s, u"stderr"_s, u"FAILED"_s})
        << qint64(100) << floodTail(mebibyte, 96, 'a') + u"END\n"_s
        << floodTail(mebibyte, 93, 'A') + u"FAILED\n"_s;
    // Standard output stays whole while standard error is cut, as each stream has a cap of its
    // own.
    QTest::newRow("only standard error over the cap")
        << QStringList {u"print"_s, u"ok"_s, u"flood"_s, u"300000"_s, u"err"_s} << qint64(1000)
        << u"ok\n"_s << floodTail(300000, 1000, 'A');

    const auto bytes = [](const QString &hex) {
        return QStringList {u"bytes"_s, hex};
    };
    // The last three bytes are 82 ac 42. The first two belong to a character whose lead byte is
    // gone, so they are dropped and B remains.
    QTest::newRow("cut after the lead byte") << bytes(u"41e282ac42"_s) << qint64(3) << u"B"_s
                                             << QString();
    // The last four bytes are 9f 98 80 42. Three continuation bytes are the most a cut character
    // can leave behind, and all three go.
    QTest::newRow("cut inside a four-byte character")
        << bytes(u"41f09f988042"_s) << qint64(4) << u"B"_s << QString();
    // The last four bytes are e2 82 ac 42, which begin with a lead byte, so nothing more may be
    // dropped.
    QTest::newRow("cut before a character") << bytes(u"41e282ac42"_s) << qint64(4) << u"€B"_s
                                            << QString();
    // Two bytes under a cap of 8: nothing was cut, so the leading 80 is the child's own output and
    // shows as a replacement character.
    QTest::newRow("uncut: a stray continuation byte stays")
        << bytes(u"8041"_s) << qint64(8) << u"\uFFFDA"_s << QString();
    // Of seven bytes the last six stay: five times 80, then 42. Three of the 80s are dropped as
    // the possible rest of a cut character; the other two can't be that and become replacement
    // characters.
    QTest::newRow("cut: stray continuation bytes past three stay")
        << bytes(u"41808080808042"_s) << qint64(6) << u"\uFFFD\uFFFDB"_s << QString();
    // The last three bytes are 42 e2 82. Only the front is trimmed, so the unfinished character at
    // the end still shows as one replacement character.
    QTest::newRow("the stream ends inside a character")
        << bytes(u"4142e282"_s) << qint64(3) << u"B\uFFFD"_s << QString();
}

void TstProcessRunner::lastOutputKept()
{
    QFETCH(QStringList, commands);
    QFETCH(qint64, cap);
    QFETCH(QString, stdOut);
    QFETCH(QString, stdErr);
    // The added exit 3 shows that the child ran to its end, past the output that was dropped.
    const ProcessResult result
        = ProcessRunner::run(testChild, commands + QStringList {u"exit"_s, u"3"_s}, {}, {},
                             std::nullopt, cap, {}, ProcessRunner::KeptOutput::last);
    QCOMPARE(result.exitCode, 3);
    // Sizes are compared first, so a wrong length fails with two numbers and not with a bare false
    // for texts of megabytes.
    QCOMPARE(result.stdOut.size(), stdOut.size());
    QVERIFY(result.stdOut == stdOut);
    QCOMPARE(result.stdErr.size(), stdErr.size());
    QVERIFY(result.stdErr == stdErr);
}

// An exit code of 15 means that SIGTERM was enough, 9 that SIGKILL had to follow. minimumMs is the
// least time the call may take.
void TstProcessRunner::timeout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdOut");
    QTest::addColumn<qint64>("minimumMs");

    QTest::newRow("ends in time") << QStringList {u"print"_s, u"done"_s, u"exit"_s, u"4"_s} << 30.0
                                  << 4 << u"done\n"_s << qint64(0);
    QTest::newRow("terminated") << QStringList {u"print"_s, u"before"_s, u"sleep"_s, u"10"_s} << 0.5
                                << 15 << u"before\n"_s << qint64(500);
    // 1500 ms is the time-out of 500 ms plus at least one second of grace between SIGTERM and
    // SIGKILL.
    QTest::newRow("killed when ignoring TERM")
        << QStringList {u"print"_s, u"before"_s, u"ignore-term"_s, u"10"_s} << 0.5 << 9
        << u"before\n"_s << qint64(1500);
    // Zero means that time is up at once, not that there is no limit; no limit is asked for with
    // std::nullopt.
    QTest::newRow("zero time-out")
        << QStringList {u"sleep"_s, u"10"_s} << 0.0 << 15 << QString() << qint64(0);
    QTest::newRow("negative time-out counts as zero")
        << QStringList {u"sleep"_s, u"10"_s} << -3.0 << 15 << QString() << qint64(0);
}

void TstProcessRunner::timeout()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, timeout);
    QFETCH(qint64, minimumMs);

    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessResult result = ProcessRunner::run(testChild, arguments, {}, {}, timeout);
    QTEST(result.exitCode, "exitCode");
    QTEST(result.stdOut, "stdOut");
    // The grace period before the kill is honoured; the upper bound only proves no hang.
    QVERIFY2(elapsed.elapsed() >= minimumMs, qPrintable(QString::number(elapsed.elapsed())));
    // Below the ten seconds the child would sleep, so its own end can't pass for the time-out.
    QVERIFY2(elapsed.elapsed() < 8000, qPrintable(QString::number(elapsed.elapsed())));
}

void TstProcessRunner::timeoutEndsTheWholeProcessGroup_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    // The descendant keeps the pipes open and would outlive the call by half a minute.
    QTest::newRow("descendant obeys TERM")
        << QStringList {u"linger"_s, u"30"_s, u"sleep"_s, u"30"_s} << 15;
    // The descendant is started while SIGTERM is ignored and inherits that; default-term then
    // restores the signal for the program alone. The exit code is therefore 15, yet the descendant
    // goes only if the rest of the group is killed as well.
    QTest::newRow("descendant ignores TERM, program obeys")
        << QStringList {u"ignore-term"_s,  u"0"_s,     u"linger"_s, u"30"_s,
                        u"default-term"_s, u"sleep"_s, u"30"_s}
        << 15;
    QTest::newRow("both ignore TERM")
        << QStringList {u"ignore-term"_s, u"0"_s, u"linger"_s, u"30"_s, u"ignore-term"_s, u"30"_s}
        << 9;
}

void TstProcessRunner::timeoutEndsTheWholeProcessGroup()
{
    QFETCH(QStringList, arguments);
    const QString tag = uniqueTag();
    // Stored before the run, so cleanup() also finds the processes if the call throws or a check
    // fails.
    m_tags << tag;
    const ProcessResult result
        = ProcessRunner::run(testChild, QStringList {u"tag"_s, tag} + arguments, {}, {}, 0.3);
    QTEST(result.exitCode, "exitCode");
    // Polled, because a killed descendant can take a moment to vanish from the process table after
    // the call has returned.
    QTRY_VERIFY(!tagRunning(tag));
}

void TstProcessRunner::lingeringDescendantDoesNotHang()
{
    const QString tag = uniqueTag();
    m_tags << tag;
    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessResult result = ProcessRunner::run(
        testChild,
        {u"tag"_s, tag, u"print"_s, u"started"_s, u"linger"_s, u"30"_s, u"exit"_s, u"6"_s});
    // Well below the 30 seconds of the descendant, which holds the pipes open: the call must not
    // wait for the end of the streams once the program itself has exited.
    QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(result.exitCode, 6);
    QCOMPARE(result.stdOut, u"started\n"_s);
    // Not ours to end: a command may well start a server in the background.
    QVERIFY(tagRunning(tag));
}

void TstProcessRunner::stopRequestEndsTheProcessGroup()
{
    const QString tag = uniqueTag();
    m_tags << tag;
    // Asked while the command runs: the group goes as after a time-out, and what was printed stays.
    // The stop comes once the child has printed (its pid file follows the line), however slow the
    // machine is.
    const QString printed = m_dir.filePath(tag + u".pid"_s);
    std::stop_source running;
    // Runs on a pool thread because run() blocks, while this thread has to wait for the pid file
    // and then ask for the stop. The captures are copies, so they stay valid if a failing check
    // leaves this function early.
    QFuture<ProcessResult> future = QtConcurrent::run([tag, printed, token = running.get_token()] {
        return ProcessRunner::run(testChild,
                                  {u"tag"_s, tag, u"print"_s, u"before"_s, u"linger"_s, u"30"_s,
                                   u"pidfile"_s, printed, u"sleep"_s, u"30"_s},
                                  {}, {}, std::nullopt, ProcessRunner::defaultMaxOutputBytes,
                                  token);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(printed).size() > 0, 60000);
    running.request_stop();
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
    // The future has finished, so result() returns at once. 15 shows that the stop went out as
    // SIGTERM, like a time-out.
    QCOMPARE(future.result().exitCode, 15);
    QCOMPARE(future.result().stdOut, u"before\n"_s);
    QTRY_VERIFY(!tagRunning(tag));

    // Asked before the start: the command does not get to run on.
    std::stop_source early;
    // The token passed below has already been asked to stop when run() begins. The result is again
    // an ended child with code 15, not an exception.
    early.request_stop();
    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessResult result
        = ProcessRunner::run(testChild, {u"sleep"_s, u"30"_s}, {}, {}, std::nullopt,
                             ProcessRunner::defaultMaxOutputBytes, early.get_token());
    QCOMPARE(result.exitCode, 15);
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

// Starts runs from pool threads at the same time and checks that none gets the output, exit code
// or pipes of another.
void TstProcessRunner::manyThreadsAtOnce()
{
    QList<int> ids(24);
    std::iota(ids.begin(), ids.end(), 0);
    // Faults travel back as text and are checked afterwards on the test's own thread, as the check
    // macros report by returning from the test function. An empty string means that the run was
    // right.
    const QList<QString> faults = QtConcurrent::blockingMapped(ids, [](int id) {
        const QString text = QString::number(id);
        // The id is in all three results, so a mix-up shows: run 7 must print "7", write 200007
        // bytes to standard error and exit with 7.
        const ProcessResult result = ProcessRunner::run(
            testChild,
            {u"print"_s, text, u"flood"_s, QString::number(200000 + id), u"err"_s, u"exit"_s, text},
            {{u"CALVORA_TEST_ID"_s, text}});
        if (result.stdOut != text + u'\n' || result.stdErr.size() != 200000 + id
            || result.exitCode != id)
            return u"run %1 got exit %2, stdout %3"_s.arg(text)
                .arg(result.exitCode)
                .arg(result.stdOut);
        return QString();
    });
    for (const QString &fault : faults)
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TstProcessRunner::noDescriptorLeaks()
{
    // One round through the different ways a call can end: normally, with output cut, with its own
    // environment and folder, by time-out, and with a launch failure from a missing program, a
    // folder given as program and a missing working folder.
    auto batch = [] {
        ProcessRunner::run(testChild, {u"print"_s, u"x"_s});
        ProcessRunner::run(testChild, {u"flood"_s, u"100000"_s, u"both"_s}, {}, {}, std::nullopt,
                           10);
        ProcessRunner::run(testChild, {u"env"_s, u"A"_s}, {{u"A"_s, u"1"_s}}, u"/"_s);
        ProcessRunner::run(testChild, {u"sleep"_s, u"10"_s}, {}, {}, 0.05);
        for (const QString &path : {u"/nonexistent/x"_s, u"/"_s}) {
            try {
                ProcessRunner::run(path);
            } catch (const ProcessLaunchError &) { }
        }
        try {
            ProcessRunner::run(testChild, {}, {}, u"/nonexistent"_s);
        } catch (const ProcessLaunchError &) { }
    };
    batch(); // whatever the C library opens once and keeps is not a leak
    const int before = openDescriptorCount();
    // Repeated so that even one descriptor lost per round adds up to a clear difference.
    for (int i = 0; i < 5; ++i)
        batch();
    QCOMPARE(openDescriptorCount(), before);
}

void TstProcessRunner::runAsyncResumesOnTheAwaitingThread()
{
    // The event loop must keep turning while the command runs elsewhere.
    int ticks = 0;
    // Ticks only while this thread's event loop runs. At 10 ms against a child that sleeps 0.3 s
    // about 30 ticks are possible; asking for 3 leaves room for a slow machine.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);

    ProcessResult result;
    QThread *resumedOn = nullptr;
    // The captures live in the lambda object, not in the coroutine's frame, so awaitRun must stay
    // alive until the coroutine has finished. As a local that is waited for below, it does.
    auto awaitRun = [&]() -> QCoro::Task<> {
        // GCC 12 cannot build a braced list inside a co_await expression.
        const QStringList arguments {u"sleep"_s, u"0.3"_s,  u"print"_s,
                                     u"async"_s, u"exit"_s, u"5"_s};
        result = co_await ProcessRunner::runAsync(testChild, arguments);
        // Taken right after the co_await, so it names the thread on which the coroutine went on.
        resumedOn = QThread::currentThread();
    };
    QVERIFY(Waiting::succeeds(awaitRun()));

    QCOMPARE(resumedOn, QThread::currentThread());
    QCOMPARE(result.stdOut, u"async\n"_s);
    QCOMPARE(result.exitCode, 5);
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void TstProcessRunner::runAsyncRethrowsTheLaunchError()
{
    // The error is caught inside the coroutine,
    // where a caller of runAsync would catch it.
    int error = 0;
    // Filled in only by the catch block; if nothing is thrown, error stays 0 and the comparison
    // with ENOENT fails.
    QString path;
    QThread *resumedOn = nullptr;
    auto awaitRun = [&]() -> QCoro::Task<> {
        try {
            co_await ProcessRunner::runAsync(u"/nonexistent/calvora-missing"_s);
        } catch (const ProcessLaunchError &e) {
            error = e.systemError();
            path = e.executablePath();
        }
        // Outside the try block, so the thread is recorded whether or not the launch threw.
        resumedOn = QThread::currentThread();
    };
    QVERIFY(Waiting::succeeds(awaitRun()));

    QCOMPARE(error, ENOENT);
    QCOMPARE(path, u"/nonexistent/calvora-missing"_s);
    QCOMPARE(resumedOn, QThread::currentThread());
}

// The helper other tests use to drive programs (and the test child) with input.
void TstProcessRunner::childRunHelper()
{
    // The explicit length keeps the bytes after the embedded NUL, where a plain C string would
    // end. The 16 bytes are the 15 characters written here and the literal's closing NUL.
    const QByteArray input("line one\n\0\xff raw", 16);
    // cat copies the input to standard output, then env prints the added variable, so one
    // comparison covers input, raw output and environment.
    const ChildRun piped = runChild(testChild, {u"cat"_s, u"env"_s, u"CALVORA_TEST_X"_s}, input,
                                    {{u"CALVORA_TEST_X"_s, u"y"_s}});
    QVERIFY(piped.succeeded());
    QCOMPARE(piped.stdOut, input + "y\n");

    const ChildRun failing = runChild(testChild, {u"stderr"_s, u"bad"_s, u"exit"_s, u"3"_s});
    QCOMPARE(failing.exitCode, 3);
    QCOMPARE(failing.stdErr, QByteArray("bad\n"));
    QVERIFY(!failing.succeeded());

    const ChildRun killed = runChild(testChild, {u"signal"_s, u"9"_s});
    // The signal number is in exitCode here too, and crashed tells it from an ordinary exit with
    // status 9.
    QVERIFY(killed.crashed);
    QCOMPARE(killed.exitCode, 9);

    // The last argument is the limit in milliseconds, far below the 30 seconds the child would
    // sleep.
    const ChildRun hanging = runChild(testChild, {u"sleep"_s, u"30"_s}, {}, {}, 200);
    QVERIFY(hanging.timedOut);

    // Unlike ProcessRunner::run, the helper reports a program that can't be started in its result
    // and does not throw.
    const ChildRun missing = runChild(u"/nonexistent/calvora-missing"_s, {});
    QVERIFY(missing.failedToStart);
    QVERIFY(!missing.errorString.isEmpty());
}

// Sets up an application object without a GUI, so the tests need no display but the timer and
// coroutine tests still have an event loop.
QTEST_GUILESS_MAIN(TstProcessRunner)
#include "tst_processrunner.moc"
