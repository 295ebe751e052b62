// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QSignalSpy>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

// Waits of the tests: always for a condition, bounded by a deadline on the clock, with the event
// loop turning meanwhile, so that the work under test goes on while the test waits. Never a
// fixed sleep, never a count of attempts: a loaded machine makes both too short, an idle one
// makes a sleep too long.
namespace Waiting {

using namespace std::chrono_literals;

// Turns the event loop until `condition` holds or `deadline` has passed; whether it held. For
// helpers and lambdas, where the QTRY_ macros cannot end the test function.
bool until(const std::function<bool()> &condition, std::chrono::milliseconds deadline = 10s);

// Turns the event loop until `spy` has caught `count` signals in all or `deadline` has passed;
// whether it has. Signals caught before the call count: work that ends at once (a future already
// finished when it is awaited) signals before the test begins to wait, where QSignalSpy::wait
// would wait for one more.
bool caught(const QSignalSpy &spy, qsizetype count = 1, std::chrono::milliseconds deadline = 30s);

// Turns the event loop until a timer of `interval` started before the call, by the code under
// test, has timed out and its slot has run: what that timer would set off has then happened, or
// never will. The wait is for the timer's deadline, with room for the 5 % by which Qt may move
// a coarse timer; whether it was reached.
bool pastTimerOf(std::chrono::milliseconds interval, std::chrono::milliseconds deadline = 30s);

// Turns the event loop until `task` has ended or `deadline` has passed; whether it ended. What a
// finished task did can then be checked at once, also that something did not happen.
bool ends(QCoro::Task<void> task, std::chrono::milliseconds deadline = 30s);

// What a local web server answered to one request; status 0 when no answer came at all (refused,
// closed without a reply, or no reply within the time-out).
struct HttpReply
{
    int status = 0;
    QByteArray body;
};

// One GET of http://127.0.0.1:PORT/PATH with HOST in the Host header, the event loop turning
// while it waits (a server under test in this process keeps answering).
HttpReply httpGet(quint16 port, const QString &host, const QString &path = QStringLiteral("/"),
                  std::chrono::milliseconds timeout = 10s);

// The longest a test waits for one operation it drives to its end. Every operation of the
// product is bounded well below it, also on a loaded machine; one that outlasts it hangs.
constexpr std::chrono::milliseconds taskDeadline = std::chrono::minutes(2);

// Drives `task` to its end with the event loop turning, and returns what it returned or rethrows
// what it threw. A task that has not ended by the deadline ends the test program with the place
// of the wait, instead of holding it until the test runner's time limit with nothing said.
template<typename T>
T awaited(QCoro::Task<T> task, std::chrono::milliseconds deadline = taskDeadline,
          std::source_location where = std::source_location::current())
{
    struct State
    {
        bool ended = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr error;
        QEventLoop *loop = nullptr;
    };
    // Shared: the watching coroutine holds it too.
    const auto state = std::make_shared<State>();
    const auto watch = [](QCoro::Task<T> work, std::shared_ptr<State> into) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(work);
            else
                into->value.emplace(co_await std::move(work));
        } catch (...) {
            into->error = std::current_exception();
        }
        into->ended = true;
        if (into->loop)
            into->loop->quit();
    };
    QCoro::Task<void> watching = watch(std::move(task), state);
    if (!state->ended) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(deadline);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->ended) {
        // The coroutine still refers to what the caller holds: nothing may go on after this.
        qFatal("%s:%u: the awaited operation did not end within %lld s", where.file_name(),
               unsigned(where.line()),
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
    }
    if (state->error) {
        try {
            std::rethrow_exception(state->error);
        } catch (const std::exception &error) {
            qWarning("%s:%u: the awaited operation threw: %s", where.file_name(),
                     unsigned(where.line()), error.what());
        } catch (...) {
            qWarning("%s:%u: the awaited operation threw", where.file_name(),
                     unsigned(where.line()));
        }
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Drives a step of a test's set-up to its end, as awaited() does: whether it ended without
// throwing. What it threw is printed with the place of the call, and the caller fails its test
// function (QVERIFY(Waiting::succeeds(...))), where a rethrown exception would end the whole
// program and the functions after it would never run.
template<typename T>
bool succeeds(QCoro::Task<T> task, std::chrono::milliseconds deadline = taskDeadline,
              std::source_location where = std::source_location::current())
{
    try {
        awaited(std::move(task), deadline, where);
        return true;
    } catch (...) {
        return false;
    }
}

// Asks again until the body is `expected` or `deadline` has passed; the last reply. For what
// comes up in the background (a worker, a pool, a server started apart from its caller).
HttpReply httpGetUntil(quint16 port, const QString &host, const QString &path,
                       const QByteArray &expected, std::chrono::milliseconds deadline = 15s);

} // namespace Waiting
