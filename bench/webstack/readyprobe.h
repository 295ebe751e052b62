// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

// Watches, on a thread of its own, for the moment the stack serves a site: dnsmasq answers a
// query for the site's name with an address, and nginx answers a GET for it with 200 (so that
// PHP-FPM behind it serves too). Each is tried again every millisecond until it first succeeds;
// nothing of it runs on the main thread, where the start being timed runs.
class ReadyProbe
{
public:
    using Clock = std::chrono::steady_clock;

    struct Target
    {
        QByteArray hostName; // such as "blog.test"
        quint16 dnsPort = 0;
        quint16 httpPort = 0;
    };

    explicit ReadyProbe(Target target);
    ~ReadyProbe();
    ReadyProbe(const ReadyProbe &) = delete;
    ReadyProbe &operator=(const ReadyProbe &) = delete;

    // The first answer of each; none until it came.
    std::optional<Clock::time_point> dnsAnswered() const;
    std::optional<Clock::time_point> httpAnswered() const;
    // The later of the two once both came.
    std::optional<Clock::time_point> bothAnswered() const;

    // One attempt each, for a caller that wants to know whether the stack serves right now.
    static bool dnsAnswers(const Target &target);
    static bool httpAnswers(const Target &target);

private:
    void run();

    Target m_target;
    std::atomic<bool> m_stop {false};
    std::atomic<Clock::rep> m_dns {0};
    std::atomic<Clock::rep> m_http {0};
    std::thread m_thread;
};
