// SPDX-License-Identifier: GPL-3.0-or-later
// The anchors of the ingest figures that keep what they take: the least an SMTP receiver that
// answers "250" only once the message is on the disk can do on this machine, in two designs.
#pragma once

#include "anchorio.h"

#include <QString>

#include <atomic>
#include <thread>

#include <time.h>

namespace MailBench {

// One epoll loop over the listening socket and every client, which parses the dialogue and
// answers it. The messages go to a file written in full once before the first client, and
// overwrite it from its start again and again, so that a sync writes their bytes and nothing of
// the file system's own: no JSON, no index, no room to make.
//  - synced: the messages that end in one turn of the loop go to the file in one write, one
//    fdatasync covers them all, and then each is answered, all on the loop's thread;
//  - groupCommit: the loop hands the messages finished so far to a second thread, which writes
//    and syncs them while the loop goes on reading, parsing and answering every client; the
//    "250"s of a batch go out when its sync ends, and the next batch holds all that came
//    meanwhile.
class SyncedSink
{
public:
    enum class Design { synced, groupCommit };

    // The file goes into `folder`.
    SyncedSink(const QString &folder, Design design);
    ~SyncedSink();
    SyncedSink(const SyncedSink &) = delete;
    SyncedSink &operator=(const SyncedSink &) = delete;

    // 0 when it could not start.
    quint16 port() const { return m_port; }
    // The processor time its threads have used so far, in seconds.
    double cpuSeconds() const;

private:
    struct Shared;
    void serve();
    void writeBatches();

    Design m_design;
    AnchorIo::Threads m_run;
    quint16 m_port = 0;
    Shared *m_shared = nullptr;
};

} // namespace MailBench
