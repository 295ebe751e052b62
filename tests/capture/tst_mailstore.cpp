// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailfile.h"
#include "capture/mail/mailrecordjson.h"
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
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

namespace {

Email makeEmail(const QString &subject, bool read = false)
{
    const QString raw = u"Subject: "_s + subject + u"\n\nbody of "_s + subject;
    Email email = *MailStore::parse(raw.toUtf8());
    email.isRead = read;
    return email;
}

QList<Email> makeEmails(int count, int readEvery = 0)
{
    QList<Email> emails;
    for (int i = 0; i < count; ++i)
        emails.append(makeEmail(QString::number(i), readEvery > 0 && i % readEvery == 0));
    return emails;
}

// A save of anything but newer mail replaces the file, so a new identity shows that it happened.
ino_t fileIdentity(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList subjects(const QList<Email> &emails)
{
    QStringList result;
    for (const Email &email : emails)
        result.append(email.subject);
    return result;
}

std::optional<QList<Email>> readFile(const QString &path)
{
    return Email::decodeList(TestFiles::read(path));
}

// A message whose bodies are too large to stay in the list: a plain and an HTML part, with text
// that JSON escapes and text outside ASCII.
Email makeLargeEmail(const QString &subject, bool read = false)
{
    const QString line = u"Zeile \"%1\" \\ tab\t äöü ✉ of "_s.arg(subject) + subject;
    QString text;
    while (text.size() < 40'000)
        text += line + u'\n';
    Email email = makeEmail(subject, read);
    email.body = text;
    email.htmlBody = MailText(QString(u"<html><head><title>T</title></head><body><p>"_s + text + u"</p></body></html>"_s));
    return email;
}

// The listed messages with their bodies, as the mailbox shows them.
QList<Email> complete(const MailStore &store)
{
    QList<Email> whole;
    const MailStore::Bodies bodies = store.bodies();
    for (const Email &email : store.emails()) {
        std::optional<Email> read = bodies.complete(email);
        if (!read)
            return {};
        whole.append(*read);
    }
    return whole;
}

} // namespace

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
        QTRY_VERIFY(QFile::exists(file));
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
        // The first file to appear already holds all ten.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 5000);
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
        MailStore::Reporting reporting {
            [&](const QString &line) { logged << line; },
            [](const QString &, const QString &) {},
            {},
        };
        MailStore store(env.store(), reporting);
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
        for (const QString &text :
             {u"Zeile large"_s, u"small"_s, u"rawHeaders"_s, u"of largest"_s})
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
                store.add(i % 3 == 2 ? makeEmail(QString::number(i)) : makeLargeEmail(QString::number(i)));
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
                store.add(i % 2 ? makeEmail(QString::number(i)) : makeLargeEmail(QString::number(i)));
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
            store.ingest("Subject: " + QByteArray(subject) + "\r\n\r\n"
                         + QByteArray(bodySize, 'x') + "\r\n");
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
        // The other body's room is let go once the last message is saved and none waits.
        store.flush();
        QCoreApplication::processEvents();
        QVERIFY(store.spareRoom(1).isNull());
    }

    // Large messages that the saves of senders drop off the end of the list are cut off the
    // file once no sender has sent for a moment; a restart reads the newest mail, as before.
    void largeMailDroppedBySendersIsCutOffOnceQuiet()
    {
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
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() < 1'000'000, 30'000);
            QFile bytes(file);
            QVERIFY(bytes.open(QIODevice::ReadOnly));
            QVERIFY(bytes.readAll().endsWith(']'));
        }
        MailStore again(env.store());
        again.waitForLoad();
        const QStringList listed = subjects(again.emails());
        QCOMPARE(listed.size(), MailStore::retentionCap);
        QCOMPARE(listed.first(), u"small 499"_s);
        QCOMPARE(listed.last(), u"small 0"_s);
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
