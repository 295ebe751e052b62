// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The command line's two streams. Texts go out as UTF-8, unbuffered by Qt, so
// that they interleave correctly with the output of the programs we start.
namespace CliOutput {
// The text and a newline on standard output.
void print(const QString &text);
// The text exactly as given on standard error.
void error(const QString &text);
// A note on standard error naming the arguments a command passed over; nothing for none.
void ignored(const QStringList &arguments);
} // namespace CliOutput
