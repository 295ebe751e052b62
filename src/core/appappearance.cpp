// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/appappearance.h"

#include "core/enumnames.h"

namespace {
// Ties each appearance to the text kept in the user defaults, and this one table serves both
// directions: store() writes the name, stored() looks it up again. Changing a text here makes
// values saved earlier read as system.
constexpr auto appearanceNames = std::to_array<EnumName<AppAppearance>>({
    {AppAppearance::system, u"System"},
    {AppAppearance::light, u"Light"},
    {AppAppearance::dark, u"Dark"},
});
} // namespace

namespace AppAppearances {

QString storageKey()
{
    return QStringLiteral("appAppearance");
}

QString rawValue(AppAppearance appearance)
{
    return enumName(appearanceNames, appearance);
}

std::optional<AppAppearance> fromRawValue(const QString &raw)
{
    return enumFromName(appearanceNames, raw);
}

const QList<AppAppearance> &allCases()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<AppAppearance> cases = enumValues(appearanceNames);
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
    // Reached only by a value outside the three enumerators, which is then treated like system.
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
