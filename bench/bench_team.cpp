// SPDX-License-Identifier: GPL-3.0-or-later
//
// The worktree and team file hot paths against their floors: creating an isolated worktree
// against `git worktree add` by hand, picking worker ports, cloning a large SQLite database
// against sqlite3's own .backup, listing 50 worktrees against git's listing, and reading the
// PHP extensions an 8 MiB composer.lock names against `php -m`.

#include "../tests/team/gitrepo.h"
#include "core/processrunner.h"
#include "sitecare/sqliterestorepoint.h"
#include "team/gitworktreemanager.h"
#include "team/teamsyncmanager.h"
#include "testenvironment.h"
#include "webstack/portconflictdetector.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Takes any callable and ignores what it returns, so a value needed afterwards is written through
// a captured reference, as count and names are in main(). The steady clock cannot be set back, so
// an interval never comes out negative.
template<typename F>
double milliseconds(F work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Blocks until the program ends, which lets milliseconds() time a whole process, its start
// included. The callers want the elapsed time or the files left behind, so the ProcessResult is
// dropped.
void run(const QString &program, const QStringList &arguments)
{
    ProcessRunner::run(program, arguments, {}, {}, 600);
}

} // namespace

// The sections run in order and share one repository: the listing also meets the worktrees that
// the creation rounds added, and the lock file is written into the same folder.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString repo = dir.filePath(u"shop"_s);
    GitRepo::createLaravel(repo, u"APP_NAME=Shop\n"_s);

    // Creation, twice each way, the second of each counted.
    double byHand = 0;
    // Both figures are overwritten in each round, so after the loop they hold round 1 alone; round
    // 0 only brings programs and files into the caches.
    double created = 0;
    for (int round = 0; round < 2; ++round) {
        // Git refuses to create a branch that already exists, so each round gets its own names:
        // hand0 and made0, then hand1 and made1.
        const QString suffix = QString::number(round);
        byHand = milliseconds([&] {
            run(u"/usr/bin/git"_s,
                {u"-C"_s, repo, u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"hand"_s + suffix,
                 dir.filePath(u"hand"_s + suffix), u"HEAD"_s});
        });
        // The two ports are handed in ready-made; choosing them is timed on its own below.
        created = milliseconds([&] {
            GitWorktreeManager::createWorktree(repo, dir.filePath(u"made"_s + suffix),
                                               u"made"_s + suffix, u"made.shop.test"_s, u"8.2"_s,
                                               false, {12000, 12001});
        });
    }
    std::printf(
        "worktree creation: git worktree add %.1f ms, isolated worktree %.1f ms (+%.1f ms)\n",
        byHand, created, created - byHand);

    // Port picking over the whole range: every port probed, none taken.
    const double probes = milliseconds([] {
        for (int port = GitWorktreeManager::firstWorkerPort;
             port <= GitWorktreeManager::lastWorkerPort; ++port)
            (void)PortConflictDetector::isAddressInUse(port);
    });
    const double picking = milliseconds([] { (void)GitWorktreeManager::pickWorkerPorts({}); });
    std::printf("ports: 1000 bind probes %.2f ms; picking two of a free range %.2f ms\n", probes,
                picking);

    // 50 worktrees listed: git's own listing against the parsed one.
    for (int i = 0; i < 48; ++i)
        run(u"/usr/bin/git"_s,
            {u"-C"_s, repo, u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s,
             dir.filePath(u"list/w"_s + QString::number(i))});
    const double gitList = milliseconds([&] {
        run(u"/usr/bin/git"_s, {u"-C"_s, repo, u"worktree"_s, u"list"_s, u"--porcelain"_s});
    });
    int count = 0;
    const double listed
        = milliseconds([&] { count = int(GitWorktreeManager::fetchWorktrees(repo).size()); });
    std::printf("listing %d worktrees: git %.1f ms, fetchWorktrees %.1f ms\n", count, gitList,
                listed);

    // A 200 MB SQLite database.
    const QString database = dir.filePath(u"big.sqlite"_s);
    // The recursion ends with the row i = 3200, so 3200 blobs of 65536 bytes give 209,715,200
    // bytes before SQLite's own page overhead.
    run(u"/usr/bin/sqlite3"_s,
        {database,
         u"CREATE TABLE t(x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
         "FROM n WHERE i < 3200) INSERT INTO t SELECT randomblob(65536) FROM n;"_s});
    const double cli = milliseconds([&] {
        run(u"/usr/bin/sqlite3"_s, {database, u".backup "_s + dir.filePath(u"cli.sqlite"_s)});
    });
    const double clone = milliseconds(
        [&] { SQLiteRestorePoint::backupDatabase(database, dir.filePath(u"clone.sqlite"_s)); });
    std::printf("cloning %.0f MB: sqlite3 .backup %.0f ms, clone %.0f ms (%.2fx)\n",
                double(QFileInfo(database).size()) / 1e6, cli, clone, clone / cli);

    // An 8 MiB composer.lock.
    QByteArray lock = "{\"packages\":[";
    // Stops 4096 bytes short of 8 MiB. An entry is far smaller than that, so the last one and the
    // closing text still fit below the limit.
    for (int i = 0; lock.size() < 8 * 1024 * 1024 - 4096; ++i)
        lock += "{\"name\":\"vendor/p" + QByteArray::number(i)
            + "\",\"require\":{\"php\":\">=8.1\",\"ext-json\":\"*\",\"ext-mbstring\":\"*\"},"
              "\"description\":\"a package of the lock file\"},";
    // Every entry above ends with a comma, so the list needs this final object to be valid JSON.
    lock += "{\"ext-intl\":\"*\"}]}";
    TestFiles::write(repo + u"/composer.lock"_s, lock);
    const double php = milliseconds([] { run(u"/usr/bin/php8.2"_s, {u"-m"_s}); });
    QStringList names;
    const double walk
        = milliseconds([&] { names = TeamSyncManager::requiredExtensions(repo, {u"redis"_s}); });
    // The export reads the lock file while PHP answers.
    const double both = milliseconds([&] {
        // PHP is waited for on a pool thread while this thread walks the lock file. Waiting inside
        // the timed lambda makes the figure cover the slower of the two: with PHP at 40 ms and the
        // walk at 10 ms, ideally about 40 ms rather than 50.
        QFuture<void> inspection = QtConcurrent::run([] { run(u"/usr/bin/php8.2"_s, {u"-m"_s}); });
        names = TeamSyncManager::requiredExtensions(repo, {u"redis"_s});
        inspection.waitForFinished();
    });
    std::printf("export inspection: php -m %.1f ms, %.1f MiB composer.lock walk %.1f ms (%lld "
                "names), both at once %.1f ms (+%.1f ms)\n",
                php, double(lock.size()) / 1048576.0, walk, qlonglong(names.size()), both,
                both - php);
    return 0;
}
