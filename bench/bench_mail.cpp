// SPDX-License-Identifier: GPL-3.0-or-later
//
// How the mail catcher and its store hold up, in one run:
//  1. 5 KB messages, 4,000 of them from 20 clients at once, and
//  2. 200 messages of 1 MB from 20 clients, both sent by an SMTP client to the catcher of the
//     running application (its own executable, its Mailbox shown, and again with it closed):
//     messages per second, the wait from "." to "250", the longest wait and the processor time
//     per 1,000 messages, each beside the same from the anchors in the same rounds, with the
//     commands pipelined and with each reply awaited: the bare group commit (the least a
//     receiver that answers once the message is on the disk can do, baregroupcommit.h), a
//     group-commit receiver that parses the dialogue (one loop answers every client while a
//     second thread writes and syncs the messages finished so far), a synced sink (one thread
//     that syncs each batch before it answers it), Postfix itself with its queue synced, and Postfix's smtp-sink
//     (which keeps nothing; both from Debian's postfix package); and the application's peak
//     resident memory during and after the 1 MB messages, while words are typed into its
//     Mailbox's search;
//  3. 30 messages of 20 MiB, to a catcher in this process: the time from the last "250 OK" to a
//     mail file holding all 30, then (a second round) the time the store takes to quit right
//     after the last one;
//  4. 1,010 idle connections at a descriptor limit of 1,024, then one ordinary message;
//  5. how long one 25 MiB message with attachments takes to parse;
//  6. a store of 500 messages of 1 MB (about 500 MB): the time the running application takes
//     from its first frame to the store listed in its Mailbox; then, in a process of its own,
//     opening it (time and peak memory) and a search of the bodies for a word that only one of
//     them holds;
//  7. the same store torn by a crash (zeros over 64 KiB in its middle): the wait of the first
//     sender after the load for its "250", and the time the repair of the store takes;
//  8. keys typed into the running application's Mailbox search over the store of 6, each
//     starting a search of every body: the wait from a key sent to it shown in the field.
// Run from a build: `cmake --build build --target bench_mail && build/bench/bench_mail` (all
// phases; name some, e.g. `1 8`, to run only those; `--rounds N` sets the rounds of 1 and 2, ten
// by default, and `--brief` measures only the application and the bare group commit in them). Postfix's anchors need Debian's postfix
// package and root; the phases in the running application need Xvfb and dbus-daemon.
// This file holds the phases in this process and the run; those in the running application
// (1, 2 and the first half of 6) are in bench_mail_application.cpp, 8 in bench_mail_search.cpp.

#include "capture/mail/email.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/views/mailbodysearch.h"
#include "core/binarymanager.h"
#include "core/appconfig.h"
#include "core/configstore.h"
#include "mailbench.h"
#include "peakmemory.h"
#include "platform/largeallocations.h"
#include "storedmail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace MailBench;

namespace {

QByteArray bigMessage()
{
    QByteArray random(6 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QByteArray encoded = random.toBase64();
    QByteArray attachment;
    attachment.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        attachment += encoded.mid(i, 76) + "\r\n";

    QByteArray message = "From: a@b.test\r\nTo: c@d.test\r\nSubject: Big\r\n"
                         "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
                         "--=_b\r\nContent-Type: multipart/alternative; boundary=\"=_a\"\r\n\r\n"
                         "--=_a\r\nContent-Type: text/plain\r\n\r\nSee the attachments.\r\n"
                         "--=_a\r\nContent-Type: text/html\r\n\r\n<p>See the attachments.</p>\r\n"
                         "--=_a--\r\n";
    for (int i = 0; message.size() + attachment.size() < 25 * 1024 * 1024; ++i) {
        message += "--=_b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                   "attachment; filename=\"f"
            + QByteArray::number(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + attachment + "\r\n";
    }
    message += "--=_b--\r\n";
    return message;
}

// A catcher and a store of their own, in a folder of their own.
struct Catcher
{
    Catcher()
        : config(base.path())
        , binaries(config)
    {
        AppConfig settings = config.config();
        settings.mailSmtpPort = freeLoopbackPort();
        config.setConfig(settings);
        store = std::make_unique<MailStore>(config);
        catcher = std::make_unique<MailCatcher>(config, *store, binaries);
        catcher->start();
        QObject::connect(store.get(), &MailStore::newEmailReceived, store.get(),
                         [this] { ++stored; });
    }

    QTemporaryDir base;
    ConfigStore config;
    BinaryManager binaries;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<MailCatcher> catcher;
    std::atomic<int> stored {0};
};

struct Delivery
{
    int accepted = 0;
    double acceptSeconds = 0; // from the first send to the last "250 OK"
    double storeSeconds = 0; // from the first send to the last record listed
    std::vector<double> waitsMs; // per message, from its DATA to its "250 OK"
    Clock::time_point lastAccepted;
};

// Sends `perClient` messages from each of `clients` connections at once, keeping the main
// thread's event loop turning (records are listed there). The messages are made before the
// clock starts, for smtp-sink alike: the clients share the cores with the server they measure.
Delivery deliver(Catcher &c, int clients, int perClient, const StoredMail::TextMessages &messages)
{
    Delivery result;
    std::mutex lock;
    std::atomic<int> accepted {0};
    std::atomic<int> running {clients};
    std::vector<std::vector<StoredMail::TextMessages::Parts>> heads = made(messages, clients, perClient);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back([&, n, parts = std::move(heads[n])] {
            SmtpTestClient client;
            std::vector<double> mine;
            Clock::time_point last;
            if (client.connectTo(c.catcher->port())
                && client.readReply(replyWaitMs).startsWith("220")
                && client.send("EHLO bench\r\n") && client.readReply(replyWaitMs).startsWith("250")) {
                last = sendTimed(
                    client, parts, [](const QByteArray &reply) { return reply == "250 OK\r\n"; },
                    mine, accepted, last);
                client.send("QUIT\r\n");
            }
            std::lock_guard guard(lock);
            result.waitsMs.insert(result.waitsMs.end(), mine.begin(), mine.end());
            result.lastAccepted = std::max(result.lastAccepted, last);
            --running;
        });
    }
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (std::thread &t : threads)
        t.join();
    result.accepted = accepted;
    result.acceptSeconds = seconds(result.lastAccepted - start);
    while (c.stored < result.accepted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    result.storeSeconds = seconds(Clock::now() - start);
    return result;
}

void twentyMebibyteMessages()
{
    constexpr int clients = 3;
    constexpr int perClient = 10;
    constexpr qsizetype size = 20 * 1024 * 1024;
    const StoredMail::TextMessages message(size);
    PeakMemory::reset();
    double toDisk = -1;
    {
        Catcher c;
        const Delivery d = deliver(c, clients, perClient, message);
        // The file holds all 30 when it is as large as their texts together.
        const QString file = c.config.dbPath();
        const qint64 complete = qint64(clients) * perClient * (size - 1024);
        const Clock::time_point limit = Clock::now() + std::chrono::minutes(15);
        while (QFileInfo(file).size() < complete && Clock::now() < limit) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (QFileInfo(file).size() >= complete)
            toDisk = seconds(Clock::now() - d.lastAccepted);
        std::printf("3. %d messages of 20 MiB (text) from %d clients\n", d.accepted, clients);
        std::printf("   accepted             in %.2f s\n", d.acceptSeconds);
        if (toDisk >= 0)
            std::printf("   last \"250 OK\" to a file holding all %d: %.2f s\n", d.accepted,
                        toDisk);
        else
            std::printf("   the file did not hold all %d within 15 minutes\n", d.accepted);
        c.catcher->stop();
        c.store->flush();
    }
    {
        Catcher c;
        const Delivery d = deliver(c, clients, perClient, message);
        c.catcher->stop();
        const Clock::time_point quitting = Clock::now();
        c.store.reset(); // what quitting does: the last state written, waited for
        std::printf("   quit right after the last one (second round, %d messages): %.2f s\n",
                    d.accepted, seconds(Clock::now() - quitting));
    }
    std::printf("   peak RSS             %s\n", PeakMemory::current().constData());
}

void idleConnectionsAtTheDesktopLimit()
{
    constexpr int idleClients = 1010;
    rlimit original {};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit desktop = original;
    desktop.rlim_cur = std::min<rlim_t>(1024, original.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &desktop);
    {
        Catcher c;
        rlimit now {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        std::vector<std::unique_ptr<SmtpTestClient>> idle;
        int greeted = 0;
        for (int i = 0; i < idleClients; ++i) {
            idle.push_back(std::make_unique<SmtpTestClient>());
            if (idle.back()->connectTo(c.catcher->port())
                && idle.back()->readReply().startsWith("220"))
                ++greeted;
        }
        SmtpTestClient client;
        const bool accepted = client.connectTo(c.catcher->port())
            && client.readReply().startsWith("220")
            && client.send("DATA\r\nSubject: after the idle ones\r\n\r\nx\r\n.\r\n")
            && client.readReply().startsWith("354") && client.readReply() == "250 OK\r\n";
        std::printf("4. %d idle connections at a descriptor limit of 1,024 (raised to %lld)\n",
                    idleClients, static_cast<long long>(now.rlim_cur));
        std::printf("   greeted              %d of %d\n", greeted, idleClients);
        std::printf("   one more message     %s\n",
                    accepted ? "accepted (250 OK)" : "NOT accepted");
        idle.clear();
        c.catcher->stop();
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
}

void parseBigMessage()
{
    const QByteArray big = bigMessage();
    std::vector<double> parses;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point before = Clock::now();
        const std::optional<Email> email = MailStore::parse(big);
        parses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (!email || email->body.toString() != u"See the attachments.")
            std::printf("   unexpected parse result\n");
    }
    std::printf("5. parse of a %.1f MiB message with attachments: median %.0f ms (of 3 runs)\n",
                double(big.size()) / (1024.0 * 1024.0), percentile(parses, 0.5));
}

} // namespace

// Phase 6 in a process of its own, so that what the others held does not count.
void storedMail()
{
    constexpr int messages = 500;
    constexpr qsizetype size = 1000 * 1000;
    QTemporaryDir base;
    ConfigStore config(base.path());
    if (!StoredMail::writeFile(config.dbPath(), messages, size, "The parcel number is zebra-4711."))
        return;
    const double megabytes = double(QFileInfo(config.dbPath()).size()) / 1e6;
    const QByteArray idle = PeakMemory::current();
    PeakMemory::reset();
    const Clock::time_point start = Clock::now();
    MailStore store(config);
    store.waitForLoad();
    const double openSeconds = seconds(Clock::now() - start);
    std::printf("6. a store of %lld messages, %.0f MB\n", qlonglong(store.emails().size()),
                megabytes);
    std::printf("   opened               in %.2f s, peak RSS %s (before: %s)\n", openSeconds,
                PeakMemory::current().constData(), idle.constData());
    for (int round = 1; round <= 2; ++round) {
        MailBodySearch search;
        bool done = false;
        QObject::connect(&search, &MailBodySearch::finished, [&] { done = true; });
        const Clock::time_point searchStart = Clock::now();
        search.search(QStringLiteral("ZEBRA-4711"), store.emails(), store.bodies());
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - searchStart).count();
        int hits = 0;
        for (const Email &email : store.emails())
            hits += search.isHit(email.id) ? 1 : 0;
        std::printf("   search of the bodies %.0f ms (%s), %d found\n", ms,
                    round == 1 ? "first" : "again", hits);
    }
    std::printf("   peak RSS             %s\n", PeakMemory::current().constData());
}

void tornStore()
{
    constexpr int messages = 500;
    constexpr qsizetype size = 1000 * 1000;
    QTemporaryDir base;
    ConfigStore config(base.path());
    AppConfig settings = config.config();
    settings.mailSmtpPort = freeLoopbackPort();
    config.setConfig(settings);
    if (!StoredMail::writeFile(config.dbPath(), messages, size))
        return;
    {
        // From the start of a record in the middle on, as a crash leaves room made for records
        // that were never written.
        QFile file(config.dbPath());
        if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() / 2))
            return;
        const QByteArray after = file.read(4 * size);
        const qsizetype next = after.indexOf("},{");
        if (next < 0 || !file.seek(file.size() / 2 + next + 2)
            || file.write(QByteArray(64 * 1024, '\0')) != 64 * 1024)
            return;
    }
    const double megabytes = double(QFileInfo(config.dbPath()).size()) / 1e6;
    BinaryManager binaries(config);
    // Told to the bench's own output, not to the desktop.
    MailStore store(config,
                    {[](const QString &line) { std::printf("   (%s)\n", qPrintable(line)); },
                     [](const QString &, const QString &) {},
                     {}},
                    MailStore::Load::whenStarted);
    // As the application starts them: the catcher listens, then the load begins, and the first
    // sender comes at once.
    MailCatcher catcher(config, store, binaries);
    catcher.start();
    const Clock::time_point loading = Clock::now();
    store.startLoad();
    std::atomic<bool> done {false};
    double waitMs = -1;
    std::thread sender([&] {
        SmtpTestClient client;
        const StoredMail::TextMessages message(5000);
        if (client.connectTo(catcher.port()) && client.readReply(replyWaitMs).startsWith("220")
            && client.send("EHLO bench\r\n") && client.readReply(replyWaitMs).startsWith("250")) {
            sendMessage(
                client, message.parts(0, 0),
                [](const QByteArray &reply) { return reply == "250 OK\r\n"; }, &waitMs);
        }
        done = true;
    });
    double loadSeconds = -1;
    while (!done || store.isLoading()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (loadSeconds < 0 && !store.isLoading())
            loadSeconds = seconds(Clock::now() - loading);
    }
    sender.join();
    store.flush();
    const double repairSeconds = seconds(Clock::now() - loading);
    std::printf("7. a torn store of %lld messages, %.0f MB, loaded in %.2f s after the catcher "
                "started listening\n",
                qlonglong(store.emails().size()), megabytes, loadSeconds);
    std::printf("   first sender's wait for its \"250\", sent as the load began: %.0f ms\n",
                waitMs);
    std::printf("   repaired             %.2f s after the load began\n", repairSeconds);
    catcher.stop();
}

int main(int argc, char **argv)
{
    // As the application does at its start.
    LargeAllocations::returnToTheSystem();
    QCoreApplication app(argc, argv);
    QStringList only = app.arguments().mid(1); // e.g. "1 4" runs those two
    if (const qsizetype at = only.indexOf(QStringLiteral("--app")); at >= 0 && at + 1 < only.size()) {
        application = only.at(at + 1);
        only.remove(at, 2);
    }
    if (const qsizetype at = only.indexOf(QStringLiteral("--rounds"));
        at >= 0 && at + 1 < only.size()) {
        ingestRounds = std::max(1, only.at(at + 1).toInt());
        only.remove(at, 2);
    }
    ingestBrief = only.removeAll(QStringLiteral("--brief")) > 0;
    const auto wanted = [&](const char *number) {
        return only.isEmpty() || only.contains(QString::fromLatin1(number));
    };
    if (wanted("1") || wanted("2"))
        ingestThroughTheApplication();
    if (wanted("3"))
        twentyMebibyteMessages();
    if (wanted("4"))
        idleConnectionsAtTheDesktopLimit();
    if (wanted("5"))
        parseBigMessage();
    if (only.size() == 1 && only.first() == u"6") {
        storedMail();
    } else if (wanted("6")) {
        storeListedInTheMailbox();
        std::fflush(stdout);
        QProcess::execute(app.applicationFilePath(), {QStringLiteral("6")});
    }
    if (wanted("7"))
        tornStore();
    if (wanted("8"))
        typingIntoALargeMailbox();
    return 0;
}
