// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/accesslogtail.h"
#include "capture/inspector/requestinspector.h"

#include "core/configstore.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One complete access log line, ended by the line feed that makes it readable for the tail. The
// path is filled in before the status, so a path must not contain %1 itself: the second arg()
// would put the status there and leave %2 standing.
QByteArray logLine(const QString &path, int status = 200)
{
    return u"127.0.0.1 - - [11/Dec/2026:19:30:00 +0000] \"GET %1 HTTP/1.1\" %2 5 \"-\" \"ua\" "
           "\"blog.test\" 0.001\n"_s.arg(path)
               .arg(status)
               .toUtf8();
}

// Creates the file when it is missing, but not its directory. The bytes are on disk once this
// returns, since f closes as it goes out of scope, so a poll right after sees them. False means a
// failed open or a short write.
bool append(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

// Keeps the order of the list, so comparing the result checks order as well as content.
QStringList paths(const QList<HttpRequest> &requests)
{
    QStringList result;
    for (const HttpRequest &r : requests)
        result << r.path;
    return result;
}

// The number goes into the path, which lets a test tell records apart and see their order; the id
// is new on each call.
HttpRequest record(int n)
{
    HttpRequest r;
    r.id = QUuid::createUuid();
    r.method = u"GET"_s;
    r.path = u"/%1"_s.arg(n);
    return r;
}

// Numbers run upwards, oldest first, the order in which a log would give them: records(480, 30)
// holds /480 to /509. A count of 0 gives an empty list.
QList<HttpRequest> records(int from, int count)
{
    QList<HttpRequest> list;
    for (int i = from; i < from + count; ++i)
        list << record(i);
    return list;
}

} // namespace

// The first tests drive AccessLogTail directly on a log in m_dir, polling by hand, so nothing
// there depends on time. The later ones drive RequestInspector: those that monitor use its own log
// in a temporary store and wait with QTRY_COMPARE, which runs the event loop, while the trimming
// test hands records straight to appendRequests.
class TestAccessLogTail : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files outlast a test function; init() removes them.
    QTemporaryDir m_dir;
    QString logFile() const { return m_dir.filePath(u"nginx-access.log"_s); }

    // A tail positioned at the current end of the log.
    AccessLogTail tailAtEnd() const
    {
        // With no log yet, the size is 0 and the identity empty, so such a tail reads all that the
        // log will later hold.
        AccessLogTail tail;
        tail.reset(AccessLogTail::currentSize(logFile()),
                   AccessLogTail::currentIdentity(logFile()));
        return tail;
    }

private Q_SLOTS:
    // QTest runs this before each test function and each data row. Both removals may fail, as the
    // files often do not exist. The .1 file must go too, because QFile::rename does not overwrite
    // an existing target.
    void init()
    {
        QFile::remove(logFile());
        QFile::remove(logFile() + u".1"_s);
    }

    void readsOnlyWhatWasAppended()
    {
        // Written before the tail takes its position, so /old must not turn up in any poll below.
        QVERIFY(append(logFile(), logLine(u"/old"_s)));
        AccessLogTail tail = tailAtEnd();
        QVERIFY(tail.poll(logFile()).isEmpty());
        QVERIFY(append(logFile(), logLine(u"/a"_s) + logLine(u"/b"_s) + logLine(u"/c"_s)));
        QCOMPARE(paths(tail.poll(logFile())), (QStringList {u"/a"_s, u"/b"_s, u"/c"_s}));
        // All the lines were complete, so the position is exactly the end of the file and the next
        // poll finds nothing.
        QCOMPARE(tail.offset(), QFileInfo(logFile()).size());
        QVERIFY(tail.poll(logFile()).isEmpty());
    }

    void partialLineWaitsForItsLineFeed()
    {
        AccessLogTail tail = tailAtEnd();
        const QByteArray second = logLine(u"/second"_s);
        // The first 30 bytes end inside the timestamp, after "19:". The poll must give /first and
        // hold these 30 bytes back.
        QVERIFY(append(logFile(), logLine(u"/first"_s) + second.left(30)));
        QCOMPARE(paths(tail.poll(logFile())), QStringList {u"/first"_s});
        QCOMPARE(tail.pendingBytes(), 30);
        // Ten more bytes still bring no line feed, so the poll gives no record. The rest, from
        // byte 40 on, completes the line, and the three pieces must join without loss.
        QVERIFY(append(logFile(), second.mid(30, 10)));
        QVERIFY(tail.poll(logFile()).isEmpty());
        QVERIFY(append(logFile(), second.mid(40)));
        QCOMPARE(paths(tail.poll(logFile())), QStringList {u"/second"_s});
        QCOMPARE(tail.pendingBytes(), 0);
    }

    void skipsLinesThatGiveNoRecord()
    {
        AccessLogTail tail = tailAtEnd();
        QByteArray bytes = "\n\n";
        bytes += logLine(u"/caf\xff"_s).replace("\xc3\xbf", "\xff"); // not UTF-8
        bytes += "a line from another format\n";
        bytes += logLine(u"/kept"_s);
        bytes += logLine(u"/\u00e9"_s);
        QVERIFY(append(logFile(), bytes));
        QCOMPARE(paths(tail.poll(logFile())), (QStringList {u"/kept"_s, u"/\u00e9"_s}));
    }

    // A log rotated, truncated or replaced is read again from its start, without the
    // incomplete line of the old file.
    void followsRotation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("truncated") << u"truncate"_s;
        QTest::newRow("renamed and recreated") << u"rename"_s;
        QTest::newRow("deleted and recreated") << u"delete"_s;
    }

    void followsRotation()
    {
        QFETCH(QString, how);
        // A line here is 96 bytes, so the loop stops at 105 lines, 10080 bytes. The two new lines
        // come to about 200 bytes, far below the old position, and can't be mistaken for growth of
        // the old log.
        QByteArray old;
        while (old.size() < 10000)
            old += logLine(u"/old"_s);
        QVERIFY(append(logFile(), old));
        AccessLogTail tail = tailAtEnd();
        // The unfinished line is held as pending. If it survived the rotation, it would be glued
        // to the front of the /new1 line and spoil that record.
        QVERIFY(append(logFile(), logLine(u"/read"_s) + "127.0.0.1 - - [incomplete"));
        QCOMPARE(paths(tail.poll(logFile())), QStringList {u"/read"_s});

        if (how == u"truncate") {
            // Truncating keeps the same file, so what shows the change is a size below the
            // position. No poll happens between the cut and the new lines: one poll must both
            // notice the change and read them.
            QFile f(logFile());
            QVERIFY(f.resize(0));
        } else if (how == u"rename") {
            QVERIFY(QFile::rename(logFile(), logFile() + u".1"_s));
            // Still growing under its old name: must not be read any more.
            QVERIFY(append(logFile() + u".1"_s, logLine(u"/rotated-away"_s)));
        } else {
            // While the log is gone, a poll gives nothing and leaves the position alone. The
            // recreated log must still be recognised as new afterwards.
            QVERIFY(QFile::remove(logFile()));
            const qint64 offset = tail.offset();
            QVERIFY(tail.poll(logFile()).isEmpty());
            QCOMPARE(tail.offset(), offset);
        }
        QVERIFY(append(logFile(), logLine(u"/new1"_s) + logLine(u"/new2"_s)));
        QCOMPARE(paths(tail.poll(logFile())), (QStringList {u"/new1"_s, u"/new2"_s}));
    }

    // A line far above the cap is dropped in parts; the lines after it are not lost.
    void overlongLineIsDiscarded()
    {
        AccessLogTail tail = tailAtEnd();
        // Two million bytes without a line feed: the tail can't give a record and must not keep
        // them all either.
        QVERIFY(append(logFile(), QByteArray(2'000'000, 'x')));
        QVERIFY(tail.poll(logFile()).isEmpty());
        QVERIFY(tail.pendingBytes() <= AccessLogTail::maxPendingBytes);
        // The line feed ends the overlong line. What is left of it must be dropped up to there,
        // and reading resumes with /after.
        QVERIFY(append(logFile(), "\n" + logLine(u"/after"_s)));
        QCOMPARE(paths(tail.poll(logFile())), QStringList {u"/after"_s});
    }

    void catchesUpALargeBacklogInOnePoll()
    {
        AccessLogTail tail = tailAtEnd();
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i)
            bytes += logLine(u"/%1"_s.arg(i));
        // Guards the test itself: the backlog, about 290,000 bytes, must span more than three read
        // blocks, or one poll would not have to loop. Raising readBlockBytes may call for more
        // lines here.
        QVERIFY(bytes.size() > 3 * AccessLogTail::readBlockBytes);
        QVERIFY(append(logFile(), bytes));
        const QList<HttpRequest> batch = tail.poll(logFile());
        QCOMPARE(batch.size(), 3000);
        QCOMPARE(batch.first().path, u"/0"_s);
        QCOMPARE(batch.last().path, u"/2999"_s);
    }

    // A large backlog (a log that appears, or is rotated, while being followed) yields only the
    // newest lines that make records, built from them alone, and the same as reading it all.
    void aLargeBacklogYieldsItsNewestRecords()
    {
        QByteArray bytes;
        // From 2604 to 2996, every seventh record is followed by three lines that give none: wrong
        // format, invalid UTF-8 and empty. They lie among the newest 500 records, so a limit that
        // counted lines instead of records would return too few.
        for (int i = 0; i < 3000; ++i) {
            bytes += logLine(u"/%1"_s.arg(i));
            if (i > 2600 && i % 7 == 0)
                bytes += "not a record\n\xff\xfe\"bad\" \"utf-8\"\n\n";
        }
        QVERIFY(append(logFile(), bytes));
        // Never reset, so it starts at the beginning of the log. Without a limit it returns all
        // 3000 records, the reference for the limited poll.
        AccessLogTail everything;
        const QList<HttpRequest> all = everything.poll(logFile());
        QCOMPARE(all.size(), 3000);

        AccessLogTail newest;
        const QList<HttpRequest> kept = newest.poll(logFile(), 500);
        QCOMPARE(paths(kept), paths(all.last(500)));
        // The newest 500 of /0 to /2999 begin at /2500, and they still come oldest first.
        QCOMPARE(kept.first().path, u"/2500"_s);
        // The skipped lines count as read: both tails stand at the same position, and the next
        // poll gives only /next.
        QCOMPARE(newest.offset(), everything.offset());
        QVERIFY(append(logFile(), logLine(u"/next"_s)));
        QCOMPARE(paths(newest.poll(logFile(), 500)), QStringList {u"/next"_s});
    }

    // Records repeat the same few sites, methods, hosts and agents: they share one copy of each.
    void recordsShareRepeatedTexts()
    {
        QByteArray bytes;
        // Address and agent alternate with i % 2, so record i shares them with record i - 2.
        // Method and host are the same in all six lines and are compared with record 0.
        for (int i = 0; i < 6; ++i) {
            const QString agent = i % 2 ? u"curl/8"_s : u"Mozilla/5.0"_s;
            bytes += u"10.0.0.%1 - - [11/Dec/2026:19:30:00 +0000] \"GET /%2 HTTP/1.1\" 200 5 "
                     "\"-\" \"%3\" \"shop.test\" 0.001\n"_s.arg(i % 2)
                         .arg(i)
                         .arg(agent)
                         .toUtf8();
        }
        QVERIFY(append(logFile(), bytes));
        AccessLogTail tail;
        const QList<HttpRequest> batch = tail.poll(logFile());
        QCOMPARE(batch.size(), 6);
        // Equal text is not enough: equal data pointers prove that both strings use one buffer.
        // The const references matter, as constData() does not detach.
        const auto same = [](const QString &a, const QString &b) {
            return a == b && a.constData() == b.constData();
        };
        for (int i = 2; i < 6; ++i) {
            QVERIFY(same(batch[i].userAgent, batch[i - 2].userAgent));
            QVERIFY(same(batch[i].remoteAddr, batch[i - 2].remoteAddr));
            QVERIFY(same(batch[i].method, batch[0].method));
            QVERIFY(same(batch[i].siteName, batch[0].siteName));
            QVERIFY(same(batch[i].host, batch[0].host));
        }
    }

    void missingLogChangesNothing()
    {
        // Position 123 stands for a log read earlier that has since vanished; the poll must not
        // set it back.
        AccessLogTail tail;
        tail.reset(123, std::nullopt);
        QVERIFY(tail.poll(logFile()).isEmpty());
        QCOMPARE(tail.offset(), 123);
        QCOMPARE(AccessLogTail::currentSize(logFile()), 0);
        QVERIFY(!AccessLogTail::currentIdentity(logFile()));
    }

    // The inspector: newest first, within a batch too; lines before the start never; one poll
    // timer.
    void monitoringListsNewLinesNewestFirst()
    {
        TempAppSupport app;
        // append() creates files but not directories, so the log directory has to exist first.
        QDir().mkpath(app.store().logDir());
        RequestInspector inspector(app.store(), {20ms, {}});
        const QString log = inspector.logPath();
        QVERIFY(append(log, logLine(u"/before"_s)));

        // Counts the real changes of state: one for the first start, none for the repeated start,
        // a second for the stop.
        QSignalSpy monitoring(&inspector, &RequestInspector::isMonitoringChanged);
        inspector.startMonitoring();
        QVERIFY(inspector.isMonitoring());
        QVERIFY(append(log, logLine(u"/1"_s) + logLine(u"/2"_s) + logLine(u"/3"_s)));
        QTRY_COMPARE(inspector.requests().size(), 3);
        // The log order /1, /2, /3 is reversed inside the batch, not just between batches.
        QCOMPARE(paths(inspector.requests()), (QStringList {u"/3"_s, u"/2"_s, u"/1"_s}));
        QCOMPARE(inspector.visibleRequests(), inspector.requests());

        QVERIFY(append(log, logLine(u"/4"_s)));
        QTRY_COMPARE(inspector.requests().size(), 4);
        QCOMPARE(inspector.requests().first().path, u"/4"_s);

        inspector.startMonitoring();
        QCOMPARE(monitoring.size(), 1);
        inspector.stopMonitoring();
        QVERIFY(!inspector.isMonitoring());
        QCOMPARE(monitoring.size(), 2);

        // Lines written while stopped are skipped by the next start.
        QVERIFY(append(log, logLine(u"/while-stopped"_s)));
        // Takes the end of the log as its position again, past /while-stopped. The four listed
        // records survive the stop, so /5 makes five.
        inspector.startMonitoring();
        QVERIFY(append(log, logLine(u"/5"_s)));
        QTRY_COMPARE(inspector.requests().size(), 5);
        QCOMPARE(inspector.requests().first().path, u"/5"_s);
    }

    // A log that appears after monitoring started is read from its start, but only its newest
    // lines are listed.
    void aLogAppearingLargeListsItsNewestLines()
    {
        TempAppSupport app;
        QDir().mkpath(app.store().logDir());
        RequestInspector inspector(app.store(), {20ms, {}});
        // The log does not exist yet, so the position is its start and the whole file counts as
        // new.
        inspector.startMonitoring();
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i)
            bytes += logLine(u"/%1"_s.arg(i));
        // Whole at once, as a rotated log takes the old one's place.
        QVERIFY(append(inspector.logPath() + u".new"_s, bytes));
        // Renaming makes all 3000 lines visible in one step; appending to the log itself could let
        // a poll see only part of them. /2999 down to /2500 are the 500 records kept.
        QVERIFY(QFile::rename(inspector.logPath() + u".new"_s, inspector.logPath()));
        QTRY_COMPARE(inspector.requests().size(), RequestInspector::maxRequests);
        QCOMPARE(inspector.requests().first().path, u"/2999"_s);
        QCOMPARE(inspector.requests().last().path, u"/2500"_s);
    }

    // A second start must not move the position past lines not yet read.
    void secondStartKeepsThePosition()
    {
        TempAppSupport app;
        QDir().mkpath(app.store().logDir());
        RequestInspector inspector(app.store(), {300ms, {}});
        inspector.startMonitoring();
        // Nothing runs the event loop between the two starts, so /a is still unread when the
        // second one comes. Had that start taken the end of the log as its position, /a would
        // never be listed.
        QVERIFY(append(inspector.logPath(), logLine(u"/a"_s)));
        inspector.startMonitoring();
        QTRY_COMPARE(inspector.requests().size(), 1);
    }

    void clearSkipsWhatWasWrittenBefore()
    {
        TempAppSupport app;
        QDir().mkpath(app.store().logDir());
        RequestInspector inspector(app.store(), {300ms, {}});
        const QString log = inspector.logPath();
        inspector.startMonitoring();
        QVERIFY(append(log, logLine(u"/a"_s)));
        QTRY_COMPARE(inspector.requests().size(), 1);

        // Written but not yet polled when clear() runs. clear() must therefore move the position
        // to the end of the log as well as empty the lists, or this line would show up next to
        // /after-clear.
        QVERIFY(append(log, logLine(u"/before-clear"_s)));
        inspector.clear();
        QVERIFY(inspector.requests().isEmpty());
        QVERIFY(inspector.visibleRequests().isEmpty());
        QVERIFY(inspector.isMonitoring());
        QVERIFY(append(log, logLine(u"/after-clear"_s)));
        QTRY_COMPARE(inspector.requests().size(), 1);
        QCOMPARE(inspector.requests().first().path, u"/after-clear"_s);
    }

    // A list that grows above 500 loses its 100 oldest records, once per batch: 480 + 30 = 510
    // becomes 410, and 1200 becomes 1100, not 500. Exactly 500 is not above the limit and stays.
    void trimsTheOldestOncePerBatch_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("expected");
        QTest::newRow("480 + 30") << 480 << 30 << 410;
        QTest::newRow("500 + 0 stays") << 500 << 0 << 500;
        QTest::newRow("500 + 1") << 500 << 1 << 401;
        QTest::newRow("1200 at once") << 0 << 1200 << 1100;
    }

    // Calls appendRequests() directly, so it needs neither a log nor a timer.
    void trimsTheOldestOncePerBatch()
    {
        QFETCH(int, listed);
        QFETCH(int, batch);
        QFETCH(int, expected);
        TempAppSupport app;
        RequestInspector inspector(app.store());
        // Fills the list in blocks of at most 100, the last one smaller: 480 is four blocks of 100
        // and one of 80. It never goes above 500, so no trim happens before the batch under test.
        for (int i = 0; i < listed; i += 100)
            inspector.appendRequests(records(i, qMin(100, listed - i)));
        QCOMPARE(inspector.requests().size(), listed);
        inspector.appendRequests(records(listed, batch));
        QCOMPARE(inspector.requests().size(), expected);
        // Newest first throughout, and what a trim dropped is the oldest, also of one batch.
        const int total = listed + batch;
        QStringList newestFirst;
        // For 480 + 30 this runs from /509 down to /100: the dropped records are /0 to /99.
        for (int i = total - 1; i >= total - expected; --i)
            newestFirst << u"/%1"_s.arg(i);
        QCOMPARE(paths(inspector.requests()), newestFirst);
        QCOMPARE(inspector.visibleRequests().size(), expected);
    }
};

// Needs no display, but does provide the application object that timers and QTRY_COMPARE rely on.
QTEST_GUILESS_MAIN(TestAccessLogTail)
#include "tst_accesslogtail.moc"
