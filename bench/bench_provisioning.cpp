// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runtime provisioning against doing the same by hand: a Node.js detection over 50 runtimes
// against a shell loop of `node -v` (and the longest main-thread stall while it runs), one PHP
// extension inspection against one `php -m`, and a verified 40 MB Node.js install from a loopback
// server against curl, sha256sum and tar, and one extension switch (ini, check, pool restart)
// against writing the ini and restarting the pool by hand.

#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/processrunner.h"
#include "fixtureserver.h"
#include "platform/userdefaults.h"
#include "provisioning/nodemanager.h"
#include "provisioning/phpextensioninspection.h"
#include "provisioning/phpextensionmanager.h"
#include "stallmeter.h"
#include "testenvironment.h"
#include "webstack/phpfpmmanager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Times provisioning work through the managers and then the same job done with plain commands or
// direct calls, and prints both with their ratio; a ratio below 1 means the manager was faster.
// Each bench prepares its fixture outside the timing, waits for coroutines with QCoro::waitFor and
// keeps the fastest run. Jobs that can be repeated as they are go through best() or shell(), while
// jobs that need untimed cleanup or a result over more runs have their own loop. Three benches
// share one temporary folder under different names, and the switch bench uses its own
// TempAppSupport.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs, in seconds.
template<typename F>
double best(F &&run)
{
    // -1 stands for no run yet, so the first time is always taken. The callback gets the run
    // number 0, 1 or 2.
    double fastest = -1;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run(i);
        const double seconds = secondsSince(start);
        if (fastest < 0 || seconds < fastest)
            fastest = seconds;
    }
    return fastest;
}

double shell(const QString &script)
{
    // The time includes starting the shell, as it would for a script run by hand.
    return best([&](int) { ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, script}, {}, {}, 600); });
}

void benchNodeRefresh(const QString &base)
{
    const QString home = base + u"/home"_s;
    // link() on Linux makes a hard link to a symbolic link itself and not to its target, so the
    // real file is resolved first. The result is empty when the file doesn't exist, which is the
    // case skipped below.
    const QString node = QFileInfo(u"/usr/bin/node"_s).canonicalFilePath();
    if (node.isEmpty()) {
        std::printf("node refresh: skipped, /usr/bin/node is missing\n");
        return;
    }
    QStringList paths;
    for (int i = 0; i < 50; ++i) {
        const QString bin = home + u"/.nvm/versions/node/v20."_s + QString::number(i) + u".0/bin"_s;
        // The loop makes v20.0.0 to v20.49.0 in the folder layout of nvm.
        QDir().mkpath(bin);
        // Hard links of one program are 50 programs to the duplicate check; a copy where the
        // folders lie on another file system.
        if (::link(node.toUtf8().constData(), (bin + u"/node"_s).toUtf8().constData()) != 0)
            QFile::copy(node, bin + u"/node"_s);
        paths << bin + u"/node"_s;
    }
    // Set before the manager is built, so that it looks in the prepared home folder. Nothing sets
    // the variables back, so the later benches run with them too.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + u"/.local/share"_s).toUtf8());

    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.ini"_s));
    ErrorPresenter presenter;
    NodeManager manager(app.store(), defaults, presenter);
    // A first refresh outside the timing, so the measured ones don't include the first detection.
    QCoro::waitFor(manager.refresh());
    double stall = 0;
    const double calvora = best([&](int) {
        // The time is the best of three runs, but the stall is the worst of them.
        stall = std::max(stall, longestStallMs([&] { QCoro::waitFor(manager.refresh()); }));
    });
    // The paths stand unquoted in the list, so the temporary folder's path must not contain
    // spaces.
    const double loop
        = shell(u"for n in "_s + paths.join(u' ') + u"; do \"$n\" -v >/dev/null; done"_s);
    // The count comes from the manager and not from the loop above, so it shows whether the
    // prepared runtimes were found.
    std::printf("node refresh, %lld runtimes: %.3f s (longest main-thread stall %.0f ms); "
                "shell loop of node -v: %.3f s; ratio %.2f\n",
                qlonglong(manager.installedVersions().size()), calvora, stall, loop,
                calvora / loop);
}

void benchInspection(const QString &base)
{
    if (!QFileInfo(u"/usr/bin/php8.2"_s).isExecutable()) {
        std::printf("extension inspection: skipped, php8.2 is missing\n");
        return;
    }
    const QString confd = base + u"/conf.d"_s;
    // The scan folder is left empty, so the inspection finds no ini files in it.
    QDir().mkpath(confd);
    const double calvora = best([&](int) {
        PhpExtensionInspector::inspect(PhpVersion(8, 2), u"/usr/bin/php8.2"_s, confd);
    });
    const double single = best([&](int) { ProcessRunner::run(u"/usr/bin/php8.2"_s, {u"-m"_s}); });
    std::printf("extension inspection: %.3f s; one php -m: %.3f s; ratio %.2f\n", calvora, single,
                calvora / single);
}

void benchInstall(const QString &base)
{
    const QString top = u"node-v22.11.0-linux-x64"_s;
    const QString content = base + u"/content"_s;
    QDir().mkpath(content + u'/' + top + u"/bin"_s);
    QDir().mkpath(content + u'/' + top + u"/lib"_s);
    TestFiles::write(content + u'/' + top + u"/bin/node"_s, "#!/bin/sh\necho v22.11.0\n");
    TestFiles::write(content + u'/' + top + u"/bin/npm"_s, "#!/bin/sh\n");
    // The manager and a user run this script by its path, so it needs the execute bit.
    QFile::setPermissions(content + u'/' + top + u"/bin/node"_s, TestFiles::mode0755);
    // 40 MB that gzip cannot shrink, as in a real release.
    TestFiles::write(content + u'/' + top + u"/lib/payload"_s,
                     TestFiles::randomBytes(40 * 1000 * 1000));
    const QString archive = base + u"/node.tar.gz"_s;
    // -C makes the entries start with the release folder's name instead of the temporary path.
    runChild(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, content, top});
    const QString name = top + u".tar.gz"_s;
    FixtureServer server;
    server.start();
    server.serveFile(u"/dist/v22.11.0/"_s + name, archive);
    // The hash, two spaces and the file name are the format that sha256sum -c reads, so the
    // manager and the commands by hand check against the same text.
    const QByteArray sums
        = TestFiles::sha256Hex(TestFiles::read(archive)).toUtf8() + "  " + name.toUtf8() + "\n";
    server.serve(u"/dist/v22.11.0/SHASUMS256.txt"_s, sums);

    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.ini"_s));
    ErrorPresenter presenter;
    NodeManager manager(app.store(), defaults, presenter);
    manager.setDistributionServer(server.url(u"/"_s).toString());
    // Fixed to match the linux-x64 archive, the only one served here, whatever machine this runs
    // on.
    manager.setProcessor(u"x86_64"_s);
    const QString installed = manager.managedRoot() + u"/22.11.0"_s;
    double calvora = -1;
    for (int run = 0; run < 3; ++run) {
        // Each run has to install from nothing. The refresh then lets the manager see that the
        // version is gone, and both steps stay outside the timing. In the first run there is
        // nothing to remove.
        QDir(installed).removeRecursively();
        QCoro::waitFor(manager.refresh());
        const auto start = Clock::now();
        QCoro::waitFor(manager.install(u"22.11.0"_s));
        const double seconds = secondsSince(start);
        if (calvora < 0 || seconds < calvora)
            calvora = seconds;
    }
    // Checks the last run through the largest file of the archive; the report says FAILED without
    // it.
    const bool ok = QFileInfo(installed + u"/lib/payload"_s).exists();

    const QString hand = base + u"/hand"_s;
    QDir().mkpath(hand);
    TestFiles::write(hand + u"/SHASUMS256.txt"_s, sums);
    const QString url = server.url(u"/dist/v22.11.0/"_s + name).toString();
    // The && chain stops at the first failing step, so nothing is unpacked unless the checksum
    // fits. curl stores the file under the name in SHASUMS256.txt, because sha256sum looks for it
    // by that name.
    const double byHand = shell(u"cd '"_s + hand + u"' && rm -rf "_s + top + u" && curl -s -o "_s
                                + name + u' ' + url
                                + u" && sha256sum -c --quiet SHASUMS256.txt"
                                  u" && tar -xzf "_s
                                + name);
    std::printf("node install, 40 MB: %.3f s (%s); curl + sha256sum + tar: %.3f s; ratio %.2f\n",
                calvora, ok ? "installed" : "FAILED", byHand, calvora / byHand);
}

void benchSwitch()
{
    if (!QFileInfo(u"/usr/bin/php8.2"_s).isExecutable()
        || !QFileInfo(u"/usr/sbin/php-fpm8.2"_s).isExecutable()) {
        std::printf("extension switch: skipped, php8.2 or php-fpm8.2 is missing\n");
        return;
    }
    TempAppSupport app;
    app.store().ensureDirectories();
    BinaryManager binary(app.store());
    PhpFpmManager fpm(app.store(), binary);
    ErrorPresenter presenter;
    const PhpVersion version(8, 2);
    // The distribution's php with an empty build scan folder, so that only Calvora's ini loads
    // extensions.
    const QString empty = app.path(u"empty-scan"_s);
    QDir().mkpath(empty);
    // ${PHP_INI_SCAN_DIR+set} is empty only when the variable is unset, so a value given by the
    // caller wins, even an empty one.
    const QByteArray scan = "if [ -z \"${PHP_INI_SCAN_DIR+set}\" ]; then PHP_INI_SCAN_DIR='"
        + empty.toUtf8() + "'; export PHP_INI_SCAN_DIR; fi\n";
    const QString dir = binary.binDir() + u"/php8.2"_s;
    const auto wrap = [&scan](const QString &path, const QByteArray &program) {
        QDir().mkpath(QFileInfo(path).path());
        // exec puts the program in the place of the shell, so it keeps the process id and receives
        // signals directly. "$@" passes the arguments on unchanged.
        TestFiles::write(path, "#!/bin/sh\n" + scan + "exec " + program + " \"$@\"\n");
        QFile::setPermissions(path, TestFiles::mode0755);
    };
    wrap(dir + u"/bin/php"_s, "/usr/bin/php8.2");
    wrap(dir + u"/sbin/php-fpm"_s, "/usr/sbin/php-fpm8.2");
    // Printed so that the output shows which php was really measured.
    std::printf("switching with %s\n", qPrintable(binary.phpBinaryPath(version)));
    PhpExtensionManager manager(binary, fpm, presenter);
    QCoro::waitFor(manager.load(version));
    // Without a loaded state there is nothing to switch, so the reason is printed and the bench
    // ends.
    if (manager.lastError()) {
        std::printf("extension switch: skipped, %s\n", qPrintable(*manager.lastError()));
        return;
    }
    double calvora = -1;
    for (int run = 0; run < 6; ++run) {
        const auto start = Clock::now();
        // Even runs turn gd on and odd runs turn it off, so each call is a real change. After run
        // 5 the extension is off again.
        QCoro::waitFor(manager.setEnabled(run % 2 == 0, u"gd"_s, version));
        const double seconds = secondsSince(start);
        if (calvora < 0 || seconds < calvora)
            calvora = seconds;
    }
    // Read before the loop by hand, which stops and starts the same pool and would hide a failed
    // switch.
    const bool ok = !fpm.isStopped(version) && !manager.lastError();
    const QString ini = manager.managedIniPath(version);
    double byHand = -1;
    for (int run = 0; run < 6; ++run) {
        const auto start = Clock::now();
        // Writes the same ini file that the manager uses. The leading semicolon makes the line a
        // comment, which turns the extension off.
        TestFiles::write(ini, run % 2 == 0 ? "extension=gd.so\n" : "; extension=gd.so\n");
        // The pool reads its configuration when it starts, so it is stopped first, and the
        // configuration is written before the new start.
        fpm.stop(version, false);
        fpm.writeConfig(version, false);
        QCoro::waitFor(fpm.start(version, false));
        const double seconds = secondsSince(start);
        if (byHand < 0 || seconds < byHand)
            byHand = seconds;
    }
    // Ends the pool before the temporary support folder goes away.
    fpm.stopAll();
    std::printf("extension switch: %.3f s (%s); ini and pool restart by hand: %.3f s; ratio %.2f\n",
                calvora, ok ? "applied" : "FAILED", byHand, calvora / byHand);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Lives until the end of main, so the folders named in HOME exist through all the benches.
    QTemporaryDir dir;
    benchNodeRefresh(dir.path());
    benchInspection(dir.path());
    benchInstall(dir.path());
    benchSwitch();
    return 0;
}
