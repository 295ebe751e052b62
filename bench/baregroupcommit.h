// SPDX-License-Identifier: GPL-3.0-or-later
// The anchor of the ingest figures that no receiver keeping what it takes can beat by design:
// the least an SMTP receiver that answers "250" only once the message is on the disk can do.
#pragma once

#include "anchorio.h"

#include <QString>

#include <thread>

#include <time.h>

namespace MailBench {

// One epoll loop reads every client and answers it; a second thread writes the messages
// finished since its last sync to a file in one pwritev and fdatasyncs it, and the loop sends
// their "250"s once that ends, while it goes on reading. Nothing is parsed but where a command
// line ends and where DATA does ("\r\n.\r\n"); any command but DATA and QUIT gets "250", and
// dots are left stuffed. A message's bytes are received into a buffer of its client's and
// written from there: no copy. The file is written in full once before the first client and
// overwritten from its start again and again, so that a sync writes the messages' bytes and
// nothing of the file system's own.
class BareGroupCommit
{
public:
    // The file goes into `folder`.
    explicit BareGroupCommit(const QString &folder);
    ~BareGroupCommit();
    BareGroupCommit(const BareGroupCommit &) = delete;
    BareGroupCommit &operator=(const BareGroupCommit &) = delete;

    // 0 when it could not start.
    quint16 port() const { return m_port; }
    // The processor time its two threads have used so far, in seconds.
    double cpuSeconds() const;

private:
    struct Shared;
    void serve();
    void writeBatches();

    AnchorIo::Threads m_run;
    quint16 m_port = 0;
    Shared *m_shared = nullptr;
};

} // namespace MailBench
