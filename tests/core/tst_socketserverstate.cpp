// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/socketserverstate.h"

#include "testenvironment.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Sent whole by greetAndClose() and compared whole by the tests, so a client that was served can
// be told from one that merely connected.
const QByteArray greeting = QByteArrayLiteral("220 ready\r\n");

// fcntl() fails on a number that is not open. A number that is in use again for another file also
// reads as open, so a check has to come before anything can reuse it.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

bool hasCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    // The error value -1 has all bits set and would pass the mask, so it is ruled out first.
    return flags != -1 && (flags & FD_CLOEXEC);
}

// Runs a listener's accept loop on its own thread, the way the listeners do.
// Never leaves a thread behind, even when a check fails half-way.
class LoopThread
{
public:
    // The listener and both functions are copied into the thread, but the state is held by
    // reference and must outlive this object.
    LoopThread(SocketServerState &state, const SocketServerState::ListenResult &listener,
               std::function<void(int)> onClient, SocketServerState::AcceptFunction accept = {})
        : m_state(state)
        , m_thread([this, &state, listener, onClient, accept] {
            // The result is stored before the finished flag, so whoever sees the flag set also
            // reads the final result.
            m_result = state.runAcceptLoop(listener, onClient, accept);
            m_finished = true;
        })
    { }
    ~LoopThread()
    {
        // Stops only while the loop still runs. After it has ended, the record may already belong
        // to a newer listener, which a stop here would close.
        if (!m_finished)
            m_state.stop();
        m_thread.join();
    }

    bool finished() const { return m_finished; }
    // What runAcceptLoop() returned; read once finished() is true.
    int result() const { return m_result; }

private:
    SocketServerState &m_state;
    // Neither 0, the result after a stop, nor an errno value, so a loop that has not returned yet
    // cannot look like either.
    std::atomic_int m_result {-1};
    std::atomic_bool m_finished {false};
    // Declared last, because members are initialised in this order and the thread writes to the
    // two above as soon as it starts.
    std::thread m_thread;
};

// Holds the accept thread after its accept call came back with an error,
// so the test can change the world before the loop looks at it.
class Gate
{
public:
    void arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        // The lock is released while waiting. The condition covers an open() that came first, and
        // the limit of ten seconds lets the thread go on when a failed check leaves the test
        // before it opens the gate; otherwise the join would hang.
        m_changed.wait_for(lock, 10s, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool hasArrived()
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// An accept that fails with the given errors first, then accepts for real.
struct ScriptedAccept
{
    // Guards the queue of errors, which the accept thread takes from. The call count is atomic
    // because the test reads it while the loop runs.
    std::mutex mutex;
    std::deque<int> errors;
    std::atomic_int calls {0};

    static SocketServerState::AcceptFunction make(const std::shared_ptr<ScriptedAccept> &script)
    {
        // The function holds a share of the script, so the script lives as long as any copy of the
        // function.
        return [script](int fd, sockaddr *address, socklen_t *length, int flags) {
            ++script->calls;
            {
                std::lock_guard lock(script->mutex);
                if (!script->errors.empty()) {
                    // Each call uses up one error, set right before the return as a real accept
                    // would leave it. With the queue empty, calls go to the kernel.
                    errno = script->errors.front();
                    script->errors.pop_front();
                    return -1;
                }
            }
            return ::accept4(fd, address, length, flags);
        };
    }
};

// The real accept, stopping at the gate when it fails.
SocketServerState::AcceptFunction gatedAccept(const std::shared_ptr<Gate> &gate,
                                              const std::shared_ptr<std::atomic_bool> &entered)
{
    // The flag is set just before the accept call, so a test that sees it knows the thread is
    // blocked there or about to be.
    return [gate, entered](int fd, sockaddr *address, socklen_t *length, int flags) {
        *entered = true;
        const int result = ::accept4(fd, address, length, flags);
        // Waiting at the gate may overwrite errno, and the loop judges the failure by it, so it is
        // saved here and put back before the return.
        const int error = errno;
        if (result < 0)
            gate->arriveAndWait();
        errno = error;
        return result;
    };
}

// The client handler owns the accepted descriptor and must close it. The hang-up is also what ends
// the wait in exchange().
void greetAndClose(int fd)
{
    [[maybe_unused]] const ssize_t written = ::write(fd, greeting.constData(), greeting.size());
    ::close(fd);
}

} // namespace

// Drives a SocketServerState through starts, stops and accept errors, with real sockets on the
// loopback address. The usual order is beginStart(), openLoopbackListener(), then the accept loop
// on a LoopThread. Gates and scripted errors hold that thread at chosen points, so races between a
// stop and the loop play out the same way on each run.
class TstSocketserverstate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startAndStopFollowTheRecord();
    void stopBeforeInstallFailsTheStart();
    void stopWakesBlockedAcceptAndClosesOnce();
    void failedBindLeavesRecordStopped();
    void acceptedClientGetsWorkingDescriptor();
    void transientAcceptErrorKeepsListening_data();
    void transientAcceptErrorKeepsListening();
    void fatalAcceptErrorStopsRecord_data();
    void fatalAcceptErrorStopsRecord();
    void oldLoopLeavesRestartedListenerAlone();

private:
    // Connects to the listener and collects what it sends until it hangs up.
    void exchange(quint16 port, QByteArray &received);
};

// The bytes come back through a parameter because the QTRY macros return without a value on
// failure and so need a void method.
void TstSocketserverstate::exchange(quint16 port, QByteArray &received)
{
    QTcpSocket client;
    connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Runs the event loop until the server hangs up. A refused connection ends in the same state,
    // but with nothing received.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    received += client.readAll();
}

void TstSocketserverstate::startAndStopFollowTheRecord()
{
    SocketServerState state;
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);

    // A stop when already stopped does nothing.
    state.stop();
    QVERIFY(!state.isRunning());

    QVERIFY(state.beginStart());
    // Port 0 lets the kernel pick a free one; the result holds the port actually bound.
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);
    QVERIFY2(listener.ok(), qPrintable(listener.error));
    QVERIFY(listener.port != 0);
    QVERIFY(hasCloseOnExec(listener.fd));
    QCOMPARE(state.installedSocket(), listener.fd);

    // A second start while running is abandoned without touching the record.
    QVERIFY(!state.beginStart());
    QVERIFY(state.isRunning());
    QCOMPARE(state.installedSocket(), listener.fd);

    state.stop();
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);
    // Checked before anything else is opened, while the freed number cannot have been taken again
    // by this test.
    QVERIFY(!isOpen(listener.fd));

    state.stop();
    QVERIFY(!state.isRunning());

    // The record serves every later start of the listener.
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult again = state.openLoopbackListener(0);
    QVERIFY2(again.ok(), qPrintable(again.error));
    state.stop();
}

void TstSocketserverstate::stopBeforeInstallFailsTheStart()
{
    SocketServerState state;
    const int descriptorsBefore = TestFiles::openDescriptorCount();

    QVERIFY(state.beginStart());
    // The stop falls between the two halves of a start. It must cancel that start, so the socket
    // opened next is refused by the record.
    state.stop();
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);

    QVERIFY(!listener.ok());
    QCOMPARE(listener.error, QStringLiteral("Failed to install socket in lifecycle"));
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);
    // The same count as before shows that the refused socket was closed and not leaked.
    QCOMPARE(TestFiles::openDescriptorCount(), descriptorsBefore);
}

void TstSocketserverstate::stopWakesBlockedAcceptAndClosesOnce()
{
    SocketServerState state;
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);
    QVERIFY2(listener.ok(), qPrintable(listener.error));

    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::atomic_bool>(false);
    LoopThread loop(state, listener, greetAndClose, gatedAccept(gate, entered));
    QTRY_VERIFY(entered->load());

    // Closes the listener while the loop sits in accept, which must wake with an error.
    state.stop();
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);
    QVERIFY(!isOpen(listener.fd));
    // The accept call must have returned before the number is reused below, or it could meet the
    // new file.
    QTRY_VERIFY(gate->hasArrived());

    // Another file now carries the freed number; the loop must not close it
    // on its way out.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    // open() takes the lowest free number, which is often the listener's old one. If it is not,
    // dup2() puts the file there.
    if (other != listener.fd) {
        QCOMPARE(::dup2(other, listener.fd), listener.fd);
        ::close(other);
    }
    gate->open();

    QTRY_VERIFY(loop.finished());
    // A loop ended by stop() reports 0, even though its accept call failed.
    QCOMPARE(loop.result(), 0);
    // Had the loop closed its number a second time, it would have closed /dev/null here.
    QVERIFY(isOpen(listener.fd));
    ::close(listener.fd);
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);
}

void TstSocketserverstate::failedBindLeavesRecordStopped()
{
    // Hold a port, so the listener's bind fails.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(holder >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 takenPort = ntohs(address.sin_port);

    SocketServerState state;
    // Counted while the holder is open. The holder is closed before the second count, which is why
    // one less is expected there.
    const int descriptorsBefore = TestFiles::openDescriptorCount();
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult failed = state.openLoopbackListener(takenPort);
    ::close(holder);

    QVERIFY(!failed.ok());
    QCOMPARE(failed.errorNumber, EADDRINUSE);
    QVERIFY2(failed.error.contains(QStringLiteral("127.0.0.1:%1").arg(takenPort)),
             qPrintable(failed.error));
    QVERIFY(!state.isRunning());
    QCOMPARE(state.installedSocket(), -1);
    QCOMPARE(TestFiles::openDescriptorCount(), descriptorsBefore - 1);

    // beginStart() refuses while the record is running, so this passes only if the failed bind
    // reset it.
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult later = state.openLoopbackListener(0);
    QVERIFY2(later.ok(), qPrintable(later.error));
    state.stop();
}

void TstSocketserverstate::acceptedClientGetsWorkingDescriptor()
{
    SocketServerState state;
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);
    QVERIFY2(listener.ok(), qPrintable(listener.error));

    // Written on the accept thread, hence atomic, and declared before the loop so that they still
    // exist when its destructor joins the thread.
    std::atomic_int clients {0};
    std::atomic_bool clientCloseOnExec {false};
    LoopThread loop(state, listener, [&](int fd) {
        // Checked before the handler closes the descriptor. Without the flag, a child program
        // started meanwhile would inherit the client's connection.
        clientCloseOnExec = hasCloseOnExec(fd);
        ++clients;
        greetAndClose(fd);
    });

    // The second round shows that the loop goes back to accepting after it has served a client.
    for (int round = 0; round < 2; ++round) {
        QByteArray received;
        exchange(listener.port, received);
        QCOMPARE(received, greeting);
    }
    QCOMPARE(clients.load(), 2);
    QVERIFY(clientCloseOnExec.load());

    state.stop();
    QTRY_VERIFY(loop.finished());
    QVERIFY(!isOpen(listener.fd));
}

void TstSocketserverstate::transientAcceptErrorKeepsListening_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("interrupted") << EINTR;
    QTest::newRow("connection aborted") << ECONNABORTED;
    QTest::newRow("protocol error") << EPROTO;
    QTest::newRow("network down") << ENETDOWN;
    QTest::newRow("host unreachable") << EHOSTUNREACH;
    QTest::newRow("too many open files") << EMFILE;
    QTest::newRow("file table full") << ENFILE;
    QTest::newRow("no buffer space") << ENOBUFS;
    QTest::newRow("out of memory") << ENOMEM;
}

void TstSocketserverstate::transientAcceptErrorKeepsListening()
{
    QFETCH(int, error);
    SocketServerState state;
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);
    QVERIFY2(listener.ok(), qPrintable(listener.error));

    auto script = std::make_shared<ScriptedAccept>();
    // The error comes twice, so surviving it once is not enough.
    script->errors = {error, error};
    LoopThread loop(state, listener, greetAndClose, ScriptedAccept::make(script));

    QByteArray received;
    // The client can connect while accept is failing: the kernel completes the connection and
    // queues it until a real accept takes it.
    exchange(listener.port, received);
    QCOMPARE(received, greeting);
    // Two scripted failures and the accept that took the client make at least three calls. The
    // loop may already be in a fourth.
    QVERIFY(script->calls >= 3);
    QVERIFY(state.isRunning());
    QCOMPARE(state.installedSocket(), listener.fd);
    QVERIFY(!loop.finished());

    state.stop();
    QTRY_VERIFY(loop.finished());
}

void TstSocketserverstate::fatalAcceptErrorStopsRecord_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("bad descriptor") << EBADF;
    QTest::newRow("not listening") << EINVAL;
    QTest::newRow("not a socket") << ENOTSOCK;
    QTest::newRow("bad address") << EFAULT;
}

void TstSocketserverstate::fatalAcceptErrorStopsRecord()
{
    QFETCH(int, error);
    SocketServerState state;
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult listener = state.openLoopbackListener(0);
    QVERIFY2(listener.ok(), qPrintable(listener.error));

    auto script = std::make_shared<ScriptedAccept>();
    // One error is enough: a loop that went on regardless would reach the real accept, block there
    // and never finish.
    script->errors = {error};
    LoopThread loop(state, listener, greetAndClose, ScriptedAccept::make(script));

    // A dead listener must not read as running.
    QTRY_VERIFY(loop.finished());
    // No stop was asked for, so the loop returns the errno value, which tells the caller why it
    // ended.
    QCOMPARE(loop.result(), error);
    QVERIFY(!state.isRunning());
    // Nobody called stop() here: the loop itself has to clear the record and close the socket.
    QCOMPARE(state.installedSocket(), -1);
    QVERIFY(!isOpen(listener.fd));

    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult restarted = state.openLoopbackListener(0);
    QVERIFY2(restarted.ok(), qPrintable(restarted.error));
    state.stop();
}

void TstSocketserverstate::oldLoopLeavesRestartedListenerAlone()
{
    SocketServerState state;
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult first = state.openLoopbackListener(0);
    QVERIFY2(first.ok(), qPrintable(first.error));

    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::atomic_bool>(false);
    LoopThread oldLoop(state, first, greetAndClose, gatedAccept(gate, entered));
    QTRY_VERIFY(entered->load());

    // Stop and start again while the old loop is still on its way out; the new
    // socket usually gets the number the stop just freed.
    state.stop();
    // Once the old thread is at the gate it is out of accept, so it cannot take a client from a
    // new socket with the same number.
    QTRY_VERIFY(gate->hasArrived());
    QVERIFY(state.beginStart());
    const SocketServerState::ListenResult second = state.openLoopbackListener(0);
    QVERIFY2(second.ok(), qPrintable(second.error));
    // Started without an accept function of its own, while the old loop is still held at the gate.
    LoopThread newLoop(state, second, greetAndClose);

    gate->open();
    QTRY_VERIFY(oldLoop.finished());
    QCOMPARE(oldLoop.result(), 0);

    // On its way out the old loop must notice that the record now holds a later start, even when
    // both sockets had the same number, and leave it alone.
    QVERIFY(state.isRunning());
    QCOMPARE(state.installedSocket(), second.fd);
    QVERIFY(isOpen(second.fd));
    QByteArray received;
    // Being open is not enough: the new listener must still serve a client.
    exchange(second.port, received);
    QCOMPARE(received, greeting);

    state.stop();
    QTRY_VERIFY(newLoop.finished());
}

// No window system is needed, but the core application object is: the client sockets in exchange()
// depend on its event loop.
QTEST_GUILESS_MAIN(TstSocketserverstate)
#include "tst_socketserverstate.moc"
