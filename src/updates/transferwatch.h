// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QNetworkReply;

// Holds one reply of the updater to a least pace, so that a server that stops sending, or sends a
// byte now and then, cannot keep the user waiting on it: the reply is aborted when one period
// passes without its head having come or, from the head on, without a byte, and when a period
// from the head on brings fewer bytes than the least rate asks. Watches until the reply finishes.
class TransferWatch final
{
public:
    TransferWatch(QNetworkReply *reply, std::chrono::milliseconds period,
                  qint64 leastBytesPerSecond);
    TransferWatch(const TransferWatch &) = delete;
    TransferWatch &operator=(const TransferWatch &) = delete;

    bool failed() const { return m_fault != Fault::none; }
    // Why the reply was aborted, as a sentence about `subject` ("The download"); none while the
    // pace held.
    std::optional<QString> failure(const QString &subject) const;

private:
    enum class Fault { none, noAnswer, silent, tooSlow };

    void abort(Fault fault);

    // Gone when the updater goes, taking the reply along before the watch ends.
    QPointer<QNetworkReply> m_reply;
    double m_periodSeconds;
    qint64 m_leastBytes;
    // Restarted by the head and by every byte that arrives, so only silence ends it.
    QTimer m_stall;
    // One period after another from the head on.
    QTimer m_rate;
    bool m_headReceived = false;
    qint64 m_received = 0;
    qint64 m_periodStart = 0;
    qint64 m_broughtInSlowPeriod = 0;
    Fault m_fault = Fault::none;
};
