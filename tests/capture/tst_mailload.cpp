// SPDX-License-Identifier: GPL-3.0-or-later
#include "missingtools.h"
#include "capture/connectionlimit.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailfile.h"
#include "capture/mail/mailstore.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/descriptorlimit.h"
#include "smtptestclient.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray greeting = "220 Calvora MailCatcher Ready\r\n";
const QByteArray ok = "250 OK\r\n";
const QByteArray hello = "250 Hello\r\n";
const QByteArray go = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";

// A catcher with its own settings folder, store and port.
struct Harness
{
    Harness()
        : binaries(env.store())
        , store(env.store())
        , catcher(env.store(), store, binaries)
    {
        takeAFreePort();
    }

    // With the store's saves reported to `reporting`.
    explicit Harness(MailStore::Reporting reporting)
        : binaries(env.store())
        , store(env.store(), std::move(reporting))
        , catcher(env.store(), store, binaries)
    {
        takeAFreePort();
    }

    void takeAFreePort()
    {
        AppConfig config = env.store().config();
        config.mailSmtpPort = freeLoopbackPort();
        env.store().setConfig(config);
    }

    TempAppSupport env;
    BinaryManager binaries;
    MailStore store;
    MailCatcher catcher;
};

// Saves whose end is held on the thread that writes them, as a slow disk would hold them, until
// they are released.
struct HeldSaves
{
    HeldSaves()
    {
        reporting.written = [this](qsizetype) {
            std::unique_lock guard(lock);
            ++saves;
            changed.notify_all();
            changed.wait_for(guard, 60s, [this] { return released; });
        };
    }

    void release()
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }

    // Whether `count` saves have come to their end.
    bool reach(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 30s, [&] { return saves >= count; });
    }

    int count()
    {
        std::lock_guard guard(lock);
        return saves;
    }

    std::mutex lock;
    std::condition_variable changed;
    int saves = 0;
    bool released = false;
    MailStore::Reporting reporting;
};

} // namespace

namespace {

// Whether this process holds the file open (by its identity: a file written in place of another
// may be shown under another name).
bool holdsOpen(const QString &path)
{
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    const QStringList links = QDir(QStringLiteral("/proc/self/fd"))
                                  .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &link : links) {
        struct stat held {};
        if (::fstat(link.toInt(), &held) == 0 && held.st_dev == file.st_dev
            && held.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

class TstMailLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // At a desktop session's usual descriptor limit, a thousand idle connections once used up
    // every descriptor, and the next thread the application started took it down. The catcher
    // raises the limit to what the system allows and caps its connections well below it.
    void thousandIdleConnectionsAtTheDesktopLimit()
    {
        rlimit original {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &original); });
        constexpr int idleClients = 1010;
        // Both ends of every connection live in this process, and the cap must leave room.
        if (original.rlim_max != RLIM_INFINITY
            && ConnectionLimit::perListener(qint64(original.rlim_max)) <= idleClients)
            SKIP_OR_FAIL_MISSING_TOOL(
                "the hard descriptor limit here is too low for a thousand connections");
        rlimit desktop = original;
        desktop.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &desktop), 0);

        Harness h;
        MailCatcher &catcher = h.catcher;
        catcher.start();
        QVERIFY(DescriptorLimit::current() > 4 * idleClients);

        std::vector<std::unique_ptr<SmtpTestClient>> idle;
        for (int i = 0; i < idleClients; ++i) {
            idle.push_back(std::make_unique<SmtpTestClient>());
            QVERIFY2(idle.back()->connectTo(catcher.port()), QByteArray::number(i).constData());
            QCOMPARE(idle.back()->readReply(), QByteArray("220 Calvora MailCatcher Ready\r\n"));
        }
        // The application still starts threads, and a normal message gets through.
        QThread thread;
        thread.start();
        QVERIFY(thread.isRunning());
        thread.quit();
        QVERIFY(thread.wait());
        SmtpTestClient client;
        QVERIFY(client.connectTo(catcher.port()));
        QVERIFY(client.sendMessage("Subject: after a thousand idle\r\n\r\nx\r\n"));
        QTRY_COMPARE(h.store.emails().size(), 1);
        idle.clear();
        catcher.stop();
    }

    // Many clients delivering at the same time: every message is answered,
    // parsed and stored, and the catcher leaves no thread or descriptor behind.
    void concurrentClients()
    {
        constexpr int clients = 50;
        constexpr int messagesPerClient = 40;

        Harness h;
        MailStore &store = h.store;
        MailCatcher &catcher = h.catcher;
        QSignalSpy received(&store, &MailStore::newEmailReceived);

        const QSet<qint64> threadsBefore = threadIds();
        const int descriptorsBefore = TestFiles::openDescriptorCount();
        catcher.start();

        const QByteArray body = QByteArray("Lorem ipsum dolor sit amet.\r\n").repeated(40);
        std::atomic<int> accepted {0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                SmtpTestClient client;
                if (!client.connectTo(catcher.port()))
                    return;
                for (int m = 0; m < messagesPerClient; ++m) {
                    const QByteArray message = "From: client" + QByteArray::number(c)
                        + "@load.test\r\nSubject: " + QByteArray::number(m) + "\r\n\r\n" + body;
                    if (m > 0) {
                        // The greeting is read by the first sendMessage only.
                        if (!client.send("DATA\r\n") || !client.readReply().startsWith("354 ")
                            || !client.send(message + ".\r\n")
                            || client.readReply() != "250 OK\r\n")
                            return;
                    } else if (!client.sendMessage(message)) {
                        return;
                    }
                    ++accepted;
                }
                client.send("QUIT\r\n");
                client.readReply();
            });
        }
        for (std::thread &t : threads)
            t.join();

        QCOMPARE(accepted.load(), clients * messagesPerClient);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), clients * messagesPerClient, 30'000);
        // The store keeps the newest 500 messages.
        QCOMPARE(store.emails().size(), 500);
        QCOMPARE(store.unreadCount(), 500);

        catcher.stop();
        store.flush();
        // Every thread the catcher started has ended; idle threads of earlier work may end
        // meanwhile too, on a slow run.
        QTRY_VERIFY_WITH_TIMEOUT((threadIds() - threadsBefore).isEmpty(), 15'000);
        // One more than before: the store holds its mail file open, for the bodies it leaves
        // there; no session left one behind.
        QTRY_COMPARE(TestFiles::openDescriptorCount(), descriptorsBefore + 1);
        QVERIFY(holdsOpen(h.env.store().dbPath()));
    }

    // A client that sends commands and never reads their replies fills its socket, and every
    // write of a reply to it would wait: another sender is still greeted and answered, and its
    // message kept.
    void aClientThatReadsNoReplyHoldsUpNoOne()
    {
        Harness h;
        h.catcher.start();

        const int stuck = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(stuck >= 0);
        const auto closeStuck = qScopeGuard([stuck] { ::close(stuck); });
        // A small window, which the replies soon fill, and the catcher's side after it.
        const int window = 4096;
        ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(h.catcher.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(stuck, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::fcntl(stuck, F_SETFL, ::fcntl(stuck, F_GETFL) | O_NONBLOCK);
        // Commands until the catcher takes no more of them.
        const QByteArray commands = QByteArray("NOOP\r\n").repeated(10'000);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (pollfd room {stuck, POLLOUT, 0}; ::poll(&room, 1, 500) > 0;) {
            QVERIFY2(std::chrono::steady_clock::now() < deadline, "the catcher read on and on");
            QVERIFY(::send(stuck, commands.constData(), size_t(commands.size()), MSG_NOSIGNAL)
                    > 0);
        }

        SmtpTestClient other;
        QVERIFY(other.connectTo(h.catcher.port()));
        QVERIFY(other.sendMessage("Subject: not held up\r\n\r\nx\r\n"));
        QTRY_COMPARE(h.store.emails().size(), 1);
        QCOMPARE(h.store.emails().constFirst().subject, u"not held up"_s);
    }

    // A message waiting for the disk holds no thread: while one save is written and synced, the
    // catcher goes on serving every other connection to its message's end, and all that end
    // meanwhile are kept by the next save, together.
    void messagesWaitingForTheDiskShareTheNextSave()
    {
        HeldSaves held;
        Harness h(held.reporting);
        MailStore &store = h.store;
        MailCatcher &catcher = h.catcher;
        store.waitForLoad();
        catcher.start();
        const quint16 port = catcher.port();

        bool firstKept = false;
        std::thread first([&] {
            SmtpTestClient client;
            firstKept = client.connectTo(port) && client.sendMessage("Subject: first\r\n\r\nx\r\n");
        });
        const auto joinFirst = qScopeGuard([&] {
            held.release();
            if (first.joinable())
                first.join();
        });
        QVERIFY(held.reach(1));
        const int threads = threadCount();

        constexpr int clients = 40;
        std::vector<std::unique_ptr<SmtpTestClient>> waiting;
        for (int i = 0; i < clients; ++i) {
            auto client = std::make_unique<SmtpTestClient>();
            QVERIFY(client->connectTo(port));
            QCOMPARE(client->readReply(), greeting);
            QVERIFY(
                client->send("EHLO x\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n"));
            for (const QByteArray &reply : {hello, ok, ok, go})
                QCOMPARE(client->readReply(), reply);
            QVERIFY(
                client->send("Subject: waiting " + QByteArray::number(i) + "\r\n\r\nx\r\n.\r\n"));
            waiting.push_back(std::move(client));
        }
        // Each is listed as it ends, while the first save still holds the disk; the pool that
        // serves the connections is all that may have grown.
        QTRY_COMPARE_WITH_TIMEOUT(store.emails().size(), clients + 1, 30'000);
        QVERIFY2(threadCount() - threads <= std::max(4, QThread::idealThreadCount()),
                 qPrintable(u"%1 threads more"_s.arg(threadCount() - threads)));

        held.release();
        for (const auto &client : waiting)
            QCOMPARE(client->readReply(30'000), ok);
        first.join();
        QVERIFY(firstKept);
        QCOMPARE(held.count(), 2);
        catcher.stop();
        store.flush();
        QCOMPARE(MailFile::read(h.env.store().dbPath(), 1000).emails.size(), clients + 1);
    }

    // A save that takes longer than a client may stay silent: its answer still comes, and the
    // client then has its whole idle time for the next command, counted from the answer.
    void aSlowSaveLeavesTheClientItsIdleTime()
    {
        HeldSaves held;
        Harness h(held.reporting);
        const auto releaseAtEnd = qScopeGuard([&] { held.release(); });
        h.store.waitForLoad();
        MailCatcher &catcher = h.catcher;
        constexpr auto idle = 1s;
        catcher.setReceiveTimeout(idle);
        catcher.start();

        SmtpTestClient client;
        QVERIFY(client.connectTo(catcher.port()));
        QCOMPARE(client.readReply(), greeting);
        QVERIFY(client.send("EHLO x\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n"));
        for (const QByteArray &reply : {hello, ok, ok, go})
            QCOMPARE(client.readReply(), reply);
        QVERIFY(client.send("Subject: slow\r\n\r\nx\r\n.\r\n"));
        const auto dot = std::chrono::steady_clock::now();
        QVERIFY(held.reach(1));
        // The disk holds the save for well past the idle time.
        std::this_thread::sleep_until(dot + 2 * idle + 500ms);
        held.release();
        QCOMPARE(client.readReply(30'000), ok);
        QVERIFY(client.send("MAIL FROM:<a@b.test>\r\n"));
        QCOMPARE(client.readReply(30'000), ok);
        catcher.stop();
    }
};

QTEST_GUILESS_MAIN(TstMailLoad)
#include "tst_mailload.moc"
