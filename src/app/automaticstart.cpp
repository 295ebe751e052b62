// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/automaticstart.h"

#include "core/configstore.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QTimer>

namespace AutomaticStart {

bool isUnderTestHarness(const QProcessEnvironment &environment)
{
    return environment.contains(harnessVariable);
}

bool isDue(bool underTestHarness, bool autoStart, bool onboardingCompleted)
{
    return !underTestHarness && autoStart && onboardingCompleted;
}

// The conditions are read once, here: turning autoStart off during the delay does not cancel the
// start.
bool scheduleIfDue(const QProcessEnvironment &environment, UserDefaults &defaults,
                   ConfigStore &config, std::function<void()> start, int delay)
{
    const bool underHarness = isUnderTestHarness(environment);
    // A missing key reads as false, so a launch before onboarding is completed schedules nothing.
    const bool onboarded = defaults.value(onboardingKey, false).toBool();
    const bool autoStart = config.config().autoStart;
    if (!isDue(underHarness, autoStart, onboarded))
        return false;
    // With the application object as context, the call runs on its thread and is dropped if that
    // object is destroyed first.
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(start));
    return true;
}

} // namespace AutomaticStart
