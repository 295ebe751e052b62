// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The names of an enumeration's cases, in declaration order, for enumerations
// whose name is also their display text and stored form:
//
//   constexpr auto names = std::to_array<EnumName<ServiceState>>({
//       {ServiceState::running, u"Running"}, ...});
template<typename E>
struct EnumName
{
    E value;
    const char16_t *name;
};

template<typename E, std::size_t N>
QString enumName(const std::array<EnumName<E>, N> &names, E value)
{
    for (const EnumName<E> &entry : names) {
        if (entry.value == value)
            return QString::fromUtf16(entry.name);
    }
    return {};
}

// Exact, case-sensitive match.
template<typename E, std::size_t N>
std::optional<E> enumFromName(const std::array<EnumName<E>, N> &names, QStringView name)
{
    for (const EnumName<E> &entry : names) {
        if (name == QStringView(entry.name))
            return entry.value;
    }
    return std::nullopt;
}

template<typename E, std::size_t N>
QList<E> enumValues(const std::array<EnumName<E>, N> &names)
{
    QList<E> values;
    values.reserve(qsizetype(N));
    for (const EnumName<E> &entry : names)
        values.append(entry.value);
    return values;
}
