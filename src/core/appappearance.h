// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/userdefaults.h"

#include <QList>
#include <QString>

#include <optional>

// Whether the windows follow the system's light or dark appearance or always
// use one of them. Kept in the user defaults, not in the settings file.
enum class AppAppearance { system, light, dark };

enum class ColorScheme { light, dark };

namespace AppAppearances {

// The user-defaults key under which the raw value is stored.
QString storageKey();

QString rawValue(AppAppearance appearance);
// Exact, case-sensitive match of a raw value.
std::optional<AppAppearance> fromRawValue(const QString &raw);
// In the order in which the settings window offers them.
const QList<AppAppearance> &allCases();

// The scheme forced on every window; none lets the windows follow the system.
std::optional<ColorScheme> colorScheme(AppAppearance appearance);

// An absent key or a string that is no raw value reads as `system`.
AppAppearance stored(UserDefaults &defaults = UserDefaults::shared());
void store(AppAppearance appearance, UserDefaults &defaults = UserDefaults::shared());

} // namespace AppAppearances
