// SPDX-License-Identifier: GPL-3.0-or-later
// Typing into the search field of the running application's Mailbox, key by key, timed from a
// key sent to its text shown in the field.
#pragma once

#include "windowkeys.h"

#include <QString>

#include <memory>
#include <optional>

class RunningApp;

namespace MailBench {

// The application reports where its Mailbox's search field is once drawn, and each text the
// field takes (its start-up report, under the test mode); this clicks the field and sends keys.
class MailboxTyping
{
public:
    // Waits for the field to be drawn, then clicks it and checks that a key reaches it.
    explicit MailboxTyping(const RunningApp &app);
    ~MailboxTyping();

    // Why keys cannot be sent; empty when they can.
    QString problem() const { return m_problem; }
    // Sends the key and waits until the field holds what it makes of the text, which it starts
    // with already: the milliseconds from the key sent to the text shown; nothing when it did not
    // come within a minute.
    std::optional<double> type(char key);
    // The text the field holds.
    QString text() const { return m_text; }

private:
    int timesReported(const QByteArray &line) const;

    QString m_report;
    std::unique_ptr<WindowKeys> m_keys;
    QString m_text;
    QString m_problem;
};

} // namespace MailBench
