// SPDX-License-Identifier: GPL-3.0-or-later
// The dump server's and the webhook receiver's hot paths: finding the end of a request head
// while a 10 MiB body arrives in chunks (must stay linear), a 10 MiB dump over the socket, 500
// dump connections at once, 2,000 webhook deliveries from 50 clients, how long a delivery waits
// behind silent connections, and how long a normal dump and a normal delivery wait while 1,000
// clients send a partial head at one byte per second.
#include "capture/dumps/dumppayload.h"
#include "capture/dumps/dumpserver.h"
#include "capture/webhooks/webhookreceiver.h"
#include "capture/webhooks/webhookrequest.h"
#include "core/configstore.h"

#include "capture/dumpwebhookclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using LoopbackClient::connectTo;
using LoopbackClient::exchange;
using LoopbackClient::freePort;

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

QByteArray dumpPost(const QByteArray &body)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The time one exchange takes, in milliseconds; negative when no reply began with `expected`
// within `limit`.
double timedExchange(quint16 port, const QByteArray &request, const QByteArray &expected,
                     std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[4096];
    while (reply.size() < expected.size()) {
        const qint64 left = limit.count() - clock.elapsed();
        pollfd readable {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    return reply.startsWith(expected) ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

// A normal request while 1,000 clients trickle partial heads: the first one waits up to a
// minute, then (when it was answered) 50 more give the spread.
void behindSlowClients(const char *what, quint16 port, const QByteArray &request,
                       const QByteArray &expected)
{
    const LoopbackClient::SlowClients slow(port, 1000,
                                           "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    // Every slow client has sent its first bytes and is being read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double first = timedExchange(port, request, expected, std::chrono::minutes(1));
    if (first < 0) {
        std::printf("%s behind %d clients sending a partial head at 1 byte/s: "
                    "no answer within 60 s\n",
                    what, slow.connected());
        return;
    }
    std::vector<double> waits {first};
    for (int i = 0; i < 50; ++i)
        waits.push_back(timedExchange(port, request, expected, std::chrono::seconds(10)));
    const int unanswered = int(std::count(waits.begin(), waits.end(), -1.0));
    std::sort(waits.begin(), waits.end());
    std::printf("%s behind %d clients sending a partial head at 1 byte/s: first %.1f ms, "
                "median %.1f ms, max %.1f ms of %d (%d unanswered)\n",
                what, slow.connected(), first, waits[waits.size() / 2], waits.back(),
                int(waits.size()), unanswered);
}

// For scale: the cost of only collecting 10 MiB in a growing buffer, which
// the readers cannot avoid either.
void appendBaseline()
{
    const QByteArray body(DumpPayload::maxRequestBytes - 1024, 'x');
    QElapsedTimer clock;
    clock.start();
    QByteArray collected;
    for (qsizetype at = 0; at < body.size(); at += 262'144)
        collected.append(body.constData() + at, std::min<qsizetype>(262'144, body.size() - at));
    std::printf("baseline, appending 10 MiB in 256 KiB chunks: %.1f ms\n",
                double(clock.nsecsElapsed()) / 1e6);
}

void readerScan()
{
    const QByteArray body(DumpPayload::maxRequestBytes - 1024, 'x');
    for (const qsizetype chunk : {qsizetype(262'144), qsizetype(1024)}) {
        QElapsedTimer clock;
        clock.start();
        DumpPayload::RequestReader reader;
        // A plain-text sender: no head end at all, so every chunk is searched.
        for (qsizetype at = 0; at < body.size(); at += chunk)
            reader.append(body.constData() + at, std::min(chunk, body.size() - at));
        std::printf("dump reader, 10 MiB without a head end in %lld-byte chunks: %.1f ms\n",
                    qint64(chunk), double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        WebhookHttp::RequestReader webhookReader;
        for (qsizetype at = 0; at < body.size(); at += chunk)
            webhookReader.append(body.constData() + at, std::min(chunk, body.size() - at));
        std::printf("webhook reader, the same: %.1f ms\n", double(clock.nsecsElapsed()) / 1e6);
    }
}

void dumpServer(ConfigStore &store)
{
    AppConfig config = store.config();
    const quint16 port = freePort();
    config.mailSmtpPort = port - 1;
    store.setConfig(config);
    DumpServer server(store);
    server.start();

    QByteArray big(DumpPayload::maxRequestBytes - 1024, 'y');
    big.replace(0, 15, "CATEGORY:Logs\n\n");
    QElapsedTimer clock;
    clock.start();
    const bool bigAccepted = exchange(port, dumpPost(big)).startsWith("HTTP/1.1 202");
    std::printf("dump server, one 10 MiB HTTP dump: %.1f ms (%s)\n",
                double(clock.nsecsElapsed()) / 1e6, bigAccepted ? "accepted" : "FAILED");

    const int clients = 500;
    std::atomic<int> accepted {0};
    std::atomic<int> peakThreads {threadCount()};
    clock.restart();
    std::vector<std::thread> threads;
    threads.reserve(clients);
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const QByteArray reply
                = exchange(port, dumpPost("SITE:bench\nentry " + QByteArray::number(i)));
            accepted += reply.startsWith("HTTP/1.1 202") ? 1 : 0;
        });
        peakThreads = std::max(peakThreads.load(), threadCount());
    }
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QCoreApplication::processEvents();
    std::printf("dump server, %d connections at once: %.0f ms, %d accepted, %.0f dumps/s, "
                "%d entries kept (most threads in the process, clients included: %d)\n",
                clients, seconds * 1000, accepted.load(), clients / seconds,
                int(server.entries().size()), peakThreads.load());

    behindSlowClients("dump server, one dump", port, dumpPost("SITE:bench\nbehind the slow ones"),
                      "HTTP/1.1 202");
    server.stop();
}

void webhookReceiver(ConfigStore &store)
{
    WebhookReceiver receiver(store);
    const quint16 port = freePort();
    receiver.setPort(port);
    receiver.start();
    const QByteArray request = "POST /webhooks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                               "{\"event\":\"invoice.created\"}";

    const int clients = 50;
    const int perClient = 40;
    std::atomic<int> ok {0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < perClient; ++i)
                ok += exchange(port, request).startsWith("HTTP/1.1 200") ? 1 : 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("webhook receiver, %d deliveries from %d clients: %.0f ms, %d answered 200, "
                "%.0f deliveries/s\n",
                clients * perClient, clients, seconds * 1000, ok.load(),
                clients * perClient / seconds);

    // Silent connections, each waiting for the receive time-out.
    receiver.setReceiveTimeout(std::chrono::milliseconds(1000));
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(connectTo(port));
        // One at a time, so that the short listen backlog never overflows.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    clock.restart();
    const bool answered = exchange(port, request).startsWith("HTTP/1.1 200");
    std::printf("webhook receiver, one delivery behind %d silent connections "
                "(receive time-out 1 s): %.0f ms (%s)\n",
                int(silent.size()), double(clock.nsecsElapsed()) / 1e6,
                answered ? "answered" : "FAILED");
    for (const int fd : silent)
        ::close(fd);

    receiver.setReceiveTimeout(WebhookReceiver::defaultReceiveTimeout);
    behindSlowClients("webhook receiver, one delivery", port, request, "HTTP/1.1 200");
    receiver.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ConfigStore store(dir.path());
    appendBaseline();
    readerScan();
    dumpServer(store);
    webhookReceiver(store);
    return 0;
}
