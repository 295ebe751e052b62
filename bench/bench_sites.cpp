// SPDX-License-Identifier: GPL-3.0-or-later
//
// The site registry's two hot paths: a scan of a large sites folder, from its start to the
// published list (against a bare listing of the same folder), and the longest stall of the main
// thread while the first reconfiguration writes hundreds of server blocks, some of them secured.

#include "sitesfixture.h"
#include "stallmeter.h"

#include "app/sitefollowers.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void makeSites(SitesFixture &f, int count, int secured)
{
    for (int i = 0; i < count; ++i) {
        const QString name = u"site%1"_s.arg(i, 4, 10, QChar(u'0'));
        const QString folder = f.makeFolder(f.sitePath(name));
        if (i % 4 == 0)
            TestFiles::write(folder + u"/.php-version"_s, "8.2");
        if (i % 7 == 0)
            TestFiles::write(folder + u"/calvora.yml"_s,
                             "php: 8.1\naliases:\n  - api." + name.toUtf8() + ".test\n");
        // A secured site is known by its existing block.
        if (i < secured)
            TestFiles::write(f.blockPath(name), "listen 443 ssl;\n");
    }
}

void scanFigures()
{
    constexpr int folders = 2000;
    SitesFixture f;
    makeSites(f, folders, 0);

    Clock::time_point start = Clock::now();
    const qsizetype listed = QDir(f.sitesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    const double listing = millisecondsSince(start);

    f.manager = std::make_unique<SiteManager>(f.app.store(), f.defaults, f.binary, f.fpm, f.nginx,
                                              f.certificates, f.presenter);
    SiteFollowers::follow(*f.manager, f.xdebug, f.spx, f.sessions);
    start = Clock::now();
    (void)QTest::qWaitFor([&] { return !f.manager->isScanning(); }, 60000);
    const double first = millisecondsSince(start);
    f.waitForReconfiguration();

    start = Clock::now();
    QCoro::waitFor(f.manager->scanSites());
    const double again = millisecondsSince(start);

    std::printf("scan of %d site folders, start to published list: first %.1f ms, rescan %.1f ms "
                "(target < 1000 ms); bare listing of %lld entries: %.1f ms\n",
                folders, first, again, static_cast<long long>(listed), listing);
}

void reconfigurationFigures(int secured)
{
    constexpr int sites = 500;
    SitesFixture f;
    makeSites(f, sites, secured);

    const Clock::time_point start = Clock::now();
    f.manager = std::make_unique<SiteManager>(f.app.store(), f.defaults, f.binary, f.fpm, f.nginx,
                                              f.certificates, f.presenter);
    SiteFollowers::follow(*f.manager, f.xdebug, f.spx, f.sessions);
    StallMeter stall;
    (void)QTest::qWaitFor([&] { return !f.manager->isScanning(); }, 60000);
    const double published = millisecondsSince(start);
    (void)QTest::qWaitFor([&] { return !f.manager->isReconfiguring(); }, 600000);
    const double total = millisecondsSince(start);
    const double longestStall = stall.stop();

    std::printf("first reconfiguration of %d sites (%d secured): %.0f ms in all "
                "(list published after %.0f ms); longest main-thread stall %.0f ms "
                "(target < 50 ms)\n",
                sites, secured, total, published, longestStall);
}

} // namespace

int main(int argc, char **argv)
{
    // Everything the shared instances write goes to a private temporary folder.
    qputenv("XCTestConfigurationFilePath", "bench");
    QCoreApplication app(argc, argv);
    scanFigures();
    reconfigurationFigures(0);
    // The block writer checks an existing certificate with openssl on the calling thread, so
    // each secured site costs its own stall there.
    reconfigurationFigures(50);
    return 0;
}
