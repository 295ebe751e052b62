// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/views/debuggercardlook.h"

namespace {

// The site's last error, else its last success.
std::optional<CardMessage> siteMessage(const DebuggerCardInputs &in)
{
    if (in.lastError)
        return CardMessage {*in.lastError, true};
    if (in.lastSuccess)
        return CardMessage {*in.lastSuccess, false};
    return std::nullopt;
}

} // namespace

// Three decisions are made in turn: the controls, the status line and the message. They are
// independent, so a running operation replaces the controls while the status line and the message
// stay. For an installed, usable runtime on a site that is neither enabled nor active, the card
// gets a switch that is off, no profiler button and the OFF text.
SpxCardLook spxCardLook(const DebuggerCardInputs &in)
{
    SpxCardLook look;
    if (in.operationText) {
        look.progressText = in.operationText;
    } else if (in.runtime.isUsable()) {
        look.showOpenProfiler = in.active;
        look.showSwitch = true;
        look.switchOn = in.enabled;
    } else if (in.runtime.needsInstall()) {
        look.installText = QStringLiteral("Install / Repair SPX for PHP ") + in.phpVersion;
    } else {
        // Reached when the runtime is neither usable nor in need of an installation, so there is
        // nothing yet to offer.
        look.showPending = true;
    }

    using Kind = ExtensionRuntimeState::Kind;
    // A missing runtime is tested before the active flag, so the orange line wins if both hold. A
    // runtime of another kind on an inactive site gets no status line.
    if (in.runtime.kind() == Kind::missing) {
        look.statusLine = QStringLiteral("SPX is not installed for PHP ") + in.phpVersion
            + QStringLiteral(". Installation builds the extension from its pinned source archive, "
                             "or uses Homebrew where it is installed.");
        look.statusTone = CardTone::orange;
    } else if (in.active) {
        look.statusLine = QStringLiteral("SPX is active. Opening the profiler first verifies the "
                                         "real browser → Nginx → PHP-FPM route.");
        look.statusTone = CardTone::green;
    } else if (in.runtime.kind() == Kind::installed) {
        look.statusLine = QStringLiteral("SPX is installed but OFF for this site. Enabling SPX "
                                         "will turn off Xdebug for this site to prevent "
                                         "instrumentation conflicts.");
    }

    look.message = siteMessage(in);
    // The runtime's own message is a fallback: a stored error or success of the site comes before
    // it.
    if (!look.message && in.runtime.message())
        look.message = CardMessage {*in.runtime.message(), true};
    return look;
}

// Unlike the SPX card, this one keeps its switch visible without a usable runtime and disables it
// instead, with a tooltip naming the PHP version that needs Xdebug.
XdebugCardLook xdebugCardLook(const DebuggerCardInputs &in)
{
    XdebugCardLook look;
    // An enabled site counts as switchable even without a usable runtime, so that Xdebug can still
    // be turned off there. With enabled true, busy false and an unusable runtime, the switch
    // works.
    const bool switchable = in.runtime.isUsable() || in.enabled;
    if (in.operationText) {
        look.progressText = in.operationText;
    } else {
        look.showSwitch = true;
        look.switchOn = in.enabled;
        look.switchEnabled = switchable && !in.busy;
        look.switchToolTip = switchable
            ? QString(QStringLiteral("Enable or disable Xdebug for ") + in.domain)
            : QString(QStringLiteral("Install Xdebug for PHP ") + in.phpVersion
                      + QStringLiteral(" first"));
    }
    // Lies outside the choice between progress and switch, so the install button stays in view
    // during an operation and is only disabled while busy.
    if (in.runtime.needsInstall()) {
        look.installText = QStringLiteral("Install / Repair Xdebug for PHP ") + in.phpVersion;
        look.installEnabled = !in.busy;
    }
    if (in.active) {
        look.showTest = true;
        look.testEnabled = !in.busy;
    } else if (in.runtime.kind() == ExtensionRuntimeState::Kind::installed) {
        look.offText = QStringLiteral("Xdebug is installed, but it is OFF for this site. Turn on "
                                      "the switch to activate and verify the site route.");
    }
    // Every success of the debugger says it serves the site (enabled, verified): once it no
    // longer does (its PHP went missing, its pool stopped), that would stand beside the reason.
    look.message = in.lastError || in.active ? siteMessage(in) : std::nullopt;
    // An error of the site already fills the message, so the runtime's text is added below only
    // when there is none.
    if (in.runtime.message() && !in.lastError)
        look.failureLine = *in.runtime.message();
    return look;
}
