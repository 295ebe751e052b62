// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/serviceinfo.h"

namespace ServiceStates {

QString rawValue(ServiceState state)
{
    switch (state) {
    case ServiceState::running:
        return QStringLiteral("Running");
    case ServiceState::stopped:
        return QStringLiteral("Stopped");
    case ServiceState::error:
        return QStringLiteral("Error");
    case ServiceState::unknown:
        return QStringLiteral("Unknown");
    }
    return {};
}

std::optional<ServiceState> fromRawValue(const QString &text)
{
    for (ServiceState state : allCases()) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

const QList<ServiceState> &allCases()
{
    static const QList<ServiceState> cases = {ServiceState::running, ServiceState::stopped,
                                              ServiceState::error, ServiceState::unknown};
    return cases;
}

} // namespace ServiceStates
