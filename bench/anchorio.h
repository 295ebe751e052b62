// SPDX-License-Identifier: GPL-3.0-or-later
// What the SMTP receivers the ingest figures are weighed against share: their file, their
// socket, their writes and their clocks.
#pragma once

#include <QString>

#include <functional>
#include <string_view>
#include <thread>

#include <sys/types.h>
#include <time.h>

namespace MailBench::AnchorIo {

// A file of `bytes` blanks at `path`, written in full and synced, so that a sync of what later
// overwrites it writes those bytes and nothing of the file system's own; -1 when it could not be
// made.
int prefilledFile(const QString &path, off_t bytes);
// A non-blocking socket listening on 127.0.0.1 at a port of the system's choice, put in `port`;
// -1 when it could not be made.
int loopbackListener(quint16 &port);
// The whole of `text` to the socket, unless it is gone.
void sendAll(int fd, std::string_view text);
bool writeAllAt(int fd, std::string_view bytes, off_t offset);
// The processor time a thread's clock has counted, in seconds.
double cpuSecondsOf(clockid_t clock);

// A receiver's descriptors and threads: the loop that serves the clients and, in some, the
// writer that syncs their messages.
class Threads
{
public:
    int listener = -1;
    int file = -1;
    int stop = -1; // an eventfd end() signals to the loop
    int synced = -1; // an eventfd the writer signals when a batch is on the disk

    // Makes the two eventfds and starts `loop` and, when given, `writer`; false when the
    // eventfds could not be made.
    bool start(const std::function<void()> &loop, const std::function<void()> &writer);
    // Ends the writer, once `stopWriter` has told it to, then the loop, and closes every
    // descriptor.
    void end(const std::function<void()> &stopWriter);
    // The processor time both threads have used so far, in seconds.
    double cpuSeconds() const;

private:
    clockid_t m_loopClock {};
    clockid_t m_writerClock {};
    std::thread m_loop;
    std::thread m_writer;
};

} // namespace MailBench::AnchorIo
