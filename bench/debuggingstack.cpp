// SPDX-License-Identifier: GPL-3.0-or-later
#include "debuggingstack.h"

#include "webstack/benchrun.h"
#include "webstack/loadrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <QCoroTask>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace DebuggingStack {

using BenchRun::fail;
using BenchRun::Missing;

// Brings up nginx and PHP-FPM with two sites in the fixture `f`, then switches Xdebug on one site
// while checking that the other stays without it. The constructor writes the settings and site
// files, starts the servers, and returns once both pages answer and no surplus nginx workers
// remain. Later switches go through setXdebug, which repeats those waits. Progress is judged from
// outside, by the pages' bodies and by the kernel's list of nginx's children.
const QString debuggedSite = u"blog"_s;
const QString measuredSite = u"shop"_s;
const QString plainBody = u"Hello"_s;
const QString xdebugBody = u"xdebug"_s;

namespace {

// Tells from the answer which pool served it, at the cost of one function call.
const QByteArray page = "<?php echo extension_loaded('xdebug') ? 'xdebug' : 'Hello';";
// Limits each wait by itself: one setXdebug call makes two page waits and one worker wait, each
// with its own deadline.
constexpr int pageTimeoutMs = 60000;

// Turns expectPage's exception into false so that waitForPage can poll. Only std::runtime_error
// means "not yet"; other exceptions pass through.
bool answers(quint16 port, const QString &host, const QString &body)
{
    try {
        LoadRun::expectPage(port, host, body);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

} // namespace

double millisecondsOf(const QElapsedTimer &timer)
{
    // Dividing nanoseconds keeps the fraction: 1,500,000 ns gives 1.5 ms.
    return double(timer.nsecsElapsed()) / 1e6;
}

double waitForPage(quint16 port, const QString &host, const QString &body,
                   const QElapsedTimer &since)
{
    const QDeadlineTimer deadline(pageTimeoutMs);
    while (!answers(port, host, body)) {
        // The page is asked before the deadline is looked at, so at least one request is made. If
        // the extra request after expiry succeeds, the loop simply asks again.
        if (deadline.hasExpired())
            LoadRun::expectPage(port, host, body); // throws with what the site answered
        // Keeps this thread's Qt events moving; work that depends on them would otherwise stand
        // still for the whole wait.
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return millisecondsOf(since);
}

void writeFile(const QString &path, const QByteArray &content)
{
    if (!TestFiles::write(path, content))
        fail(path + u": cannot be written"_s);
}

Stack::Stack()
{
    for (const QString &program :
         {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s, u"/usr/bin/php8.2"_s}) {
        if (!QFileInfo(program).isExecutable())
            throw Missing(QString(program + u" is not installed"_s).toStdString());
    }
    if (!QFileInfo::exists(u"/etc/php/8.2/mods-available/xdebug.ini"_s))
        throw Missing("php8.2-xdebug is not installed");

    f.installPhp(phpVersion, true);
    AppConfig config = f.config();
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    // A port of 0 means that none was found.
    if (config.nginxPort == 0 || config.nginxSslPort == 0)
        fail(u"no free loopback port"_s);
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    for (const QString &name : {debuggedSite, measuredSite}) {
        const QString folder = f.makeFolder(f.sitePath(name));
        writeFile(folder + u"/.calvora/php-version"_s, "8.2");
        writeFile(folder + u"/index.php"_s, page);
    }
    f.nginx.writeMainConfig();
    QCoro::waitFor(f.nginx.start());
    f.start(true);
    QElapsedTimer since;
    since.start();
    waitForPage(port(), host(measuredSite), plainBody, since);
    waitForPage(port(), host(debuggedSite), plainBody, since);
    waitForOldWorkers();
}

void Stack::waitForOldWorkers()
{
    const std::optional<qint32> master = f.nginx.readPid();
    if (!master)
        fail(u"nginx has no pid file"_s);
    // The kernel lists the pids of the master's direct children here, separated by spaces, so the
    // number of entries is the number of processes: "812 813 " counts as 2.
    const QString children = u"/proc/%1/task/%1/children"_s.arg(*master);
    const qsizetype workers = qsizetype(f.config().nginxWorkers);
    const QDeadlineTimer deadline(pageTimeoutMs);
    while (QString::fromLatin1(TestFiles::read(children)).split(u' ', Qt::SkipEmptyParts).size()
           > workers) {
        if (deadline.hasExpired())
            fail(u"nginx's old workers did not go"_s);
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

Site Stack::site(const QString &name) const
{
    const Site *found = f.site(name);
    if (!found)
        fail(name + u" is not among the registry's sites"_s);
    return *found;
}

void Stack::setXdebug(bool on)
{
    const Site blog = site(debuggedSite);
    // A site already in the wanted state is not switched again, but the checks below still run.
    if (f.xdebug.enabledSiteNames().contains(debuggedSite) != on)
        QCoro::waitFor(f.xdebug.setEnabled(on, blog));
    // Comes before the page waits so that a failed switch is reported at once with its message,
    // not after a minute of polling.
    requireXdebug(on);
    QElapsedTimer since;
    since.start();
    waitForPage(port(), host(debuggedSite), on ? xdebugBody : plainBody, since);
    // The regular pool must not have picked the extension up.
    waitForPage(port(), host(measuredSite), plainBody, since);
    waitForOldWorkers();
}

void Stack::requireXdebug(bool on) const
{
    if (f.xdebug.enabledSiteNames().contains(debuggedSite) == on)
        return;
    fail(u"switching Xdebug %1 failed: "_s.arg(on ? u"on"_s : u"off"_s)
         + f.xdebug.lastErrorText(site(debuggedSite)).value_or(u"no message"_s));
}

} // namespace DebuggingStack
