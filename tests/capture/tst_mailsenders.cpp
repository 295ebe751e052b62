// SPDX-License-Identifier: GPL-3.0-or-later
// Mail of senders who wait for it to be kept: how it is listed, the saves of the list meanwhile,
// the memory and room its bodies take, and the file tidied once the senders are quiet.
#include "capture/mail/mailfile.h"
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "mailstoretestdata.h"
#include "support/testenvironment.h"
#include "support/waiting.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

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

class TstMailSenders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A stream of senders: their mail is listed a batch at a time, no more often than
    // listingInterval, each message once and in the order it was sent; a message right after
    // the stream is listed too.
    void arrivingMailIsListedInBatches()
    {
        TempAppSupport env;
        MailStore store(env.store());
        store.waitForLoad();
        constexpr int senders = 4;
        constexpr int each = 100; // all of them listed: fewer than retentionCap
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> listedAt;
        // Heard as a view hears it: the main thread waits for nothing else meanwhile.
        QEventLoop loop;
        QObject::connect(&store, &MailStore::emailsChanged, &loop, [&] {
            listedAt.push_back(clock.elapsed());
            if (store.emails().size() == senders * each)
                loop.quit();
        });
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        // Each sender awaits the answer to one message before it sends the next, as PHP's
        // mailers do: the stream lasts as many saves as a sender has messages.
        std::atomic<int> kept {0};
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([&, s] {
                for (int m = 0; m < each; ++m) {
                    const QByteArray subject = QByteArray::number(s) + "-" + QByteArray::number(m);
                    if (store.receive("Subject: " + subject + "\n\nhi\n", {u"c@example.test"_s},
                                      MailStore::LineEnds::lf))
                        ++kept;
                }
            });
        }
        loop.exec();
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(kept.load(), senders * each);
        QCOMPARE(store.emails().size(), qsizetype(senders * each));
        const QStringList listed = subjects(store.emails());
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()).size(), senders * each);
        // Each sender's own messages in the order it sent them, newest first.
        for (int s = 0; s < senders; ++s) {
            QStringList mine;
            for (const QString &subject : listed) {
                if (subject.startsWith(QString::number(s) + u'-'))
                    mine.append(subject);
            }
            QCOMPARE(mine.size(), each);
            for (int m = 0; m < each; ++m)
                QCOMPARE(mine.at(m), QString::number(s) + u'-' + QString::number(each - 1 - m));
        }
        // Listings a whole interval apart, but for the work of a listing itself.
        QVERIFY(listedAt.size() >= 2);
        for (std::size_t i = 1; i < listedAt.size(); ++i)
            QVERIFY2(listedAt[i] - listedAt[i - 1] >= MailStore::listingInterval.count() / 2,
                     qPrintable(u"listings %1 ms apart"_s.arg(listedAt[i] - listedAt[i - 1])));
        // One more right after the stream: put off, it is still listed once the interval ends.
        const std::size_t before = listedAt.size();
        std::thread last([&] {
            store.submit("Subject: alone\n\nhi\n", {u"c@example.test"_s},
                         MailStore::LineEnds::lf, [](bool) {});
        });
        last.join();
        QTRY_COMPARE(listedAt.size(), before + 1);
        QCOMPARE(store.emails().first().subject, u"alone"_s);
    }

    // A message kept just before the application closes, whose listing was put off, is in the
    // file: the next start lists it with the rest.
    void aMessagePutOffAtCloseIsListedAtTheNextStart()
    {
        TempAppSupport env;
        const QStringList to {u"c@example.test"_s};
        {
            MailStore store(env.store());
            store.waitForLoad();
            const auto send = [&](const QByteArray &subject) {
                bool kept = false;
                std::thread sender([&] {
                    kept = store.receive("Subject: " + subject + "\n\nhi\n", to,
                                         MailStore::LineEnds::lf);
                });
                sender.join();
                return kept;
            };
            QVERIFY(send("first"));
            QTRY_COMPARE(subjects(store.emails()), QStringList {u"first"_s});
            QVERIFY(send("second"));
            // Its listing comes now, soon after the first's: put off, and the store closes.
            QCoreApplication::processEvents();
        }
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(subjects(again.emails()), (QStringList {u"second"_s, u"first"_s}));
    }

    // A large save reaches the disk on a thread of its own while the next save is written; a
    // small one is synced by the thread that wrote it before that thread writes the next, unless
    // a save before it is still being synced. Either way each sender hears once its own save is
    // there, in the order the saves were written.
    void savesAreSyncedInTheOrderTheyWereWritten_data()
    {
        QTest::addColumn<qsizetype>("firstBody");
        QTest::addColumn<QString>("firstSyncedOn");
        QTest::newRow("large, then small")
            << qsizetype(MailStore::syncedAsideFrom) << u"mail-answer"_s;
        QTest::newRow("small, then small") << qsizetype(1) << u"mail-commit"_s;
    }
    void savesAreSyncedInTheOrderTheyWereWritten()
    {
        QFETCH(qsizetype, firstBody);
        QFETCH(QString, firstSyncedOn);
        const bool firstIsLarge = firstBody >= MailStore::syncedAsideFrom;
        TempAppSupport env;
        HeldSave held(true, HeldSave::At::syncing);
        // In the order the answers are given, on the thread that gives them.
        std::vector<QString> answered;
        MailStore store(env.store(), held.reporting());
        store.waitForLoad();
        const auto cleanUp = qScopeGuard([&] { held.release(); });
        const auto send = [&](const QString &subject, qsizetype bodySize) {
            const auto answer = [&held, &answered, subject](bool kept) {
                std::lock_guard guard(held.lock);
                answered.push_back(kept ? subject : u"not kept: "_s + subject);
                held.changed.notify_all();
            };
            if (const std::optional<bool> now = store.submit(
                    "Subject: " + subject.toUtf8() + "\n\n" + QByteArray(bodySize, 'x') + "\n",
                    {u"c@example.test"_s}, MailStore::LineEnds::lf, answer))
                answer(*now);
        };
        const auto waitFor = [&](auto condition) {
            std::unique_lock guard(held.lock);
            return held.changed.wait_for(guard, std::chrono::seconds(20), condition);
        };

        send(u"first"_s, firstBody);
        QVERIFY(held.waitUntilHeld());
        send(u"second"_s, 1);
        if (firstIsLarge) {
            QVERIFY2(waitFor([&] { return held.written == 2; }),
                     "the second save waits for the first sync");
        } else {
            // Listed as it comes, before any save: by then it waits for the committer.
            QTRY_COMPARE(store.emails().size(), 2);
        }
        {
            std::lock_guard guard(held.lock);
            QVERIFY(answered.empty());
            QCOMPARE(held.written, firstIsLarge ? 2 : 1);
            QCOMPARE(held.syncedOn, QStringList {firstSyncedOn});
        }
        held.release();
        QVERIFY(waitFor([&] { return answered.size() == 2; }));
        QCOMPARE(answered, (std::vector<QString> {u"first"_s, u"second"_s}));
        {
            std::lock_guard guard(held.lock);
            QCOMPARE(held.written, 2);
            // Once the first was answered, a small save is the committer's own.
            if (!firstIsLarge)
                QCOMPARE(held.syncedOn, (QStringList {u"mail-commit"_s, u"mail-commit"_s}));
        }
        QTRY_COMPARE(store.emails().size(), 2);
        QCOMPARE(store.emails().first().subject, u"second"_s);
        const MailFile::LoadResult read = MailFile::read(env.store().dbPath(), 10);
        QCOMPARE(read.emails.size(), 2);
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
            // From a sender's thread, as the catcher's are: the main thread goes on meanwhile.
            bool kept = false;
            std::thread sender([&] {
                kept = store.receive("Subject: " + QByteArray(subject) + "\n\n"
                                         + QByteArray(bodySize, 'x') + "\n",
                                     {u"c@example.test"_s}, MailStore::LineEnds::lf);
            });
            sender.join();
            QVERIFY(kept);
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

QTEST_GUILESS_MAIN(TstMailSenders)
#include "tst_mailsenders.moc"
