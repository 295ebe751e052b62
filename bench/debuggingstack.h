// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real stack the debugger benchmark measures: the application's managers on a temporary
// folder, nginx and the regular PHP 8.2 pool serving two sites, and the waits around them.

#include "sites/sitesfixture.h"

#include <QElapsedTimer>
#include <QString>

namespace DebuggingStack {

inline constexpr PhpVersion phpVersion = PhpVersion(8, 2);
// blog gets the debugger; shop stays on the regular pool and takes the load.
extern const QString debuggedSite;
extern const QString measuredSite;
extern const QString plainBody;
extern const QString xdebugBody;

double millisecondsOf(const QElapsedTimer &timer);
// Asks until the page answers with the body; returns the milliseconds since `since` started.
double waitForPage(quint16 port, const QString &host, const QString &body,
                   const QElapsedTimer &since);
void writeFile(const QString &path, const QByteArray &content);

// The application's managers on a temporary folder, with two PHP 8.2 sites served by nginx and
// the regular pool, as after onboarding.
class Stack
{
public:
    // Throws BenchRun::Missing when nginx, PHP 8.2 or its Xdebug is not installed.
    Stack();

    // After a reload nginx's old workers finish their connections and go; a request one of them
    // accepts meanwhile may be closed unanswered. Waits until only the new workers are left.
    void waitForOldWorkers();

    quint16 port() const { return quint16(f.nginx.httpListenPort()); }
    static QString host(const QString &name) { return name + QStringLiteral(".test"); }
    Site site(const QString &name) const;

    // Switches the debugged site's debugger and waits until its page shows it.
    void setXdebug(bool on);
    void requireXdebug(bool on) const;

    SitesFixture f;
};

} // namespace DebuggingStack
