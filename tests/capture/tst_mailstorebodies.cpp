// SPDX-License-Identifier: GPL-3.0-or-later
// The way of the mail's bodies to the file: large ones left there, newer mail put in front, saves
// of a stream, senders held while the disk catches up, and the room of saved bodies reused.
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "mailstoretestdata.h"
#include "support/testenvironment.h"
#include "support/waiting.h"

#include <QDir>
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
            // It still holds the body: what a session that takes it need not make present.
            QVERIFY(room.size() >= bodySize);
            QVERIFY(room.capacity() >= bodySize);
        }
        // The other body's room is let go once the last message is saved and none waits, after
        // the committer's while.
        store.flush();
        QTRY_COMPARE_WITH_TIMEOUT(store.spareRoomBytes(), qsizetype(0),
                                  int(10 * MailStore::idleCommitter.count()));
    }
};

QTEST_GUILESS_MAIN(TstMailStoreBodies)
#include "tst_mailstorebodies.moc"
