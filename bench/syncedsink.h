// SPDX-License-Identifier: GPL-3.0-or-later
// The second anchor of the ingest figures: the least an SMTP receiver that answers "250" only once
// the message is on the disk can do on this machine.
#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace MailBench {

// One thread and one epoll set over the listening socket and every client. The messages that end
// in one turn of the loop go to the file in one write, one fdatasync covers them all, and then
// each is answered. The file is written in full once before the first client, and messages
// overwrite it from its start again and again, so that a sync writes their bytes and nothing of
// the file system's own: no JSON, no index, no room to make, no hand-off between threads. A
// catcher that syncs before it answers cannot take the same clients faster than this.
class SyncedSink
{
public:
    // The file goes into `folder`.
    explicit SyncedSink(const QString &folder);
    ~SyncedSink();
    SyncedSink(const SyncedSink &) = delete;
    SyncedSink &operator=(const SyncedSink &) = delete;

    // 0 when it could not start.
    quint16 port() const { return m_port; }

private:
    void serve();

    int m_listener = -1;
    int m_file = -1;
    int m_stop = -1; // an eventfd the destructor signals
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace MailBench
