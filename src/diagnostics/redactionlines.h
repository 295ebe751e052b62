// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// The part of Redaction that gives the other rules the lines a message was written as, where a
// log wrote them otherwise: with its line ends spelt out ("\n", as the debug log writes a
// message on one line), or each line behind a head of its own (PHP-FPM's "child 42 said into
// stderr: "…"", a service's "pid:M date * ", the debugger's "[pid] "). The rules that need a line
// start, a word boundary or the line below then see the message as it was.
namespace RedactionLines {

using TextRedaction = std::function<QString(const QString &)>;

// Each line that holds a spelt-out line end, redacted as the lines it stands for and written
// back with them spelt out again.
QString redactedSpeltLines(const QString &text, const TextRedaction &redact);

// Each run of two or more lines that begin with the same head (digits aside: a time, a process
// id), their bodies redacted together as a text of their own, the heads and a quote that closes
// each body left as they were.
QString redactedHeadedRuns(const QString &text, const TextRedaction &redact);

} // namespace RedactionLines
