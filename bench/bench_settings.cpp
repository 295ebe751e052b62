// SPDX-License-Identifier: GPL-3.0-or-later
//
// The settings window and pane against doing the same by hand: the walk that counts and sizes
// the PHP versions' folders (5 folders of 3,000 files) against find and du on the same folders,
// with the longest main-thread stall meanwhile; a keystroke in the Node release search over 800
// releases against jq filtering the same index; a new local domain applied with 500 sites, from
// the click to the toast, against rewriting the 500 nginx site files and reloading nginx by hand;
// and opening the window, switching tabs and redrawing the Xdebug tab with 200 sites.

#include "core/filelogger.h"
#include "core/processrunner.h"
#include "fixtureserver.h"
#include "provisioning/nodemanager.h"
#include "provisioning/phpextensionmanager.h"
#include "servicestack.h"
#include "settings/phpinstallations.h"
#include "settings/views/generaltab.h"
#include "settings/views/nodesettingstab.h"
#include "settings/views/phptab.h"
#include "settings/views/settingsview.h"
#include "stallmeter.h"
#include "updates/updatemanager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run can't bend a figure.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The samples of one figure: the best is the figure, the worst shows how loaded the machine was.
struct Samples
{
    // Must hold at least one value before best() or worst() is called, since both dereference the
    // iterator they get. With 12, 9 and 30 added, best() gives 9 and worst() 30.
    QList<double> values;

    void add(double value) { values.append(value); }
    double best() const { return *std::min_element(values.cbegin(), values.cend()); }
    double worst() const { return *std::max_element(values.cbegin(), values.cend()); }
};

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// Runs what the last change posted (layouts, polish, the rows taken down) and paints the window
// at once, as the next frame would; a window just shown is first waited for on the screen.
void settle(QWidget &window)
{
    // Two passes, because handling a posted event can post another or call deleteLater(). Deferred
    // deletions need their own call: outside an event loop, a plain sendPostedEvents() leaves them
    // queued.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const Clock::time_point start = Clock::now();
    // Polls without sleeping, so the wait adds no idle time to a running measurement. A widget
    // without a native window skips it, and the 5 s cap keeps a window that is never exposed from
    // hanging the run.
    while (window.windowHandle() && !window.windowHandle()->isExposed()
           && millisecondsSince(start) < 5000)
        QCoreApplication::processEvents();
    // repaint() paints before it returns, where update() would only post a request. That puts the
    // cost of painting inside the caller's measured span.
    window.repaint();
}

// Each sample holds the start of the shell and of its tools as well as their work. What the run
// returns is dropped, so a script that fails is timed like one that succeeds.
Samples timeShell(const QString &script, int rounds = 5)
{
    Samples samples;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, script}, {}, {}, 600);
        samples.add(millisecondsSince(start));
    }
    return samples;
}

QString quoted(const QString &text)
{
    QString escaped = text;
    // Inside single quotes the shell knows no escape, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    escaped.replace(u'\'', u"'\\''"_s);
    return u'\'' + escaped + u'\'';
}

// Dereferences stack.manager, so each caller runs stack.start() first. The members for single
// tabs, such as node, sites and xdebug, are left for the caller to fill in when its tab needs
// them.
SettingsDependencies dependencies(ServiceStack &stack, UpdateManager &updates)
{
    SettingsDependencies deps {
        stack.app.store(), *stack.manager, stack.loginItem, stack.databases,      stack.webhooks,
        updates,           stack.helper,   stack.presenter, FileLogger::shared(), stack.defaults};
    // This and the confirm callback below answer at once without opening a window, so an
    // unattended run never waits for a click.
    deps.chooseFolder = [](QWidget *) {
        return QString();
    };
    deps.confirm = [](QWidget *, const QString &, const QString &, const QString &, bool) {
        return false;
    };
    return deps;
}

// Pads the number to four digits, so 7 gives site0007 and sorting by name is sorting by number.
// Both callers write the sites before stack.start(), and domainApply() later looks for site0000 by
// name.
void makeSites(ServiceStack &stack, int count)
{
    for (int i = 0; i < count; ++i) {
        TestFiles::write(stack.sitesDir() + u"/site%1/index.php"_s.arg(i, 4, 10, QChar(u'0')),
                         "<?php echo 'site';");
    }
}

// An official-looking release index: `count` releases of the majors 18 to 25, newest first,
// the even majors long-term supported.
QByteArray releaseIndex(int count)
{
    // Majors missing from this map get the boolean false as their "lts" value instead of a string.
    // The jq filter in releaseFilter() has to cope with both types.
    static const QMap<int, QString> ltsNames {
        {18, u"Hydrogen"_s}, {20, u"Iron"_s}, {22, u"Jod"_s}, {24, u"Krypton"_s}};
    const QJsonArray files {u"aix-ppc64"_s,    u"headers"_s,       u"linux-arm64"_s,
                            u"linux-armv7l"_s, u"linux-ppc64le"_s, u"linux-s390x"_s,
                            u"linux-x64"_s,    u"osx-arm64-tar"_s, u"osx-x64-tar"_s,
                            u"src"_s,          u"win-x64-zip"_s};
    // The division is by the eight majors 18 to 25, so 800 gives 100 releases each. A count that
    // isn't a multiple of 8 yields fewer releases than asked for, which the size check in
    // releaseFilter() would report as a failure.
    const int perMajor = count / 8;
    QJsonArray releases;
    for (int major = 25; major >= 18; --major) {
        // Counts down so that the newest release of a major comes first. With 100 per major, i =
        // 99 gives minor 24 and patch 3, and i = 0 gives 0.0.
        for (int i = perMajor - 1; i >= 0; --i) {
            const int minor = i / 4;
            const int patch = i % 4;
            QJsonObject release;
            release.insert(u"version"_s, u"v%1.%2.%3"_s.arg(major).arg(minor).arg(patch));
            // The months stay within 1 to 12 and the days are 1, 8, 15 or 22, so each date is
            // valid: v25.24.3 gets 2024-01-22. The months wrap after twelve minors, so the order
            // of the index is that of the version numbers, not of the dates.
            release.insert(u"date"_s,
                           u"20%1-%2-%3"_s.arg(major - 1)
                               .arg(1 + minor % 12, 2, 10, QChar(u'0'))
                               .arg(1 + patch * 7, 2, 10, QChar(u'0')));
            release.insert(u"files"_s, files);
            release.insert(u"npm"_s, u"10.%1.0"_s.arg(minor));
            release.insert(u"v8"_s, u"12.4.254.%1"_s.arg(i));
            release.insert(u"uv"_s, u"1.48.0"_s);
            release.insert(u"zlib"_s, u"1.3.0.1-motley"_s);
            release.insert(u"openssl"_s, u"3.0.13+quic"_s);
            release.insert(u"modules"_s, QString::number(100 + major));
            release.insert(u"lts"_s,
                           ltsNames.contains(major) ? QJsonValue(ltsNames.value(major))
                                                    : QJsonValue(false));
            // The patch runs from 0 to 3, so one release in four is marked.
            release.insert(u"security"_s, patch == 3);
            releases.append(release);
        }
    }
    return QJsonDocument(releases).toJson(QJsonDocument::Compact);
}

// A release catalogue served from loopback, loaded into `node`.
bool loadCatalogue(NodeManager &node, FixtureServer &server, const QByteArray &index)
{
    server.start();
    server.serve(u"/dist/index.json"_s, index);
    node.setDistributionServer(server.url(u"/"_s).toString());
    // Names the processor outright, so the catalogue doesn't hang on the machine the benchmark
    // runs on.
    node.setProcessor(u"x86_64"_s);
    // Runs an event loop until the coroutine has finished, so the list can be checked on the next
    // line.
    QCoro::waitFor(node.loadReleases());
    return !node.availableReleases().isEmpty();
}

// --- The PHP versions' folders -------------------------------------------------------------------

void metadataWalk()
{
    // 30 subfolders of 100 files make the 3,000 files of one version, and 15,000 over the five
    // versions.
    constexpr int subfolders = 30;
    constexpr int filesPerFolder = 100;
    ServiceStack stack;
    AppConfig config = stack.config();
    config.phpVersions = {PhpVersion(8, 0), PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 3),
                          PhpVersion(8, 4)};
    // The versions are set before the stack starts, so that it starts with all five configured.
    stack.setConfig(config);
    stack.start();
    const QString binaryDir = stack.app.store().binaryDir();
    QStringList folders;
    for (const PhpVersion &version : config.phpVersions) {
        const QString folder = binaryDir + u"/php"_s + version.toString();
        folders << folder;
        for (int d = 0; d < subfolders; ++d) {
            const QString sub = folder + u"/lib/d%1/"_s.arg(d);
            QDir().mkpath(sub);
            // Sizes run from 1 to 8,192 bytes, so no file is empty. For d = 2 and f = 50 the
            // number is 250, and 250 * 37 = 9,250, which leaves 1,058 and gives 1,059 bytes. As 37
            // and 8,192 share no factor, the 3,000 files of a folder all differ in size.
            for (int f = 0; f < filesPerFolder; ++f)
                TestFiles::write(sub + u"f%1"_s.arg(f),
                                 QByteArray((d * filesPerFolder + f) * 37 % 8192 + 1, 'x'));
        }
    }

    // The walk alone, as the tab hands it to a worker.
    Samples walk;
    // Keeps the outcome of the last pass, whose detail text for PHP 8.4 is printed with the
    // figures to show what the walk found.
    QMap<PhpVersion, PhpInstallationMetadata> result;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        result = PhpInstallations::compute(config.phpVersions, binaryDir,
                                           [](PhpVersion) { return false; });
        walk.add(millisecondsSince(start));
    }

    // The PHP tab's refresh: from the call to the rows drawn with the new figures.
    UpdateManager updates;
    SettingsDependencies deps = dependencies(stack, updates);
    deps.binaries = &stack.binary;
    PhpTab tab(deps);
    tab.resize(450, 460);
    QSignalSpy refreshed(&tab, &PhpTab::metadataRefreshed);
    tab.show();
    // wait() only counts a signal emitted while it waits, so this relies on the figures of the
    // first showing arriving through the event loop and not within show(). It also gets that first
    // refresh out of the way before the timed ones.
    if (!refreshed.wait(60000)) {
        std::printf("metadata walk: FAILED, the PHP tab never showed its figures\n");
        return;
    }
    Samples refresh;
    double stall = 0;
    for (int i = 0; i < 5; ++i) {
        // Each pass has its own meter, which runs through both the refresh and the drawing. The
        // figure reported is the worst stall of all passes, not the best.
        StallMeter meter;
        const Clock::time_point start = Clock::now();
        tab.refreshInstallationMetadata();
        if (!refreshed.wait(60000))
            break;
        settle(tab);
        refresh.add(millisecondsSince(start));
        stall = std::max(stall, meter.stop());
    }

    QStringList quotedFolders;
    for (const QString &folder : folders)
        quotedFolders << quoted(folder);
    const QString list = quotedFolders.join(u' ');
    // The count and the size take two passes over the tree, as they would by hand. The pipeline's
    // status is that of wc, so du runs even if find complained about something.
    const Samples byHand = timeShell(u"find "_s + list + u" | wc -l >/dev/null && du -sb "_s + list
                                     + u" >/dev/null"_s);
    // Sets the tab's whole refresh, drawing included, against the shell commands. The bare walk is
    // printed only for information and has no part in the verdict.
    const double ratio = refresh.best() / byHand.best();
    std::printf("metadata walk, 5 folders x %d files (%s): walk %.1f ms (up to %.1f), PHP tab "
                "refresh to drawn rows %.1f ms (up to %.1f); find | wc -l + du -sb %.1f ms "
                "(up to %.1f); ratio %.2f (target 1.5x: %s); longest main-thread stall %.1f ms "
                "(target < 16 ms: %s)\n",
                subfolders * filesPerFolder,
                qPrintable(result.value(PhpVersion(8, 4)).detail.value_or(u"no detail"_s)),
                walk.best(), walk.worst(), refresh.best(), refresh.worst(), byHand.best(),
                byHand.worst(), ratio, verdict(ratio <= 1.5), stall, verdict(stall < 16));
}

// --- The release search --------------------------------------------------------------------------

void releaseFilter(const QString &scratch)
{
    constexpr int releases = 800;
    ServiceStack stack;
    stack.start();
    const QByteArray index = releaseIndex(releases);
    const QString indexFile = scratch + u"/index.json"_s;
    TestFiles::write(indexFile, index);
    NodeManager node(stack.app.store(), stack.defaults, stack.presenter);
    FixtureServer server;
    // The load comes first in the condition, so the size is compared only once there is a list.
    // Anything but 800 releases would make the row counts and the comparison with jq meaningless.
    if (!loadCatalogue(node, server, index) || node.availableReleases().size() != releases) {
        std::printf("release search: FAILED, %lld releases loaded\n",
                    qlonglong(node.availableReleases().size()));
        return;
    }
    UpdateManager updates;
    SettingsDependencies deps = dependencies(stack, updates);
    deps.node = &node;
    NodeSettingsTab tab(deps, node);
    tab.resize(450, 460);
    tab.show();
    (void)QTest::qWaitFor([&] { return !node.isScanning() && !node.state().isBusy(); }, 20000);
    settle(tab);
    // Found by its object name, so a new name for the field in the tab has to be carried over to
    // here.
    auto *search = tab.findChild<QLineEdit *>(u"releaseSearch"_s);
    search->setFocus();
    const QRegularExpression rowName(u"^release-"_s);

    // Typing "22.1" and erasing it again: the first key turns the newest-per-major rows into
    // every release with a 2 in it, the most rows the search ever shows.
    const QString typed = u"22.1"_s;
    // One state of the search field within a round. Typing and erasing give eight of them: "2",
    // "22", "22.", "22.1", "22.", "22", "2" and the empty field. The same text typed and erased
    // stays two entries, because the rows change from a different state.
    struct Step
    {
        QString text;
        qsizetype rows = 0;
        Samples time;
    };
    QList<Step> steps;
    for (int round = 0; round < 3; ++round) {
        int step = 0;
        // The first round creates the entries and the later ones only add their times, matched by
        // position, so every round must go through the same keystrokes. The time is taken before
        // the call, which keeps the counting of the rows out of it.
        const auto record = [&](double ms) {
            if (steps.size() <= step)
                steps.append({search->text(), tab.findChildren<QWidget *>(rowName).size(), {}});
            steps[step++].time.add(ms);
        };
        for (const QChar key : typed) {
            const Clock::time_point start = Clock::now();
            QTest::keyClick(search, key.toLatin1());
            settle(tab);
            record(millisecondsSince(start));
        }
        // Erases down to the empty field, so the next round starts from the same rows as this one
        // did.
        while (!search->text().isEmpty()) {
            const Clock::time_point start = Clock::now();
            QTest::keyClick(search, Qt::Key_Backspace);
            settle(tab);
            record(millisecondsSince(start));
        }
    }
    double slowest = 0;
    for (const Step &step : steps) {
        std::printf("  release search \"%s\" (%lld rows): %.1f ms (up to %.1f)\n",
                    qPrintable(step.text), qlonglong(step.rows), step.time.best(),
                    step.time.worst());
        // Takes the slowest step by its best time, so a single disturbed keystroke doesn't decide
        // the verdict.
        slowest = std::max(slowest, step.time.best());
    }
    // Selects what the first key "2" matches: the version without its "v", or the name of the
    // long-term support line. The type is tested first because ascii_downcase fails on the boolean
    // false of the other majors. The time includes starting jq and parsing the file.
    const Samples jq = timeShell(
        u"jq '[.[] | select((.version | ltrimstr(\"v\") | contains(\"2\")) or ((.lts | type) "
        "== \"string\" and (.lts | ascii_downcase | contains(\"2\"))))] | length' "_s
        + quoted(indexFile) + u" >/dev/null"_s);
    std::printf("release search over %d releases: slowest keystroke %.1f ms (target 16 ms: %s); "
                "jq filtering the same index %.1f ms (up to %.1f)\n",
                releases, slowest, verdict(slowest <= 16), jq.best(), jq.worst());
}

// --- The window with 200 sites -------------------------------------------------------------------

void windowFigures()
{
    constexpr int siteCount = 200;
    ServiceStack stack;
    makeSites(stack, siteCount);
    stack.start();
    // Every figure below is meant for 200 rows, so a scan that found another number ends the run
    // instead of printing misleading times.
    if (stack.sites->sites().size() != siteCount) {
        std::printf("settings window: FAILED, %lld sites found\n",
                    qlonglong(stack.sites->sites().size()));
        return;
    }
    NodeManager node(stack.app.store(), stack.defaults, stack.presenter);
    FixtureServer server;
    loadCatalogue(node, server, releaseIndex(800));
    PhpExtensionManager extensions(stack.binary, stack.fpm, stack.presenter);
    UpdateManager updates;
    SettingsDependencies deps = dependencies(stack, updates);
    // These members point at locals of this function. The windows are created after them and so
    // destroyed before them, an order that has to stay.
    deps.node = &node;
    deps.sites = stack.sites.get();
    deps.xdebug = &stack.xdebug;
    deps.binaries = &stack.binary;
    deps.phpDownloads = &stack.phpDownloads;
    deps.phpExtensions = &extensions;
    deps.certificates = &stack.certificates;

    // Opening: built, shown and painted; each time a new window, as the menu item makes one.
    Samples open;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        // The window is destroyed at the end of each pass, after the sample was taken and the
        // background work has had its time, so closing is never part of the figure.
        auto window = std::make_unique<SettingsView>(deps);
        window->show();
        settle(*window);
        open.add(millisecondsSince(start));
        // What the General tab started in the background ends before the window goes.
        QTest::qWait(300);
    }

    // One window serves all the switches below. The wait after showing it keeps the work begun by
    // opening it out of the first switch.
    SettingsView window(deps);
    window.show();
    settle(window);
    QTest::qWait(300);
    auto *sidebar = window.findChild<QListWidget *>(u"settingsSidebar"_s);
    const PhpVersion php = stack.sites->sites().first().phpVersion;
    // Neighbouring entries differ, and so do the last and the first, so each selection, also from
    // one round to the next, is a real change of the row. Selecting the current row again would
    // emit nothing and time nothing.
    const QList<SettingsTab> order {SettingsTab::php, SettingsTab::node, SettingsTab::xdebug,
                                    SettingsTab::status, SettingsTab::general};
    QMap<SettingsTab, Samples> switches;
    QMap<SettingsTab, double> after;
    for (int round = 0; round < 3; ++round) {
        for (SettingsTab tab : order) {
            StallMeter meter;
            const Clock::time_point start = Clock::now();
            // The enumerator's value is used as the row number, so the sidebar must list its tabs
            // in the order of SettingsTab.
            sidebar->setCurrentRow(int(tab));
            settle(window);
            // The sample ends here, with the tab painted, while the meter runs on through the
            // waits below. The switch time and the stall therefore cover different spans.
            switches[tab].add(millisecondsSince(start));
            // What the tab starts on showing (the folder walk, the extension list, the runtime
            // check and the redraw of every site row after it) lands before the next switch.
            QTest::qWait(500);
            // The runtime check may outlast the fixed wait, so its end is awaited for up to 30 s.
            // The short wait after it lets the redraw that it causes still count for this tab.
            if (tab == SettingsTab::xdebug) {
                (void)QTest::qWaitFor([&] { return !stack.xdebug.runtimeState(php).isPending(); },
                                      30000);
                QTest::qWait(100);
            }
            // A tab without an entry yet reads as 0, so the first round simply stores its stall
            // and later rounds keep the larger one.
            after[tab] = std::max(after.value(tab), meter.stop());
        }
    }
    double slowestSwitch = 0;
    for (SettingsTab tab : order) {
        std::printf("  tab switch to %s: %.1f ms (up to %.1f); longest stall from the switch "
                    "until what it started has landed %.1f ms\n",
                    qPrintable(SettingsTabs::sectionTitle(tab)), switches[tab].best(),
                    switches[tab].worst(), after.value(tab));
        slowestSwitch = std::max(slowestSwitch, switches[tab].best());
    }

    // A published change of the Xdebug manager (a runtime check failed for the one PHP version
    // all sites use) redraws every row.
    sidebar->setCurrentRow(int(SettingsTab::xdebug));
    const Site &first = stack.sites->sites().first();
    (void)QTest::qWaitFor([&] { return !stack.xdebug.runtimeState(php).isPending(); }, 30000);
    // Lets the redraw caused by the finished check land first, so the loop below times only the
    // redraws it triggers itself.
    QTest::qWait(300);
    settle(window);
    Samples redraw;
    for (int i = 0; i < 5; ++i) {
        // A guarded pointer, which turns null when the row is deleted. A plain pointer would
        // dangle as soon as the redraw replaces the row.
        QPointer<QWidget> before = window.findChild<QWidget *>(u"site-"_s + first.name);
        if (!before)
            break;
        const Clock::time_point start = Clock::now();
        // The text carries the pass number, so no pass records the same fallback as the one
        // before.
        stack.xdebug.recordRuntimeFallback(u"bench fallback %1"_s.arg(i), first);
        // The old row counts as replaced once it is deleted or taken out of its parent, whichever
        // comes first. After 10 s the wait gives up, and the sample then shows that long time.
        while (before && before->parentWidget() && millisecondsSince(start) < 10000)
            QCoreApplication::processEvents();
        settle(window);
        redraw.add(millisecondsSince(start));
    }
    const qsizetype rows = window.findChildren<QWidget *>(QRegularExpression(u"^site-"_s)).size();
    std::printf("settings window with %d sites: open %.1f ms (up to %.1f; target 200 ms: %s); "
                "slowest tab switch %.1f ms (target 100 ms: %s); Xdebug tab redraw of %lld rows "
                "%.1f ms (up to %.1f; target 50 ms: %s)\n",
                siteCount, open.best(), open.worst(), verdict(open.best() <= 200), slowestSwitch,
                verdict(slowestSwitch <= 100), qlonglong(rows),
                redraw.values.isEmpty() ? -1.0 : redraw.best(),
                redraw.values.isEmpty() ? -1.0 : redraw.worst(),
                verdict(!redraw.values.isEmpty() && redraw.best() <= 50));
}

// --- A new local domain with 500 sites -----------------------------------------------------------

void domainApply()
{
    constexpr int siteCount = 500;
    if (!QFileInfo(u"/usr/sbin/nginx"_s).isExecutable()) {
        std::printf("domain apply: skipped, nginx is missing\n");
        return;
    }
    ServiceStack stack;
    makeSites(stack, siteCount);
    stack.start();
    if (!stack.startStack() || stack.manager->globalState() != ServiceState::running) {
        std::printf("domain apply: FAILED, the stack did not start\n");
        return;
    }
    const QString sitesConf = stack.app.store().nginxSitesDir();
    UpdateManager updates;
    GeneralTab tab(dependencies(stack, updates));
    tab.resize(450, 460);
    tab.show();
    settle(tab);
    auto *tld = tab.findChild<QLineEdit *>(u"tld"_s);
    auto *apply = tab.findChild<QPushButton *>(u"apply"_s);

    Samples toast;
    double stall = 0;
    bool applied = true;
    // Follows the domain that the site files hold at the moment. The check of the first site file
    // and the sed commands both build on it, so it moves on only after a successful change.
    QString current = stack.config().tld;
    for (const QString &next : {u"benchone"_s, u"benchtwo"_s, u"benchthree"_s}) {
        tld->setText(next);
        const Clock::time_point start = Clock::now();
        // Stays at -1 until the expected toast appears, which is how an apply that ends without
        // one is recognised as failed.
        double toastAt = -1;
        // The signal carries only an id, so the toast is looked up and matched by its title, and
        // other toasts don't stop the clock. The lambda refers to variables of this pass and has
        // no context object, so it must be disconnected before the pass ends.
        const QMetaObject::Connection watch
            = QObject::connect(&stack.presenter, &ErrorPresenter::toastAdded, [&](const QUuid &id) {
                  for (const AppToast &shown : stack.presenter.activeToasts()) {
                      if (shown.id == id && shown.title == u"Settings Applied"_s)
                          toastAt = millisecondsSince(start);
                  }
              });
        QSignalSpy finished(&tab, &GeneralTab::applyFinished);
        // Created before the click, so the handling of the click itself counts too. It runs until
        // the apply has finished, not just until the toast.
        StallMeter meter;
        QTest::mouseClick(apply, Qt::LeftButton);
        const bool ended = finished.wait(180000);
        stall = std::max(stall, meter.stop());
        QObject::disconnect(watch);
        // The order matters: the result of the signal can be read only if it arrived, as the spy's
        // list is empty otherwise.
        if (!ended || !finished.first().first().toBool() || toastAt < 0) {
            std::printf("domain apply to .%s: FAILED (%s)\n", qPrintable(next),
                        qPrintable(tab.errorMessage().value_or(u"no toast"_s)));
            applied = false;
            break;
        }
        toast.add(toastAt);
        current = next;
    }
    // Checks the result on disk as well as the toast: after three changes the file of the first
    // site must hold site0000.benchthree.
    const QByteArray firstBlock = TestFiles::read(stack.nginx.siteConfigPath(u"site0000"_s));
    applied = applied && firstBlock.contains(QByteArray("site0000." + current.toUtf8()));

    // By hand: the same rewrite of every site file with sed, then nginx -s reload.
    QStringList files;
    for (const QString &name : QDir(sitesConf).entryList({u"*.conf"_s}, QDir::Files))
        files << quoted(sitesConf + u'/' + name);
    // Uses the same binary and arguments as the application, with each argument quoted for the
    // shell.
    QStringList reload {quoted(stack.binary.nginxPath())};
    for (const QString &argument : stack.nginx.commandArguments({u"-s"_s, u"reload"_s}))
        reload << quoted(argument);
    Samples byHand;
    for (const QString &next : {u"handone"_s, u"handtwo"_s, u"handthree"_s}) {
        // Replaces ".benchthree" by ".handone" in the first pass, and the word boundary keeps
        // longer names untouched. Only one round per name, since a second would find nothing left
        // to replace. The reload runs only if sed succeeded.
        byHand.add(timeShell(u"sed -i 's/\\."_s + current + u"\\b/."_s + next + u"/g' "_s
                                 + files.join(u' ') + u" && "_s + reload.join(u' '),
                             1)
                       .best());
        // The next pass has to search for the name just written, or sed would change nothing.
        current = next;
    }
    // Without a sample there is nothing to take the best of, and the failure has already been
    // printed.
    if (toast.values.isEmpty())
        return;
    std::printf("domain apply with %d sites (%s): click to toast %.0f ms (up to %.0f; target "
                "2000 ms: %s); longest main-thread stall %.1f ms (target 50 ms: %s); sed over "
                "%lld site files + nginx -s reload %.0f ms (up to %.0f); ratio %.1f\n",
                siteCount, applied ? "applied" : "NOT applied", toast.best(), toast.worst(),
                verdict(toast.best() <= 2000), stall, verdict(stall <= 50), qlonglong(files.size()),
                byHand.best(), byHand.worst(), toast.best() / byHand.best());
}

} // namespace

int main(int argc, char **argv)
{
    // Everything the shared instances write goes to a private temporary folder, and the home
    // folder the Node tab scans is an empty one.
    qputenv("XCTestConfigurationFilePath", "bench");
    // An existing choice of platform is kept, so the same figures can also be taken on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application object, so the folder is removed only after that object is
    // gone.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u".config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u".local/share"_s)));
    // Qt picks its platform plugin while this is constructed, so the environment has to be
    // complete by now.
    QApplication app(argc, argv);
    // The figures to print may be named ("walk", "search", "window", "apply"); all by default.
    const QStringList chosen = app.arguments().mid(1);
    // Names are compared exactly, so an argument that matches none of the four runs nothing.
    const auto wanted = [&chosen](const QString &name) {
        return chosen.isEmpty() || chosen.contains(name);
    };
    if (wanted(u"walk"_s))
        metadataWalk();
    // The index file for jq goes into the temporary home folder and disappears with it.
    if (wanted(u"search"_s))
        releaseFilter(home.path());
    if (wanted(u"window"_s))
        windowFigures();
    if (wanted(u"apply"_s))
        domainApply();
    // Zero even when a target was missed or a part failed: the outcome is told only by the printed
    // lines.
    return 0;
}
