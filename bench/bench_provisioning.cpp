// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runtime provisioning against doing the same by hand: a Node.js detection over 50 runtimes
// against a shell loop of `node -v` (and the longest main-thread stall while it runs), one PHP
// extension inspection against one `php -m`, and a verified 40 MB Node.js install from a loopback
// server against curl, sha256sum and tar.

#include "childprocess.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/processrunner.h"
#include "fixtureserver.h"
#include "platform/userdefaults.h"
#include "provisioning/nodemanager.h"
#include "provisioning/phpextensioninspection.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs, in seconds.
template<typename F>
double best(F &&run)
{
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
    return best([&](int) { ProcessRunner::run(u"/bin/sh"_s, {u"-c"_s, script}, {}, {}, 600); });
}

// The longest gap between ticks of a 1 ms timer while `work` runs on the event loop.
template<typename F>
double longestStallMs(F &&work)
{
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.restart());
    });
    gap.start();
    ticker.start();
    work();
    ticker.stop();
    return double(longest);
}

void benchNodeRefresh(const QString &base)
{
    const QString home = base + u"/home"_s;
    const QString node = QFileInfo(u"/usr/bin/node"_s).canonicalFilePath();
    if (node.isEmpty()) {
        std::printf("node refresh: skipped, /usr/bin/node is missing\n");
        return;
    }
    QStringList paths;
    for (int i = 0; i < 50; ++i) {
        const QString bin = home + u"/.nvm/versions/node/v20."_s + QString::number(i) + u".0/bin"_s;
        QDir().mkpath(bin);
        // Hard links of one program are 50 programs to the duplicate check; a copy where the
        // folders lie on another file system.
        if (::link(node.toUtf8().constData(), (bin + u"/node"_s).toUtf8().constData()) != 0)
            QFile::copy(node, bin + u"/node"_s);
        paths << bin + u"/node"_s;
    }
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + u"/.local/share"_s).toUtf8());

    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.ini"_s));
    ErrorPresenter presenter;
    NodeManager manager(app.store(), defaults, presenter);
    QCoro::waitFor(manager.refresh());
    double stall = 0;
    const double calvora = best([&](int) {
        stall = std::max(stall, longestStallMs([&] { QCoro::waitFor(manager.refresh()); }));
    });
    const double loop = shell(u"for n in "_s + paths.join(u' ') + u"; do \"$n\" -v >/dev/null; done"_s);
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
    QFile::setPermissions(content + u'/' + top + u"/bin/node"_s, TestFiles::mode0755);
    // 40 MB that gzip cannot shrink, as in a real release.
    TestFiles::write(content + u'/' + top + u"/lib/payload"_s,
                     TestFiles::randomBytes(40 * 1000 * 1000));
    const QString archive = base + u"/node.tar.gz"_s;
    runChild(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, content, top});
    const QString name = top + u".tar.gz"_s;
    FixtureServer server;
    server.start();
    server.serveFile(u"/dist/v22.11.0/"_s + name, archive);
    const QByteArray sums = TestFiles::sha256Hex(TestFiles::read(archive)).toUtf8() + "  " + name.toUtf8() + "\n";
    server.serve(u"/dist/v22.11.0/SHASUMS256.txt"_s, sums);

    TempAppSupport app;
    UserDefaults defaults(app.path(u"defaults.ini"_s));
    ErrorPresenter presenter;
    NodeManager manager(app.store(), defaults, presenter);
    manager.setDistributionServer(server.url(u"/"_s).toString());
    manager.setProcessor(u"x86_64"_s);
    const QString installed = manager.managedRoot() + u"/22.11.0"_s;
    double calvora = -1;
    for (int run = 0; run < 3; ++run) {
        QDir(installed).removeRecursively();
        QCoro::waitFor(manager.refresh());
        const auto start = Clock::now();
        QCoro::waitFor(manager.install(u"22.11.0"_s));
        const double seconds = secondsSince(start);
        if (calvora < 0 || seconds < calvora)
            calvora = seconds;
    }
    const bool ok = QFileInfo(installed + u"/lib/payload"_s).exists();

    const QString hand = base + u"/hand"_s;
    QDir().mkpath(hand);
    TestFiles::write(hand + u"/SHASUMS256.txt"_s, sums);
    const QString url = server.url(u"/dist/v22.11.0/"_s + name).toString();
    const double byHand = shell(u"cd '"_s + hand + u"' && rm -rf "_s + top + u" && curl -s -o "_s
                                + name + u' ' + url + u" && sha256sum -c --quiet SHASUMS256.txt"
                                  u" && tar -xzf "_s + name);
    std::printf("node install, 40 MB: %.3f s (%s); curl + sha256sum + tar: %.3f s; ratio %.2f\n",
                calvora, ok ? "installed" : "FAILED", byHand, calvora / byHand);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    benchNodeRefresh(dir.path());
    benchInspection(dir.path());
    benchInstall(dir.path());
    return 0;
}
