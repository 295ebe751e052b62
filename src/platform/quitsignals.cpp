// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler to Qt's event loop: the handler writes to end 1, and a
// notifier on end 0 drains the bytes and asks the application to quit. Both ends stay -1 until
// install() has made the pair.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int)
{
    // The handler can interrupt code that is about to read errno, so write() must not leave its
    // own value there.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void QuitSignals::install()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buffer[16];
        // The socket does not block, so the loop ends once it is empty, and several waiting
        // signals lead to one quit.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        QCoreApplication::quit();
    });
    // The handlers go in last, when the pair they write to exists.
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
