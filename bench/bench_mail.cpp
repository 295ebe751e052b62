// SPDX-License-Identifier: GPL-3.0-or-later
//
// How the mail catcher and its store hold up, in one run:
//  1. 5 KB messages, 4,000 of them from 20 clients at once: messages per second, the 99th
//     percentile of the wait for "250 OK", peak memory;
//  2. 200 messages of 1 MB: messages per second, peak memory;
//  3. 30 messages of 20 MiB: the time from the last "250 OK" to a mail file holding all 30,
//     then (a second round) the time the store takes to quit right after the last one;
//  4. 1,010 idle connections at a descriptor limit of 1,024, then one ordinary message;
//  5. how long one 25 MiB message with attachments takes to parse;
//  6. a store of 500 messages of 1 MB (about 500 MB): opening it (time and peak memory, in a
//     process of its own) and a search of the bodies for a word that only one of them holds.
// Beside 2, the same messages to Postfix's smtp-sink, which takes mail and keeps none of it,
// where it is installed (Debian's postfix package).

#include "capture/mail/email.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "capture/views/mailbodysearch.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "peakmemory.h"
#include "platform/largeallocations.h"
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
                for (int m = 0; m < perClient; ++m) {
                    const Clock::time_point sent = Clock::now();
                    if (!sendMessage(client, parts[m],
                                     [](const QByteArray &reply) { return reply == "250 OK\r\n"; }))
                        break;
                    last = Clock::now();
                    mine.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
                    ++accepted;
                }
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

void smallMessages()
{
    constexpr int clients = 20;
    constexpr int perClient = 200;
    constexpr qsizetype size = 5 * 1024;
    PeakMemory::reset();
    const StoredMail::TextMessages messages(size);
    Catcher c;
    const Delivery d = deliver(c, clients, perClient, messages);
    std::printf("1. %d clients x %d messages of 5 KB\n", clients, perClient);
    std::printf("   accepted             %d in %.2f s: %.0f messages/s\n", d.accepted,
                d.acceptSeconds, d.accepted / d.acceptSeconds);
    std::printf("   listed               after %.2f s: %.0f messages/s\n", d.storeSeconds,
                d.accepted / d.storeSeconds);
    std::printf("   time to \"250 OK\"     median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(d.waitsMs, 0.5), percentile(d.waitsMs, 0.99),
                percentile(d.waitsMs, 1.0));
    c.catcher->stop();
    c.store->flush();
    std::printf("   peak RSS             %s\n", PeakMemory::current().constData());
}

// Messages per second that smtp-sink takes of the same messages from as many clients, or
// nothing when it is not installed.
std::optional<double> smtpSinkRate(int clients, int perClient,
                                   const StoredMail::TextMessages &messages)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("smtp-sink"));
    if (program.isEmpty())
        return std::nullopt;
    const quint16 port = freePort();
    QProcess sink;
    QStringList arguments;
    if (::geteuid() == 0)
        arguments << QStringLiteral("-u") << QStringLiteral("nobody");
    arguments << QStringLiteral("127.0.0.1:%1").arg(port) << QStringLiteral("256");
    sink.start(program, arguments);
    if (!sink.waitForStarted())
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!Client(port).ok()) {
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<int> accepted {0};
    std::vector<std::vector<StoredMail::TextMessages::Parts>> heads = made(messages, clients, perClient);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back([&, n, parts = std::move(heads[n])] {
            Client client(port);
            if (!client.ok() || !client.reply().startsWith("220") || !client.send("EHLO bench\r\n"))
                return;
            // The EHLO reply runs over several lines.
            for (QByteArray line = client.reply(); line.startsWith("250-"); line = client.reply()) { }
            for (int m = 0; m < perClient; ++m) {
                if (!sendMessage(client, parts[m],
                                 [](const QByteArray &reply) { return reply.startsWith("250"); }))
                    break;
                ++accepted;
            }
            client.send("QUIT\r\n");
        });
    }
    for (std::thread &t : threads)
        t.join();
    const double rate = accepted / seconds(Clock::now() - start);
    sink.kill();
    sink.waitForFinished();
    if (accepted < clients * perClient)
        return std::nullopt;
    return rate;
}

void oneMegabyteMessages()
{
    constexpr int clients = 20;
    constexpr int perClient = 10;
    constexpr qsizetype size = 1000 * 1000;
    const StoredMail::TextMessages messages(size);
    PeakMemory::reset();
    const QByteArray idle = PeakMemory::current();
    {
        Catcher c;
        const Delivery d = deliver(c, clients, perClient, messages);
        c.catcher->stop();
        c.store->flush();
        // The bodies leave the list once the file holds them.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline
               && std::any_of(c.store->emails().cbegin(), c.store->emails().cend(),
                              [](const Email &e) { return !e.bodiesInFile; }))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double rate = d.accepted / d.acceptSeconds;
        std::printf("2. %d messages of 1 MB (text) from %d clients\n", d.accepted, clients);
        std::printf("   accepted             in %.2f s: %.1f messages/s\n", d.acceptSeconds, rate);
        std::printf("   listed and saved     after %.2f s\n", d.storeSeconds);
        qint64 held = 0;
        for (const Email &email : c.store->emails())
            held += email.bodyBytes() + email.subject.size() * 2;
        std::printf("   the list itself      %.1f MB of text (bodies in UTF-8)\n",
                    double(held) / 1e6);
        const std::optional<double> sink = smtpSinkRate(clients, perClient, messages);
        if (sink)
            std::printf("   smtp-sink            %.1f messages/s: Calvora takes %.2fx its rate\n",
                        *sink, rate / *sink);
        else
            std::printf("   smtp-sink            not installed (Debian's postfix package)\n");
    }
    std::printf("   peak RSS             %s (resident at the start: %s)\n",
                PeakMemory::current().constData(), idle.constData());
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
    const QStringList only = app.arguments().mid(1); // e.g. "1 4" runs those two
    const auto wanted = [&](const char *number) {
        return only.isEmpty() || only.contains(QString::fromLatin1(number));
    };
    if (wanted("1"))
        smallMessages();
    if (wanted("2"))
        oneMegabyteMessages();
    if (wanted("3"))
        twentyMebibyteMessages();
    if (wanted("4"))
        idleConnectionsAtTheDesktopLimit();
    if (wanted("5"))
        parseBigMessage();
    if (only.size() == 1 && only.first() == u"6") {
        storedMail();
    } else if (wanted("6")) {
        std::fflush(stdout);
        QProcess::execute(app.applicationFilePath(), {QStringLiteral("6")});
    }
    return 0;
}
