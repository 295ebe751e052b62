// SPDX-License-Identifier: GPL-3.0-or-later
// The mail file changed where it lies: newer records in front, the oldest cut off its end,
// read marks turned, and what a crash part way through leaves. Room made in front of its
// records: tst_mailfileroom.
#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "largemailfile.h"
#include "mailfiletestdata.h"
#include "platform/largeallocations.h"
#include "support/testenvironment.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

using namespace MailFileTestData;

class TstMailFileInPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Newer records are put in front of a whole file in the file itself, and the oldest cut off
    // its end. It reads as the list,
    // each reader taken before still finds its records where they were moved, and a write of
    // the whole list later copies them from there.
    void newerRecordsGoInFrontInPlace()
    {
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        QList<Email> emails {sized(u"old 1"_s, 10), sized(u"old 2"_s, 70'000)};
        std::shared_ptr<const MailFile::Stored> stored;
        QCOMPARE(MailFile::write(emails, folder, file, {}, nullptr, &stored),
                 MailFile::WriteResult::written);
        const ino_t identity = inode(file);
        QList<std::pair<std::shared_ptr<const MailFile::Stored>, QList<Email>>> earlier;
        // Newer records of one block, less and more, one of none but its brackets, and more
        // than are written at once.
        for (const qsizetype size : {4000, 100, 9000, 0, 700'000}) {
            earlier.append({stored, emails});
            emails.prepend(sized(u"newer "_s + QString::number(size), size));
            // A record may come encoded already, as a sender's thread encodes a small message,
            // beside one the save encodes itself; a large one may come with its bodies measured.
            MailFile::EncodedRecords encoded;
            if (size == 9000) {
                emails.prepend(sized(u"and another"_s, 3));
                MailRecordJson::append(encoded[emails.first().id].record, emails.first());
            }
            if (size == 700'000) {
                emails.prepend(sized(u"and a second"_s, size));
                encoded[emails.first().id].lengths = MailRecordJson::measureBodies(emails.first());
                emails.prepend(sized(u"and a third"_s, 10));
            }
            std::shared_ptr<const MailFile::Stored> grown;
            QCOMPARE(MailFile::write(emails, folder, file, {}, stored.get(), &grown, nullptr,
                                     nullptr, false, &encoded),
                     MailFile::WriteResult::written);
            QCOMPARE(inode(file), identity);
            stored = grown;
            const MailFile::LoadResult loaded = MailFile::read(file, 500);
            QVERIFY(!loaded.damaged);
            QCOMPARE(subjects(loaded.emails), subjects(emails));
            QCOMPARE(loaded.emails, emails);
            for (const auto &[reader, listed] : std::as_const(earlier)) {
                for (const Email &email : listed)
                    QCOMPARE(reader->record(email.id), std::optional(email));
            }
            // What a save copies from depends on the records lying in the order the list has.
            for (qsizetype i = 0; i < emails.size(); ++i)
                QCOMPARE(stored->place(emails.at(i).id)->index, i);
        }

        // The oldest records dropped from the end, with or without newer ones in front, as the
        // cap on the list does it: blanked after the array's bracket, and cut off once those
        // blanks would pass a megabyte.
        struct Cut
        {
            qsizetype kept; // -1: all but the last
            bool withNewer;
        };
        for (const Cut cut : {Cut {-1, true}, Cut {-1, false}, Cut {2, true}}) {
            earlier.append({stored, emails});
            const QList<Email> before = emails;
            if (cut.kept < 0)
                emails.removeLast();
            else
                emails.resize(cut.kept);
            if (cut.withNewer)
                emails.prepend(sized(u"newer again"_s, 5000));
            std::shared_ptr<const MailFile::Stored> changed;
            QCOMPARE(MailFile::write(emails, folder, file, {}, stored.get(), &changed),
                     MailFile::WriteResult::written);
            QCOMPARE(inode(file), identity);
            stored = changed;
            // Each record kept is placed at its position, and one cut off is placed nowhere.
            QCOMPARE(stored->count(), emails.size());
            for (const Email &email : before) {
                const MailFile::RecordPlace *place = stored->place(email.id);
                QCOMPARE(place ? place->index : -1, emails.indexOf(email));
            }
            const MailFile::LoadResult loaded = MailFile::read(file, 500);
            QVERIFY(!loaded.damaged);
            QCOMPARE(loaded.emails, emails);
            QVERIFY(loaded.stored->whole());
            QFile bytes(file);
            QVERIFY(bytes.open(QIODevice::ReadOnly));
            const QByteArray all = bytes.readAll();
            const qsizetype end = all.lastIndexOf(']');
            QCOMPARE(all.sliced(end + 1), QByteArray(all.size() - end - 1, ' '));
            QCOMPARE_LE(all.size() - end - 1, 1024 * 1024);
            for (const auto &[reader, listed] : std::as_const(earlier)) {
                for (const Email &email : listed) {
                    if (emails.contains(email))
                        QCOMPARE(reader->record(email.id), std::optional(email));
                }
            }
        }

        // A read mark changes in the record itself, either way, with newer records in front
        // or without; readers taken before still read each record whole.
        QList<Email> listed;
        for (const Email &email : std::as_const(emails))
            listed.append(email.withoutBodies());
        for (const bool withNewer : {false, true, false}) {
            earlier.append({stored, emails});
            for (QList<Email> *list : {&emails, &listed}) {
                list->last().isRead = !list->last().isRead;
                list->first().isRead = true;
            }
            if (withNewer) {
                Email newer = sized(u"newer, read"_s, 80'000);
                newer.isRead = true;
                emails.prepend(newer);
                listed.prepend(newer);
            }
            std::shared_ptr<const MailFile::Stored> marked;
            QCOMPARE(MailFile::write(listed, folder, file, {}, stored.get(), &marked),
                     MailFile::WriteResult::written);
            QCOMPARE(inode(file), identity);
            stored = marked;
            QCOMPARE(MailFile::read(file, 500).emails, emails);
            for (qsizetype i = 0; i < emails.size(); ++i)
                QCOMPARE(stored->place(emails.at(i).id)->isRead, emails.at(i).isRead);
            for (const auto &[reader, before] : std::as_const(earlier)) {
                for (const Email &email : before) {
                    if (const std::optional<Email> read = reader->record(email.id))
                        QCOMPARE(read->body, email.body);
                }
            }
        }

        // Messages deleted become blanks in the file: one from the middle, then the first
        // with a newer one in front of it, then all but the newest and the last.
        for (const int round : {0, 1, 2}) {
            earlier.append({stored, emails});
            for (QList<Email> *list : {&emails, &listed}) {
                if (round == 0)
                    list->removeAt(1);
                else if (round == 1)
                    list->removeFirst();
                else
                    list->remove(1, list->size() - 2);
            }
            if (round == 1) {
                emails.prepend(sized(u"newer than a gap"_s, 300));
                listed.prepend(emails.first());
            }
            std::shared_ptr<const MailFile::Stored> smaller;
            QCOMPARE(MailFile::write(listed, folder, file, {}, stored.get(), &smaller),
                     MailFile::WriteResult::written);
            QCOMPARE(inode(file), identity);
            stored = smaller;
            const MailFile::LoadResult loaded = MailFile::read(file, 500);
            QVERIFY(!loaded.damaged);
            QCOMPARE(loaded.emails, emails);
            for (qsizetype i = 0; i < emails.size(); ++i)
                QCOMPARE(stored->place(emails.at(i).id)->index, i);
            for (const auto &[reader, before] : std::as_const(earlier)) {
                for (const Email &email : before) {
                    if (emails.contains(email))
                        QCOMPARE(reader->record(email.id), std::optional(email));
                }
            }
        }

        // A list in another order is no change in place: the whole list is written, its
        // bodies copied from where they were moved to.
        emails.swapItemsAt(0, 1);
        listed.swapItemsAt(0, 1);
        QCOMPARE(MailFile::write(listed, folder, file, {}, stored.get(), &stored),
                 MailFile::WriteResult::written);
        QVERIFY(inode(file) != identity);
        QCOMPARE(MailFile::read(file, 500).emails, emails);
        // And the file so written takes newer records in front again.
        const ino_t rewritten = inode(file);
        listed.prepend(sized(u"newest"_s, 20));
        emails.prepend(listed.first());
        QCOMPARE(MailFile::write(listed, folder, file, {}, stored.get(), &stored),
                 MailFile::WriteResult::written);
        QCOMPARE(inode(file), rewritten);
        QCOMPARE(MailFile::read(file, 500).emails, emails);
    }

    // A message read when it was written holds the mark "true", with no room for "false":
    // marking it unread writes the whole file anew, and loses nothing.
    void aMarkWithoutRoomIsWrittenAnew()
    {
        TempAppSupport env;
        const QString folder = env.path(u"mail"_s);
        const QString file = folder + u"/mail.db"_s;
        QList<Email> emails {sized(u"read"_s, 100), sized(u"unread"_s, 70'000)};
        emails.first().isRead = true;
        const QByteArray bytes = '[' + MailRecordJson::encode(emails.at(0)) + ','
            + MailRecordJson::encode(emails.at(1)) + ']';
        QVERIFY(bytes.contains("\"isRead\":true,"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(file, bytes));
        const ino_t identity = inode(file);
        MailFile::LoadResult loaded = MailFile::read(file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, emails);

        QList<Email> listed = loaded.emails;
        listed.first().isRead = false;
        emails.first().isRead = false;
        QCOMPARE(MailFile::write(listed, folder, file, {}, loaded.stored.get()),
                 MailFile::WriteResult::written);
        QVERIFY(inode(file) != identity);
        QCOMPARE(MailFile::read(file, 500).emails, emails);
    }

    // Newer records put in front reach the disk in steps, over blanks kept after the array's
    // bracket or over room made at the start of the file for them: the bracket and blanks,
    // their bytes, the comma that joins them to the older records (over the old bracket when
    // room was made). Pages may reach the disk in any order. A crash between any two leaves
    // every older record readable; so does one part way through blanking a deleted message.
    // One that stops before the records leaves no damage at all: what it wrote, and the zeros
    // and the old bracket it did not reach yet, stand only for room, and a file set aside for
    // that would cost a whole repair for nothing lost.
    void aTornFrontKeepsTheOlderRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("damaged");

        const Mailbox box = mailbox(5);
        const QByteArray older = box.bytes.sliced(1); // the records after the bracket
        QByteArray newer;
        MailRecordJson::append(newer, sized(u"newer"_s, 100));
        newer += ',';
        const qsizetype room = 4096;
        const QByteArray blanks(room - newer.size(), ' ');
        const QStringList both = QStringList {u"newer"_s} + box.subjects;
        // Room made: the file's first `room` bytes are new, its old bracket follows them.
        QTest::newRow("room made") << QByteArray(room, '\0') + box.bytes << box.subjects << false;
        QTest::newRow("the bracket and blanks")
            << '[' + blanks + QByteArray(newer.size() - 1, '\0') + box.bytes << box.subjects
            << false;
        QTest::newRow("part of the newer record")
            << '[' + blanks + newer.first(60) + QByteArray(newer.size() - 61, '\0') + box.bytes
            << box.subjects << true;
        QTest::newRow("the newer record without its comma")
            << '[' + blanks + newer.chopped(1) + box.bytes << both << true;
        QTest::newRow("the record and comma before the bracket")
            << QByteArray(blanks.size() + 1, '\0') + newer + older << both << true;
        QTest::newRow("all of it") << '[' + blanks + newer + older << both << false;
        // Over blanks kept from an earlier save.
        QTest::newRow("part of the newer record over blanks")
            << '[' + blanks + newer.first(60) + QByteArray(newer.size() - 60, ' ') + older
            << box.subjects << true;
        QTest::newRow("all of it over blanks")
            << '[' + QByteArray(room, ' ') + blanks + newer + older << both << false;
        // Room made ahead of the saves to come: blanks over it, then the bracket at its start and
        // a blank over the old bracket; pages in any order.
        QTest::newRow("room made ahead, the old bracket blanked first")
            << '[' + QByteArray(room - 1, '\0') + ' ' + older << box.subjects << false;
        QTest::newRow("room made ahead, part of its blanks")
            << '[' + QByteArray(room / 2, ' ') + QByteArray(room - 1 - room / 2, '\0') + box.bytes
            << box.subjects << false;
        QTest::newRow("room made ahead, blanks before the old bracket")
            << QByteArray(1, '\0') + QByteArray(room / 2, ' ')
                + QByteArray(room - 1 - room / 2, '\0') + box.bytes
            << box.subjects << false;
        QTest::newRow("room made ahead, all blanks before the old bracket")
            << QByteArray(room, ' ') + box.bytes << box.subjects << false;
        QTest::newRow("room made ahead, its bracket before the old one is blanked")
            << '[' + QByteArray(room - 1, ' ') + box.bytes << box.subjects << false;
        QTest::newRow("room made ahead, all of it")
            << '[' + QByteArray(room, ' ') + older << box.subjects << false;

        // A message deleted becomes blanks from its record's start to the next record's: a
        // crash part way leaves the others readable, whichever pages reached the disk.
        const qsizetype from = box.starts.at(2);
        const qsizetype to = box.starts.at(3);
        const qsizetype half = (to - from) / 2;
        QStringList others = box.subjects;
        others.removeAt(2);
        QTest::newRow("a deletion, its first half")
            << QByteArray(box.bytes).replace(from, half, QByteArray(half, ' ')) << others << true;
        QTest::newRow("a deletion, its second half")
            << QByteArray(box.bytes).replace(from + half, to - from - half,
                                             QByteArray(to - from - half, ' '))
            << others << true;
        QTest::newRow("a deletion, all of it")
            << QByteArray(box.bytes).replace(from, to - from, QByteArray(to - from, ' ')) << others
            << false;
    }

    void aTornFrontKeepsTheOlderRecords()
    {
        QFETCH(QByteArray, bytes);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const MailFile::LoadResult loaded = MailFile::read(buffer, 500);
        QTEST(subjects(loaded.emails), "kept");
        QTEST(loaded.damaged, "damaged");
    }

    // Large records dropped from the end by a save a sender waits for stay after the array's
    // bracket, past what a load of as many records reads, until the end is cut once nobody
    // waits, a stretch at a time; a save that may not leave them cuts them with its own.
    void recordsCutLaterStayPastWhatALoadReads()
    {
        LargeRecords box(5'000'000);
        QVERIFY(box.stored);
        QList<Email> &emails = box.emails;
        std::shared_ptr<const MailFile::Stored> &stored = box.stored;
        const QString &file = box.file;
        const qint64 fullSize = QFileInfo(file).size();
        const auto save = [&](bool cutEndLater) {
            QVERIFY(box.save(cutEndLater));
        };
        // Two newer ones in front, the two oldest dropped: the file keeps its length.
        QList<Email> dropped = emails.sliced(2);
        emails.resize(2);
        emails.prepend(sized(u"newer 1"_s, 2000));
        emails.prepend(sized(u"newer 2"_s, 2000));
        save(true);
        QVERIFY(stored->holdsCutRecords());
        QCOMPARE_GE(QFileInfo(file).size(), fullSize);
        QCOMPARE(MailFile::read(file, emails.size()).emails, emails);
        for (const Email &email : std::as_const(emails))
            QCOMPARE(stored->record(email.id), std::optional(email));
        {
            // A crash that tore the newest record meanwhile: the others are read once each,
            // and what comes back from after the bracket is only what was dropped.
            QFile torn(file);
            QVERIFY(torn.open(QIODevice::ReadOnly));
            const QByteArray before = torn.readAll();
            torn.close();
            QByteArray damaged = before;
            const qint64 newest = stored->offsetNow(*stored->place(emails.first().id));
            damaged.replace(newest, 200, QByteArray(200, '\0'));
            QBuffer buffer(&damaged);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            const MailFile::LoadResult loaded = MailFile::read(buffer, emails.size());
            QVERIFY(loaded.damaged);
            QSet<QUuid> seen;
            for (const Email &email : loaded.emails) {
                QVERIFY(!seen.contains(email.id));
                seen.insert(email.id);
                QVERIFY(emails.contains(email) || dropped.contains(email));
            }
            for (const Email &email : emails.sliced(1))
                QVERIFY(seen.contains(email.id));
        }
        // The cut, stopped after its first stretch, then to the end.
        int asked = 0;
        std::shared_ptr<const MailFile::Stored> cut
            = MailFile::Stored::cutEnd(*stored, file, [&] { return ++asked == 1; });
        QVERIFY(cut);
        QCOMPARE(asked, 1);
        QVERIFY(cut->holdsCutRecords()); // what is left is cut too
        stored = cut;
        cut = MailFile::Stored::cutEnd(*stored, file, [] { return false; });
        QVERIFY(cut);
        stored = cut;
        QVERIFY(!stored->holdsCutRecords());
        QCOMPARE(QFileInfo(file).size(), stored->whole()->arrayEnd + 1);
        const MailFile::LoadResult loaded = MailFile::read(file, 500);
        QVERIFY(!loaded.damaged);
        QCOMPARE(loaded.emails, emails);
        for (const Email &email : std::as_const(emails))
            QCOMPARE(stored->record(email.id), std::optional(email));
        QVERIFY(!MailFile::Stored::cutEnd(*stored, file, [] { return false; }));

        // Left again, then a save that may not leave them: its list reads whole.
        emails.removeLast();
        emails.prepend(sized(u"newer 3"_s, 10));
        save(true);
        QVERIFY(stored->holdsCutRecords());
        emails.removeAt(1); // a deletion: the list is shorter than a load reads
        save(false);
        QVERIFY(!stored->holdsCutRecords());
        const MailFile::LoadResult all = MailFile::read(file, 500);
        QVERIFY(!all.damaged);
        QCOMPARE(all.emails, emails);
        for (const Email &email : std::as_const(dropped))
            QVERIFY(!all.emails.contains(email));
    }

    // A cut stopped by a sender never leaves records after the bracket that the file no longer
    // says it holds: a remainder smaller than the blanks a bracket may have is cut at once.
    void aStoppedCutLeavesNoRecordBehind()
    {
        LargeRecords box(4'300'000);
        QVERIFY(box.stored);
        box.emails.resize(2);
        box.emails.prepend(sized(u"newer"_s, 2000));
        QVERIFY(box.save(true));
        QVERIFY(box.stored->holdsCutRecords());
        const std::shared_ptr<const MailFile::Stored> cut
            = MailFile::Stored::cutEnd(*box.stored, box.file, [] { return true; });
        QVERIFY(cut);
        QVERIFY(!cut->holdsCutRecords());
        QCOMPARE(QFileInfo(box.file).size(), cut->whole()->arrayEnd + 1);
        QCOMPARE(MailFile::read(box.file, 500).emails, box.emails);
    }
};

QTEST_GUILESS_MAIN(TstMailFileInPlace)
#include "tst_mailfileinplace.moc"
