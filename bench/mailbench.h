// SPDX-License-Identifier: GPL-3.0-or-later
// What the phases of bench_mail share: the clock, the messages each client sends (with the tests'
// blocking SMTP client), and the arithmetic of the figures.
#pragma once

#include "smtptestclient.h"
#include "storedmail.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace MailBench {

using Clock = std::chrono::steady_clock;

// The application's executable the figures of 1, 2 and 6 come from: the one built beside the
// bench, or another build named with --app.
inline QString application = QStringLiteral(CALVORA_EXECUTABLE);
// The rounds of 1 and 2 (--rounds), and whether only the application with its Mailbox shown and
// the bare group commit are measured in them (--brief).
inline int ingestRounds = 10;
inline bool ingestBrief = false;

inline double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// How long a client waits for a reply before it gives up.
inline constexpr int replyWaitMs = 120'000;

// Whether something on 127.0.0.1 takes connections at `port`.
inline bool answers(quint16 port)
{
    SmtpTestClient client;
    return client.connectTo(port);
}

inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::size_t(std::ceil(p * double(samples.size()))) - 1];
}

// How a client sends its commands: MAIL, RCPT and DATA at once, then their replies read (as a
// pipelining mailer does), or each command sent once the reply to the one before came (as PHP's
// mailers do).
enum class Commands { pipelined, eachAwaited };

inline const char *nameOf(Commands commands)
{
    return commands == Commands::pipelined ? "pipelined" : "each reply awaited";
}

// One message through MAIL, RCPT and DATA to its "250", whose first line `accepted` must match;
// `dotWaitMs`, when given, receives the wait from the final "." to that reply.
inline bool sendMessage(SmtpTestClient &client, const StoredMail::TextMessages::Parts &message,
                        const std::function<bool(const QByteArray &reply)> &accepted,
                        double *dotWaitMs = nullptr, Commands commands = Commands::pipelined)
{
    const bool commanded = commands == Commands::pipelined
        ? client.send("MAIL FROM:<shop@blog.test>\r\nRCPT TO:<c@example.test>\r\nDATA\r\n")
            && accepted(client.readReply(replyWaitMs)) && accepted(client.readReply(replyWaitMs))
            && client.readReply(replyWaitMs).startsWith("354")
        : client.send("MAIL FROM:<shop@blog.test>\r\n") && accepted(client.readReply(replyWaitMs))
            && client.send("RCPT TO:<c@example.test>\r\n")
            && accepted(client.readReply(replyWaitMs)) && client.send("DATA\r\n")
            && client.readReply(replyWaitMs).startsWith("354");
    if (!commanded || !client.send(message.head)
        || !client.send(QByteArray::fromRawData(message.lines.data(), message.lines.size())))
        return false;
    const Clock::time_point dot = Clock::now();
    if (!client.send(".\r\n") || !accepted(client.readReply(replyWaitMs)))
        return false;
    if (dotWaitMs)
        *dotWaitMs = std::chrono::duration<double, std::milli>(Clock::now() - dot).count();
    return true;
}

// The system's load average over the last minute.
inline double loadAverage()
{
    double load = 0;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

// Sends a client's messages in turn while each is accepted (see sendMessage), adding the wait
// for each, in milliseconds, to `waitsMs` and one to `accepted`; returns when the last accepted
// one was, or `last` when none was.
inline Clock::time_point
sendTimed(SmtpTestClient &client, const std::vector<StoredMail::TextMessages::Parts> &messages,
          const std::function<bool(const QByteArray &reply)> &acceptedReply,
          std::vector<double> &waitsMs, std::atomic<int> &accepted, Clock::time_point last,
          std::vector<double> *dotWaitsMs = nullptr, Commands commands = Commands::pipelined)
{
    for (const StoredMail::TextMessages::Parts &message : messages) {
        const Clock::time_point sent = Clock::now();
        double dotWait = 0;
        if (!sendMessage(client, message, acceptedReply, &dotWait, commands))
            break;
        last = Clock::now();
        waitsMs.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
        if (dotWaitsMs)
            dotWaitsMs->push_back(dotWait);
        ++accepted;
    }
    return last;
}

// Every client's messages, in the order it sends them.
inline std::vector<std::vector<StoredMail::TextMessages::Parts>>
made(const StoredMail::TextMessages &messages, int clients, int perClient)
{
    std::vector<std::vector<StoredMail::TextMessages::Parts>> parts(static_cast<std::size_t>(clients));
    for (int n = 0; n < clients; ++n) {
        for (int m = 0; m < perClient; ++m)
            parts[std::size_t(n)].push_back(messages.parts(n, m));
    }
    return parts;
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

inline QByteArray listed(const std::vector<double> &values, const char *format)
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

} // namespace MailBench

class ConfigStore;
class RunningApp;

namespace MailBench {

// The settings of the application's home (`config`) turned so that its next start starts no
// local services, with its first start's sheet done; false when they could not be.
bool startsWithoutItsStack(const RunningApp &app, ConfigStore &config);

// Phases 1 and 2, the first half of 6, and 8: in the running application.
void ingestThroughTheApplication();
void storeListedInTheMailbox();
void typingIntoALargeMailbox();

} // namespace MailBench
