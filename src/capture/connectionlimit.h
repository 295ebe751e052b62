// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>

// How many connections one loopback listener keeps open at once. Any local
// program can open connections faster than they time out, and each one costs
// a descriptor; with three listeners in the process a quarter of the
// descriptors each, after a reserve for everything else, keeps the application
// itself able to open files, pipes and threads.
namespace ConnectionLimit {

inline constexpr int minimum = 16;
inline constexpr int maximum = 4096;
inline constexpr qint64 reserve = 256;

// The cap for a process whose descriptor limit is `descriptorLimit`.
int perListener(qint64 descriptorLimit);
// Raises the process's descriptor limit as far as allowed, then gives the cap
// for it.
int perListener();

// Counts the connections a listener holds; taken on accept, given back when
// the connection is closed. Any thread.
class Counter
{
public:
    explicit Counter(int cap)
        : m_cap(cap)
    { }

    // False, and nothing taken, when the cap is reached.
    bool tryTake()
    {
        int open = m_open.load();
        do {
            if (open >= m_cap.load())
                return false;
        } while (!m_open.compare_exchange_weak(open, open + 1));
        return true;
    }
    void release() { m_open.fetch_sub(1); }

    int open() const { return m_open.load(); }
    int cap() const { return m_cap.load(); }
    void setCap(int cap) { m_cap.store(cap); }

private:
    std::atomic<int> m_cap;
    std::atomic<int> m_open {0};
};

} // namespace ConnectionLimit
