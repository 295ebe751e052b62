// SPDX-License-Identifier: GPL-3.0-or-later
// Room made in front of the mail file's records for the saves to come: a stretch at a time, over
// a file of no record yet, without reading back what the saves write whole, and taken back when
// the disk has no space for it.
#include "capture/mail/mailfile.h"
#include "largemailfile.h"
#include "mailfiletestdata.h"
#include "support/testenvironment.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace MailFileTestData;

namespace {

// The bytes this process had read from the disk so far, rather than from what the system holds.
qint64 bytesReadFromDisk()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("read_bytes:"))
            return line.mid(11).trimmed().toLongLong();
    }
    return -1;
}

// How many of the pages of `path` in [0, `length`) the system holds.
qsizetype pagesHeld(const QString &path, qint64 length)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    void *mapped = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED)
        return -1;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> held(size_t((length + page - 1) / page));
    const int got = ::mincore(mapped, size_t(length), held.data());
    ::munmap(mapped, size_t(length));
    return got == 0 ? std::count_if(held.begin(), held.end(), [](unsigned char c) { return c & 1; })
                    : -1;
}

} // namespace

class TstMailFileRoom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A file of no record, as a store without mail keeps, takes its first records in front of its
    // closing bracket in the file itself, over room made ahead or room the save makes; a load of
    // it finds that room again, and the next records go in front of the first.
    void aFileOfNoRecordTakesTheFirstInPlace_data()
    {
        QTest::addColumn<qint64>("roomAhead");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("room made ahead") << qint64(1024 * 1024) << qsizetype(500);
        QTest::newRow("no room, small records") << qint64(0) << qsizetype(500);
        QTest::newRow("no room, large records") << qint64(0) << qsizetype(700'000);
    }

    void aFileOfNoRecordTakesTheFirstInPlace()
    {
        QFETCH(qint64, roomAhead);
        QFETCH(qsizetype, size);
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        std::shared_ptr<const MailFile::Stored> stored;
        QCOMPARE(MailFile::write({}, folder, file, {}, nullptr, &stored),
                 MailFile::WriteResult::written);
        QVERIFY(stored);
        if (roomAhead > 0) {
            stored = MailFile::Stored::makeRoom(*stored, file, roomAhead, [] { return false; });
            QVERIFY(stored);
            QCOMPARE_GE(stored->roomInFront(), roomAhead);
            const MailFile::LoadResult loaded = MailFile::read(file, 500);
            QVERIFY(!loaded.damaged);
            QVERIFY(loaded.emails.isEmpty());
            QVERIFY(loaded.stored);
            QCOMPARE(loaded.stored->roomInFront(), stored->roomInFront());
            stored = loaded.stored;
        }
        const ino_t identity = inode(file);
        const qint64 length = QFileInfo(file).size();

        QList<Email> emails {sized(u"second"_s, size), sized(u"first"_s, size)};
        std::shared_ptr<const MailFile::Stored> grown;
        QCOMPARE(MailFile::write(emails, folder, file, {}, stored.get(), &grown),
                 MailFile::WriteResult::written);
        QVERIFY(grown);
        QCOMPARE(inode(file), identity);
        if (roomAhead > 0) {
            QCOMPARE(QFileInfo(file).size(), length);
            QCOMPARE_LT(grown->roomInFront(), stored->roomInFront() - 2 * size);
        }
        MailFile::LoadResult loaded = MailFile::read(file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, emails);
        for (const Email &email : std::as_const(emails))
            QCOMPARE(grown->record(email.id), std::optional(email));

        emails.prepend(sized(u"third"_s, 100));
        std::shared_ptr<const MailFile::Stored> next;
        QCOMPARE(MailFile::write(emails, folder, file, {}, grown.get(), &next),
                 MailFile::WriteResult::written);
        QCOMPARE(inode(file), identity);
        loaded = MailFile::read(file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, emails);
    }

    // Room made ahead in front of the first record, a stretch at a time until told to stop: the
    // file reads as before, readers taken before find their records where they moved, and the
    // next saves of small records write only them, in the same file.
    void roomIsMadeAheadAStretchAtATime()
    {
        LargeRecords box(3000);
        QVERIFY(box.stored);
        const std::shared_ptr<const MailFile::Stored> before = box.stored;
        const qint64 roomBefore = before->roomInFront();
        const ino_t identity = inode(box.file);
        constexpr qint64 wanted = 20 * 1024 * 1024;

        int asked = 0;
        std::shared_ptr<const MailFile::Stored> made
            = MailFile::Stored::makeRoom(*box.stored, box.file, wanted, [&] { return ++asked; });
        QVERIFY(made);
        QCOMPARE(asked, 1);
        QCOMPARE_GT(made->roomInFront(), roomBefore);
        QCOMPARE_LT(made->roomInFront(), wanted);
        box.stored = made;
        made = MailFile::Stored::makeRoom(*box.stored, box.file, wanted, [] { return false; });
        QVERIFY(made);
        QCOMPARE_GE(made->roomInFront(), wanted);
        box.stored = made;
        QVERIFY(!MailFile::Stored::makeRoom(*box.stored, box.file, wanted, [] { return false; }));

        const MailFile::LoadResult loaded = MailFile::read(box.file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, box.emails);
        for (const Email &email : std::as_const(box.emails)) {
            QCOMPARE(box.stored->record(email.id), std::optional(email));
            QCOMPARE(before->record(email.id), std::optional(email));
        }

        const qint64 size = QFileInfo(box.file).size();
        const qint64 room = box.stored->roomInFront();
        QVERIFY(box.saveNewer(u"newer"_s, 500));
        QCOMPARE(inode(box.file), identity);
        QCOMPARE(QFileInfo(box.file).size(), size);
        QCOMPARE_LT(box.stored->roomInFront(), room);
        QCOMPARE_GT(box.stored->roomInFront(), room - 2000);
        QCOMPARE(MailFile::read(box.file, 500).emails, box.emails);
    }

    // A save over blanks the system no longer holds (room made since dropped them) reads nothing
    // from the disk first: the senders it answers would wait for that read.
    void aSaveOverBlanksNotHeldReadsNothing()
    {
        LargeRecords box(3000);
        QVERIFY(box.stored);
        QVERIFY(box.makeRoom(256 * 1024));
        // The pages before the one the first record starts in are let go; that one is what a
        // save writes next to, which the system holds after any save.
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const qint64 first = box.stored->place(box.emails.first().id)->offset;
        const qint64 dropped = first / page * page;
        {
            const UniqueFd fd(::open(QFile::encodeName(box.file).constData(), O_RDONLY));
            QCOMPARE(::posix_fadvise(fd.get(), 0, dropped, POSIX_FADV_DONTNEED), 0);
        }
        QVERIFY2(pagesHeld(box.file, dropped) == 0, "the file's pages must be let go");

        // Newer records that reach into pages before the first record's, starting in one.
        const qint64 before = bytesReadFromDisk();
        QVERIFY(before >= 0);
        QVERIFY(box.saveNewer(u"newer"_s, 2 * page + 100));
        QCOMPARE(bytesReadFromDisk() - before, 0);
        QCOMPARE(MailFile::read(box.file, 500).emails, box.emails);
    }

    // Room made reads back, of the records it moved, only the blocks the next saves write in
    // part: megabytes of large mail read meanwhile would take the disk from those saves. The
    // saves that then close the array before the oldest records read nothing more.
    void roomReadsBackOnlyWhatTheSavesWriteInPart()
    {
        LargeRecords box(2'000'000);
        QVERIFY(box.stored);
        const qint64 before = bytesReadFromDisk();
        QVERIFY(before >= 0);
        QVERIFY(box.makeRoom(4 * 1024 * 1024));
        QCOMPARE_LT(bytesReadFromDisk() - before, 256 * 1024);

        const qint64 readBack = bytesReadFromDisk();
        for (int i = 0; i < 2; ++i)
            QVERIFY(box.saveNewer(u"newer "_s + QString::number(i), 100));
        QCOMPARE(bytesReadFromDisk() - readBack, 0);
        QCOMPARE(MailFile::read(box.file, 4).emails, box.emails);
    }

    // A save of large mail makes room for itself alone, and the next one makes its own: it reads
    // back the ends of the few oldest records the saves until then can cut off, not those of
    // every record the file holds.
    void aSaveOfLargeMailReadsBackOnlyWhatTheSavesUntilTheNextRoomCut()
    {
        constexpr int records = 120;
        LargeRecords box(300'000, records);
        QVERIFY(box.stored);
        QCOMPARE_LT(box.stored->roomInFront(), 300'000);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(box.file).constData(), &status), 0);
        const qint64 block = status.st_blksize;
        const qint64 before = bytesReadFromDisk();
        QVERIFY(before >= 0);
        QVERIFY(box.saveNewer(u"newer"_s, 300'000));
        const qint64 read = bytesReadFromDisk() - before;
        QVERIFY2(read < records / 3 * block,
                 qPrintable(u"%1 KiB read back for %2 records"_s.arg(read / 1024).arg(records)));
        QVERIFY(box.saveNewer(u"newer again"_s, 300'000));
        QCOMPARE(MailFile::read(box.file, records).emails, box.emails);
    }

    // Room the disk has no space for is taken back: the file is as it was, and the next save of
    // a small record still goes over the blanks it had.
    void roomWithoutSpaceIsTakenBack()
    {
        LargeRecords box(3000);
        QVERIFY(box.stored);
        QVERIFY(box.makeRoom(64 * 1024));
        const auto bytes = [&box] {
            QFile file(box.file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        const qint64 room = box.stored->roomInFront();
        {
            // Past this length the file takes no more bytes, as on a full disk.
            rlimit previous {};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            const auto restore = qScopeGuard([&] {
                setrlimit(RLIMIT_FSIZE, &previous);
                std::signal(SIGXFSZ, previousHandler);
            });
            rlimit tight = previous;
            tight.rlim_cur = rlim_t(before.size() + 1024 * 1024);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
            QVERIFY(!box.makeRoom(20 * 1024 * 1024));
            QCOMPARE(bytes(), before);
            QCOMPARE(box.stored->roomInFront(), room);
            QVERIFY(box.saveNewer(u"newer"_s, 500));
        }
        QCOMPARE(MailFile::read(box.file, 500).emails, box.emails);
        for (const Email &email : std::as_const(box.emails))
            QCOMPARE(box.stored->record(email.id), std::optional(email));
    }
};

QTEST_GUILESS_MAIN(TstMailFileRoom)
#include "tst_mailfileroom.moc"
