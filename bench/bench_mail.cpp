// SPDX-License-Identifier: GPL-3.0-or-later
//
// How the mail catcher and its store hold up, in one run:
//  1. 5 KB messages, 4,000 of them from 20 clients at once, and
//  2. 200 messages of 1 MB from 20 clients, both sent by an SMTP client to the catcher of the
//     running application (its own executable): messages per second and the 99th percentile of
//     the wait for "250", each beside the same to Postfix's smtp-sink (which takes mail and
//     keeps none of it; Debian's postfix package) in the same run, and the application's peak
//     resident memory during and after the 1 MB messages;
//  3. 30 messages of 20 MiB, to a catcher in this process: the time from the last "250 OK" to a
//     mail file holding all 30, then (a second round) the time the store takes to quit right
//     after the last one;
//  4. 1,010 idle connections at a descriptor limit of 1,024, then one ordinary message;
//  5. how long one 25 MiB message with attachments takes to parse;
//  6. a store of 500 messages of 1 MB (about 500 MB): the time the running application takes
//     from its first frame to the store listed in its Mailbox; then, in a process of its own,
//     opening it (time and peak memory) and a search of the bodies for a word that only one of
//     them holds.

#include "capture/mail/email.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/views/mailbodysearch.h"
#include "core/binarymanager.h"
#include "core/appconfig.h"
#include "core/configstore.h"
#include "peakmemory.h"
#include "platform/largeallocations.h"
#include "platform/userdefaults.h"
#include "runningapp.h"
#include "storedmail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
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

namespace {

using Clock = std::chrono::steady_clock;

// The application's executable the figures of 1, 2 and 6 come from: the one built beside the
// bench, or another build named with --app.
QString application = QStringLiteral(CALVORA_EXECUTABLE);

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A blocking client: one reply line per call.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0
            && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return m_ok; }

    bool send(QByteArrayView bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n
                = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Empty when nothing came within the time.
    QByteArray reply(int timeoutMs = 120'000)
    {
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end + 2);
                m_buffer.remove(0, end + 2);
                return line;
            }
            pollfd readable {m_fd, POLLIN, 0};
            if (::poll(&readable, 1, timeoutMs) <= 0)
                return {};
            char chunk[1024];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    QByteArray m_buffer;
};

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

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::size_t(std::ceil(p * double(samples.size()))) - 1];
}

// One message through MAIL, RCPT and DATA to its "250", whose first line `accepted` must match.
bool sendMessage(Client &client, const StoredMail::TextMessages::Parts &message,
                 const std::function<bool(const QByteArray &reply)> &accepted)
{
    return client.send("MAIL FROM:<shop@blog.test>\r\nRCPT TO:<c@example.test>\r\nDATA\r\n")
        && accepted(client.reply()) && accepted(client.reply())
        && client.reply().startsWith("354") && client.send(message.head)
        && client.send(message.lines) && client.send(".\r\n") && accepted(client.reply());
}

// Sends `messages` in turn over `client` while each is accepted (see sendMessage), adding the
// wait for each, in milliseconds, to `waitsMs` and one to `accepted`; returns when the last was
// accepted, or `last` when none was.
Clock::time_point sendTimed(Client &client,
                            const std::vector<StoredMail::TextMessages::Parts> &messages,
                            const std::function<bool(const QByteArray &reply)> &acceptedReply,
                            std::vector<double> &waitsMs, std::atomic<int> &accepted,
                            Clock::time_point last)
{
    for (const StoredMail::TextMessages::Parts &message : messages) {
        const Clock::time_point sent = Clock::now();
        if (!sendMessage(client, message, acceptedReply))
            break;
        last = Clock::now();
        waitsMs.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
        ++accepted;
    }
    return last;
}

// A catcher and a store of their own, in a folder of their own.
struct Catcher
{
    Catcher()
        : config(base.path())
        , binaries(config)
    {
        AppConfig settings = config.config();
        settings.mailSmtpPort = freePort();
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

// Every client's messages, in the order it sends them.
std::vector<std::vector<StoredMail::TextMessages::Parts>>
made(const StoredMail::TextMessages &messages, int clients, int perClient)
{
    std::vector<std::vector<StoredMail::TextMessages::Parts>> parts(static_cast<std::size_t>(clients));
    for (int n = 0; n < clients; ++n) {
        for (int m = 0; m < perClient; ++m)
            parts[std::size_t(n)].push_back(messages.parts(n, m));
    }
    return parts;
}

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
            Client client(c.catcher->port());
            std::vector<double> mine;
            Clock::time_point last;
            if (client.ok() && client.reply().startsWith("220") && client.send("EHLO bench\r\n")
                && client.reply().startsWith("250")) {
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

// Postfix's smtp-sink, which takes mail and keeps none of it: the anchor of the ingest figures.
class Sink
{
public:
    Sink()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("smtp-sink"));
        if (program.isEmpty())
            return;
        const quint16 port = freePort();
        QStringList arguments;
        if (::geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("nobody");
        arguments << QStringLiteral("127.0.0.1:%1").arg(port) << QStringLiteral("256");
        m_process.start(program, arguments);
        if (!m_process.waitForStarted())
            return;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (!Client(port).ok()) {
            if (Clock::now() > deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_port = port;
    }
    ~Sink()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // 0 when smtp-sink is not installed (Debian's postfix package) or did not start.
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

struct Ingest
{
    int accepted = 0;
    double seconds = 0; // from the first send to the last "250"
    std::vector<double> waitsMs; // per message, from its MAIL to its "250"
    double rate() const { return seconds > 0 ? accepted / seconds : 0; }
};

// Sends `perClient` messages from each of `clients` connections at once to the server at
// `port`, as an SMTP client does: the greeting, EHLO (whose reply may run over several lines),
// then MAIL, RCPT, DATA and the message for each, waiting for every reply. The messages are made
// before the clock starts: the clients share the cores with the server they measure.
Ingest ingest(quint16 port, int clients, int perClient, const StoredMail::TextMessages &messages)
{
    Ingest result;
    std::mutex lock;
    std::atomic<int> accepted {0};
    std::vector<std::vector<StoredMail::TextMessages::Parts>> heads
        = made(messages, clients, perClient);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastAccepted = start;
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back([&, n, parts = std::move(heads[std::size_t(n)])] {
            Client client(port);
            std::vector<double> mine;
            Clock::time_point last = start;
            if (client.ok() && client.reply().startsWith("220") && client.send("EHLO bench\r\n")) {
                QByteArray line = client.reply();
                while (line.startsWith("250-"))
                    line = client.reply();
                if (line.startsWith("250"))
                    last = sendTimed(
                        client, parts,
                        [](const QByteArray &reply) { return reply.startsWith("250"); }, mine,
                        accepted, last);
                client.send("QUIT\r\n");
            }
            std::lock_guard guard(lock);
            result.waitsMs.insert(result.waitsMs.end(), mine.begin(), mine.end());
            lastAccepted = std::max(lastAccepted, last);
        });
    }
    for (std::thread &t : threads)
        t.join();
    result.accepted = accepted;
    result.seconds = seconds(lastAccepted - start);
    return result;
}

// The highest resident memory of a process while it is watched, sampled every few milliseconds.
class ResidentPeak
{
public:
    explicit ResidentPeak(const RunningApp &app)
        : m_thread([this, &app] {
            while (!m_done) {
                m_peak = std::max(m_peak.load(), app.residentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    { }
    ~ResidentPeak() { stop(); }
    qint64 stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_done {false};
    std::atomic<qint64> m_peak {0};
    std::thread m_thread;
};

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

QByteArray listed(const std::vector<double> &values, const char *format)
{
    QByteArray text;
    for (const double value : values)
    {
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        text += (text.isEmpty() ? "" : " ") + QByteArray(number);
    }
    return text;
}

// Phases 1 and 2 through the application's own catcher: the application runs under the test
// mode (its data in a folder of its own, its local services started after the first frame) and
// takes the mail at its default port. Each round sends 4,000 messages of 5 KB from 20 clients,
// then 200 of 1 MB from 20 clients, each followed by the same to smtp-sink, so that whatever
// else the machine does weighs on both alike. A "250" from the application means the message
// is on the disk; smtp-sink keeps nothing.
void ingestThroughTheApplication()
{
    constexpr int rounds = 3;
    constexpr int clients = 20;
    struct Size
    {
        const char *name;
        qsizetype bytes;
        int perClient;
    };
    const Size sizes[] = {{"5 KB", 5 * 1024, 200}, {"1 MB", 1000 * 1000, 10}};
    RunningApp app(application);
    if (!app.problem().isEmpty()) {
        std::printf("1-2. not measured: %s\n", qPrintable(app.problem()));
        return;
    }
    const auto port = quint16(AppConfig().mailSmtpPort);
    if (Client(port).ok()) {
        std::printf("1-2. not measured: port %u is taken before the application starts\n", port);
        return;
    }
    if (!app.start({}, true) || !app.waitFor("painted", 30'000)) {
        std::printf("1-2. not measured: the application did not draw its first frame\n");
        return;
    }
    bool greeted = false;
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
         !greeted && Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        Client probe(port);
        greeted = probe.ok() && probe.reply(2000).startsWith("220 Calvora");
    }
    if (!greeted) {
        std::printf("1-2. not measured: the application's mail catcher did not answer on %u\n",
                    port);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the rest of the stack settles
    const qint64 idleKiB = app.residentKiB();
    Sink sink;
    struct Figures
    {
        std::vector<double> rates, sinkRates, p99, sinkP99, ratios;
        std::vector<double> peaksMB;
        int accepted = 0;
        int expected = 0;
    };
    Figures figures[2];
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const Size &size = sizes[i];
            const StoredMail::TextMessages messages(size.bytes);
            Figures &f = figures[i];
            ResidentPeak peak(app);
            const Ingest mine = ingest(port, clients, size.perClient, messages);
            f.peaksMB.push_back(double(peak.stop()) * 1024 / 1e6);
            f.accepted += mine.accepted;
            f.expected += clients * size.perClient;
            f.rates.push_back(mine.rate());
            f.p99.push_back(percentile(mine.waitsMs, 0.99));
            if (sink.port() != 0) {
                const Ingest theirs = ingest(sink.port(), clients, size.perClient, messages);
                f.sinkRates.push_back(theirs.rate());
                f.sinkP99.push_back(percentile(theirs.waitsMs, 0.99));
                f.ratios.push_back(mine.rate() / theirs.rate());
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const qint64 afterKiB = app.residentKiB();
    app.stop();

    for (int i = 0; i < 2; ++i) {
        const Size &size = sizes[i];
        const Figures &f = figures[i];
        std::printf("%d. %d x %s from %d clients to the running application, %d rounds "
                    "interleaved with smtp-sink\n",
                    i + 1, clients * size.perClient, size.name, clients, rounds);
        std::printf("   accepted             %d of %d (\"250\" once on the disk)\n", f.accepted,
                    f.expected);
        std::printf("   messages/s           median %.0f (%s)\n", median(f.rates),
                    listed(f.rates, "%.0f").constData());
        if (sink.port() != 0) {
            std::printf("   smtp-sink            median %.0f (%s)\n", median(f.sinkRates),
                        listed(f.sinkRates, "%.0f").constData());
            std::printf("   rate / smtp-sink's   median %.2fx (%s), target at least 1x\n",
                        median(f.ratios), listed(f.ratios, "%.2f").constData());
        } else {
            std::printf("   smtp-sink            not installed (Debian's postfix package)\n");
        }
        std::printf("   p99 wait for \"250\"   median %.1f ms (%s)", median(f.p99),
                    listed(f.p99, "%.1f").constData());
        if (sink.port() != 0)
            std::printf(", smtp-sink's %.1f ms (%s)", median(f.sinkP99),
                        listed(f.sinkP99, "%.1f").constData());
        std::printf("\n");
        if (i == 1) {
            std::printf("   peak RSS during      %s MB, target under 120 MB\n",
                        listed(f.peaksMB, "%.0f").constData());
            std::printf("   RSS 3 s after        %.0f MB (before the first round: %.0f MB)\n",
                        double(afterKiB) * 1024 / 1e6, double(idleKiB) * 1024 / 1e6);
        }
    }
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
        std::vector<std::unique_ptr<Client>> idle;
        int greeted = 0;
        for (int i = 0; i < idleClients; ++i) {
            idle.push_back(std::make_unique<Client>(c.catcher->port()));
            if (idle.back()->ok() && idle.back()->reply(10'000).startsWith("220"))
                ++greeted;
        }
        Client client(c.catcher->port());
        const bool accepted = client.ok() && client.reply(10'000).startsWith("220")
            && client.send("DATA\r\nSubject: after the idle ones\r\n\r\nx\r\n.\r\n")
            && client.reply(10'000).startsWith("354") && client.reply(10'000) == "250 OK\r\n";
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

// Phase 6 in the application: a store of 500 messages of 1 MB in the data folder of a user's
// home, the application started with its Mailbox shown and its automatic start of the stack
// off; the time from its first frame to the stored mail listed, over several starts.
void storeListedInTheMailbox()
{
    constexpr int runs = 7;
    RunningApp app(application);
    if (!app.problem().isEmpty()) {
        std::printf("6. not measured in the application: %s\n", qPrintable(app.problem()));
        return;
    }
    ConfigStore config(app.dataFolder());
    AppConfig settings = config.config();
    settings.autoStart = false;
    config.setConfig(settings);
    // A started stack would change the real system outside the test mode.
    if (!config.save() || ConfigStore(app.dataFolder()).config().autoStart) {
        std::printf("6. not measured: cannot turn the automatic start off\n");
        return;
    }
    UserDefaults(app.settingsFile()).setValue(QStringLiteral("hasCompletedOnboarding"), true);
    if (!StoredMail::writeFile(config.dbPath(), 500, 1000 * 1000)) {
        std::printf("6. not measured: cannot write the mail store\n");
        return;
    }
    const qint64 size = QFileInfo(config.dbPath()).size();
    const QStringList mailbox {QStringLiteral("calvora://section?name=Mailbox")};
    std::vector<double> listedAfter;
    // The first start reads the file into the page cache and does the first-start work.
    for (int run = 0; run <= runs; ++run) {
        if (!app.start(mailbox, false))
            break;
        const std::optional<qint64> painted = app.waitFor("painted", 30'000);
        const std::optional<qint64> listedAt = app.waitFor("mail listed", 60'000);
        app.stop();
        if (!painted || !listedAt) {
            std::printf("6. the application did not list the stored mail\n");
            return;
        }
        if (run > 0)
            listedAfter.push_back(double(*listedAt - *painted) / 1000);
    }
    std::printf("6. a store of 500 messages, %.0f MB, in the running application\n",
                double(size) / 1e6);
    std::printf("   listed in the Mailbox after the first frame: median %.2f s (%s), "
                "target within 1.5 s\n",
                median(listedAfter), listed(listedAfter, "%.2f").constData());
    if (QFileInfo(config.dbPath()).size() != size)
        std::printf("   the mail store changed size while the application ran\n");
}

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
    return 0;
}
