// SPDX-License-Identifier: GPL-3.0-or-later
// A mail file torn by a crash is repaired behind the senders: they are answered from the start,
// and a kill at any point of the repair loses and repeats nothing.
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "core/appconfig.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "killablechild.h"
#include "smtptestclient.h"
#include "support/testenvironment.h"
#include "support/waiting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

Email makeEmail(const QString &subject, qsizetype bodyBytes = 100)
{
    const QByteArray raw = "Subject: " + subject.toUtf8() + "\n\n" + QByteArray(bodyBytes, 'x');
    return *MailStore::parse(raw);
}

// Records, then the zeros a crash left where records were to go, then more records; every other
// message too large for its body to stay in the list. Written as the mail file of `env`;
// `written` is false when that failed.
struct TornStore
{
    QStringList subjects;
    QByteArray content;
    bool written = false;
};

TornStore writeTornStore(TempAppSupport &env, bool damaged = true)
{
    TornStore torn;
    QList<QByteArray> records;
    for (int i = 0; i < 4; ++i) {
        const QString subject = u"old "_s + QString::number(i);
        torn.subjects.append(subject);
        records.append(QJsonDocument(makeEmail(subject, i % 2 ? 100 : 200'000).toJson())
                           .toJson(QJsonDocument::Compact));
    }
    const QByteArray damage = damaged ? QByteArray(8192, '\0') + "," : QByteArray();
    torn.content
        = "[" + records[0] + "," + records[1] + "," + damage + records[2] + "," + records[3] + "]";
    torn.written = QDir().mkpath(env.store().mailDir())
        && TestFiles::write(env.store().dbPath(), torn.content);
    return torn;
}

QStringList subjects(const QList<Email> &emails)
{
    QStringList result;
    for (const Email &email : emails)
        result.append(email.subject);
    return result;
}

QStringList subjectsIn(const QString &file)
{
    return subjects(Email::decodeList(TestFiles::read(file)).value_or(QList<Email>()));
}

// The files of the mail folder besides the mail file and the damaged files set aside.
QStringList otherFiles(const QString &folder)
{
    QStringList other;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name != u"mail.db"_s && !name.startsWith(u"mail.db.corrupt-"_s))
            other.append(name);
    }
    return other;
}

QStringList setAside(const QString &folder)
{
    return QDir(folder).entryList({u"mail.db.corrupt-*"_s}, QDir::Files);
}

const QByteArray newMessage = "Subject: new\r\n\r\nhello\r\n";

// A gate the repair waits at until the test lets it go, with a deadline that only catches a hang.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;

    void wait()
    {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, 60s, [this] { return open; });
    }
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    bool wasReached()
    {
        std::lock_guard guard(lock);
        return reached;
    }
};

// Set in a child this test starts: the folder of its settings, and what it does ("early": a
// sender's message comes in before the stored mail is read, and is listed first; "holdLoad":
// the load stops once the stored mail is read; "hold": the repair stops before its end; "send":
// a sender's message comes in after the load, once the repair holds when it does; "finish": the
// repair runs to its end first).
constexpr char childFolderVariable[] = "CALVORA_TEST_REPAIR_FOLDER";
constexpr char childStepsVariable[] = "CALVORA_TEST_REPAIR_STEPS";

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The child: a store loading a torn file, until it is killed.
int runRepairChild()
{
    ConfigStore config(qEnvironmentVariable(childFolderVariable));
    const QStringList steps = qEnvironmentVariable(childStepsVariable).split(u',');
    const bool hold = steps.contains(u"hold"_s);
    const bool holdLoad = steps.contains(u"holdLoad"_s);
    std::atomic<bool> holding {false};
    MailStore::Reporting reporting {
        [](const QString &) {},
        [](const QString &, const QString &) {},
        {},
        [&] {
            if (!hold)
                return;
            holding = true;
            say("repairing");
            for (;;)
                ::pause();
        },
        [&] {
            if (!holdLoad)
                return;
            say("loading");
            for (;;)
                ::pause();
        },
    };
    const bool early = steps.contains(u"early"_s);
    MailStore store(config, reporting,
                    early ? MailStore::Load::whenStarted : MailStore::Load::atOnce);
    std::thread sender;
    const auto send = [&] {
        sender = std::thread([&] {
            while (hold && !holding && !early)
                std::this_thread::yield();
            if (store.receive(newMessage, {u"c@d.test"_s}))
                say("kept");
        });
    };
    if (early) {
        send();
        // Listed before the stored mail joins the list, as mail arriving during a load is.
        while (store.emails().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    store.waitForLoad();
    if (steps.contains(u"finish"_s)) {
        store.flush();
        say("repaired");
    }
    if (steps.contains(u"send"_s))
        send();
    const int code = QCoreApplication::exec();
    sender.join();
    return code;
}

} // namespace

class TstMailRepair : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A sender is answered once its message is on the disk, while the recovered mail is still
    // being written into a clean file, whether it came before that write or during it; the
    // clean file then holds its message in front of all that was recovered.
    void sendersAreAnsweredBeforeTheRepairEnds_data()
    {
        QTest::addColumn<bool>("duringTheWrite");
        QTest::newRow("before the repair starts") << false;
        QTest::newRow("while the repair is under way") << true;
    }

    void sendersAreAnsweredBeforeTheRepairEnds()
    {
        QFETCH(bool, duringTheWrite);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QString folder = env.store().mailDir();
        const TornStore torn = writeTornStore(env);
        QVERIFY(torn.written);

        Gate gate;
        QStringList logged;
        QStringList notified;
        MailStore::Reporting reporting {
            [&](const QString &line) { logged << line; },
            [&](const QString &title, const QString &) { notified << title; },
            {},
            [&] { gate.wait(); },
        };
        MailStore store(env.store(), reporting);
        const auto releaseGate = qScopeGuard([&] { gate.release(); });
        store.waitForLoad();
        QCOMPARE(subjects(store.emails()), torn.subjects);
        if (duringTheWrite)
            QVERIFY(Waiting::until([&] { return gate.wasReached(); }, 30s));

        // Waited for without the event loop: the repair cannot start meanwhile unless it had.
        std::mutex answerLock;
        std::condition_variable answered;
        int answer = -1;
        std::thread sender([&] {
            const bool saved = store.receive(newMessage, {u"c@d.test"_s});
            std::lock_guard guard(answerLock);
            answer = saved ? 1 : 0;
            answered.notify_all();
        });
        const auto joinSender = qScopeGuard([&] {
            gate.release();
            sender.join();
        });
        {
            std::unique_lock guard(answerLock);
            QVERIFY2(answered.wait_for(guard, 30s, [&] { return answer >= 0; }),
                     "the sender waited for the repair");
            QCOMPARE(answer, 1);
        }
        QVERIFY(subjectsIn(file).contains(u"new"_s));

        // The repair goes on to its end, with the sender's message in front.
        QVERIFY(Waiting::until([&] { return gate.wasReached(); }, 30s));
        gate.release();
        const QStringList expected = QStringList {u"new"_s} + torn.subjects;
        QVERIFY(Waiting::until([&] { return subjectsIn(file) == expected; }, 30s));
        store.flush();
        QCOMPARE(subjectsIn(file), expected);
        // The list hears of the sender's message on the event loop, which the wait for the file
        // may not have turned.
        QVERIFY(Waiting::until([&] { return subjects(store.emails()) == expected; }, 30s));
        QCOMPARE(otherFiles(folder), QStringList());
        // Every body reads, from wherever it lies now.
        const MailStore::Bodies bodies = store.bodies();
        for (const Email &email : store.emails()) {
            const std::optional<Email> whole = bodies.complete(email);
            QVERIFY(whole);
            QVERIFY(!whole->body.isEmpty());
        }
        // The user heard of it once, the log of the record lost and of the repair, and the
        // damaged file is kept as it was.
        QCOMPARE(logged.size(), 2);
        QCOMPARE(notified.size(), 1);
        QCOMPARE(setAside(folder).size(), 1);
        QCOMPARE(TestFiles::read(store.setAsideFile()), torn.content);
    }

    // The catcher answers from the moment it listens: a sender's "250" comes while the stored
    // mail is still being read, however long that takes, and its message then stands in front
    // of all that was stored, repaired or not.
    void aSenderIsAnsweredWhileTheStoredMailIsRead_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("a torn store") << true;
        QTest::newRow("a whole store") << false;
    }

    void aSenderIsAnsweredWhileTheStoredMailIsRead()
    {
        QFETCH(bool, damaged);
        TempAppSupport env;
        AppConfig settings = env.store().config();
        settings.mailSmtpPort = freeLoopbackPort();
        env.store().setConfig(settings);
        const TornStore torn = writeTornStore(env, damaged);
        QVERIFY(torn.written);

        Gate loaded;
        MailStore::Reporting reporting {{}, {}, {}, {}, [&] {
                                            loaded.wait();
                                        }};
        // As the application makes them: the load starts once its first window is drawn.
        MailStore store(env.store(), reporting, MailStore::Load::whenStarted);
        const auto releaseLoad = qScopeGuard([&] { loaded.release(); });
        BinaryManager binaries(env.store());
        MailCatcher catcher(env.store(), store, binaries);
        catcher.start();
        store.startLoad();
        QVERIFY(Waiting::until([&] { return loaded.wasReached(); }, 30s));

        SmtpTestClient client;
        QVERIFY(client.connectTo(catcher.port()));
        QVERIFY2(client.sendMessage(newMessage), "the sender waited for the load");
        QVERIFY(store.isLoading());

        loaded.release();
        const QStringList expected = QStringList {u"new"_s} + torn.subjects;
        QVERIFY(Waiting::until([&] { return subjects(store.emails()) == expected; }, 30s));
        catcher.stop();
        store.flush();
        QCOMPARE(subjectsIn(env.store().dbPath()), expected);
        QCOMPARE(otherFiles(env.store().mailDir()), QStringList());
    }

    // A catcher killed at any point of the repair: the next start lists every recovered message
    // and every message a sender was told is kept, each once, and finishes the repair.
    void aKillAtAnyPointLosesAndRepeatsNothing_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<QByteArray>>("said");
        QTest::addColumn<bool>("kept");
        QTest::newRow("during the repair")
            << u"hold"_s << QList<QByteArray> {"repairing"} << false;
        QTest::newRow("after a sender's answer during the repair")
            << u"hold,send"_s << QList<QByteArray> {"repairing", "kept"} << true;
        QTest::newRow("after the repair")
            << u"finish,send"_s << QList<QByteArray> {"repaired", "kept"} << true;
        QTest::newRow("during the repair, after an answer to a sender during the load")
            << u"early,hold"_s << QList<QByteArray> {"repairing", "kept"} << true;
        QTest::newRow("after the repair, after an answer to a sender during the load")
            << u"early,finish"_s << QList<QByteArray> {"repaired", "kept"} << true;
        QTest::newRow("during the load, after an answer to a sender")
            << u"early,holdLoad"_s << QList<QByteArray> {"loading", "kept"} << true;
    }

    void aKillAtAnyPointLosesAndRepeatsNothing()
    {
        QFETCH(QString, steps);
        QFETCH(QList<QByteArray>, said);
        QFETCH(bool, kept);
        TempAppSupport env;
        const QString file = env.store().dbPath();
        const QString folder = env.store().mailDir();
        const TornStore torn = writeTornStore(env);
        QVERIFY(torn.written);

        KillableChild child({{childFolderVariable, env.base()}, {childStepsVariable, steps}});
        QVERIFY(child.started());
        QByteArray output;
        const auto allSaid = [&] {
            const QList<QByteArray> lines = output.split('\n');
            return std::all_of(said.cbegin(), said.cend(),
                               [&](const QByteArray &line) { return lines.contains(line); });
        };
        while (!allSaid() && child.process().waitForReadyRead(30'000))
            output += child.process().readAllStandardOutput();
        QVERIFY2(allSaid(), output.constData());
        QVERIFY(child.kill());

        const QStringList expected = (kept ? QStringList {u"new"_s} : QStringList()) + torn.subjects;
        env.reload();
        MailStore reopened(env.store());
        reopened.waitForLoad();
        QCOMPARE(subjects(reopened.emails()), expected);
        const MailStore::Bodies bodies = reopened.bodies();
        for (const Email &email : reopened.emails())
            QVERIFY(bodies.complete(email));
        reopened.flush();
        QCOMPARE(subjectsIn(file), expected);
        QCOMPARE(otherFiles(folder), QStringList());
        const QStringList aside = setAside(folder);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestFiles::read(folder + u'/' + aside.first()), torn.content);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childFolderVariable))
        return runRepairChild();
    TstMailRepair test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mailrepair.moc"
