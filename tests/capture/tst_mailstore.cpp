// SPDX-License-Identifier: GPL-3.0-or-later
// The mail list and its file: order, read marks, retention, the load and damage to the file.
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
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace MailStoreTestData;

class TstMailStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyAndSavesTheFirstMessage()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QDir(env.store().mailDir()).removeRecursively();
        MailStore store(env.store());
        QVERIFY(store.emails().isEmpty());
        QCOMPARE(store.unreadCount(), 0);

        QSignalSpy received(&store, &MailStore::newEmailReceived);
        QSignalSpy unread(&store, &MailStore::unreadCountChanged);
        store.add(makeEmail(u"first"_s));
        QCOMPARE(received.size(), 1);
        QCOMPARE(unread.size(), 1);
        QCOMPARE(store.unreadCount(), 1);
        QVERIFY(!QFile::exists(file)); // saved only after the delay
        // The file may come first without mail, with room for the mail to come.
        QTRY_VERIFY(readFile(file).value_or(QList<Email>()).size() == 1);
        QCOMPARE(readFile(file), std::optional(store.emails()));
    }

    void orderReadStateAndDeletion()
    {
        TempAppSupport env;
        MailStore store(env.store());
        const Email a = makeEmail(u"a"_s);
        const Email b = makeEmail(u"b"_s);
        Email twin = b; // same contents, another message
        twin.id = QUuid::createUuid();
        for (const Email &e : {a, b, twin})
            store.add(e);
        QCOMPARE(subjects(store.emails()), (QStringList {u"b"_s, u"b"_s, u"a"_s}));
        QCOMPARE(store.unreadCount(), 3);

        QSignalSpy unread(&store, &MailStore::unreadCountChanged);
        store.markRead(a.id);
        store.markRead(a.id); // already read
        store.markRead(QUuid::createUuid()); // unknown
        QCOMPARE(store.unreadCount(), 2);
        QCOMPARE(unread.size(), 1);
        QVERIFY(store.emails().last().isRead);

        store.remove({b.id, QUuid::createUuid()});
        QCOMPARE(store.emails().size(), 2);
        QCOMPARE(store.emails().first().id, twin.id);
        QCOMPARE(store.unreadCount(), 1);

        store.markAllRead();
        QCOMPARE(store.unreadCount(), 0);
        store.remove({a.id, twin.id});
        QVERIFY(store.emails().isEmpty());
        QCOMPARE(store.unreadCount(), 0);
    }

    void retention_data()
    {
        QTest::addColumn<bool>("oldestRead");
        QTest::addColumn<int>("unreadAfter");
        // 500 unread (or 499 and a read oldest) plus one new.
        QTest::newRow("oldest unread") << false << 500;
        QTest::newRow("oldest read") << true << 500;
    }

    void retention()
    {
        QFETCH(bool, oldestRead);
        QFETCH(int, unreadAfter);
        TempAppSupport env;
        MailStore store(env.store());
        const QList<Email> emails = makeEmails(500);
        for (const Email &e : emails)
            store.add(e);
        if (oldestRead)
            store.markRead(emails.first().id);
        QCOMPARE(store.unreadCount(), oldestRead ? 499 : 500);

        store.add(makeEmail(u"newest"_s));
        QCOMPARE(store.emails().size(), 500);
        QCOMPARE(store.emails().first().subject, u"newest"_s);
        QCOMPARE(store.emails().last().id, emails.at(1).id);
        QCOMPARE(store.unreadCount(), unreadAfter);
    }

    void loadsTheNewest500AndKeepsTheFileUntilTheNextSave()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QList<Email> emails = makeEmails(600, 3);
        QVERIFY(MailStore::writeToDisk(emails, env.store().mailDir(), file));
        const ino_t before = fileIdentity(file);

        MailStore store(env.store());
        store.waitForLoad();
        QCOMPARE(store.emails(), emails.first(500));
        QCOMPARE(store.unreadCount(), 500 - 167); // every third of the first 500 is read
        store.flush();
        QCOMPARE(fileIdentity(file), before);
        QCOMPARE(readFile(file)->size(), 600);

        store.markRead(emails.first().id); // already read: no save
        store.markRead(QUuid::createUuid());
        store.flush();
        QCOMPARE(fileIdentity(file), before);

        store.remove({}); // saves even when nothing went
        store.flush();
        QVERIFY(fileIdentity(file) != before);
        QCOMPARE(readFile(file), std::optional(emails.first(500)));
    }

    void restartKeepsTheMail()
    {
        TempAppSupport env;
        QList<Email> saved;
        {
            MailStore store(env.store());
            store.add(makeEmail(u"one"_s));
            store.add(makeEmail(u"two"_s));
            store.markRead(store.emails().last().id);
            saved = store.emails();
            // Destroyed before the save delay: the pending save is written.
        }
        MailStore again(env.store());
        again.waitForLoad();
        QCOMPARE(again.emails(), saved);
        QCOMPARE(again.unreadCount(), 1);
    }

    void burstOfChangesIsOneWriteOfTheLastState()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        MailStore store(env.store());
        for (const Email &e : makeEmails(10))
            store.add(e);
        // The first file to hold mail already holds all ten.
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(file).value_or(QList<Email>()).isEmpty(), 5000);
        QCOMPARE(readFile(file), std::optional(store.emails()));
    }

    // A damaged file is kept aside, every record of it that reads is kept, and the user hears
    // of it; the next save writes a fresh file.
    void damagedFileIsSetAsideAndWhatReadsIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("kept");
        const auto element = [](const QString &subject) {
            return QJsonDocument(makeEmail(subject).toJson()).toJson(QJsonDocument::Compact);
        };
        const QByteArray a = element(u"a"_s);
        const QByteArray b = element(u"b"_s);
        // Its first byte is not the array's bracket: the records after it are still found.
        QTest::newRow("object instead of array") << a << QStringList {u"a"_s};
        QTest::newRow("element without subject")
            << QByteArray("[" + a + "," + QByteArray(b).replace("\"subject\":\"b\",", "") + "]")
            << QStringList {u"a"_s};
        QTest::newRow("one bad element among good ones")
            << QByteArray("[" + a + ",{\"id\":7}," + b + "]") << QStringList {u"a"_s, u"b"_s};
        QTest::newRow("cut short")
            << QByteArray("[" + a + "," + b.left(40)) << QStringList {u"a"_s};
        QTest::newRow("garbage after the array")
            << QByteArray("[" + a + "]xyz") << QStringList {u"a"_s};
        QTest::newRow("missing comma")
            << QByteArray("[" + a + b + "]") << QStringList {u"a"_s, u"b"_s};
        QTest::newRow("not mail at all") << QByteArray("x{\"id\":7}y") << QStringList {};
    }

    void damagedFileIsSetAsideAndWhatReadsIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, kept);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QDir().mkpath(env.store().mailDir());
        QVERIFY(TestFiles::write(file, content));

        QStringList logged;
        QStringList notified;
        MailStore::Reporting reporting {
            [&](const QString &line) { logged << line; },
            [&](const QString &title, const QString &body) { notified << title + u": "_s + body; },
            {},
        };
        MailStore store(env.store(), reporting);
        store.waitForLoad();
        QCOMPARE(subjects(store.emails()), kept);
        QCOMPARE(store.unreadCount(), kept.size());
        QVERIFY(store.setAsideFile().startsWith(file + u".corrupt-"_s));
        QCOMPARE(TestFiles::read(store.setAsideFile()), content);
        // A line for each record lost, by where it lay in the damaged file, then the summary.
        QVERIFY(!logged.isEmpty());
        for (const QString &line : logged.first(logged.size() - 1)) {
            QVERIFY2(line.contains(u" dropped: "_s) && line.contains(store.setAsideFile()),
                     qPrintable(line));
        }
        QVERIFY(logged.last().contains(store.setAsideFile()));
        QVERIFY(!logged.last().contains(u" dropped: "_s));
        QCOMPARE(notified.size(), 1);
        QVERIFY(notified.first().contains(QFileInfo(store.setAsideFile()).fileName()));

        // What was recovered is saved on its own; the damaged file stays as it was.
        store.flush();
        QCOMPARE(readFile(file).value_or(QList<Email>()), store.emails());
        store.add(makeEmail(u"new"_s));
        store.flush();
        QCOMPARE(readFile(file)->size(), kept.size() + 1);
        QCOMPARE(TestFiles::read(store.setAsideFile()), content);
    }

    // One byte at the very start of the file damaged, where the array's bracket stands: every
    // record after it is kept, and the file is set aside.
    void damagedFirstByteCostsNoRecord_data()
    {
        QTest::addColumn<char>("byte");
        QTest::newRow("a letter") << 'X';
        QTest::newRow("a zero") << '\0';
        QTest::newRow("a blank") << ' ';
        QTest::newRow("a brace") << '{';
        QTest::newRow("a closing bracket") << ']';
    }

    void damagedFirstByteCostsNoRecord()
    {
        QFETCH(char, byte);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QByteArray earlier = TestFiles::read(TestFiles::sourcePath(u"data/mail/mail.db"_s));
        const std::optional<QList<Email>> expected = Email::decodeList(earlier);
        QVERIFY(expected && expected->size() == 3);
        const QByteArray damaged = QByteArray(earlier).replace(0, 1, QByteArray(1, byte));
        QDir().mkpath(env.store().mailDir());
        QVERIFY(TestFiles::write(file, damaged));

        MailStore::Reporting quiet {
            [](const QString &) {},
            [](const QString &, const QString &) {},
            {},
        };
        MailStore store(env.store(), quiet);
        store.waitForLoad();
        QCOMPARE(store.emails(), *expected);
        QCOMPARE(store.unreadCount(), 2);
        QVERIFY(store.setAsideFile().startsWith(file + u".corrupt-"_s));
        QCOMPARE(TestFiles::read(store.setAsideFile()), damaged);
        store.flush();
        QCOMPARE(readFile(file), expected);
    }

    // The probe: 7 bytes of record 100 of 202 overwritten. The records after it are listed
    // too, and the report names the one record lost: where it lay and its size, none of what it
    // held.
    void damagedRecordIsCountedAndTheRestKept()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QList<Email> stored = makeEmails(202);
        QVERIFY(MailStore::writeToDisk(stored, env.store().mailDir(), file));
        QByteArray bytes = TestFiles::read(file);
        const qsizetype record100
            = bytes.indexOf(stored.at(99).id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
        bytes.replace(bytes.indexOf("\"isRead\"", record100), 7, "XXXXXXX");
        QVERIFY(TestFiles::write(file, bytes));
        const qsizetype start = bytes.lastIndexOf("{\"body\":", record100);
        const qsizetype next = bytes.indexOf("{\"body\":", record100);

        QStringList logged;
        MailStore store(env.store(), loggingInto(logged));
        store.waitForLoad();
        QList<Email> expected = stored;
        expected.removeAt(99);
        QCOMPARE(subjects(store.emails()), subjects(expected));
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.first(),
                 u"MailStore: an unreadable record of %1 dropped: %2 bytes at byte %3"_s
                     .arg(store.setAsideFile())
                     .arg(next - start)
                     .arg(start));
        QVERIFY2(logged.last().contains(u"(1 unreadable record)"_s), qPrintable(logged.last()));
        QVERIFY2(logged.last().endsWith(u"kept 201 messages"_s), qPrintable(logged.last()));
    }

    // Zeros written over part of a store of large messages, as a crash leaves them: they tear
    // the records they stand in, which are dropped and told as any damage is, and never run two
    // records into one. Every other record is kept whole, its bodies byte for byte, and the
    // repaired file holds no zero.
    void zerosTearOnlyTheRecordsTheyStandIn_data()
    {
        QTest::addColumn<int>("record"); // where the zeros are placed from
        QTest::addColumn<qsizetype>("from"); // bytes after that record's start
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QList<int>>("lost");
        QTest::newRow("across a record boundary")
            << 3 << qsizetype(-32 * 1024) << qsizetype(64 * 1024) << QList<int> {2, 3};
        QTest::newRow("deep inside one body")
            << 3 << qsizetype(600 * 1024) << qsizetype(4096) << QList<int> {3};
        QTest::newRow("near the start of a body")
            << 3 << qsizetype(100) << qsizetype(1) << QList<int> {3};
    }

    void zerosTearOnlyTheRecordsTheyStandIn()
    {
        QFETCH(int, record);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, count);
        QFETCH(QList<int>, lost);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QList<Email> stored;
        for (int i = 0; i < 6; ++i) {
            Email email = makeEmail(QString::number(i));
            QString body;
            while (body.size() < 1024 * 1024)
                body += u"Line %1 of message %2, \"quoted\" and caf\u00e9\n"_s.arg(body.size())
                            .arg(i);
            email.body = body;
            stored.append(email);
        }
        QVERIFY(MailStore::writeToDisk(stored, env.store().mailDir(), file));
        QByteArray bytes = TestFiles::read(file);
        QList<qsizetype> starts;
        for (const Email &email : std::as_const(stored)) {
            const qsizetype id
                = bytes.indexOf(email.id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
            starts.append(bytes.lastIndexOf("{\"body\":", id));
        }
        QVERIFY(!starts.contains(-1));
        bytes.replace(starts.at(record) + from, count, QByteArray(count, '\0'));
        QVERIFY(TestFiles::write(file, bytes));

        QStringList logged;
        MailStore::Reporting reporting {
            [&](const QString &line) { logged << line; },
            [](const QString &, const QString &) {},
            {},
        };
        MailStore store(env.store(), reporting);
        store.waitForLoad();
        QList<Email> expected = stored;
        for (auto it = lost.crbegin(); it != lost.crend(); ++it)
            expected.removeAt(*it);
        QCOMPARE(subjects(store.emails()), subjects(expected));
        QCOMPARE(complete(store), expected);
        // Told where the torn records lay, from the first one's start to the next one kept.
        QVERIFY(store.setAsideFile().startsWith(file + u".corrupt-"_s));
        QCOMPARE(TestFiles::read(store.setAsideFile()), bytes);
        QCOMPARE(logged.size(), 2);
        const qsizetype start = starts.at(lost.first());
        const qsizetype next = starts.at(lost.last() + 1);
        QVERIFY2(logged.first().contains(u" of "_s + store.setAsideFile() + u" dropped: "_s)
                     && logged.first().endsWith(
                         u" dropped: %1 bytes at byte %2"_s.arg(next - start).arg(start)),
                 qPrintable(logged.first()));
        QVERIFY2(logged.last().contains(u"could not be read in full"_s), qPrintable(logged.last()));
        store.flush();
        QVERIFY(!TestFiles::read(file).contains('\0'));
        QCOMPARE(readFile(file), expected);
    }

    // A mail file as earlier versions wrote it loads unchanged, and saving it again gives the
    // very same bytes.
    void earlierFileLoadsAsBefore()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QByteArray earlier = TestFiles::read(TestFiles::sourcePath(u"data/mail/mail.db"_s));
        const std::optional<QList<Email>> expected = Email::decodeList(earlier);
        QVERIFY(expected && expected->size() == 3);
        QDir().mkpath(env.store().mailDir());
        QVERIFY(TestFiles::write(file, earlier));

        MailStore store(env.store());
        store.waitForLoad();
        QCOMPARE(store.emails(), *expected);
        QVERIFY(store.setAsideFile().isEmpty());
        QCOMPARE(store.unreadCount(), 2);
        const Email &first = store.emails().first();
        QCOMPARE(first.subject, u"Your order \u2709 #1042 \u2013 caf\u00e9"_s);
        QCOMPARE(first.timestamp.toMSecsSinceEpoch() % 1000, 250);
        QCOMPARE(store.emails().at(1).htmlBody, std::nullopt);
        QCOMPARE(store.emails().at(2).htmlBody, std::optional(QString()));

        for (const Email &email : *expected) {
            QCOMPARE(MailRecordJson::encode(email),
                     QJsonDocument(email.toJson()).toJson(QJsonDocument::Compact));
        }
        QVERIFY(MailStore::writeToDisk(store.emails(), env.store().mailDir(), file));
        QCOMPARE(TestFiles::read(file), earlier);
    }

    // The file is read off the main thread; mail that comes in meanwhile is listed at once,
    // and the stored mail joins behind it without being overwritten.
    void mailArrivingDuringTheLoadJoinsTheList()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QList<Email> stored = makeEmails(500, 2);
        QVERIFY(MailStore::writeToDisk(stored, env.store().mailDir(), file));

        MailStore store(env.store());
        QVERIFY(store.isLoading());
        QSignalSpy loading(&store, &MailStore::loadingChanged);
        store.add(makeEmail(u"arrived early"_s));
        QCOMPARE(subjects(store.emails()), QStringList {u"arrived early"_s});
        QCOMPARE(store.unreadCount(), 1);

        QTRY_VERIFY(!store.isLoading());
        QCOMPARE(loading.size(), 1);
        QCOMPARE(store.emails().size(), 500);
        QCOMPARE(store.emails().first().subject, u"arrived early"_s);
        QCOMPARE(store.emails().mid(1), stored.first(499));
        QCOMPARE(store.unreadCount(), 1 + 249);
        store.flush();
        QCOMPARE(readFile(file), std::optional(store.emails()));
    }

    // The application reads the stored mail only after its first window is drawn. Until the
    // load starts nothing of the file is listed and the store says it is loading; mail that
    // comes in before is kept with the stored mail however the load is started.
    void loadWaitsUntilStarted_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("started") << u"startLoad"_s;
        QTest::newRow("waited for") << u"waitForLoad"_s;
        QTest::newRow("flushed at quit") << u"flush"_s;
    }

    void loadWaitsUntilStarted()
    {
        QFETCH(QString, start);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QList<Email> stored = makeEmails(20, 2);
        QVERIFY(MailStore::writeToDisk(stored, env.store().mailDir(), file));

        MailStore store(env.store(), {}, MailStore::Load::whenStarted);
        QSignalSpy loading(&store, &MailStore::loadingChanged);
        store.add(makeEmail(u"arrived early"_s));
        QCoreApplication::processEvents();
        QVERIFY(store.isLoading());
        QCOMPARE(subjects(store.emails()), QStringList {u"arrived early"_s});
        QCOMPARE(readFile(file), std::optional(stored));

        if (start == u"startLoad") {
            store.startLoad();
            QTRY_VERIFY(!store.isLoading());
        } else if (start == u"waitForLoad") {
            store.waitForLoad();
        } else {
            store.flush();
        }
        QVERIFY(!store.isLoading());
        QCOMPARE(loading.size(), 1);
        QCOMPARE(store.emails().size(), 21);
        QCOMPARE(store.emails().mid(1), stored);
        QCOMPARE(store.unreadCount(), 1 + 10);
        store.flush();
        QCOMPARE(readFile(file), std::optional(store.emails()));
    }

    // Without a mail file the load ends as soon as it starts, and says so to whoever shows it.
    void loadOfNoFileEndsWhenStarted()
    {
        TempAppSupport env;
        MailStore store(env.store(), {}, MailStore::Load::whenStarted);
        QSignalSpy loading(&store, &MailStore::loadingChanged);
        QVERIFY(store.isLoading());
        store.startLoad();
        QVERIFY(!store.isLoading());
        QCOMPARE(loading.size(), 1);
        store.startLoad();
        QCOMPARE(loading.size(), 1);
    }

    // A store that quits before its load started has nothing to save and leaves the file as it
    // found it.
    void unstartedStoreLeavesTheFileAlone()
    {
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QVERIFY(MailStore::writeToDisk(makeEmails(5), env.store().mailDir(), file));
        const QByteArray before = TestFiles::read(file);
        const ino_t identity = fileIdentity(file);
        {
            MailStore store(env.store(), {}, MailStore::Load::whenStarted);
            store.flush();
        }
        QCOMPARE(fileIdentity(file), identity);
        QCOMPARE(TestFiles::read(file), before);
    }

    // Saves never queue up behind a slow write: whatever changed meanwhile is written once,
    // as its newest state.
    void onlyTheNewestWaitingStateIsWritten()
    {
        TempAppSupport env;
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        QList<qsizetype> writes;
        MailStore::Reporting reporting;
        reporting.written = [&](qsizetype records) {
            std::unique_lock guard(lock);
            writes.append(records);
            released.wait(guard, [&] { return release; }); // the first write holds the writer
        };
        MailStore store(env.store(), reporting);
        store.add(makeEmail(u"1"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                std::lock_guard guard(lock);
                return writes.size();
            }(),
            1, 5000);
        for (int i = 2; i <= 5; ++i) {
            store.add(makeEmail(QString::number(i)));
            QVERIFY(Waiting::pastTimerOf(MailStore::saveDelay)); // each its own save
        }
        {
            std::lock_guard guard(lock);
            release = true;
        }
        released.notify_all();
        store.flush();
        std::lock_guard guard(lock);
        QCOMPARE(writes, (QList<qsizetype> {1, 5}));
        QCOMPARE(subjects(*readFile(env.store().dbPath())),
                 (QStringList {u"5"_s, u"4"_s, u"3"_s, u"2"_s, u"1"_s}));
    }

    // Caught mail holds reset links and one-time codes: only its owner may read it.
    void mailIsPrivate()
    {
        TempAppSupport env;
        const QString folder = env.store().mailDir();
        const QString file = env.store().dbPath();
        QDir().mkpath(folder);
        QVERIFY(TestFiles::write(file, Email::encodeList({makeEmail(u"old"_s)})));
        QFile::setPermissions(
            file, TestFiles::mode0755 & ~QFile::ExeOwner & ~QFile::ExeGroup & ~QFile::ExeOther);
        QFile::setPermissions(folder, TestFiles::mode0755);
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;

        MailStore store(env.store());
        store.waitForLoad();
        QCOMPARE(TestFiles::mode(file), owner); // a file from before is closed up at once
        QCOMPARE(TestFiles::mode(folder), owner | QFile::ExeOwner);

        QFile::remove(file);
        QDir(folder).removeRecursively();
        store.add(makeEmail(u"new"_s));
        store.flush();
        QCOMPARE(TestFiles::mode(file), owner);
        QCOMPARE(TestFiles::mode(folder), owner | QFile::ExeOwner);
    }

    void ingestFromAnotherThread()
    {
        TempAppSupport env;
        MailStore store(env.store());
        QSignalSpy received(&store, &MailStore::newEmailReceived);
        std::thread sender([&] {
            store.ingest("Subject: from a connection\r\n\r\nhi\r\n");
            store.ingest(""); // no record
            store.ingest("Subject: second\r\n\r\nhi\r\n");
        });
        sender.join();
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(subjects(store.emails()), (QStringList {u"second"_s, u"from a connection"_s}));
    }
};

QTEST_GUILESS_MAIN(TstMailStore)
#include "tst_mailstore.moc"
