// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A minimal SMTP receiver on 127.0.0.1 for tests: it accepts every envelope
// and keeps each message. It runs on its own thread, so a test may block on a
// child process that is talking to it.
class SmtpSink
{
public:
    struct Message
    {
        QString mailFrom;
        QStringList recipients;
        QByteArray data; // without the terminating dot line, dot-unstuffed
    };

    SmtpSink();
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // Binds an ephemeral port; false when no socket could be opened.
    bool start();
    quint16 port() const { return m_port; }
    QList<Message> messages() const;

private:
    void serve();
    void converse(int client);

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
};
