// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appappearance.h"

namespace AppAppearances {

QString storageKey()
{
    return QStringLiteral("appAppearance");
}

QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("System");
    case AppAppearance::light:
        return QStringLiteral("Light");
    case AppAppearance::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

std::optional<AppAppearance> fromRawValue(const QString &raw)
{
    for (AppAppearance appearance : allCases()) {
        if (rawValue(appearance) == raw)
            return appearance;
    }
    return std::nullopt;
}

const QList<AppAppearance> &allCases()
{
    static const QList<AppAppearance> cases {AppAppearance::system, AppAppearance::light,
                                             AppAppearance::dark};
    return cases;
}

std::optional<ColorScheme> colorScheme(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return std::nullopt;
    case AppAppearance::light:
        return ColorScheme::light;
    case AppAppearance::dark:
        return ColorScheme::dark;
    }
    return std::nullopt;
}

AppAppearance stored(UserDefaults &defaults)
{
    return fromRawValue(defaults.string(storageKey())).value_or(AppAppearance::system);
}

void store(AppAppearance appearance, UserDefaults &defaults)
{
    defaults.setValue(storageKey(), rawValue(appearance));
}

} // namespace AppAppearances
