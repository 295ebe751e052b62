// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/livelog.h"
#include "support/testenvironment.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks that FileLogger brings each message to two files, standard output and the LiveLog with
// the same text, and that it escapes control characters, rotates files by size and keeps lines
// whole across threads. A test builds a logger from options(), logs, and then flushes or destroys
// the logger before it reads the files. The LiveLog is filled through the event loop, so checks on
// it wait with QTRY macros. The temporary folder and the LiveLog are shared by the tests, and
// init() empties both before each one.
const QRegularExpression
    linePattern(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (.*)$"));

// Captures what the process writes to its standard output.
class StdoutCapture
{
public:
    // Text already buffered is flushed first, or it would end up in the capture file. The original
    // descriptor is saved with dup(), and after dup2() the extra one can be closed because
    // standard output itself keeps the file open.
    explicit StdoutCapture(const QString &file)
        : m_file(file)
    {
        fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int fd
            = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Puts the original output back and returns what was captured. The destructor calls it too, so
    // m_saved is set to -1 after the first time and a second call merely reads the file. Flush or
    // destroy the logger beforehand so that its lines are in the file.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        return TestFiles::read(m_file);
    }

private:
    QString m_file;
    int m_saved = -1;
};

// Splits text into lines without the session banner. A final line break leaves an empty last
// piece, which is dropped: an empty line, the banner and one entry come out as one line. Text
// without a banner, such as captured output, keeps its lines.
QByteArrayList linesAfterBanner(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // The banner is an empty line and the banner line.
    if (lines.size() >= 2 && lines.at(0).isEmpty()
        && lines.at(1).startsWith("===================="))
        lines.remove(0, 2);
    return lines;
}

} // namespace

class TstFileLogger : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // A member and not a local object, so it outlives the loggers in the tests, which are given a
    // pointer to it.
    LiveLog m_liveLog;

    // Standard output is off unless a test captures it. Tests of rotation pass a small limit in
    // place of the 10 MiB default.
    FileLogger::Options options(qint64 maxSize = 10 * 1024 * 1024)
    {
        FileLogger::Options o;
        o.primaryFile = m_dir.filePath(u"config/calvora_debug.log"_qs);
        o.secondaryFile = m_dir.filePath(u"logs/calvora_debug.log"_qs);
        o.liveLog = &m_liveLog;
        o.writeStandardOutput = false;
        o.maxLogFileSize = maxSize;
        return o;
    }

    // Builds the name of a rotated copy by cutting off the four characters of ".log":
    // calvora_debug.log with 1 gives calvora_debug.1.log.
    QString copy(const QString &file, int n)
    {
        QString base = file;
        base.chop(4);
        return base + u'.' + QString::number(n) + u".log"_qs;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Mirror batches of loggers from earlier tests may still be queued.
        QCoreApplication::processEvents();
        m_liveLog.clear();
        // This deletes the folder itself along with its content, so it is made again at the same
        // path right after.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void oneLineEverywhere()
    {
        FileLogger::Options o = options();
        o.writeStandardOutput = true;
        // The capture starts before the logger exists and ends after it is destroyed, so
        // everything it prints falls in between.
        StdoutCapture capture(m_dir.filePath(u"stdout"_qs));
        {
            FileLogger logger(o);
            logger.log(u"Starting nginx"_qs);
            logger.flush();
        }
        const QByteArray out = capture.restore();

        const QByteArrayList stdoutLines = linesAfterBanner(out);
        QCOMPARE(stdoutLines.size(), 1); // the banner is never printed
        QVERIFY(out.endsWith("] Starting nginx\n"));
        QVERIFY(linePattern.match(QString::fromUtf8(stdoutLines.at(0))).hasMatch());

        for (const QString &file : {o.primaryFile, o.secondaryFile}) {
            const QByteArray content = TestFiles::read(file);
            QVERIFY(content.startsWith("\n==================== Calvora Session Started ["));
            const QByteArrayList lines = content.split('\n');
            QVERIFY(
                QRegularExpression(
                    u"^==================== Calvora Session Started \\[[-0-9 :.]{23}\\] ====================$"_qs)
                    .match(QString::fromUtf8(lines.at(1)))
                    .hasMatch());
            // The lines are compared with their timestamps. The time therefore has to be taken
            // once per message, not once per destination.
            QCOMPARE(linesAfterBanner(content), stdoutLines);
        }

        QTRY_COMPARE(m_liveLog.messages().size(), 1);
        QCOMPARE(m_liveLog.messages().at(0).toUtf8(), stdoutLines.at(0));
    }

    // A folder name in a message must neither forge a line nor reach a terminal as an escape.
    void controlCharactersAreEscaped_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("written");
        // The expected text holds a backslash and the letter n, two characters, so the message
        // stays on one line.
        QTest::newRow("line break") << u"first\nsecond"_qs << QByteArray("first\\nsecond");
        QTest::newRow("terminal title")
            << u"Site \x1b]0;owned\x07x"_qs << QByteArray("Site \\x1b]0;owned\\x07x");
        QTest::newRow("tab and return") << u"a\tb\rc"_qs << QByteArray("a\\tb\\rc");
        QTest::newRow("C1 control") << u"a\u009bb"_qs << QByteArray("a\\x9bb");
        // Printable text outside ASCII passes through as UTF-8, and a backslash already in the
        // message is not doubled.
        QTest::newRow("plain text") << u"caf\u00e9 \\x"_qs << QByteArray("caf\xc3\xa9 \\x");
        // Reordering controls would make the line read as something else on the screen.
        QTest::newRow("right-to-left override")
            << u"invoice\u202egpj.exe"_qs << QByteArray("invoice\\u202egpj.exe");
        QTest::newRow("isolates and embedding")
            << u"\u2066a\u2069\u202ab\u2067"_qs << QByteArray("\\u2066a\\u2069\\u202ab\\u2067");
        QTest::newRow("right-to-left letters stay")
            << u"\u05e9\u05dc\u05d5\u05dd"_qs << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
    }

    void controlCharactersAreEscaped()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, written);
        FileLogger::Options o = options();
        {
            // There is no flush here. Leaving the scope destroys the logger, which has to write
            // what is pending before the file is read.
            FileLogger logger(o);
            logger.log(message);
        }
        const QByteArrayList lines = linesAfterBanner(TestFiles::read(o.primaryFile));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).endsWith(QByteArray("] ").append(written)), lines.at(0).constData());
        QTRY_COMPARE(m_liveLog.messages().size(), 1);
        QVERIFY(m_liveLog.messages().at(0).endsWith(QString::fromUtf8(written)));
    }

    void filesAreTheUsersOnlyAndQuietLinesSkipStandardOutput()
    {
        FileLogger::Options o = options();
        o.writeStandardOutput = true;
        // A log of an earlier version, readable by everyone.
        QVERIFY(TestFiles::write(o.secondaryFile, "old\n"));
        QVERIFY(QFile::setPermissions(o.secondaryFile,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                          | QFile::ReadOther));
        StdoutCapture capture(m_dir.filePath(u"stdout"_qs));
        {
            FileLogger logger(o);
            // Goes to both files but not to standard output, where one line is expected in the
            // end.
            logger.logToFiles(u"for the files"_qs);
            logger.log(u"everywhere"_qs);
            logger.flush();
        }
        const QByteArrayList printed = linesAfterBanner(capture.restore());
        QCOMPARE(printed.size(), 1);
        QVERIFY(printed.at(0).endsWith("] everywhere"));
        for (const QString &file : {o.primaryFile, o.secondaryFile}) {
            // Holds for the primary file, which is new, and for the secondary one, which existed
            // with wider permissions and has to be tightened.
            QCOMPARE(TestFiles::mode(file), QFile::ReadOwner | QFile::WriteOwner);
            const QByteArray content = TestFiles::read(file);
            QVERIFY(content.contains("] for the files\n"));
            QVERIFY(content.contains("] everywhere\n"));
        }
    }

    void rotatesOnlyAfterExceedingTheLimit()
    {
        // Lines of a fixed length make the boundary exact.
        const QString message = QString(40, u'x');
        // Bracket, 23 characters of time, bracket and space, 40 characters of message and the line
        // break make 67 bytes. The limit of three lines is therefore 201.
        const int lineLength = 1 + 23 + 2 + 40 + 1;
        FileLogger::Options o = options(lineLength * 3);
        // With no secondary file, one set of copies is enough to follow the shift.
        o.secondaryFile.clear();
        QVERIFY(QDir().mkpath(QFileInfo(o.primaryFile).absolutePath()));
        QVERIFY(TestFiles::write(copy(o.primaryFile, 1), "old first"));
        QVERIFY(TestFiles::write(copy(o.primaryFile, 2), "old second"));
        FileLogger logger(o);
        // The banner is in the file; start from an empty file to count exactly.
        logger.flush();
        // Safe for the count because the flush has already written the banner, and the logger
        // creates the file again on the next line.
        QFile::remove(o.primaryFile);

        for (int i = 0; i < 3; ++i)
            logger.log(message);
        logger.flush();
        QCOMPARE(QFileInfo(o.primaryFile).size(), lineLength * 3); // at the limit: kept
        QCOMPARE(TestFiles::read(copy(o.primaryFile, 1)), QByteArray("old first"));

        logger.log(message);
        logger.flush();
        QVERIFY(!QFileInfo::exists(o.primaryFile)); // rotated right after the crossing line
        // The line that crosses the limit is still written to the old file: four lines, 268 bytes.
        // Then the copies move up by one, so number 2 now has what number 1 held.
        QCOMPARE(QFileInfo(copy(o.primaryFile, 1)).size(), lineLength * 4);
        QCOMPARE(TestFiles::read(copy(o.primaryFile, 2)), QByteArray("old first"));

        logger.log(u"after"_qs);
        logger.flush();
        const QByteArray fresh = TestFiles::read(o.primaryFile);
        QVERIFY(fresh.startsWith('[')); // no banner in a rotated-in file
        QCOMPARE(fresh.count('\n'), 1);
    }

    void filesRotateIndependentlyAndReappearAfterDeletion()
    {
        FileLogger::Options o = options(500);
        FileLogger logger(o);
        logger.flush();
        // Deleting one file makes the sizes differ. Each message line takes 87 bytes, so five make
        // 435, below the limit of 500. The primary file also has its banner, which is longer than
        // the 65 bytes left, and so it rotates.
        QFile::remove(o.secondaryFile);
        for (int i = 0; i < 5; ++i)
            logger.log(QString(60, u'a'));
        logger.flush();
        QVERIFY(QFileInfo::exists(copy(o.primaryFile, 1))); // banner + lines passed 500
        QVERIFY(!QFileInfo::exists(copy(o.secondaryFile, 1))); // recreated, still small
        QVERIFY(QFileInfo::exists(o.secondaryFile));
    }

    void liveLogKeepsAtMost500()
    {
        LiveLog log;
        QStringList batch;
        for (int i = 1; i <= 500; ++i)
            batch << QString::number(i);
        log.append(batch);
        QCOMPARE(log.messages().size(), 500);
        log.append(u"501"_qs);
        // Going over 500 drops the oldest 100 at once and not just one, so the 501st entry leaves
        // 401 and the first is now 101.
        QCOMPARE(log.messages().size(), 401);
        QCOMPARE(log.messages().constFirst(), u"101"_qs);
        QCOMPARE(log.messages().constLast(), u"501"_qs);
    }

    void mirrorArrivesInBatchesOnTheMainThread()
    {
        FileLogger::Options o = options();
        FileLogger logger(o);
        QSignalSpy changed(&m_liveLog, &LiveLog::messagesChanged);
        std::thread worker([&] {
            for (int i = 0; i < 1000; ++i)
                logger.log(QStringLiteral("line %1").arg(i));
        });
        // The main thread is blocked until the worker is done, so the mirror cannot be filled
        // meanwhile. The batches arrive when the wait below runs the event loop.
        worker.join();
        QTRY_VERIFY(!m_liveLog.messages().isEmpty()
                    && m_liveLog.messages().constLast().endsWith(u"] line 999"_qs));
        // 1000 entries one by one: trimmed at 501, 601, ... 901, then 99 more.
        QCOMPARE(m_liveLog.messages().size(), 500);
        QVERIFY(changed.count() < 10); // not one main-thread task per line
        logger.flush();
        // The limit applies to the mirror. The file keeps all 1000 lines.
        QCOMPARE(linesAfterBanner(TestFiles::read(o.primaryFile)).size(), 1000);
    }

    void concurrentLinesStayWholeAndOrdered()
    {
        FileLogger::Options o = options();
        {
            FileLogger logger(o);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                // The loop variable is captured by value because it changes while the thread runs.
                // The threads are joined before the logger leaves its scope.
                threads.emplace_back([&logger, t] {
                    for (int i = 0; i < 2000; ++i)
                        logger.log(QStringLiteral("t%1 %2").arg(t).arg(i));
                });
            }
            for (std::thread &thread : threads)
                thread.join();
        }
        const QByteArrayList lines = linesAfterBanner(TestFiles::read(o.secondaryFile));
        QCOMPARE(lines.size(), 8000);
        // Holds the next number expected from each thread. Threads may interleave freely, but "t2
        // 0" has to come before "t2 1", and a lost, doubled or torn line breaks the sequence or
        // the pattern.
        int next[4] = {0, 0, 0, 0};
        for (const QByteArray &line : lines) {
            const QRegularExpressionMatch m
                = QRegularExpression(u"\\] t(\\d) (\\d+)$"_qs).match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            const int t = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[t]++);
        }
    }

    void sharedLoggerWritesIntoTheTestTree()
    {
        // The first use comes from a worker thread, as it may in the application.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::thread worker([&marker] { FileLogger::shared().log(marker); });
        worker.join();
        FileLogger &logger = FileLogger::shared();
        // Although a worker made the first call, both shared objects must belong to the main
        // thread. Otherwise queued work for them would wait for an event loop the finished worker
        // does not have.
        QCOMPARE(ConfigStore::shared().thread(), QCoreApplication::instance()->thread());
        QCOMPARE(LiveLog::shared().thread(), QCoreApplication::instance()->thread());
        QTRY_VERIFY(!LiveLog::shared().messages().isEmpty()
                    && LiveLog::shared().messages().constLast().endsWith(marker));

        const QString base = ConfigStore::defaultBase();
        // Shows that the shared logger writes below the private test folder, one file in config
        // and one in logs, and not into the user's own data.
        QVERIFY(logger.logFilePath().startsWith(base + u"/Calvora/config/"_qs));
        QVERIFY(logger.logFileLogsPath().startsWith(base + u"/Calvora/logs/"_qs));
        QVERIFY(logger.logFilePath().endsWith(u"/calvora_debug.log"_qs));
    }
};

// Provides the application object whose event loop delivers the mirrored lines, and whose thread
// the test above compares with.
QTEST_GUILESS_MAIN(TstFileLogger)
#include "tst_filelogger.moc"
