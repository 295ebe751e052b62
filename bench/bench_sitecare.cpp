// SPDX-License-Identifier: GPL-3.0-or-later
// Site care figures: a snapshot and a restore against cp -a + zip -r -y and unzip by hand, how long the
// project path stays empty during the swap, the SQLite copy under a writer against
// sqlite3 .backup, the start-up listing beside a leftover staging folder, and an import scan.
// Sizes shrink with CALVORA_BENCH_SCALE (1 = the full 500 MB / 50,000 files).
#include "sitecare/sitemigrationmanager.h"
#include "sitecare/sitesnapshotmanager.h"
#include "sitecare/sqliterestorepoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// A missing, unreadable, zero or negative value falls back to 0.1, so a plain run uses 5,000 files
// and 50 MB. Every size taken from this shrinks or grows with it; the listing and the import scan
// further down keep fixed counts.
double scale()
{
    bool ok = false;
    const double value = qEnvironmentVariable("CALVORA_BENCH_SCALE").toDouble(&ok);
    return ok && value > 0 ? value : 0.1;
}

void print(const char *what, double ms)
{
    std::printf("%-58s %10.1f ms\n", what, ms);
}

void run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    // An empty `folder` leaves the child in this process's own working directory. The wait has no
    // time limit, so a call inside `timed` covers the program from its start to its exit.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(-1);
}

void makeProject(const QString &root, int files, qint64 totalBytes)
{
    // Whole-number division, so `files` must be above zero and any remainder is dropped:
    // 50,000,000 bytes over 5,000 files gives 10,000 bytes each.
    const qint64 each = totalBytes / files;
    QByteArray block(int(each), '\0');
    for (int i = 0; i < files; ++i) {
        // At most 500 files share a folder, so file 1234 lands in src/d2. The folder is made only
        // when its first file comes up, at 0, 500, 1000 and so on.
        const QString folder = root + QStringLiteral("/src/d%1").arg(i / 500);
        if (i % 500 == 0)
            QDir().mkpath(folder);
        // Only every eighth byte is random and the rest stay zero, so the files differ from each
        // other yet still compress. The one block is reused, its random bytes overwritten for each
        // file.
        for (qsizetype b = 0; b < block.size(); b += 8)
            block[b] = char(QRandomGenerator::global()->generate());
        QFile file(folder + QStringLiteral("/f%1.php").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(block);
    }
}

double timed(const std::function<void()> &work)
{
    // Read in nanoseconds and divided down, which keeps fractions of a millisecond for short
    // steps.
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Three runs of each side, taking turns, each after `prepare` (not timed); prints the best of
// each and their ratio.
void compare(const char *ours, const char *theirs, const std::function<void()> &prepare,
             const std::function<void()> &runOurs, const std::function<void()> &runTheirs)
{
    // Larger than any real time, so the first run always replaces it.
    double oursMs = 1e300;
    double theirsMs = 1e300;
    for (int i = 0; i < 3; ++i) {
        // Called before each side, not once per turn, so that neither side starts with what the
        // other has just left on disk.
        prepare();
        oursMs = std::min(oursMs, timed(runOurs));
        prepare();
        theirsMs = std::min(theirsMs, timed(runTheirs));
    }
    print(ours, oursMs);
    print(theirs, theirsMs);
    // Ours over theirs: 50 ms against 100 ms prints 0.50, so a figure below 1 means ours was
    // faster.
    std::printf("%-58s %10.2f x\n", "  ratio", oursMs / theirsMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int files = int(50000 * scale());
    const qint64 bytes = qint64(500e6 * scale());
    std::printf("project: %d files, %lld bytes\n", files, static_cast<long long>(bytes));
    const QString project = dir.filePath(QStringLiteral("shop"));
    makeProject(project, files, bytes);

    const QString hand = dir.filePath(QStringLiteral("hand"));
    const QString snapshots = dir.filePath(QStringLiteral("snapshots/shop"));
    // Filled by reference from the timed lambda, so after `compare` it holds the result of the
    // last of the three runs. The restore, the unzip by hand and the listing all build on it.
    SiteSnapshot snapshot;
    compare("snapshot", "cp -a + zip -r -y by hand",
            [&]() { QDir(hand).removeRecursively(); },
            [&]() {
                snapshot = SiteSnapshotManager::makeSnapshotArchive(QStringLiteral("shop"), project,
                                                                    snapshots);
            },
            [&]() {
                // Needed on each run, because the preparation step has deleted this folder.
                QDir().mkpath(hand);
                run(QStringLiteral("/bin/cp"),
                    {QStringLiteral("-a"), project, hand + QStringLiteral("/shop")});
                // Run from inside `hand` with a relative name, so the entries start at shop/
                // instead of carrying the temporary path. -y stores symbolic links as links rather
                // than the files they point to.
                run(QStringLiteral("/usr/bin/zip"),
                    {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"),
                     hand + QStringLiteral("/hand.zip"), QStringLiteral("shop")},
                    hand);
            });

    const QString unzipped = dir.filePath(QStringLiteral("unzipped"));
    compare("restore (checks, unpacking, swap)", "unzip by hand",
            [&]() {
                // unzip asks before overwriting existing files, so its target has to be gone
                // before each run. The safety copies listed for the project are cleared too, so
                // they don't pile up from one restore to the next.
                QDir(unzipped).removeRecursively();
                for (const SiteRestoreSafetyCopy &copy :
                     SiteSnapshotManager::reloadSafetyCopies(project))
                    QDir(copy.folderPath).removeRecursively();
            },
            [&]() { SiteSnapshotManager::performRestore(snapshot, project); },
            [&]() {
                run(QStringLiteral("/usr/bin/unzip"),
                    {QStringLiteral("-q"), snapshot.archivePath, QStringLiteral("-d"), unzipped});
            });
    QElapsedTimer timer;

    // The swap alone: two renames.
    QDir().mkpath(dir.filePath(QStringLiteral("swap/new")));
    QElapsedTimer swap;
    swap.start();
    QFile::rename(project, dir.filePath(QStringLiteral("swap/old")));
    // Taken once the first rename has moved the project away. Subtracting it below leaves only the
    // second rename, the time in which nothing exists at the project path.
    const qint64 emptyFrom = swap.nsecsElapsed();
    QFile::rename(dir.filePath(QStringLiteral("swap/new")), project);
    print("project path empty during the swap", double(swap.nsecsElapsed() - emptyFrom) / 1e6);

    // The database copy under a writer, against sqlite3 .backup.
    const QString database = dir.filePath(QStringLiteral("db.sqlite"));
    // WAL mode lets readers go on while another connection writes, and it is stored in the
    // database file, so the writer below uses it too. At scale 0.1 this inserts 100,000 rows of
    // 1,000 random bytes, about 100 MB.
    run(QStringLiteral("/usr/bin/sqlite3"),
        {database, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t(n, pad);"
                                  "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c "
                                  "WHERE i < %1) INSERT INTO t SELECT i, randomblob(1000) FROM c;")
                       .arg(qint64(1e6 * scale()))});
    // A process group of its own: the shell's loop and sqlite3 end together.
    QProcess writer;
    // Runs in the child before the shell is executed, so it must be set before `start`. It makes
    // the shell's process id the group id as well, which is what the negative id passed to `kill`
    // relies on.
    writer.setChildProcessModifier([] { ::setsid(); });
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("while :; do echo 'INSERT INTO t VALUES (0, randomblob(100));'; "
                                 "sleep 0.01; done | exec /usr/bin/sqlite3 %1")
                      .arg(database)});
    writer.waitForStarted();
    // The writer keeps running through both copies, so each is timed under the same kind of load.
    timer.restart();
    SQLiteRestorePoint::backupDatabase(database, dir.filePath(QStringLiteral("copy.sqlite")));
    print("SQLite restore point under a writer at 100 rows/s", timer.elapsed());
    timer.restart();
    // This figure includes starting the sqlite3 process, while the restore point above is called
    // within this one.
    run(QStringLiteral("/usr/bin/sqlite3"),
        {database, QStringLiteral(".backup '%1'").arg(dir.filePath(QStringLiteral("anchor.sqlite")))});
    print("sqlite3 .backup", timer.elapsed());
    ::kill(-pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished();

    // Start-up listing: 100 snapshots and one leftover staging folder of 100,000 files.
    const QString root = dir.filePath(QStringLiteral("listing"));
    for (int i = 0; i < 100; ++i) {
        // Each sidecar is a copy of the real snapshot under a fresh id, and all of them name the
        // same archive. They spread over ten site folders, ten in each: number 37 goes to site7.
        SiteSnapshot s = snapshot;
        s.id = QUuid::createUuid();
        s.archivePath = snapshot.archivePath;
        QDir().mkpath(root + QStringLiteral("/site%1").arg(i % 10));
        QFile sidecar(root + QStringLiteral("/site%1/%2.json").arg(i % 10).arg(SiteSnapshot::idText(s.id)));
        sidecar.open(QIODevice::WriteOnly);
        sidecar.write(QJsonDocument(s.toJson()).toJson());
    }
    // Placed inside a site folder and filled with .json names like the sidecars', so a listing
    // that went down into it would meet 100,000 more files.
    const QString staging = root + QStringLiteral("/site0/.staging-X/shop");
    for (int i = 0; i < 100000; ++i) {
        if (i % 1000 == 0)
            QDir().mkpath(staging + QStringLiteral("/d%1").arg(i / 1000));
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(staging + QStringLiteral("/d%1/f%2.json").arg(i / 1000).arg(i)).open(QIODevice::WriteOnly);
    }
    timer.restart();
    // The count is printed beside the time, so a listing that is quick because it found fewer than
    // the 100 sidecars shows up.
    const qsizetype listed = SiteSnapshotManager::loadSnapshots(root).size();
    std::printf("listed %lld snapshots\n", static_cast<long long>(listed));
    print("start-up listing", double(timer.nsecsElapsed()) / 1e6);

    // Import scan of 2,000 entries.
    const QString parked = dir.filePath(QStringLiteral("parked"));
    // Each entry is a folder holding nothing but an empty index.php.
    for (int i = 0; i < 2000; ++i) {
        const QString folder = parked + QStringLiteral("/p%1").arg(i);
        QDir().mkpath(folder);
        QFile(folder + QStringLiteral("/index.php")).open(QIODevice::WriteOnly);
    }
    timer.restart();
    const qsizetype candidates = SiteMigrationManager::scanFolder(parked, PhpVersion(8, 3),
                                                                  {QStringLiteral("8.3")}, {},
                                                                  QStringLiteral("test"))
                                     .size();
    std::printf("%lld candidates\n", static_cast<long long>(candidates));
    print("import scan of 2,000 entries", timer.elapsed());
    return 0;
}
