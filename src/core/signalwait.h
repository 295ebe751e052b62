// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace SignalWaits {

// What a wait and its callbacks share. The wait owns it; the callbacks hold it weakly, so that
// one that comes after the wait has ended (a queued signal landing behind the time-out, a
// time-out behind the signal) finds it gone or finished and does nothing.
struct State
{
    std::coroutine_handle<> waiting;
    bool signalled = false;
    QMetaObject::Connection fired;
    QMetaObject::Connection gone;

    void disconnect()
    {
        QObject::disconnect(fired);
        QObject::disconnect(gone);
    }

    static void finish(const std::weak_ptr<State> &weak, bool signalled)
    {
        // Held while the coroutine runs on: it may end the wait, and with it the owner.
        const std::shared_ptr<State> state = weak.lock();
        if (!state || !state->waiting)
            return;
        state->signalled = signalled;
        state->disconnect();
        std::exchange(state->waiting, {}).resume();
    }
};

} // namespace SignalWaits

// co_await SignalWait(object, &Object::signal, timeout): resumes the coroutine once, at the
// signal (delivered as a queued call, outside the emitter's own code), at the time-out, or
// shortly after the object is destroyed; true when it was the signal. Whichever comes second
// does nothing, however close together they land, and a signal emitted again before the first
// delivery finds the wait ended. Without a time-out it waits for the signal or the object's end.
// The only signal wait of this code: QCoro's own keeps a queued call that runs on its freed frame.
template<typename Object, typename Signal>
class SignalWait
{
public:
    SignalWait(Object *object, Signal signal)
        : SignalWait(object, signal, std::chrono::milliseconds::max())
    { }
    SignalWait(Object *object, Signal signal, std::chrono::milliseconds timeout)
        : m_object(object)
        , m_signal(signal)
        , m_timeout(timeout)
        , m_state(std::make_shared<SignalWaits::State>())
    { }
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;
    // Before it is awaited only: the callbacks are set up when the coroutine suspends.
    SignalWait(SignalWait &&) noexcept = default;
    SignalWait &operator=(SignalWait &&) = delete;
    ~SignalWait()
    {
        if (!m_state)
            return;
        // A coroutine destroyed while it waits is never resumed.
        m_state->waiting = {};
        m_state->disconnect();
    }

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_state->waiting = waiting;
        const std::weak_ptr<SignalWaits::State> weak = m_state;
        Object *object = m_object.data();
        m_state->fired = QObject::connect(
            object, m_signal, object, [weak] { SignalWaits::State::finish(weak, true); },
            Qt::QueuedConnection);
        // Not from inside the object's destructor: from the event loop after it.
        m_state->gone = QObject::connect(object, &QObject::destroyed, [weak] {
            QTimer::singleShot(0, [weak] { SignalWaits::State::finish(weak, false); });
        });
        if (m_timeout != std::chrono::milliseconds::max())
            QTimer::singleShot(m_timeout, [weak] { SignalWaits::State::finish(weak, false); });
    }

    bool await_resume() const noexcept { return m_state->signalled; }

private:
    QPointer<Object> m_object;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<SignalWaits::State> m_state;
};
