// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;
class ServiceManager;

// For the start-up benchmark: when CALVORA_STARTUP_REPORT names a file, the application appends
// "painted" once the main window has drawn its first frame and "running" once the local
// services run, so the benchmark can time the first and measure memory at the second.
namespace StartupReport {

bool requested();
void watchFirstPaint(QWidget *window);
void watchServices(ServiceManager &services);

} // namespace StartupReport
