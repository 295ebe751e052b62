// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

// The longest time the main thread's event loop did not get round to a 1 ms timer: how long the
// interface would have been frozen. It measures from construction (or start()) while the event
// loop turns, e.g. inside QCoro::waitFor or QTest::qWaitFor.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, double(m_sinceLast.nsecsElapsed()) / 1e6);
            m_sinceLast.restart();
        });
        start();
    }

    // Starts a new measurement.
    void start()
    {
        m_longest = 0;
        m_sinceLast.start();
        m_timer.start();
    }

    // Ends the measurement and returns its longest stall in milliseconds.
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }

    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    double m_longest = 0;
};

// The longest stall in milliseconds while `work` runs the event loop.
template<typename F>
double longestStallMs(F &&work)
{
    StallMeter meter;
    std::forward<F>(work)();
    return meter.stop();
}
