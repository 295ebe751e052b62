// SPDX-License-Identifier: GPL-3.0-or-later
// The mail transfer agent anchor of the ingest figures: Postfix itself, receiving on a loopback
// port into a queue of its own, which it syncs before each "250" as it always does.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace MailBench {

// A Postfix instance of the bench's own: its configuration, queue and data folders in a
// temporary folder, its master started with that configuration and stopped with the bench. It
// takes mail from the loopback interface only, keeps each message in its queue (synced), and
// hands it to its discard transport, which delivers nothing. Neither the machine's /etc/postfix
// nor its Postfix service is read or touched. Postfix's master runs as root; as another user,
// or without Debian's postfix package, there is none.
class PostfixQueue
{
public:
    PostfixQueue();
    ~PostfixQueue();
    PostfixQueue(const PostfixQueue &) = delete;
    PostfixQueue &operator=(const PostfixQueue &) = delete;

    // 0 when it could not start; problem() then says why.
    quint16 port() const { return m_port; }
    QString problem() const { return m_problem; }
    // The processor time its processes have used so far, in seconds: the master with the
    // children it has reaped, and those still running.
    double cpuSeconds() const;

private:
    qint64 masterPid() const;

    QTemporaryDir m_folder;
    QString m_config;
    quint16 m_port = 0;
    QString m_problem;
};

} // namespace MailBench
