// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>

class ConfigStore;
class UserDefaults;

// The one piece of work a windowed launch leaves behind: starting the local services a second
// after start-up, when the user finished onboarding, asked for it in the settings, and the
// process is not running under the test harness.
namespace AutomaticStart {

inline const QString harnessVariable = QStringLiteral("XCTestConfigurationFilePath");
inline const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
constexpr int delayMs = 1000;

// Only the presence of the name counts; an empty value counts as present.
bool isUnderTestHarness(const QProcessEnvironment &environment);
bool isDue(bool underTestHarness, bool autoStart, bool onboardingCompleted);

// Reads the three conditions now and, when they hold, runs `start` once on the main thread
// `delay` milliseconds later. Returns whether it scheduled it.
bool scheduleIfDue(const QProcessEnvironment &environment, UserDefaults &defaults,
                   ConfigStore &config, std::function<void()> start, int delay = delayMs);

} // namespace AutomaticStart
