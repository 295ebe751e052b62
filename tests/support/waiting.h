// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSignalSpy>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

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

// Asks again until the body is `expected` or `deadline` has passed; the last reply. For what
// comes up in the background (a worker, a pool, a server started apart from its caller).
HttpReply httpGetUntil(quint16 port, const QString &host, const QString &path,
                       const QByteArray &expected, std::chrono::milliseconds deadline = 15s);

} // namespace Waiting
