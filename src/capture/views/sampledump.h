// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/dumps/dumpentry.h"

#include <QDateTime>

// The dump the console's "Test Dump" button adds: a printed PHP array of a made-up API request,
// said to come from line 42 of a controller of a sample site.
namespace SampleDump {

inline constexpr qint64 line = 42;
QString file();
QString siteName();
// `requestNumber` goes into the request id (req_1000 to req_9999).
QString content(const QDateTime &now, int requestNumber);
// A new entry with a random request number.
DumpEntry make(const QDateTime &now);

} // namespace SampleDump
