// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appfont.h"

#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// How much larger the application's font is than the system's: a font made larger for the whole
// application (QApplication::setFont) carries every token with it, so that text drawn in the tokens
// grows with the text of the controls.
qreal sizeOffset()
{
    static const qreal system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    const qreal application = QGuiApplication::font().pointSizeF();
    return system > 0 && application > 0 ? application - system : 0;
}

// A weight left unset keeps the system font's own (regular) weight.
QFont systemFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize + sizeOffset());
    return font;
}

QFont systemFont(qreal pointSize, QFont::Weight weight)
{
    QFont font = systemFont(pointSize);
    font.setWeight(weight);
    return font;
}

// What the reader sees: narrow and wide letters take the same room. Font flags are not enough:
// some monospaced families (Noto Sans Mono) carry no fixed-pitch flag, and a theme's "fixed"
// font may fall back to a proportional one.
bool hasEqualAdvances(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal narrow = metrics.horizontalAdvance(QStringLiteral("iii"));
    return narrow > 0 && qFuzzyCompare(narrow, metrics.horizontalAdvance(QStringLiteral("WWW")));
}

// The monospaced face for every token, chosen once: the theme's fixed font, then fontconfig's
// "monospace", then any installed family whose glyphs really are of equal width.
QFont monospacedBase()
{
    QFont themed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (hasEqualAdvances(themed))
        return themed;
    QFont generic(QStringLiteral("monospace"));
    generic.setStyleHint(QFont::Monospace);
    if (hasEqualAdvances(generic))
        return generic;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        if (!QFontDatabase::isFixedPitch(family))
            continue;
        const QFont candidate(family);
        if (hasEqualAdvances(candidate))
            return candidate;
    }
    return generic;
}

QFont monospacedFont(qreal pointSize)
{
    static const QFont base = monospacedBase();
    QFont font = base;
    font.setFixedPitch(true);
    font.setPointSizeF(pointSize + sizeOffset());
    return font;
}

QFont monospacedFont(qreal pointSize, QFont::Weight weight)
{
    QFont font = monospacedFont(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace

// One font object per token, made on first read and made again only when the application's font
// size changed since. Views run on the main thread only.
#define CALVORA_FONT_TOKEN(name, expression)                                                       \
    const QFont &AppFont::name()                                                                   \
    {                                                                                              \
        static QFont font;                                                                         \
        static qreal madeFor = -1;                                                                 \
        if (const qreal offset = sizeOffset(); offset != madeFor) {                                \
            font = expression;                                                                     \
            madeFor = offset;                                                                      \
        }                                                                                          \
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

int AppFont::pixelSize(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // A font drawn on no device in particular is sized for the primary screen's logical
    // resolution, and its size in points is rounded to whole pixels the way Qt rounds it.
    int dpi = 100;
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        dpi = 96;
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        dpi = qRound(screen->logicalDotsPerInchY());
    return qRound(std::floor((font.pointSizeF() * dpi * 100 + 50) / 72) / 100);
}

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
