// SPDX-License-Identifier: GPL-3.0-or-later
// What a sender hears when its message cannot be kept, over SMTP: a full disk, a save that takes
// longer than a sender waits, a catcher quitting; and that a message refused is never kept
// behind its sender's back, so that its retry does not come twice. Also that the list's own
// saves keep what senders were told is kept, and that what a sender sends while its message
// waits for the disk is answered after it.
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailfile.h"
#include "capture/mail/mailstore.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "mailstoretestdata.h"
#include "privatemount.h"
#include "smtptestclient.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

using MailStoreTestData::HeldSave;

namespace {

const QByteArray ok = "250 OK\r\n";

bool s_privateMounts = false;

struct Harness
{
    explicit Harness(MailStore::Reporting reporting = {})
        : binaries(env.store())
        , store(env.store(), std::move(reporting))
        , catcher(env.store(), store, binaries)
    {
        AppConfig config = env.store().config();
        config.mailSmtpPort = freeLoopbackPort();
        env.store().setConfig(config);
        store.waitForLoad();
    }
    ~Harness() { catcher.stop(); }

    void start() { catcher.start(); }

    // The reply to the message's final dot, or nothing when the dialogue went wrong before it.
    QByteArray send(SmtpTestClient &client, const QByteArray &subject, qsizetype bodyBytes = 5000)
    {
        if (!client.connectTo(quint16(env.store().config().mailSmtpPort))
            || !client.readReply().startsWith("220") || !client.send("EHLO test\r\n"))
            return {};
        for (QByteArray line = client.readReply(); !line.startsWith("250 ");
             line = client.readReply()) {
            if (!line.startsWith("250-"))
                return {};
        }
        const QByteArray message = "Subject: " + subject + "\r\n\r\n" + QByteArray(bodyBytes, 'x');
        if (!client.send("MAIL FROM:<app@blog.test>\r\nRCPT TO:<jane@example.test>\r\nDATA\r\n")
            || client.readReply() != ok || client.readReply() != ok
            || !client.readReply().startsWith("354"))
            return {};
        client.send(message + "\r\n.\r\n");
        return client.readReply(30'000);
    }
    QByteArray send(const QByteArray &subject, qsizetype bodyBytes = 5000)
    {
        SmtpTestClient client;
        return send(client, subject, bodyBytes);
    }

    QStringList listed() const
    {
        QStringList result;
        for (const Email &email : store.emails())
            result.append(email.subject);
        return result;
    }
    QStringList inFile()
    {
        QStringList result;
        const MailFile::LoadResult read = MailFile::read(env.store().dbPath(), 1000);
        for (const Email &email : read.emails)
            result.append(email.subject);
        return result;
    }

    TempAppSupport env;
    BinaryManager binaries;
    MailStore store;
    MailCatcher catcher;
};

ino_t fileIdentity(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TstMailRefusals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The probe: the mail folder on a small disk that fills. A full disk refuses with 451, logs
    // why once, and takes mail again as soon as there is room; what it refused is kept only
    // when its sender sends it again.
    void aFullDiskRefusesUntilThereIsRoom()
    {
        QVERIFY2(s_privateMounts, "needs a mount table of its own (root)");
        HeldSave log(true);
        log.release(); // only its log is wanted
        Harness h(log.reporting());
        QDir().mkpath(h.env.store().mailDir());
        const PrivateMount::Mounted disk
            = PrivateMount::smallDisk(h.env.store().mailDir(), 2 * 1024 * 1024);
        QVERIFY(disk);
        h.start();
        QCOMPARE(h.send("kept"), ok);
        QCOMPARE(h.send("also kept", 200'000), ok);

        // Everything but a few bytes is taken.
        const QString filler = h.env.store().mailDir() + u"/filler"_s;
        {
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            while (fill.write(block) == block.size() && fill.flush()) { }
            fill.close();
        }
        for (const QByteArray subject : {"refused", "refused again"}) {
            const QByteArray reply = h.send(subject, 300'000);
            QVERIFY2(reply.startsWith("451"), reply.constData());
        }
        QTRY_VERIFY(!h.listed().contains(u"refused"_s) && !h.listed().contains(u"refused again"_s));
        QTRY_COMPARE(log.logged.size(), 1);
        QVERIFY2(log.logged.first().contains(u"No space left on device"_s),
                 qPrintable(log.logged.first()));

        QVERIFY(QFile::remove(filler));
        // The next message is saved, and the ones refused are not with it.
        QCOMPARE(h.send("after room"), ok);
        QCOMPARE(h.inFile(), (QStringList {u"after room"_s, u"also kept"_s, u"kept"_s}));
        QCOMPARE(h.send("refused"), ok);
        h.store.flush();
        QCOMPARE(h.inFile(),
                 (QStringList {u"refused"_s, u"after room"_s, u"also kept"_s, u"kept"_s}));
        QTRY_COMPARE(h.listed(), h.inFile());
        QTRY_COMPARE(log.logged.size(), 2); // and that saving works again
    }

    // A save that outlasts a sender's wait, or a catcher going away while a sender waits: the
    // sender hears 451, and the message it was told was not kept never reaches the file.
    void aSenderNotAnsweredInTimeIsRefused_data()
    {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("the wait runs out") << false;
        QTest::newRow("quitting") << true;
    }
    void aSenderNotAnsweredInTimeIsRefused()
    {
        QFETCH(bool, quitting);
        HeldSave writer(true);
        Harness h(writer.reporting());
        std::thread firstSender;
        std::thread sender;
        const auto release = qScopeGuard([&] {
            writer.release();
            for (std::thread *thread : {&firstSender, &sender}) {
                if (thread->joinable())
                    thread->join();
            }
        });
        h.store.setKeptWait(quitting ? 60s : 300ms);
        h.start();
        // The first message is saved, on its sender's thread, and that save then holds the file.
        QByteArray first;
        firstSender = std::thread([&] { first = h.send("first"); });
        QVERIFY(writer.waitUntilHeld());

        QByteArray reply;
        sender = std::thread([&] { reply = h.send("waiting"); });
        if (quitting) {
            QTRY_VERIFY(h.listed().contains(u"waiting"_s));
            h.store.closeToSenders();
        }
        sender.join();
        QVERIFY2(reply.startsWith("451"), reply.constData());

        writer.release();
        firstSender.join();
        QCOMPARE(first, ok);
        h.store.flush();
        QTRY_COMPARE(h.listed(), QStringList {u"first"_s});
        h.store.schedulePersist();
        h.store.flush();
        QCOMPARE(h.inFile(), QStringList {u"first"_s});
    }

    // A sender that goes on before its message is answered (a pipelining client, or one that
    // gives up waiting) sends while its connection waits for the disk: that input is answered
    // once the message is, in order, however it came.
    void inputWhileAMessageAwaitsTheDiskIsAnsweredAfterIt_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::newRow("a command") << QByteArray("NOOP\r\n") << QList<QByteArray> {ok};
        QTest::newRow("a whole message")
            << QByteArray("MAIL FROM:<app@blog.test>\r\nRCPT TO:<jane@example.test>\r\nDATA\r\n"
                          "Subject: second\r\n\r\ny\r\n.\r\n")
            << QList<QByteArray> {ok, ok, "354 Start mail input; end with <CRLF>.<CRLF>\r\n", ok};
        QTest::newRow("the end of the dialogue")
            << QByteArray("QUIT\r\n") << QList<QByteArray> {"221 Bye\r\n"};
    }
    void inputWhileAMessageAwaitsTheDiskIsAnsweredAfterIt()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QList<QByteArray>, replies);
        HeldSave writer(true);
        Harness h(writer.reporting());
        const auto release = qScopeGuard([&] { writer.release(); });
        h.start();
        const quint16 port = quint16(h.env.store().config().mailSmtpPort);
        SmtpTestClient client;
        QVERIFY(client.connectTo(port));
        QCOMPARE(client.readReply().left(4), QByteArray("220 "));
        QVERIFY(
            client.send("MAIL FROM:<app@blog.test>\r\nRCPT TO:<jane@example.test>\r\nDATA\r\n"));
        QCOMPARE(client.readReply(), ok);
        QCOMPARE(client.readReply(), ok);
        QVERIFY(client.readReply().startsWith("354"));
        QVERIFY(client.send("Subject: first\r\n\r\nx\r\n.\r\n"));
        // The save holding it waits: so does the message's answer.
        QVERIFY(writer.waitUntilHeld());
        QVERIFY(client.send(sent));
        // Input is heard of in the order it came: once a client of every watching thread has
        // been answered since, the watcher of this one has heard of its input too, while the
        // message still waits.
        for (int i = 0; i < MailCatcher::maxWatchingThreads; ++i) {
            SmtpTestClient other;
            QVERIFY(other.connectTo(port));
            QCOMPARE(other.readReply().left(4), QByteArray("220 "));
            QVERIFY(other.send("NOOP\r\n"));
            QCOMPARE(other.readReply(), ok);
        }
        writer.release();
        QCOMPARE(client.readReply(), ok);
        for (const QByteArray &reply : std::as_const(replies))
            QCOMPARE(client.readReply(), reply);
        if (sent.startsWith("QUIT"))
            QVERIFY(client.waitForClose());
        QTRY_COMPARE(h.listed().size(), replies.size() == 4 ? 2 : 1);
    }

    // Senders are answered by saves the list has not heard of yet: a save of the list taken
    // meanwhile keeps their messages in front, and puts nothing else in the file, so it
    // neither drops them nor writes the file anew.
    void aSaveOfTheListKeepsMessagesItHasNotHeardOf()
    {
        HeldSave log(true);
        log.release();
        Harness h(log.reporting());
        h.start();
        QCOMPARE(h.send("listed"), ok);
        QTRY_COMPARE(h.listed(), QStringList {u"listed"_s});
        h.store.flush();
        const ino_t identity = fileIdentity(h.env.store().dbPath());

        // This thread turns no events while these are answered: the list never hears of them.
        QCOMPARE(h.send("unheard one"), ok);
        QCOMPARE(h.send("unheard two"), ok);
        QCOMPARE(h.listed(), QStringList {u"listed"_s});
        h.store.schedulePersist();
        h.store.flush();
        const QStringList all {u"unheard two"_s, u"unheard one"_s, u"listed"_s};
        QCOMPARE(h.inFile(), all);
        QCOMPARE(fileIdentity(h.env.store().dbPath()), identity);
        // Both join the list at once, in the order they came: the list changes once.
        QSignalSpy changed(&h.store, &MailStore::emailsChanged);
        QTRY_COMPARE(h.listed(), all);
        QCOMPARE(changed.size(), 1);
        QVERIFY(log.logged.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts, which would keep the system's mount table.
    s_privateMounts = PrivateMount::enter();
    QCoreApplication app(argc, argv);
    TstMailRefusals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mailrefusals.moc"
