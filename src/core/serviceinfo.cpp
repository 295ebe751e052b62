// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/serviceinfo.h"

#include "core/enumnames.h"

namespace {
// The one table behind both directions: changing a text here changes what rawValue gives and what
// fromRawValue accepts.
constexpr auto stateNames = std::to_array<EnumName<ServiceState>>({
    {ServiceState::running, u"Running"},
    {ServiceState::stopped, u"Stopped"},
    {ServiceState::error, u"Error"},
    {ServiceState::unknown, u"Unknown"},
});
} // namespace

namespace ServiceStates {

QString rawValue(ServiceState state)
{
    return enumName(stateNames, state);
}

std::optional<ServiceState> fromRawValue(const QString &text)
{
    return enumFromName(stateNames, text);
}

const QList<ServiceState> &allCases()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<ServiceState> cases = enumValues(stateNames);
    return cases;
}

} // namespace ServiceStates
