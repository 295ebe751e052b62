// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "debugging/extensionruntimestate.h"

#include <QString>

#include <optional>

// What the profiler and debugger cards show for one site, worked out from the managers' state
// alone, so that every combination can be checked without building a stack.
struct DebuggerCardInputs
{
    ExtensionRuntimeState runtime;
    bool enabled = false; // the site's switch
    bool active = false; // the tool really serves the site
    bool busy = false; // an operation for the site or an install for its version
    std::optional<QString> operationText;
    std::optional<QString> lastError;
    std::optional<QString> lastSuccess;
    QString phpVersion;
    QString domain;
};

struct CardMessage
{
    QString text;
    bool isError = false;

    friend bool operator==(const CardMessage &, const CardMessage &) = default;
};

enum class CardTone { secondary, orange, green };

struct SpxCardLook
{
    std::optional<QString> progressText; // the progress row replaces every control
    bool showOpenProfiler = false;
    bool showSwitch = false;
    bool switchOn = false;
    std::optional<QString> installText;
    bool showPending = false;
    std::optional<QString> statusLine;
    CardTone statusTone = CardTone::secondary;
    std::optional<CardMessage> message;
};

struct XdebugCardLook
{
    std::optional<QString> progressText; // replaces the switch
    bool showSwitch = false;
    bool switchOn = false;
    bool switchEnabled = false;
    QString switchToolTip;
    std::optional<QString> installText;
    bool installEnabled = false;
    bool showTest = false;
    bool testEnabled = false;
    std::optional<QString> offText;
    std::optional<CardMessage> message;
    // Under the card: the failed runtime's message while the site has no error of its own.
    std::optional<QString> failureLine;
};

namespace DebuggerCardText {
inline const QString spxTitle = QStringLiteral("SPX PHP Profiler & Flame Graphs");
inline const QString spxSubtitle
    = QStringLiteral("Profile PHP requests, then inspect timelines and flame graphs");
inline const QString xdebugTitle = QStringLiteral("Xdebug Step Debugging");
inline const QString xdebugSubtitle = QStringLiteral("Per-site request triggers • IDE port 9003");
inline const QString openProfiler = QStringLiteral("Open SPX Profiler");
inline const QString testRuntime = QStringLiteral("Test Site Xdebug Runtime");
} // namespace DebuggerCardText

SpxCardLook spxCardLook(const DebuggerCardInputs &in);
XdebugCardLook xdebugCardLook(const DebuggerCardInputs &in);
