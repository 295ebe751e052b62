// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appfont.h"

#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace {

// A weight left unset keeps the system font's own (regular) weight.
QFont systemFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    return font;
}

QFont systemFont(qreal pointSize, QFont::Weight weight)
{
    QFont font = systemFont(pointSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A platform theme without a fixed font hands back its proportional default.
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamilies({QStringLiteral("monospace")});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    font.setPointSizeF(pointSize);
    return font;
}

QFont monospacedFont(qreal pointSize, QFont::Weight weight)
{
    QFont font = monospacedFont(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace

// Function-local statics: initialised once, thread-safely, on first read.
#define CALVORA_FONT_TOKEN(name, expression)                                                       \
    const QFont &AppFont::name()                                                                   \
    {                                                                                              \
        static const QFont font = expression;                                                      \
        return font;                                                                               \
    }

CALVORA_FONT_TOKEN(bold16, systemFont(16, QFont::Bold))
CALVORA_FONT_TOKEN(semibold13, systemFont(13, QFont::DemiBold))
CALVORA_FONT_TOKEN(regular12, systemFont(12))
CALVORA_FONT_TOKEN(semibold12, systemFont(12, QFont::DemiBold))
CALVORA_FONT_TOKEN(regular11, systemFont(11))
CALVORA_FONT_TOKEN(semibold11, systemFont(11, QFont::DemiBold))
CALVORA_FONT_TOKEN(regular10, systemFont(10))
CALVORA_FONT_TOKEN(semibold10, systemFont(10, QFont::DemiBold))
CALVORA_FONT_TOKEN(bold9, systemFont(9, QFont::Bold))
CALVORA_FONT_TOKEN(monoRegular11, monospacedFont(11))
CALVORA_FONT_TOKEN(monoSemibold11, monospacedFont(11, QFont::DemiBold))
CALVORA_FONT_TOKEN(monoRegular10, monospacedFont(10))
CALVORA_FONT_TOKEN(monoSemibold10, monospacedFont(10, QFont::DemiBold))
CALVORA_FONT_TOKEN(monoBold9, monospacedFont(9, QFont::Bold))

#undef CALVORA_FONT_TOKEN

QColor httpMethodColor(const QString &method, const QPalette &palette)
{
    const QString upper = method.toUpper();
    if (upper == QLatin1StringView("GET"))
        return SystemColors::color(SystemColor::green, palette);
    if (upper == QLatin1StringView("POST"))
        return SystemColors::color(SystemColor::blue, palette);
    if (upper == QLatin1StringView("PUT") || upper == QLatin1StringView("PATCH"))
        return SystemColors::color(SystemColor::orange, palette);
    if (upper == QLatin1StringView("DELETE"))
        return SystemColors::color(SystemColor::red, palette);
    return SystemColors::secondary(palette);
}

QColor httpMethodColor(const QString &method)
{
    return httpMethodColor(method, QGuiApplication::palette());
}
