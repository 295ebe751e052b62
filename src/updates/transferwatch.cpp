// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/transferwatch.h"

#include <QNetworkReply>

#include <cmath>

TransferWatch::TransferWatch(QNetworkReply *reply, std::chrono::milliseconds period,
                             qint64 leastBytesPerSecond)
    : m_reply(reply)
    , m_periodSeconds(std::chrono::duration<double>(period).count())
    , m_leastBytes(qint64(std::ceil(double(leastBytesPerSecond) * m_periodSeconds)))
{
    // The timers are the connections' context: they end with the watch.
    m_stall.setSingleShot(true);
    m_stall.setInterval(period);
    m_rate.setInterval(period);
    QObject::connect(&m_stall, &QTimer::timeout, &m_stall,
                     [this]() { abort(m_headReceived ? Fault::silent : Fault::noAnswer); });
    QObject::connect(&m_rate, &QTimer::timeout, &m_rate, [this]() {
        const qint64 brought = m_received - m_periodStart;
        m_periodStart = m_received;
        if (brought >= m_leastBytes)
            return;
        m_broughtInSlowPeriod = brought;
        abort(Fault::tooSlow);
    });
    // A head that comes a byte at a time shows nothing until it is whole: it must be whole
    // within the first period.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_stall, [this]() {
        m_headReceived = true;
        m_stall.start();
        if (!m_rate.isActive())
            m_rate.start();
    });
    // Progress is announced at most every so often; every block that arrives restarts the wait.
    QObject::connect(reply, &QNetworkReply::readyRead, &m_stall, [this]() { m_stall.start(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &m_stall, [this](qint64 received) {
        m_received = received;
        m_stall.start();
    });
    QObject::connect(reply, &QNetworkReply::finished, &m_stall, [this]() {
        m_stall.stop();
        m_rate.stop();
    });
    if (!reply->isFinished())
        m_stall.start();
}

void TransferWatch::abort(Fault fault)
{
    if (m_fault != Fault::none || !m_reply || m_reply->isFinished())
        return;
    m_fault = fault;
    m_stall.stop();
    m_rate.stop();
    m_reply->abort();
}

std::optional<QString> TransferWatch::failure(const QString &subject) const
{
    switch (m_fault) {
    case Fault::none:
        return std::nullopt;
    case Fault::noAnswer:
        return subject
            + QStringLiteral(" stalled: the server did not answer within %1 seconds.")
                  .arg(m_periodSeconds);
    case Fault::silent:
        return subject
            + QStringLiteral(" stalled: the server sent nothing for %1 seconds.").arg(m_periodSeconds);
    case Fault::tooSlow:
        return subject
            + QStringLiteral(" stalled: the server sent only %1 bytes in %2 seconds.")
                  .arg(m_broughtInSlowPeriod)
                  .arg(m_periodSeconds);
    }
    return std::nullopt;
}
