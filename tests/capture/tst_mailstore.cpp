// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/mail/mailstore.h"
#include "core/configstore.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include <sys/stat.h>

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

// A save replaces the file, so a new identity shows that a write happened.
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

    void corruptFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray element
            = QJsonDocument(makeEmail(u"x"_s).toJson()).toJson(QJsonDocument::Compact);
        QTest::newRow("object instead of array") << element;
        QTest::newRow("element without subject") << QByteArray(
            "[" + element + "," + QByteArray(element).replace("\"subject\":\"x\",", "") + "]");
        QTest::newRow("cut short") << QByteArray("[" + element.left(40));
    }

    void corruptFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        QDir().mkpath(env.store().mailDir());
        QVERIFY(TestFiles::write(file, content));

        MailStore store(env.store());
        QVERIFY(store.emails().isEmpty());
        QCOMPARE(store.unreadCount(), 0);
        QVERIFY(!QFile::exists(file));
        QVERIFY(store.setAsideFile().startsWith(file + u".corrupt-"_s));
        QCOMPARE(TestFiles::read(store.setAsideFile()), content);

        store.add(makeEmail(u"new"_s));
        store.flush();
        QCOMPARE(readFile(file)->size(), 1);
        QCOMPARE(TestFiles::read(store.setAsideFile()), content);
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
