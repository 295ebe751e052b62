// SPDX-License-Identifier: GPL-3.0-or-later
#include "readyprobe.h"

#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Finds out when a DNS server and a web server on loopback first give a useful answer for one host
// name. A background thread runs the two static checks in turn and stores the time of each first
// success in an atomic slot, where 0 stands for no answer yet. The accessors only read those
// slots, so they can be called from another thread while the probe works. The thread ends by
// itself once both slots are filled, or after the destructor has set the stop flag.
constexpr quint16 queryId = 0x4b1d;

// Owns one descriptor and closes it on every way out of a check. A failed ::socket leaves -1,
// which connectLoopback reports as false.
class Socket
{
public:
    explicit Socket(int type)
        : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0))
    { }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

    // On a datagram socket this sends nothing: it fixes the peer, so that send needs no address
    // and a refusal from a closed port is reported on this socket.
    bool connectLoopback(quint16 port) const
    {
        if (m_fd < 0)
            return false;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    // False on a time-out, on an error such as a refused datagram, and when a signal interrupts
    // poll; run simply tries again.
    bool readable(int timeoutMs) const
    {
        pollfd entry {m_fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
    }

private:
    int m_fd;
};

QByteArray dnsQuery(const QByteArray &hostName)
{
    QByteArray query;
    // DNS numbers go high byte first: 0x0100 becomes the bytes 01 00.
    const auto put16 = [&query](quint16 value) {
        query.append(char(value >> 8));
        query.append(char(value & 0xff));
    };
    put16(queryId);
    put16(0x0100); // recursion desired
    put16(1);      // one question
    put16(0);
    put16(0);
    put16(0);
    // Each label follows its length, and a zero byte ends the name: "blog.test" becomes 4 blog 4
    // test 0.
    for (const QByteArray &label : hostName.split('.')) {
        query.append(char(label.size()));
        query.append(label);
    }
    query.append('\0');
    put16(1); // A
    put16(1); // IN
    return query;
}

void storeOnce(std::atomic<ReadyProbe::Clock::rep> &slot)
{
    ReadyProbe::Clock::rep none = 0;
    // Exchanges only while the slot still holds 0, so a time once stored is not moved by a later
    // success.
    slot.compare_exchange_strong(none, ReadyProbe::Clock::now().time_since_epoch().count());
}

std::optional<ReadyProbe::Clock::time_point> load(const std::atomic<ReadyProbe::Clock::rep> &slot)
{
    const ReadyProbe::Clock::rep value = slot.load();
    if (value == 0)
        return std::nullopt;
    return ReadyProbe::Clock::time_point(ReadyProbe::Clock::duration(value));
}

} // namespace

// The thread starts inside the initializer list. m_thread is declared last in the class, so the
// target and the atomics it uses exist by then; keep that order.
ReadyProbe::ReadyProbe(Target target)
    : m_target(std::move(target))
    , m_thread([this] { run(); })
{ }

// An attempt in progress runs to its end before the join returns, which can take as long as its
// read time-outs.
ReadyProbe::~ReadyProbe()
{
    m_stop = true;
    m_thread.join();
}

bool ReadyProbe::dnsAnswers(const Target &target)
{
    const Socket socket(SOCK_DGRAM);
    if (!socket.connectLoopback(target.dnsPort))
        return false;
    const QByteArray query = dnsQuery(target.hostName);
    if (::send(socket.fd(), query.constData(), size_t(query.size()), 0) != query.size())
        return false;
    // A closed port answers at once with a refusal; a bound one within a few milliseconds.
    if (!socket.readable(50))
        return false;
    unsigned char reply[512];
    const ssize_t got = ::recv(socket.fd(), reply, sizeof reply, 0);
    // A DNS header is 12 bytes; the fields read below all lie within it.
    if (got < 12)
        return false;
    const bool ours = ((reply[0] << 8) | reply[1]) == queryId;
    const bool isAnswer = reply[2] & 0x80;
    const int rcode = reply[3] & 0x0f;
    const int answers = (reply[6] << 8) | reply[7];
    // An unknown name (code 3) and a reply without records both count as not serving yet.
    return ours && isAnswer && rcode == 0 && answers > 0;
}

bool ReadyProbe::httpAnswers(const Target &target)
{
    const Socket socket(SOCK_STREAM);
    if (!socket.connectLoopback(target.httpPort))
        return false;
    const QByteArray request
        = "GET / HTTP/1.0\r\nHost: " + target.hostName + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server already closed into an error here; without it
    // SIGPIPE could end the benchmark.
    if (::send(socket.fd(), request.constData(), size_t(request.size()), MSG_NOSIGNAL)
        != request.size())
        return false;
    QByteArray head;
    // The status line may arrive in pieces, so reading goes on until its line end or 512 bytes.
    while (!head.contains("\r\n") && head.size() < 512) {
        if (!socket.readable(2000))
            return false;
        char buffer[512];
        const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        head.append(buffer, got);
    }
    // "HTTP/1.1 200 OK": a 502 means nginx runs but the pool behind it does not yet.
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    return words.size() >= 2 && words.at(1) == "200";
}

void ReadyProbe::run()
{
    while (!m_stop) {
        // A check that has succeeded is not repeated, which spares the server further requests
        // while the other is still awaited.
        if (m_dns.load() == 0 && dnsAnswers(m_target))
            storeOnce(m_dns);
        if (m_http.load() == 0 && httpAnswers(m_target))
            storeOnce(m_http);
        if (m_dns.load() != 0 && m_http.load() != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<ReadyProbe::Clock::time_point> ReadyProbe::dnsAnswered() const
{
    return load(m_dns);
}

std::optional<ReadyProbe::Clock::time_point> ReadyProbe::httpAnswered() const
{
    return load(m_http);
}

std::optional<ReadyProbe::Clock::time_point> ReadyProbe::bothAnswered() const
{
    const auto dns = dnsAnswered();
    const auto http = httpAnswered();
    if (!dns || !http)
        return std::nullopt;
    return std::max(*dns, *http);
}
