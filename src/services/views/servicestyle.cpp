// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicestyle.h"

#include "core/notificationmanager.h"
#include "ui/systemcolors.h"

#include <QStringList>

namespace ServiceStyle {

// Turns a service state, a service name or a log line into the colour, text or symbol the views
// show, and keeps no state between calls. Colours are looked up in the palette passed in, so a
// caller gets a fitting one after a palette change. A log line takes two steps: lineLevel sorts it
// by its wording, then lineLevelColor gives that level its colour.
QColor stateColor(ServiceState state, const QPalette &palette)
{
    switch (state) {
    case ServiceState::running:
        return SystemColors::color(SystemColor::green, palette);
    case ServiceState::stopped:
        return SystemColors::secondary(palette);
    case ServiceState::error:
        return SystemColors::color(SystemColor::red, palette);
    case ServiceState::unknown:
        break;
    }
    return SystemColors::color(SystemColor::orange, palette);
}

QString statusText(ServiceState state)
{
    // Doubled spaces in a raw value would split into empty words, which have no first character to
    // replace, so the loop skips them. A value "ab cd" becomes "Ab Cd".
    QStringList words = ServiceStates::rawValue(state).split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

QString symbol(const QString &serviceName)
{
    if (serviceName == QLatin1String("Nginx"))
        return QStringLiteral("server.rack");
    if (serviceName == QLatin1String("Dnsmasq"))
        return QStringLiteral("network");
    if (serviceName == QLatin1String("PHP-FPM"))
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    if (serviceName == QLatin1String("MailCatcher"))
        return QStringLiteral("envelope");
    if (serviceName == QLatin1String("DumpServer"))
        return QStringLiteral("ladybug");
    // Names are compared exactly, case included, so "nginx" would end up here too.
    return QStringLiteral("cpu");
}

LineLevel lineLevel(const QString &line)
{
    // A desktop without a notification service is no failure, whatever "Error" the title or the
    // bus's reason carry.
    if (NotificationManager::isUndeliveredLine(line))
        return LineLevel::none;
    // Case-sensitive on purpose: "ERROR" in a quoted program output is not our own failure line.
    if (line.contains(QLatin1String("Error")) || line.contains(QLatin1String("error")))
        return LineLevel::error;
    // The first match wins, so the error test has to come earlier: "Starting failed: error 1" is
    // an error, not progress.
    if (line.contains(QLatin1String("Starting")) || line.contains(QLatin1String("ready")))
        return LineLevel::progress;
    if (line.contains(QLatin1String("Stopping")))
        return LineLevel::stopping;
    return LineLevel::none;
}

QColor lineLevelColor(LineLevel level, const QPalette &palette)
{
    switch (level) {
    case LineLevel::error:
        return SystemColors::color(SystemColor::red, palette);
    case LineLevel::progress:
        return SystemColors::color(SystemColor::green, palette);
    case LineLevel::stopping:
        return SystemColors::color(SystemColor::orange, palette);
    case LineLevel::none:
        break;
    }
    // A line without a level has no colour; LogLineDelegate skips the dot before it would ask for
    // one.
    return Qt::transparent;
}

} // namespace ServiceStyle
