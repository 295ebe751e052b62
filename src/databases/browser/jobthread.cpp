// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/jobthread.h"

// Callers and the one worker share m_queue and m_quit under m_mutex; the worker sleeps on m_wake
// until either gives it something to do.
JobThread::JobThread()
    : m_thread([this] { loop(); })
{ }

JobThread::~JobThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void JobThread::enqueue(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void JobThread::loop()
{
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the mutex released, so a task may itself enqueue another without deadlock.
        task();
    }
}
