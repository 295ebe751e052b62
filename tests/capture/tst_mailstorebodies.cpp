// SPDX-License-Identifier: GPL-3.0-or-later
// The way of the mail's bodies to the file: large ones left there, newer mail put in front, saves
// of a stream, and senders held while the disk catches up.
#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "mailstoretestdata.h"
#include "support/testenvironment.h"
#include "support/waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace MailStoreTestData;

namespace {

// The blanks between the bracket that opens the mail file's array and its first record: the
// room kept there for newer records.
qsizetype leadingBlanks(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = file.read(64 * 1024 * 1024);
    const qsizetype bracket = head.indexOf('[');
    qsizetype at = bracket + 1;
    while (at < head.size() && head.at(at) == ' ')
        ++at;
    return at - bracket - 1;
}

} // namespace

class TstMailStoreBodies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Large bodies leave memory once the file holds them, and are read back from it whole; small
    // ones stay listed. The list keeps what it shows of them.
    void largeBodiesAreLeftInTheFile()
    {
        TempAppSupport env;
        MailStore store(env.store());
        const Email small = makeEmail(u"small"_s);
        const Email large = makeLargeEmail(u"large"_s);
        store.add(small);
        store.add(large);
        QVERIFY(!store.emails().first().bodiesInFile); // until it is saved
        QTRY_VERIFY(store.emails().first().bodiesInFile.has_value());

        const Email listed = store.emails().first();
        QVERIFY(listed.body.isEmpty());
        QVERIFY(!listed.htmlBody);
        QVERIFY(listed.hasHtml());
        QCOMPARE(listed.preview(), large.preview());
        QCOMPARE(store.emails().last(), small);
        QCOMPARE(store.bodies().complete(listed), std::optional(large));
        // A search reads them too: as written, escaped, outside ASCII, in either body.
        const MailStore::Bodies bodies = store.bodies();
        QByteArray buffer;
        for (const QString &text : {u"ZEILE \"LARGE\" \\ TAB\t"_s, u"ÄÖÜ ✉"_s, u"<title>t</"_s,
                                    u"zEILE"_s, u"OF LARGE"_s})
            QVERIFY2(bodies.contain(listed, text, buffer), qPrintable(text));
        for (const QString &text : {u"Zeile large"_s, u"small"_s, u"rawHeaders"_s, u"of largest"_s})
            QVERIFY2(!bodies.contain(listed, text, buffer), qPrintable(text));
        QCOMPARE(readFile(env.store().dbPath()), std::optional(QList<Email> {large, small}));
    }

    // Every later save copies the bodies left in the file to the new one, at their new places:
    // read marks, deletions and new mail around them, and a restart.
    void bodiesLeftInTheFileSurviveEverySave()
    {
        TempAppSupport env;
        QList<Email> expected;
        {
            MailStore store(env.store());
            for (int i = 0; i < 6; ++i)
                store.add(i % 3 == 2 ? makeEmail(QString::number(i))
                                     : makeLargeEmail(QString::number(i)));
            QTRY_VERIFY(std::count_if(store.emails().cbegin(), store.emails().cend(),
                                      [](const Email &e) { return e.bodiesInFile.has_value(); })
                        == 4);
            expected = complete(store);
            QCOMPARE(expected.size(), 6);

            store.markRead(expected.at(1).id); // a large one, in the middle
            store.remove({expected.at(3).id, expected.at(5).id});
            const Email later = makeLargeEmail(u"later"_s);
            store.add(later);
            store.flush();
            expected[1].isRead = true;
            expected.remove(5);
            expected.remove(3);
            expected.prepend(later);
            QCOMPARE(complete(store), expected);
            QCOMPARE(readFile(env.store().dbPath()), std::optional(expected));
            QTRY_VERIFY(store.emails().first().bodiesInFile.has_value());
            // Read marks change in the records themselves: the file is not written anew.
            const ino_t before = fileIdentity(env.store().dbPath());
            store.markAllRead();
            store.flush();
            for (Email &e : expected)
                e.isRead = true;
            QCOMPARE(complete(store), expected);
            QCOMPARE(fileIdentity(env.store().dbPath()), before);
        }
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(again.emails().first().body, MailText()); // listed without its bodies
        QCOMPARE(complete(again), expected);
        QCOMPARE(readFile(env.store().dbPath()), std::optional(expected));
    }

    // Mail that only arrives is put in front in the file itself; read marks and deletions after
    // that, and a restart, find every message as it was listed, and a store that read the file
    // puts newer mail in front of it too.
    void arrivingMailGoesInFrontOfTheFile()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QList<Email> expected;
        {
            MailStore store(env.store());
            store.add(makeLargeEmail(u"0"_s));
            store.flush();
            const ino_t identity = fileIdentity(file);
            for (int i = 1; i <= 4; ++i) {
                store.add(i % 2 ? makeEmail(QString::number(i))
                                : makeLargeEmail(QString::number(i)));
                store.add(makeLargeEmail(QString::number(i) + u" too"_s));
                store.flush();
                QCOMPARE(fileIdentity(file), identity);
            }
            expected = complete(store);
            QCOMPARE(expected.size(), 9);
            QCOMPARE(readFile(file), std::optional(expected));
            QTRY_VERIFY(store.emails().first().bodiesInFile.has_value());

            store.markRead(expected.at(6).id);
            store.remove({expected.at(2).id, expected.at(8).id});
            store.flush();
            expected[6].isRead = true;
            expected.remove(8);
            expected.remove(2);
            QCOMPARE(complete(store), expected);
            QCOMPARE(readFile(file), std::optional(expected));

            const Email later = makeLargeEmail(u"later"_s);
            store.add(later);
            store.flush();
            expected.prepend(later);
            QCOMPARE(complete(store), expected);
        }
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(complete(again), expected);
        QCOMPARE(again.unreadCount(), int(expected.size()) - 1);
        const ino_t identity = fileIdentity(file);
        const Email last = makeLargeEmail(u"last"_s);
        again.add(last);
        again.flush();
        expected.prepend(last);
        QCOMPARE(fileIdentity(file), identity);
        QCOMPARE(complete(again), expected);
        QCOMPARE(readFile(file), std::optional(expected));
    }

    // A stream of large mail is saved once enough of it waits, without the delay: the main
    // thread here never turns its event loop, so the delay's timer cannot be what starts it.
    void muchWaitingMailIsSavedAtOnce()
    {
        TempAppSupport env;
        std::mutex lock;
        std::condition_variable saved;
        qsizetype written = 0;
        MailStore::Reporting reporting;
        reporting.written = [&](qsizetype records) {
            std::lock_guard guard(lock);
            written = records;
            saved.notify_all();
        };
        MailStore store(env.store(), reporting);
        Email large = makeEmail(u"large"_s);
        large.body = QString(1024 * 1024, u'x');
        int added = 0;
        for (qsizetype bytes = 0; bytes < MailStore::unsavedBodiesSavedAtOnce;
             bytes += large.bodyBytes()) {
            large.id = QUuid::createUuid();
            store.add(large);
            ++added;
        }
        std::unique_lock guard(lock);
        QVERIFY(saved.wait_for(guard, std::chrono::seconds(20), [&] { return written > 0; }));
        QCOMPARE(written, added);
    }

    // A save that cannot reach the file keeps every body in memory: nothing is lost.
    void aFailedSaveKeepsTheBodies()
    {
        TempAppSupport env;
        MailStore store(env.store());
        QDir(env.store().mailDir()).removeRecursively();
        // The folder cannot be made: a file stands where it belongs.
        QVERIFY(TestFiles::write(env.store().mailDir(), "not a folder"));
        const Email large = makeLargeEmail(u"large"_s);
        store.add(large);
        store.flush();
        QCOMPARE(store.emails().first(), large);
        QVERIFY(QFile::remove(env.store().mailDir()));
        store.schedulePersist();
        store.flush();
        QTRY_VERIFY(store.emails().first().bodiesInFile.has_value());
        QCOMPARE(store.bodies().complete(store.emails().first()), std::optional(large));
    }

    // Mail that comes faster than it can be written makes its sender wait, instead of piling up
    // in memory: the next message is taken once the bodies before it are on disk.
    void senderWaitsWhileTooMuchWaitsForTheDisk()
    {
        TempAppSupport env;
        std::mutex lock;
        std::condition_variable changed;
        bool writerHeld = false;
        bool letWriterGo = false;
        MailStore::Reporting reporting;
        // The first save is held back on the writer's thread, as a slow disk would.
        reporting.written = [&](qsizetype) {
            std::unique_lock guard(lock);
            writerHeld = true;
            changed.notify_all();
            changed.wait(guard, [&] { return letWriterGo; });
        };
        MailStore store(env.store(), reporting);
        QSignalSpy received(&store, &MailStore::newEmailReceived);
        const QByteArray large = "Subject: large\r\n\r\n"
            + QByteArray(MailStore::bodiesWaitingForDiskCap + 1, 'x') + "\r\n";
        store.ingest(large);
        QTRY_COMPARE(received.size(), 1);
        {
            std::unique_lock guard(lock);
            QVERIFY(changed.wait_for(guard, std::chrono::seconds(20), [&] { return writerHeld; }));
        }

        std::atomic<bool> returned = false;
        std::atomic<pid_t> senderThread = 0;
        std::thread sender([&] {
            senderThread = ::gettid();
            store.ingest("Subject: next\r\n\r\nhi\r\n");
            returned = true;
        });
        const auto release = qScopeGuard([&] {
            {
                std::lock_guard guard(lock);
                letWriterGo = true;
            }
            changed.notify_all();
            sender.join();
        });
        // The sender goes to sleep in the store instead of handing its message over.
        const auto asleep = [&] {
            QFile stat(u"/proc/self/task/%1/stat"_s.arg(senderThread.load()));
            if (senderThread.load() == 0 || !stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            // "tid (name) S ...": the state follows the name, which may hold spaces.
            return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
        };
        QVERIFY(QTest::qWaitFor([&] { return returned.load() || asleep(); }, 10000));
        QVERIFY(!returned.load());
        QCOMPARE(received.size(), 1);
        {
            std::lock_guard guard(lock);
            letWriterGo = true;
        }
        changed.notify_all();
        QTRY_VERIFY(returned.load());
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(subjects(store.emails()), (QStringList {u"next"_s, u"large"_s}));
        QTRY_VERIFY(store.emails().last().bodiesInFile.has_value());
    }

    // The room of a large body the file has taken is offered to the next messages while more
    // mail waits for a save, and goes back to the system once none does. The room of a small
    // body, or of one a view still holds, is never offered.
    void roomOfSavedBodiesServesTheNextMessages_data()
    {
        QTest::addColumn<qsizetype>("bodySize");
        QTest::addColumn<bool>("viewHoldsIt");
        QTest::addColumn<bool>("offered");

        QTest::newRow("large") << qsizetype(1024 * 1024) << false << true;
        QTest::newRow("small") << MailStore::spareRoomFrom / 2 << false << false;
        QTest::newRow("large, held by a view") << qsizetype(1024 * 1024) << true << false;
    }

    void roomOfSavedBodiesServesTheNextMessages()
    {
        QFETCH(qsizetype, bodySize);
        QFETCH(bool, viewHoldsIt);
        QFETCH(bool, offered);

        TempAppSupport env;
        MailStore store(env.store());
        QSignalSpy received(&store, &MailStore::newEmailReceived);
        for (const char *subject : {"first", "second"})
            store.ingest("Subject: " + QByteArray(subject) + "\r\n\r\n" + QByteArray(bodySize, 'x')
                         + "\r\n");
        QTRY_COMPARE(received.size(), 2);
        QList<Email> view;
        if (viewHoldsIt)
            view = store.emails();
        // Written and waited for; the store hears of it once its event loop turns, by when
        // more mail waits for the next save.
        store.flush();
        store.add(makeEmail(u"next"_s));
        QTRY_VERIFY(store.emails().last().bodiesInFile.has_value());
        const QByteArray room = store.spareRoom(bodySize);
        QCOMPARE(!room.isNull(), offered);
        if (offered) {
            QVERIFY(room.isEmpty());
            QVERIFY(room.capacity() >= bodySize);
        }
        // The other body's room is let go once the last message is saved and none waits, after
        // the committer's while.
        store.flush();
        QTRY_COMPARE_WITH_TIMEOUT(store.spareRoomBytes(), qsizetype(0),
                                  int(10 * MailStore::idleCommitter.count()));
    }

    // Senders that each await their answer leave no mail waiting between two saves: the room
    // of their bodies is still kept for the next messages, until the committer ends after a
    // while without mail.
    void roomOfSendersBodiesLastsWhileTheyAwaitTheirAnswers()
    {
        TempAppSupport env;
        MailStore store(env.store());
        store.waitForLoad();
        constexpr qsizetype bodySize = 1024 * 1024;
        for (const char *subject : {"first", "second"}) {
            QVERIFY(store.receive("Subject: " + QByteArray(subject) + "\n\n"
                                      + QByteArray(bodySize, 'x') + "\n",
                                  {u"c@example.test"_s}, MailStore::LineEnds::lf));
            QTRY_VERIFY(!store.emails().isEmpty()
                        && store.emails().first().subject == QLatin1StringView(subject)
                        && store.emails().first().bodiesInFile.has_value());
        }
        // A save of the list meanwhile, which leaves no mail waiting either.
        store.flush();
        QCoreApplication::processEvents();
        QVERIFY(store.spareRoomBytes() >= 2 * bodySize);
        QVERIFY(!store.spareRoom(bodySize).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(store.spareRoomBytes(), qsizetype(0),
                                  int(10 * MailStore::idleCommitter.count()));
    }

    void aSaveOfTheListWhileSendersWaitKeepsItsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("none") << u"none"_s;
        QTest::newRow("the oldest deleted") << u"deleted"_s;
        QTest::newRow("the oldest read") << u"read"_s;
    }

    // A save of the list comes while one sender's message waits for the committer, which holds
    // the file with the message before it: a list that is what the committer's next save makes
    // of the file is left to it, and one that also changed what the file holds is written.
    void aSaveOfTheListWhileSendersWaitKeepsItsChanges()
    {
        QFETCH(QString, change);
        TempAppSupport env;
        HeldSave committer;
        const QStringList to {u"a@b.test"_s};
        std::atomic<int> kept {0};
        QStringList expected {u"third"_s, u"second"_s, u"first"_s};
        {
            MailStore store(env.store(), committer.reporting());
            store.waitForLoad();
            const auto send = [&](const QString &subject) {
                return std::thread([&, subject] {
                    if (store.receive("Subject: " + subject.toUtf8() + "\n\nbody\n", to,
                                      MailStore::LineEnds::lf))
                        ++kept;
                });
            };
            send(u"first"_s).join();
            committer.holdNext();
            std::thread second = send(u"second"_s);
            std::thread third;
            const auto joined = qScopeGuard([&] {
                committer.release();
                second.join();
                if (third.joinable())
                    third.join();
            });
            QVERIFY(committer.waitUntilHeld());
            third = send(u"third"_s);
            QTRY_COMPARE(subjects(store.emails()), expected);
            const QUuid first = store.emails().last().id;
            if (change == u"deleted") {
                store.remove({first});
                expected.removeLast();
            } else if (change == u"read") {
                store.markRead(first);
            } else {
                store.schedulePersist();
            }
            // The committer lets the file go as the save starts, and syncs its own before it
            // takes the file again: the save finds the third still waiting.
            std::thread releaser([&] { committer.release(); });
            store.flush();
            releaser.join();
        }
        QCOMPARE(kept.load(), 3);
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(subjects(again.emails()), expected);
        QCOMPARE(again.emails().last().isRead, change == u"read");
        QCOMPARE(readFile(env.store().dbPath()).value_or(QList<Email>()).size(), expected.size());
    }

    // A sender's large message leaves memory once the file holds it, also from the list the
    // senders' saves go in front of: the list offers its room to the next messages, which it only
    // does for bytes that nothing else holds. The room is looked at as the list tells its views
    // that the body went to the file: whether it is still kept a moment later depends on whether
    // more mail waits for a save by then, which is the machine's pace, not the store's.
    void aSendersLargeMessageLeavesMemoryOnceSaved()
    {
        TempAppSupport env;
        HeldSave committer;
        const QStringList to {u"a@b.test"_s};
        const qsizetype bodySize = 1024 * 1024;
        MailStore store(env.store(), committer.reporting());
        store.waitForLoad();
        const auto send = [&](const QString &subject, qsizetype size) {
            return std::thread([&, subject, size] {
                store.receive("Subject: " + subject.toUtf8() + "\n\n" + QByteArray(size, 'x')
                                  + "\n",
                              to, MailStore::LineEnds::lf);
            });
        };
        // Saves after the first go in front of the state the one before left.
        send(u"first"_s, 10).join();
        committer.holdNext();
        std::thread second = send(u"second"_s, 10);
        std::thread third;
        const auto joined = qScopeGuard([&] {
            committer.release();
            for (std::thread *sender : {&second, &third}) {
                if (sender->joinable())
                    sender->join();
            }
        });
        QVERIFY(committer.waitUntilHeld());
        // Listed with its bodies while it waits for the save.
        third = send(u"third"_s, bodySize);
        QTRY_COMPARE(subjects(store.emails()).value(0), u"third"_s);
        QVERIFY(!store.emails().first().bodiesInFile);
        std::optional<bool> roomKept;
        QObject::connect(&store, &MailStore::emailsChanged, &store, [&] {
            const QList<Email> listed = store.emails();
            if (roomKept || listed.isEmpty() || !listed.first().bodiesInFile)
                return;
            roomKept = !store.spareRoom(bodySize).isNull();
        });
        committer.release();
        QTRY_VERIFY(roomKept.has_value());
        QCOMPARE(subjects(store.emails()).value(0), u"third"_s);
        QVERIFY(*roomKept);
    }

    // Large messages that the saves of senders drop off the end of the list are cut off the
    // file once no sender has sent for a moment; a restart reads the newest mail, as before,
    // also when the store closed before it could cut them.
    void largeMailDroppedBySendersIsCutOffOnceQuiet_data()
    {
        QTest::addColumn<bool>("waitsForTheCut");
        QTest::newRow("quiet") << true;
        QTest::newRow("closed at once") << false;
    }

    void largeMailDroppedBySendersIsCutOffOnceQuiet()
    {
        QFETCH(bool, waitsForTheCut);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QByteArray line("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n");
        const auto message = [&line](const QString &subject, qsizetype size) {
            QByteArray text("Subject: ");
            text.append(subject.toUtf8());
            text.append("\n\n");
            text.append(line.repeated(size / line.size()));
            return text;
        };
        const QStringList to {u"a@b.test"_s};
        {
            MailStore store(env.store());
            store.waitForLoad();
            for (int i = 0; i < 3; ++i)
                QVERIFY(store.receive(message(u"large"_s, 3'000'000), to, MailStore::LineEnds::lf));
            for (int i = 0; i < MailStore::retentionCap; ++i) {
                QVERIFY(store.receive(message(u"small "_s + QString::number(i), 640), to,
                                      MailStore::LineEnds::lf));
            }
            if (waitsForTheCut) {
                // Room may be made in front for the next small messages meanwhile.
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() - leadingBlanks(file) < 1'000'000,
                                         30'000);
                QFile bytes(file);
                QVERIFY(bytes.open(QIODevice::ReadOnly));
                QVERIFY(bytes.readAll().endsWith(']'));
            }
        }
        MailStore again(env.store());
        again.waitForLoad();
        const QStringList listed = subjects(again.emails());
        QCOMPARE(listed.size(), MailStore::retentionCap);
        QCOMPARE(listed.first(), u"small 499"_s);
        QCOMPARE(listed.last(), u"small 0"_s);
    }

    // A store without mail makes room for a whole stream once quiet, before any mail comes, and
    // finds it again after a restart: the saves of the first stream write only their records,
    // in the same file, which reads as the list.
    void aStoreWithoutMailHasRoomForItsFirstStream()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        {
            MailStore store(env.store());
            store.waitForLoad();
            QTRY_VERIFY_WITH_TIMEOUT(leadingBlanks(file) >= MailStore::roomAheadMost, 30'000);
        }
        const ino_t identity = fileIdentity(file);
        const qint64 size = QFileInfo(file).size();
        const QByteArray body = QByteArray("A line of a message of a stream.\n").repeated(100);
        const QStringList to {u"a@b.test"_s};
        QStringList sent;
        MailStore store(env.store());
        store.waitForLoad();
        for (int i = 0; i < 300; ++i) {
            sent.prepend(u"stream "_s + QString::number(i));
            QVERIFY(store.receive("Subject: " + sent.first().toUtf8() + "\n\n" + body, to,
                                  MailStore::LineEnds::lf));
        }
        QCOMPARE(fileIdentity(file), identity);
        QCOMPARE(QFileInfo(file).size(), size);
        const std::optional<QList<Email>> read = readFile(file);
        QVERIFY(read);
        QCOMPARE(subjects(*read), sent);
        QTRY_COMPARE(subjects(store.emails()), sent);
    }

    // Once no sender has sent for a moment, room is made in front of the file's first record for
    // as much small mail as the last stream brought, so that the saves of the next stream write
    // only their records, also after large mail took it; the file still reads as the list, the
    // same file, before and after a restart.
    void roomForTheNextStreamIsMadeOnceQuiet()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QByteArray body = QByteArray("A line of a message of a stream.\n").repeated(100);
        constexpr int messages = 1600;
        const QStringList to {u"a@b.test"_s};
        QStringList sent;
        {
            // The stream comes while the first save is held: the rest is saved at once, which
            // makes room for itself alone, and no moment of it is quiet.
            HeldSave held(true);
            MailStore store(env.store(), held.reporting());
            store.waitForLoad();
            std::atomic<int> kept {0};
            for (int i = 0; i < messages; ++i) {
                sent.prepend(u"stream "_s + QString::number(i));
                QVERIFY(!store.submit("Subject: " + sent.first().toUtf8() + "\n\n" + body, to,
                                      MailStore::LineEnds::lf, [&kept](bool ok) { kept += ok; }));
                if (i == 0)
                    QVERIFY(held.waitUntilHeld());
            }
            held.release();
            QTRY_COMPARE_WITH_TIMEOUT(kept.load(), messages, 30'000);
            const ino_t identity = fileIdentity(file);
            QTRY_VERIFY_WITH_TIMEOUT(leadingBlanks(file) >= qsizetype(messages) * body.size(),
                                     30'000);
            QCOMPARE(fileIdentity(file), identity);
            QCOMPARE(subjects(store.emails()), sent.first(MailStore::retentionCap));
            const std::optional<QList<Email>> read = readFile(file);
            QVERIFY(read);
            QCOMPARE(subjects(*read), sent.first(MailStore::retentionCap));

            // Large messages take that room, and it is made again for the next small ones.
            for (int i = 0; i < 7; ++i) {
                sent.prepend(u"large "_s + QString::number(i));
                QVERIFY(
                    store.receive("Subject: " + sent.first().toUtf8() + "\n\n" + body.repeated(300),
                                  to, MailStore::LineEnds::lf));
            }
            QCOMPARE_LT(leadingBlanks(file), qsizetype(messages) * body.size());
            QTRY_VERIFY_WITH_TIMEOUT(leadingBlanks(file) >= qsizetype(messages) * body.size(),
                                     30'000);

            // The next message goes over the blanks, which its record and comma take.
            const qsizetype blanks = leadingBlanks(file);
            QVERIFY(store.receive("Subject: after\n\n" + body, to, MailStore::LineEnds::lf));
            sent.prepend(u"after"_s);
            QCOMPARE_LT(leadingBlanks(file), blanks - body.size());
            QCOMPARE_GT(leadingBlanks(file), blanks - 2 * body.size());
            QCOMPARE(fileIdentity(file), identity);
        }
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(subjects(again.emails()), sent.first(MailStore::retentionCap));
    }
};

QTEST_GUILESS_MAIN(TstMailStoreBodies)
#include "tst_mailstorebodies.moc"
