// SPDX-License-Identifier: GPL-3.0-or-later
//
// The Tinker console with a 50,000-row result: from the end of the PHP process to the grid
// painted (the parse of the output, the publication and one repaint), and one header-click sort
// with its repaint; against the same code run by hand with `php -r` printing its JSON. Then a
// trivial snippet on the Laravel test application against `php artisan --version` there.

#include "testenvironment.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/processrunner.h"
#include "core/site.h"
#include "tools/tinkermanager.h"
#include "tools/views/tinkerresultgrid.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

const QString php = u"/usr/bin/php8.2"_s;
const QString bigResult
    = u"return array_map(fn($i) => ['id' => $i, 'n' => \"n$i\"], range(1, 50000));"_s;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(QList<double> figures)
{
    std::sort(figures.begin(), figures.end());
    return figures.at(figures.size() / 2);
}

void report(const char *what, const QList<double> &figures)
{
    std::printf("%-52s median %8.2f ms  (%lld runs)\n", what, median(figures),
                static_cast<long long>(figures.size()));
}

double timed(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return millisecondsSince(start);
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDEBUG_MODE", "off");
    QApplication app(argc, argv);
    if (!QFileInfo(php).isExecutable()) {
        std::printf("php8.2 is not installed\n");
        return 1;
    }
    TempAppSupport support;
    BinaryManager binaries(support.store());
    TinkerManager manager(support.store(), binaries);
    QTemporaryDir sites;
    QDir().mkpath(sites.filePath(u"plain"_s));
    const Site plain {QUuid::createUuid(),
                      u"plain"_s,
                      sites.filePath(u"plain"_s),
                      PhpVersion(8, 2),
                      80,
                      false,
                      {}};
    constexpr int runs = 5;

    // The anchor: the PHP process alone, printing the JSON.
    QList<double> anchor;
    for (int i = 0; i < runs; ++i) {
        anchor << timed([&] {
            ProcessRunner::run(php,
                               {u"-r"_s,
                                u"echo json_encode(array_map(fn($i) => ['id' => $i, "
                                "'n' => \"n$i\"], range(1, 50000)));"_s});
        });
    }
    report("php -r printing the JSON (anchor)", anchor);

    // The whole run as the console starts it, process included.
    QList<double> whole;
    for (int i = 0; i < runs; ++i)
        whole << timed([&] { QCoro::waitFor(manager.execute(bigResult, plain)); });
    report("execute(), process included", whole);
    std::printf("rows: %lld\n", static_cast<long long>(manager.parsedRows().size()));

    // Process end to grid painted: the parse of the printed text, then one publication that the
    // shown grid takes up and paints.
    const QString script = TinkerManager::scriptText(
        TinkerManager::Variant::plain, plain.path,
        QString::fromLatin1(TinkerManager::prepareCode(bigResult).toUtf8().toBase64()));
    QTemporaryDir scripts;
    const QString scriptFile = scripts.filePath(u"big.php"_s);
    TestFiles::write(scriptFile, script.toUtf8());
    const ProcessResult printed = ProcessRunner::run(php, {scriptFile}, {}, plain.path);
    std::printf("printed output: %.1f MiB\n", double(printed.stdOut.toUtf8().size()) / 1048576.0);

    TinkerResultModel model(manager);
    TinkerResultGrid grid(&model);
    grid.resize(900, 250);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid))
        std::printf("the grid was not shown\n");
    QList<double> parse;
    QList<double> publish;
    QList<double> total;
    for (int i = 0; i < runs; ++i) {
        TinkerManager::Result result;
        const double parsing = timed(
            [&] { result = TinkerManager::processResult(printed.stdOut, printed.stdErr, 0); });
        const double painting = timed([&] {
            manager.setParsedRows(std::move(result.rows));
            grid.viewport()->repaint();
            grid.horizontalHeader()->viewport()->repaint();
        });
        parse << parsing;
        publish << painting;
        total << parsing + painting;
    }
    report("parse of the output", parse);
    report("publication and grid repaint", publish);
    report("process end to grid painted (target < 500 ms)", total);

    // One header click as the console makes it: the rows copied out, keys once, a stable
    // sort, one publication, one repaint.
    QList<double> sorts;
    for (int i = 0; i < runs; ++i) {
        sorts << timed([&] {
            QList<TableRowItem> rows = manager.parsedRows();
            TinkerManager::sortRows(rows, u"n"_s, i % 2 == 0);
            manager.setParsedRows(std::move(rows));
            model.setSortState(u"n"_s, i % 2 == 0);
            grid.viewport()->repaint();
            grid.horizontalHeader()->viewport()->repaint();
        });
    }
    report("header-click sort of 50,000 rows (target < 200 ms)", sorts);

    // A trivial snippet on the Laravel test application.
    const QString fixture = QString::fromLocal8Bit(qgetenv("CALVORA_TEST_SOURCE_DIR"))
        + u"/data/tools/laravel-site"_s;
    QTemporaryDir laravelDir;
    const QString laravel = laravelDir.filePath(u"app"_s);
    if (!QFileInfo::exists(fixture) || !copyTree(fixture, laravel)) {
        std::printf("no Laravel test application (set CALVORA_TEST_SOURCE_DIR to tests/)\n");
        return 0;
    }
    QDir().mkpath(laravel + u"/bootstrap/cache"_s);
    const Site site {QUuid::createUuid(), u"app"_s, laravel, PhpVersion(8, 2), 80, false, {}, {}};
    QCoro::waitFor(manager.execute(u"1"_s, site));
    ProcessRunner::run(php, {u"artisan"_s, u"--version"_s}, {}, laravel);
    QList<double> artisan;
    QList<double> snippet;
    for (int i = 0; i < runs; ++i) {
        artisan << timed([&] {
            ProcessRunner::run(php, {u"artisan"_s, u"--version"_s}, {}, laravel);
        });
        snippet << timed([&] { QCoro::waitFor(manager.execute(u"1 + 1"_s, site)); });
    }
    report("php artisan --version (anchor)", artisan);
    report("trivial snippet in the booted application", snippet);
    std::printf("ratio %.2f (target within 1.2x + 50 ms: %.1f ms)\n",
                median(snippet) / median(artisan), median(artisan) * 1.2 + 50);
    std::printf("last output: %s\n", qPrintable(manager.output()));
    return 0;
}
