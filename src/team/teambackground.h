// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <utility>

// Runs blocking work on the global pool and resumes the awaiting coroutine on its own thread;
// what the work throws is rethrown there (exceptions never cross the thread by themselves).
template<typename T>
QCoro::Task<T> inBackground(std::function<T()> work)
{
    struct Outcome
    {
        T value {};
        std::exception_ptr error;
    };
    // Its own statement: GCC 12 destroys the captures of a lambda written inside a co_await
    // expression twice.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() {
        Outcome outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}
