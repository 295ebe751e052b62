// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into an orderly QCoreApplication::quit(), so that what runs
// at aboutToQuit (ending child processes) also runs at logout or on `kill`. The handler only
// writes a byte to a pipe; the quit happens on the main thread's event loop. Call once, from the
// main thread, after the application object exists.
namespace QuitSignals {
void install();
}
