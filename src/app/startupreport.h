// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class MailStore;
class QLineEdit;
class QWidget;
class ServiceManager;

// For the start-up benchmark: when CALVORA_STARTUP_REPORT names a file, the application appends
// "painted" once the main window has drawn its first frame, "mail listed" once the stored mail
// is listed, and "running" once the local services run, so the benchmark can time the first and
// measure memory at the second. The test harness turns the automatic start off, so the report
// starts the services after the first frame itself. For the mail benchmark, a Mailbox's search
// field appends "mailbox search at X Y" (its middle in its window, in the window system's pixels)
// once drawn, and "mailbox search TEXT" each time its text has changed, so that keys sent to it can
// be timed.
namespace StartupReport {

bool requested();
void watchFirstPaint(QWidget *window, std::function<void()> then);
void watchServices(ServiceManager &services);
void watchMail(MailStore &store);
void watchMailboxSearch(QLineEdit *field);

} // namespace StartupReport
