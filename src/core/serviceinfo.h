// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// State of one supervised service or of the stack as a whole. The raw value is
// the display text.
enum class ServiceState { running, stopped, error, unknown };

namespace ServiceStates {
QString rawValue(ServiceState state);
// Exact, case-sensitive match of a raw value.
std::optional<ServiceState> fromRawValue(const QString &text);
const QList<ServiceState> &allCases();
} // namespace ServiceStates

// One row of the service table; identified by its name.
struct ServiceInfo
{
    QString name;
    ServiceState state = ServiceState::unknown;
    std::optional<QString> message;
    std::optional<qint64> port;
    qint64 restartCount = 0;
    std::optional<QDateTime> nextRetryAt;
    bool autoRestartEnabled = true;
    std::optional<QDateTime> lastStartedAt;

    const QString &id() const { return name; }

    // A fresh row, before the first health pass.
    static ServiceInfo make(const QString &name, std::optional<qint64> port = std::nullopt)
    {
        ServiceInfo info;
        info.name = name;
        info.port = port;
        return info;
    }
};
