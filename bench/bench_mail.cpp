// SPDX-License-Identifier: GPL-3.0-or-later
//
// How fast the mail catcher takes in mail: 5 KB messages from 20 clients at
// once on loopback (messages per second, the 99th percentile of the wait for
// "250 OK", peak memory), and how long one 25 MiB message with attachments
// takes to parse.

#include "capture/mail/email.h"
#include "capture/mail/mailcatcher.h"
#include "capture/mail/mailstore.h"
#include "core/binarymanager.h"
#include "core/configstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int clients = 20;
constexpr int messagesPerClient = 500;
constexpr qsizetype messageSize = 5 * 1024;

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

QByteArray statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name))).trimmed();
    }
    return {};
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
        m_ok = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { ::close(m_fd); }

    bool ok() const { return m_ok; }

    bool send(const QByteArray &bytes)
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

    QByteArray reply()
    {
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end + 2);
                m_buffer.remove(0, end + 2);
                return line;
            }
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

QByteArray fiveKilobyteMessage(int client, int number)
{
    QByteArray message = "From: Shop <shop@blog.test>\r\nTo: customer" + QByteArray::number(client)
        + "@example.test\r\nSubject: Order " + QByteArray::number(number)
        + "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    const QByteArray line = "Thank you for your order; it will ship within two days.\r\n";
    while (message.size() + line.size() <= messageSize)
        message += line;
    return message;
}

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
    std::sort(samples.begin(), samples.end());
    return samples[std::size_t(std::ceil(p * double(samples.size()))) - 1];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir base;
    ConfigStore config(base.path());
    AppConfig settings = config.config();
    settings.mailSmtpPort = freePort();
    config.setConfig(settings);
    BinaryManager binaries(config);
    MailStore store(config);
    MailCatcher catcher(config, store, binaries);
    catcher.start();

    std::atomic<int> stored {0};
    QObject::connect(&store, &MailStore::newEmailReceived, [&] { ++stored; });

    std::mutex samplesLock;
    std::vector<double> waits;
    std::atomic<int> accepted {0};
    std::atomic<int> running {clients};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(catcher.port());
            std::vector<double> mine;
            if (client.ok() && client.reply().startsWith("220") && client.send("EHLO bench\r\n")
                && client.reply().startsWith("250")) {
                for (int m = 0; m < messagesPerClient; ++m) {
                    const QByteArray message = fiveKilobyteMessage(c, m);
                    const Clock::time_point sent = Clock::now();
                    if (!client.send("MAIL FROM:<shop@blog.test>\r\nRCPT TO:<c@example.test>\r\n"
                                     "DATA\r\n"
                                     + message + ".\r\n"))
                        break;
                    if (client.reply() != "250 OK\r\n" || client.reply() != "250 OK\r\n"
                        || !client.reply().startsWith("354") || client.reply() != "250 OK\r\n")
                        break;
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    ++accepted;
                }
                client.send("QUIT\r\n");
            }
            std::lock_guard guard(samplesLock);
            waits.insert(waits.end(), mine.begin(), mine.end());
            --running;
        });
    }
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double acceptSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread &t : threads)
        t.join();
    while (stored < accepted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double storeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    catcher.stop();
    store.flush();

    std::printf("SMTP ingest, %d clients x %d messages of %lld bytes on loopback\n", clients,
                messagesPerClient, static_cast<long long>(messageSize));
    std::printf("  accepted             %d messages in %.2f s: %.0f messages/s\n", accepted.load(),
                acceptSeconds, accepted / acceptSeconds);
    std::printf("  parsed and stored    %d messages after %.2f s: %.0f messages/s\n", stored.load(),
                storeSeconds, stored / storeSeconds);
    if (!waits.empty())
        std::printf("  time to \"250 OK\"     median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0));
    std::printf("  peak RSS             %s\n", statusField("VmHWM:").constData());

    const QByteArray big = bigMessage();
    std::vector<double> parses;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point before = Clock::now();
        const std::optional<Email> email = MailStore::parse(big);
        parses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (!email || email->body != u"See the attachments.")
            std::printf("  unexpected parse result\n");
    }
    std::printf("Parse of a %.1f MiB message with attachments: median %.0f ms (of 3 runs)\n",
                double(big.size()) / (1024.0 * 1024.0), percentile(parses, 0.5));
    std::printf("  peak RSS             %s\n", statusField("VmHWM:").constData());
    return 0;
}
